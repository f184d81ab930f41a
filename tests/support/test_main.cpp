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
    // "--shard K/N" runs every N-th class from the K-th (1-based): ctest runs
    // a large executable as N tests side by side.
    int shard = 0;
    int shards = 1;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--shard") && i + 1 < argc) {
            const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('/'));
            bool okK = false;
            bool okN = false;
            shard = parts.size() == 2 ? parts[0].toInt(&okK) : 0;
            shards = parts.size() == 2 ? parts[1].toInt(&okN) : 0;
            if (!okK || !okN || shards < 1 || shard < 1 || shard > shards) {
                qCritical("--shard takes K/N with 1 <= K <= N");
                return 2;
            }
            --shard;
            continue;
        }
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
    int index = -1;
    for (const auto &factory : tavelin::test::registeredTests()) {
        if (++index % shards != shard)
            continue;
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
