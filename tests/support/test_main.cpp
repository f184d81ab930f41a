#include "test_main.h"

#include <QApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

namespace tavelin::test {

std::vector<Factory> &registeredTests()
{
    static std::vector<Factory> tests;
    return tests;
}

std::vector<std::function<void()>> &setUps()
{
    static std::vector<std::function<void()>> functions;
    return functions;
}

} // namespace tavelin::test

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The stand-in core keeps its stores here, never in the user's own folder.
    QTemporaryDir configDir;
    if (qEnvironmentVariableIsEmpty("QUILLON_CONFIG_DIR"))
        qputenv("QUILLON_CONFIG_DIR", configDir.path().toUtf8());
    QApplication app(argc, argv);
    for (const auto &setUp : tavelin::test::setUps())
        setUp();
    // "Class" or "Class::function" arguments pick the classes to run (and,
    // for the second form, their functions); other arguments go to every class.
    QStringList classes;
    QStringList common;
    QHash<QString, QStringList> functions;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype sep = arg.indexOf(QLatin1String("::"));
        if (!arg.startsWith(QLatin1Char('-')) && sep > 0) {
            classes.append(arg.left(sep));
            functions[arg.left(sep)].append(arg.mid(sep + 2));
        } else if (!arg.startsWith(QLatin1Char('-')) && arg.front().isUpper() && !arg.contains(QLatin1Char('('))) {
            classes.append(arg);
        } else {
            common.append(arg);
        }
    }
    int status = 0;
    for (const auto &factory : tavelin::test::registeredTests()) {
        auto test = factory();
        const QString name = QString::fromLatin1(test->metaObject()->className());
        if (!classes.isEmpty() && !classes.contains(name))
            continue;
        QStringList args{QString::fromLocal8Bit(argv[0])};
        args += common;
        args += functions.value(name);
        status |= QTest::qExec(test.get(), args);
    }
    // Work whose window went in the last test (a coroutine told its timer is
    // gone) ends here rather than being left for the leak check.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return status;
}
