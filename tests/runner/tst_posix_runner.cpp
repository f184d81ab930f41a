// The Linux program as a user starts it: the core found beside it, the
// core's start-up answer, the first window and the hand-over of later starts.
#include "test_main.h"

#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace tavelin::runner;

namespace {

QString binFolder() { return QStringLiteral(TAVELIN_LIBRARY_DIR); }
QString testCoresFolder() { return QStringLiteral(TAVELIN_TEST_CORES_DIR); }

// One start of the program, its output gathered as it comes.
class Start
{
public:
    // The environment has to be set before start(), because QProcess hands it to the child at
    // launch.
    Start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
    }
    // A start whose window is up does not end by itself. The tests share one runtime folder, so a
    // program left running could take over the starts of the next test.
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Each read empties the process's buffer, so the text is gathered in m_errors. Callers that
    // poll for a line, or count lines over a whole test, therefore see the earlier output too.
    QString errors()
    {
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_errors;
    }
    // Kept as bytes, since some tests compare the complete output exactly.
    QByteArray output() { return m_output += m_process.readAllStandardOutput(); }
    // A sanitizer build's start and hand-over can take many seconds on a busy machine.
    bool finish(int ms = 60000) { return m_process.waitForFinished(ms); }
    // Meaningful after finish() has returned true.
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
    // The program runs from a copy in the test's own folder, so the core libraries of the build
    // folder are not beside it.
    const QString program = dir.filePath(QStringLiteral("bin/tavelin"));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    QFile::copy(binFolder() + QStringLiteral("/tavelin"), program);
    // An empty name gives a program with no core beside it, the "no core" row of coreProblems().
    if (!coreLibrary.isEmpty()) {
        // coreFolder is relative to bin: "../lib" makes "bin/../lib", which cleanPath() shortens
        // to a lib folder next to bin. The default "." stays in bin.
        const QString folder = QDir::cleanPath(dir.filePath(QStringLiteral("bin/") + coreFolder));
        QDir().mkpath(folder);
        // Whatever the test library is called, it gets the file name that the program looks for.
        QFile::copy(coreLibrary, folder + QStringLiteral("/libquillon.so"));
    }
    return program;
}

} // namespace

// Most tests here start real processes and learn what those did from their exit codes and log
// lines. The single-instance and folder tests call the runner's classes and functions directly,
// without the program.
class TestPosixRunner : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the starts of different tests use the same runtime
    // folder. That is why each Start has to end its process.
    QTemporaryDir m_runtime;
    QProcessEnvironment m_env;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. Building the environment anew
    // drops what an earlier test inserted, such as its QUILLON_CONFIG_DIR or QUILLON_BUILD_CONFIG.
    void init()
    {
        QVERIFY(m_runtime.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        // Lets the windows come up without a display.
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Keeps the programs under test apart from a Tavelin that the user of this machine may
        // have running.
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // The tests wait for debug lines such as "started", so these have to be switched on.
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tavelin.*.debug=true"));
        // A build configuration from the caller's environment could change the name that the tests
        // expect in titles.
        m_env.remove(QStringLiteral("QUILLON_BUILD_CONFIG"));
    }

    void mainWindowTakesLaterStarts()
    {
        const QString program = binFolder() + QStringLiteral("/tavelin");
        Start first(program, {}, m_env);
        // The first start must be up before the next one, or the two could compete for the role of
        // the running instance.
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("started \"Tavelin\"")), 15000);

        Start link(program, {QStringLiteral("--connect"), QStringLiteral("123")}, m_env);
        QVERIFY(link.finish());
        // Exit code 1 means here that the start gave way to the running instance; it opened no
        // window of its own.
        QCOMPARE(link.exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("command line from another start: QList(\"--connect\", \"123\")")), 5000);

        Start plain(program, {}, m_env);
        QVERIFY(plain.finish());
        QCOMPARE(plain.exitCode(), 1);

        // The connection manager runs in a process of its own, and so does
        // a start with "--cm" anywhere, even one whose window is of the main
        // kind; neither takes the running window's later starts.
        for (const QStringList &args : {QStringList{QStringLiteral("--cm")}, QStringList{QStringLiteral("x"), QStringLiteral("--cm")}}) {
            Start cm(program, args, m_env);
            QTRY_VERIFY_WITH_TIMEOUT(cm.errors().contains(QStringLiteral("started")), 15000);
            // Still running, so it did not hand itself over and end as the starts above did.
            QVERIFY(cm.running());
            // Sent while the connection manager is up, so the log that shows it tells which of the
            // two processes took it.
            Start handed(program, {QStringLiteral("--connect"), QStringLiteral("111")}, m_env);
            QVERIFY(handed.finish());
            QCOMPARE(handed.exitCode(), 1);
            // The first program's log grows over both rounds of the loop. The round is known from
            // the argument count: one argument is the first round, with one such line, and two are
            // the second, with two lines.
            QTRY_VERIFY_WITH_TIMEOUT(first.errors().count(QStringLiteral("QList(\"--connect\", \"111\")")) == (args.size() == 1 ? 1 : 2), 5000);
            QVERIFY(!cm.errors().contains(QStringLiteral("command line from another start")));
        }
        // With the others gone, a later start still reaches the first window
        // (no second main window comes up).
        Start after(program, {QStringLiteral("--connect"), QStringLiteral("222")}, m_env);
        // Both connection managers were killed at the end of their rounds, so the first window is
        // the one left to answer.
        QVERIFY(after.finish());
        QCOMPARE(after.exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("QList(\"--connect\", \"222\")")), 5000);
        QVERIFY(first.running());
        // Reads the first "started" line of the log, the one from the program's own start.
        const QString title = args0Title(first.errors());
        QCOMPARE(title, QStringLiteral("Tavelin"));
        // The handed-over switch opens its session window.
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("launch args: multi_window 1 {")), 10000);
    }

    void secretsStayOutOfTheOutput_data()
    {
        // Both rows carry the same password, once inside a link and once as a separate argument,
        // since the two take different forms in a logged command line.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("link") << QStringList{QStringLiteral("tavelin://987654321?password=topsecret")};
        QTest::newRow("switches") << QStringList{QStringLiteral("--connect"), QStringLiteral("123456789"), QStringLiteral("--password"),
                                                 QStringLiteral("topsecret")};
    }
    void secretsStayOutOfTheOutput()
    {
        QFETCH(QStringList, args);
        // Declared before the starts and so destroyed after them: the folder goes away when the
        // programs that use it have ended.
        QTemporaryDir config;
        m_env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
        // Replaces the narrower rule from init(), so that debug lines from other categories are
        // searched as well.
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
        const QString program = binFolder() + QStringLiteral("/tavelin");
        Start first(program, args, m_env);
        // Started, and its session window too, both logging their arguments.
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("launch args: multi_window 1 {")), 15000);
        // The absence of a text cannot be waited for. A fixed pause gives late log lines time to
        // arrive before the output is searched.
        QTest::qWait(1500);
        // The same handed over to the running program.
        Start later(program, args, m_env);
        QVERIFY(later.finish());
        QCOMPARE(later.exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QStringLiteral("command line from another start")), 5000);
        QTest::qWait(1000);
        // Both streams of both processes are searched, because the password passes through the
        // later start as well as the running one.
        const QString all = first.errors() + QString::fromUtf8(first.output()) + later.errors() + QString::fromUtf8(later.output());
        // Without this, the next check would also pass on a log that holds no argument lines.
        QVERIFY(all.contains(QStringLiteral("launch args: ")));
        QVERIFY2(!all.contains(QStringLiteral("topsecret")), qPrintable(all));
    }

    void sessionWindowReopensAtItsPeersFrame()
    {
        QTemporaryDir config;
        m_env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
        const QString program = binFolder() + QStringLiteral("/tavelin");
        const QStringList args{QStringLiteral("--connect"), QStringLiteral("123456789")};
        // Both patterns have four groups, two plain numbers and two offsets that may be negative,
        // so the captured texts can be compared group by group.
        static const QRegularExpression saved(QStringLiteral("Saving frame: 1: (\\d+)/(\\d+), offset:(-?\\d+)/(-?\\d+)"));
        static const QRegularExpression restored(QStringLiteral("restore lpos: (\\d+)/(\\d+), offset:(-?\\d+)/(-?\\d+)"));
        // Declared outside the block because it is compared after the first program has ended.
        QRegularExpressionMatch first;
        {
            // The block ends this program before the second start, which would otherwise hand its
            // arguments over instead of opening a window. The config folder outlives both.
            Start run(program, args, m_env);
            // The session window saves the frame it was given, for the window kind and for its peer.
            QTRY_VERIFY_WITH_TIMEOUT((first = saved.match(run.errors())).hasMatch(), 15000);
            // The log line alone does not show that the frame reached the disk, and the program is
            // about to be killed.
            QTRY_VERIFY_WITH_TIMEOUT(storedText(config, QStringLiteral("peers_ui.json")).contains(QStringLiteral("wm_RemoteDesktop")), 5000);
        }
        Start second(program, args, m_env);
        QRegularExpressionMatch reopened;
        QTRY_VERIFY_WITH_TIMEOUT((reopened = restored.match(second.errors())).hasMatch(), 15000);
        // The peer's own frame: no offset for the window's number.
        QCOMPARE(reopened.capturedTexts().mid(1), first.capturedTexts().mid(1));
    }

    void slowAcknowledgementIsStillAHandOver()
    {
        // A running instance that is busy for 5 s before it answers.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("main.sock"));
        // A plain socket plays the running instance, so the test decides when the answer comes.
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        QCOMPARE(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // Listening starts before the thread does, so a connection made before accept() runs waits
        // in the queue and is not refused.
        QCOMPARE(::listen(server, 4), 0);
        QByteArray received;
        // The thread writes to received by reference; the test reads it after join(), so the two
        // do not overlap.
        std::thread busy([server, &received] {
            const int client = ::accept(server, nullptr, nullptr);
            char buffer[256];
            // One read may bring just a part of the message, whose end is the newline. An end of
            // stream or an error leaves the loop, which could otherwise spin forever.
            while (!received.contains('\n')) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
            // The delay comes after the whole command line was read, so the later start has
            // nothing left to do but wait.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            (void)::write(client, "1", 1);
            ::close(client);
        });
        SingleInstance later(path);
        const auto result = later.handOver({QStringLiteral("--connect"), QStringLiteral("333")});
        // Joined before the checks: a failing QCOMPARE returns from the function, and destroying a
        // thread that is still joinable ends the whole test program.
        busy.join();
        ::close(server);
        // The hand-over has to outwait the 5 s; giving up earlier would not yield Taken.
        QCOMPARE(result, SingleInstance::HandOver::Taken);
        // The message is one line: the arguments as a compact JSON array, closed by a newline.
        QCOMPARE(received, QByteArray("[\"--connect\",\"333\"]\n"));
    }

    void socketIsReplacedOnlyWhenNobodyServesIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("main.sock"));
        SingleInstance running(path);
        QVERIFY(running.listen());
        QStringList received;
        connect(&running, &SingleInstance::commandLineReceived, this, [&](const QStringList &args) { received = args; });
        // Another start cannot take a socket that is served.
        {
            SingleInstance other(path);
            // A refused listen() must leave the running instance's socket as it is.
            QVERIFY(!other.listen());
        }
        // Checked after `other` is destroyed, so neither its failed listen() nor its destructor
        // may remove the file.
        QVERIFY(QFileInfo::exists(path));
        // Later starts still reach the running instance (served from a
        // thread: the hand-over waits for the answer).
        SingleInstance::HandOver result = SingleInstance::HandOver::NoInstance;
        std::thread later([&] { result = SingleInstance(path).handOver({QStringLiteral("x")}); });
        // The wait runs this thread's event loop, so `running` can serve the connection. Calling
        // join() first would block that loop while the other thread waits for its answer.
        QTRY_COMPARE(received, QStringList{QStringLiteral("x")});
        later.join();
        QCOMPARE(result, SingleInstance::HandOver::Taken);

        // A socket file left by an instance that ended is replaced.
        const QString stale = dir.filePath(QStringLiteral("stale.sock"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(stale).constData(), sizeof address.sun_path);
        // Binding creates the file, and closing the descriptor does not remove it. What stays
        // behind is a socket that refuses connections, as after a crash.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        // The file exists, yet the result is NoInstance, which tells the start to become the
        // running instance itself.
        QCOMPARE(SingleInstance(stale).handOver({QStringLiteral("x")}), SingleInstance::HandOver::NoInstance);
        SingleInstance next(stale);
        // Binding to an existing path fails, so success here means that the old file was removed
        // first.
        QVERIFY(next.listen());
    }

    void connectionManagerTitle()
    {
        // The title gets its suffix from the window kind, and the arguments are logged as given.
        Start cm(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--cm")}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(cm.errors().contains(QStringLiteral("started \"Tavelin - Connection Manager\" with QList(\"--cm\")")), 15000);
    }

    void coreDecidesNameAndInstall()
    {
        QTemporaryDir dir;
        const QString build = dir.filePath(QStringLiteral("build.json"));
        QFile file(build);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"app_name\": \"Other\", \"disable_installation\": true}");
        // Closing writes the buffered text out before the program reads the file.
        file.close();
        m_env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), build);
        // The configuration disables installation, so "--install" is dropped. What remains is "a "
        // with its blank, and the title is plain "Other" without an install suffix.
        Start start(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--install"), QStringLiteral("a ")}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(start.errors().contains(QStringLiteral("started \"Other\" with QList(\"a \")")), 15000);
    }

    void nullStartupAnswerEndsWithoutWindow()
    {
        // The stand-in core handles a "--service" start itself.
        Start start(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--service")}, m_env);
        QVERIFY(start.finish());
        // A null answer is a normal end with code 0, unlike the 1 of a hand-over or a core that
        // fails to load.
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
        // The folder is declared before the start, so it is removed after the process has ended.
        Start start(programIn(dir, core), {}, m_env);
        QVERIFY(start.finish());
        QCOMPARE(start.exitCode(), 1);
        // The message must be the complete standard output, so a log line on that stream would
        // fail the test.
        QCOMPARE(start.output(), message);
    }

    void coreInLibFolderAndNullAnswer()
    {
        QTemporaryDir dir;
        // Here the core lies in lib next to bin, which shows that the program searches there as
        // well as in its own folder.
        Start start(programIn(dir, testCoresFolder() + QStringLiteral("/libcore_null_answer.so"), QStringLiteral("../lib")), {}, m_env);
        QVERIFY(start.finish());
        QCOMPARE(start.exitCode(), 0);
        // An empty output also proves that the core was found, as a failed load prints a message.
        QCOMPARE(start.output(), QByteArray());
        QVERIFY(!start.errors().contains(QStringLiteral("started")));
    }

    void serviceControlIsWindowsOnly()
    {
        Start start(binFolder() + QStringLiteral("/tavelin"), {QStringLiteral("--service-control"), QStringLiteral("remove"), QStringLiteral("T")}, m_env);
        QVERIFY(start.finish());
        // The exit code is the same number that the error text names.
        QCOMPARE(start.exitCode(), 50);
        QVERIFY(start.errors().contains(QStringLiteral("Windows error 50")));
    }

    void instanceFolderIsPrivate()
    {
        QTemporaryDir dir;
        const QString open = dir.filePath(QStringLiteral("open"));
        // The mode that mkdir() gives depends on the umask; the chmod() after it makes the
        // starting point a definite 0755.
        QDir().mkdir(open);
        ::chmod(QFile::encodeName(open).constData(), 0755);
        // An existing folder is accepted and its path returned, but its mode is narrowed from 0755
        // to 0700 on the way.
        QCOMPARE(ensurePrivateFolder(open), std::optional<QString>(open));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(open).constData(), &info), 0);
        // The mask removes the file type from st_mode and keeps the permission, set-id and sticky
        // bits, so an extra bit there would fail as well.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));

        const QString fresh = dir.filePath(QStringLiteral("fresh"));
        // A missing folder is created, with the same mode as a narrowed one.
        QVERIFY(ensurePrivateFolder(fresh));
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));

        const QString link = dir.filePath(QStringLiteral("link"));
        // The target is the folder just accepted above, so the refusal can only be due to the link
        // itself.
        QVERIFY(QFile::link(open, link));
        QVERIFY(!ensurePrivateFolder(link));

        const QString file = dir.filePath(QStringLiteral("file"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // An existing path that is not a folder is refused; it is not replaced.
        QVERIFY(!ensurePrivateFolder(file));
    }

private:
    // A file that does not exist yet reads as empty text, so a caller can poll until the program
    // has written it.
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
        // The marker, the word with its blank and opening quote, is 9 characters long. For started
        // "Tavelin" at position 0, the name begins at 9, the closing quote is at 16, and mid(9, 7)
        // gives Tavelin.
        const qsizetype start = at + 9;
        return log.mid(start, log.indexOf(QLatin1Char('"'), start) - start);
    }
};

TAVELIN_TEST(TestPosixRunner)
#include "tst_posix_runner.moc"
