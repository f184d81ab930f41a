// The Linux program as a user starts it: the core found beside it, the
// core's start-up answer, the first window and the hand-over of later starts.
#include "test_main.h"

#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tavelin::runner;

namespace {

QString binFolder() { return QStringLiteral(TAVELIN_LIBRARY_DIR); }
QString testCoresFolder() { return QStringLiteral(TAVELIN_TEST_CORES_DIR); }

// One start of the program, its output gathered as it comes.
class Start
{
public:
    Start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
    }
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString errors()
    {
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_errors;
    }
    QByteArray output() { return m_output += m_process.readAllStandardOutput(); }
    bool finish(int ms = 15000) { return m_process.waitForFinished(ms); }
    int exitCode() const { return m_process.exitCode(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_errors;
    QByteArray m_output;
};

// A folder with the program and, when given, a core library beside it.
QString programIn(const QTemporaryDir &dir, const QString &coreLibrary, const QString &coreFolder = QStringLiteral("."))
{
    const QString program = dir.filePath(QStringLiteral("bin/tavelin"));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    QFile::copy(binFolder() + QStringLiteral("/tavelin"), program);
    if (!coreLibrary.isEmpty()) {
        const QString folder = QDir::cleanPath(dir.filePath(QStringLiteral("bin/") + coreFolder));
        QDir().mkpath(folder);
        QFile::copy(coreLibrary, folder + QStringLiteral("/libquillon.so"));
    }
    return program;
}

} // namespace

class TestPosixRunner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    QProcessEnvironment m_env;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_runtime.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tavelin.*.debug=true"));
        m_env.remove(QStringLiteral("QUILLON_APP_NAME"));
        m_env.remove(QStringLiteral("QUILLON_DISABLE_INSTALLATION"));
    }

    void mainWindowTakesLaterStarts()
    {
        const QString program = binFolder() + QStringLiteral("/tavelin");
        Start first(program, {}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("started \"Tavelin\"")), 15000);

        Start link(program, {QStringLiteral("--connect"), QStringLiteral("123")}, m_env);
        QVERIFY(link.finish());
        QCOMPARE(link.exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("command line from another start: QList(\"--connect\", \"123\")")), 5000);

        Start plain(program, {}, m_env);
        QVERIFY(plain.finish());
        QCOMPARE(plain.exitCode(), 1);

        // The connection manager runs in a process of its own, and so does
        // a start with "--cm" anywhere.
        for (const QStringList &args : {QStringList{QStringLiteral("--cm")}, QStringList{QStringLiteral("x"), QStringLiteral("--cm")}}) {
            Start cm(program, args, m_env);
            QTRY_VERIFY_WITH_TIMEOUT(cm.errors().contains(QStringLiteral("started")), 15000);
            QVERIFY(cm.running());
        }
        QVERIFY(first.running());
        const QString title = args0Title(first.errors());
        QCOMPARE(title, QStringLiteral("Tavelin"));
        // The handed-over switch opens its session window.
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("launch args: multi_window 1 {")), 10000);
    }

    void secretsStayOutOfTheOutput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("link") << QStringList{QStringLiteral("tavelin://987654321?password=topsecret")};
        QTest::newRow("switches") << QStringList{QStringLiteral("--connect"), QStringLiteral("123456789"), QStringLiteral("--password"),
                                                 QStringLiteral("topsecret")};
    }
    void secretsStayOutOfTheOutput()
    {
        QFETCH(QStringList, args);
        QTemporaryDir config;
        m_env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
        const QString program = binFolder() + QStringLiteral("/tavelin");
        Start first(program, args, m_env);
        // Started, and its session window too, both logging their arguments.
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("launch args: multi_window 1 {")), 15000);
        QTest::qWait(1500);
        // The same handed over to the running program.
        Start later(program, args, m_env);
        QVERIFY(later.finish());
        QCOMPARE(later.exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("command line from another start")), 5000);
        QTest::qWait(1000);
        const QString all = first.errors() + QString::fromUtf8(first.output()) + later.errors() + QString::fromUtf8(later.output());
        QVERIFY(all.contains(QStringLiteral("launch args: ")));
        QVERIFY2(!all.contains(QStringLiteral("topsecret")), qPrintable(all));
    }

    void sessionWindowReopensAtItsPeersFrame()
    {
        QTemporaryDir config;
        m_env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
        const QString program = binFolder() + QStringLiteral("/tavelin");
        const QStringList args{QStringLiteral("--connect"), QStringLiteral("123456789")};
        static const QRegularExpression saved(QStringLiteral("Saving frame: 1: (\\d+)/(\\d+), offset:(-?\\d+)/(-?\\d+)"));
        static const QRegularExpression restored(QStringLiteral("restore lpos: (\\d+)/(\\d+), offset:(-?\\d+)/(-?\\d+)"));
        QRegularExpressionMatch first;
        {
            Start run(program, args, m_env);
            // The session window saves the frame it was given, for the window kind and for its peer.
            QTRY_VERIFY_WITH_TIMEOUT((first = saved.match(run.errors())).hasMatch(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(storedText(config, QStringLiteral("peers_ui.json")).contains(QStringLiteral("wm_RemoteDesktop")), 5000);
        }
        Start second(program, args, m_env);
        QRegularExpressionMatch reopened;
        QTRY_VERIFY_WITH_TIMEOUT((reopened = restored.match(second.errors())).hasMatch(), 15000);
        // The peer's own frame: no offset for the window's number.
        QCOMPARE(reopened.capturedTexts().mid(1), first.capturedTexts().mid(1));
    }

    void connectionManagerTitle()
    {
        Start cm(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--cm")}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(cm.errors().contains(QStringLiteral("started \"Tavelin - Connection Manager\" with QList(\"--cm\")")), 15000);
    }

    void coreDecidesNameAndInstall()
    {
        m_env.insert(QStringLiteral("QUILLON_APP_NAME"), QStringLiteral("Other"));
        m_env.insert(QStringLiteral("QUILLON_DISABLE_INSTALLATION"), QStringLiteral("1"));
        Start start(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--install"), QStringLiteral("a ")}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(start.errors().contains(QStringLiteral("started \"Other\" with QList(\"a \")")), 15000);
    }

    void nullStartupAnswerEndsWithoutWindow()
    {
        // The stand-in core handles a "--service" start itself.
        Start start(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--service")}, m_env);
        QVERIFY(start.finish());
        QCOMPARE(start.exitCode(), 0);
        QVERIFY(!start.errors().contains(QStringLiteral("started")));
    }

    void coreProblems_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no core") << QString() << QByteArray("Failed to load libquillon.so.\n");
        QTest::newRow("no free_c_args") << testCoresFolder() + QStringLiteral("/libcore_without_free_args.so")
                                        << QByteArray("Failed to get free_c_args.\n");
        QTest::newRow("no quillon_core_main_args") << testCoresFolder() + QStringLiteral("/libcore_without_main_args.so")
                                                   << QByteArray("Failed to get quillon_core_main.\n");
    }
    void coreProblems()
    {
        QFETCH(QString, core);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        Start start(programIn(dir, core), {}, m_env);
        QVERIFY(start.finish());
        QCOMPARE(start.exitCode(), 1);
        QCOMPARE(start.output(), message);
    }

    void coreInLibFolderAndNullAnswer()
    {
        QTemporaryDir dir;
        Start start(programIn(dir, testCoresFolder() + QStringLiteral("/libcore_null_answer.so"), QStringLiteral("../lib")), {}, m_env);
        QVERIFY(start.finish());
        QCOMPARE(start.exitCode(), 0);
        QCOMPARE(start.output(), QByteArray());
        QVERIFY(!start.errors().contains(QStringLiteral("started")));
    }

    void serviceControlIsWindowsOnly()
    {
        Start start(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--service-control"), QStringLiteral("remove"), QStringLiteral("T")}, m_env);
        QVERIFY(start.finish());
        QCOMPARE(start.exitCode(), 50);
        QVERIFY(start.errors().contains(QStringLiteral("Windows error 50")));
    }

    void instanceFolderIsPrivate()
    {
        QTemporaryDir dir;
        const QString open = dir.filePath(QStringLiteral("open"));
        QDir().mkdir(open);
        ::chmod(QFile::encodeName(open).constData(), 0755);
        QCOMPARE(ensurePrivateFolder(open), std::optional<QString>(open));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(open).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));

        const QString fresh = dir.filePath(QStringLiteral("fresh"));
        QVERIFY(ensurePrivateFolder(fresh));
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));

        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(open, link));
        QVERIFY(!ensurePrivateFolder(link));

        const QString file = dir.filePath(QStringLiteral("file"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(!ensurePrivateFolder(file));
    }

private:
    static QString storedText(const QTemporaryDir &dir, const QString &name)
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static QString args0Title(const QString &log)
    {
        const qsizetype at = log.indexOf(QStringLiteral("started \""));
        if (at < 0)
            return {};
        const qsizetype start = at + 9;
        return log.mid(start, log.indexOf(QLatin1Char('"'), start) - start);
    }
};

TAVELIN_TEST(TestPosixRunner)
#include "tst_posix_runner.moc"
