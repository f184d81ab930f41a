// account_service --port P --data FILE [--journal FILE] [--ca FILE] [--agent-online-after S]: the local
// account service for demos and end-to-end tests. Prints its origin, the CA
// file to trust, the accounts and every code it accepts. The line
// "paid <order id>" on its standard input confirms a pending top-up order.
#include "account_service.h"
#include "test_certificate_authority.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

// Starts the service from its command line and then serves until the event loop ends. Arguments
// and the seed are checked first and give exit code 2 when bad; a port that cannot be opened or a
// CA file that cannot be written gives 1. Agents, the enrollment delay and the journal are set
// before listening, so the first request already finds them. Then the facts a client needs are
// printed, and standard input is watched for payments of the orders that are announced on standard
// output.
int main(int argc, char **argv)
{
    // The simulated computers paint their desktops without a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is picked while this object is constructed, so the variable must be set
    // before it. A value already in the environment is kept.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free one)."), QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Seed file of accounts."), QStringLiteral("FILE"));
    const QCommandLineOption journalOption(QStringLiteral("journal"), QStringLiteral("Journal of requests (JSON lines)."), QStringLiteral("FILE"));
    const QCommandLineOption caOption(QStringLiteral("ca"), QStringLiteral("Where the CA certificate is written."), QStringLiteral("FILE"));
    const QCommandLineOption onlineOption(QStringLiteral("agent-online-after"),
                                          QStringLiteral("Lists a downloaded agent's computer online S seconds later."),
                                          QStringLiteral("S"));
    parser.addOptions({portOption, dataOption, journalOption, caOption, onlineOption});
    // Prints the help or an error and exits the process itself on --help or an unknown option.
    parser.process(app);
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (!parser.isSet(dataOption)) {
        err << "account_service: --data FILE is required\n";
        return 2;
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range is checked before the cast to quint16 below: 65536 would wrap to 0, which means
    // any free port.
    if (!ok || port > 65535) {
        err << "account_service: bad port\n";
        return 2;
    }
    tavelin::test::TestCertificateAuthority authority;
    tavelin::test::AccountService service(authority.local());
    QString error;
    if (!service.loadSeed(parser.value(dataOption), &error)) {
        err << "account_service: cannot read " << parser.value(dataOption) << ": " << error << '\n';
        return 2;
    }
    // A computer with a desktop answers a relay with a simulated computer, every other one with an
    // agent that records what it is sent.
    service.agentCas = {authority.caCertificate()};
    for (const auto &computer : service.computers()) {
        if (service.simulatedComputers.contains(computer.id))
            continue;
        service.registerAgent(computer.id, [](const QUrl &address, const QList<QSslCertificate> &cas) {
            return new tavelin::test::RecordingAgent(address, cas);
        });
    }
    if (parser.isSet(onlineOption)) {
        const double seconds = parser.value(onlineOption).toDouble(&ok);
        // Fractions are accepted: 0.5 becomes 500 ms. The upper bound of one day gives 86400000
        // ms, which fits an int, and 0 stays distinct from the default -1, which turns enrollment
        // off.
        if (!ok || seconds < 0 || seconds > 86400) {
            err << "account_service: bad --agent-online-after\n";
            return 2;
        }
        service.agentOnlineAfterMs = int(seconds * 1000);
    }
    if (parser.isSet(journalOption))
        service.setJournal(parser.value(journalOption));
    if (!service.listen(quint16(port))) {
        err << "account_service: cannot listen on port " << port << '\n';
        return 1;
    }
    // The process id in the default name keeps services running side by side from overwriting each
    // other's CA file.
    const QString caPath = parser.isSet(caOption)
        ? parser.value(caOption)
        : QDir::temp().filePath(QStringLiteral("account_service-%1-ca.pem").arg(QGuiApplication::applicationPid()));
    QFile caFile(caPath);
    if (!caFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || caFile.write(authority.caPem()) < 0) {
        err << "account_service: cannot write " << caPath << '\n';
        return 1;
    }
    // Closing writes out buffered data, so the file can be read by the time its path is printed.
    caFile.close();
    out << "origin " << service.origin() << '\n';
    out << "ca " << QFileInfo(caPath).absoluteFilePath() << '\n';
    for (const auto &user : service.users()) {
        out << "account " << user.name << " password " << user.password << " id " << user.id << " siteadmin "
            << user.siteadmin << '\n';
        for (const QString &code : user.codes)
            out << "code " << user.name << ' ' << code << '\n';
    }
    for (const auto &computer : service.computers()) {
        out << "computer " << computer.id << ((computer.conn & 1) ? " online " : " offline ") << computer.groupId << ' '
            << computer.name << '\n';
    }
    // Output to a pipe is buffered; without the flush, a script waiting for the origin would see
    // nothing while the event loop runs.
    out.flush();

    QObject::connect(&service, &tavelin::test::AccountService::orderPlaced, &app, [&out](const QString &id) {
        out << "order " << id << " pending\n";
        out.flush();
    });

    // Standard input: one command a line; the notifier stops at its end.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds the start of a line between activations, since a read can end in the middle of a
    // command.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        // One read per activation takes what is there without blocking the event loop; if more is
        // left, the notifier fires again.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At its end the descriptor stays readable, so an enabled notifier would fire without
            // pause. The service itself keeps running.
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, n);
        if (pending.size() > 64 * 1024 && !pending.contains('\n'))
            pending.clear(); // no line is that long
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // Simplifying drops a trailing carriage return and collapses spaces, so "  paid   X\r"
            // still gives two words. A blank line gives one empty word and is passed over silently
            // below.
            const QList<QByteArray> words = pending.left(end).simplified().split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 2 && words.at(0) == "paid") {
                const QString id = QString::fromUtf8(words.at(1));
                // An order that is already settled is refused, so sending the same line twice
                // confirms it once and then reports that it is not pending.
                out << (service.confirmOrder(id) ? "paid " : "not a pending order: ") << id << '\n';
            } else if (!words.value(0).isEmpty()) {
                out << "unknown command; known: paid <order id>\n";
            }
            out.flush();
        }
    });
    return app.exec();
}
