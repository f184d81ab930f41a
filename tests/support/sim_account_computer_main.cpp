// sim_account_computer --relay ADDRESS --ca PEM --describe FILE [--journal FILE]:
// one simulated account computer that dials a relay address as an agent would.
// The address carries the relay cookie, so it is never printed.
#include "simulated_account_computer.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

// Checks the address, certificates and description in that order, each failure ending with code 2,
// then runs one computer until its connection ends.
int main(int argc, char **argv)
{
    // Qt reads the platform when the application object is made, so this must come first. A GUI
    // application is needed because the computer draws text into its screen image; offscreen lets
    // that work without a display, and a platform set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption relayOption(QStringLiteral("relay"), QStringLiteral("The relay address to dial."), QStringLiteral("ADDRESS"));
    const QCommandLineOption caOption(QStringLiteral("ca"), QStringLiteral("The service's CA (PEM)."), QStringLiteral("FILE"));
    const QCommandLineOption describeOption(QStringLiteral("describe"), QStringLiteral("The computer's description (JSON)."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption journalOption(QStringLiteral("journal"), QStringLiteral("Journal of what it receives (JSON lines)."),
                                           QStringLiteral("FILE"));
    parser.addOptions({relayOption, caOption, describeOption, journalOption});
    parser.process(app);
    QTextStream err(stderr);
    // A missing --relay gives an empty address, which is invalid and is refused here too. The
    // message leaves the given address out.
    const QUrl relay(parser.value(relayOption), QUrl::StrictMode);
    if (!relay.isValid() || relay.scheme() != QLatin1String("wss")) {
        err << "sim_account_computer: --relay must be a wss address\n";
        return 2;
    }
    const QList<QSslCertificate> cas = QSslCertificate::fromPath(parser.value(caOption), QSsl::Pem);
    // An empty list is an error only if --ca was given.
    if (parser.isSet(caOption) && cas.isEmpty()) {
        err << "sim_account_computer: no certificate in " << parser.value(caOption) << '\n';
        return 2;
    }
    // Stays empty without --describe, and fromJson then keeps the default for each field.
    QJsonObject described;
    if (parser.isSet(describeOption)) {
        QFile file(parser.value(describeOption));
        if (!file.open(QIODevice::ReadOnly)) {
            err << "sim_account_computer: cannot read " << file.fileName() << '\n';
            return 2;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        // A failed parse gives a null document, so this one test refuses both broken JSON and a
        // top-level array.
        if (!document.isObject()) {
            err << "sim_account_computer: " << file.fileName() << ": " << parseError.errorString() << '\n';
            return 2;
        }
        described = document.object();
    }
    QString why;
    const std::optional<tavelin::test::ComputerDescription> description = tavelin::test::ComputerDescription::fromJson(described, &why);
    if (!description) {
        err << "sim_account_computer: bad description: " << why << '\n';
        return 2;
    }
    tavelin::test::SimulatedAccountComputer computer(relay, cas, *description);
    const QString journalPath = parser.value(journalOption);
    QObject::connect(&computer, &tavelin::test::SimulatedAccountComputer::journalGrew, &computer, [&computer, journalPath] {
        // The signal comes after the entry was appended, so the last entry is the new one. Only
        // received entries are written, the closing of the connection among them.
        const auto &entry = computer.journal().last();
        if (journalPath.isEmpty() || !entry.received)
            return;
        // Opened and closed for each entry, so a reader can follow the journal while the program
        // runs.
        QFile file(journalPath);
        if (!file.open(QIODevice::Append))
            return;
        // The size is that of the whole message; the data was cut to its first 64 bytes when it
        // was recorded.
        QJsonObject line{{QStringLiteral("received"), entry.meaning}, {QStringLiteral("size"), entry.size}};
        line.insert(entry.binary ? QStringLiteral("frame") : QStringLiteral("text"),
                    entry.binary ? QString::fromLatin1(entry.data.toHex()) : QString::fromUtf8(entry.data));
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    });
    QObject::connect(&computer, &tavelin::test::SimulatedAccountComputer::endedNow, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
