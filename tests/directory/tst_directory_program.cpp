// The real programs: tavelin keeping its account current against the local
// directory server (its stores read by core_probe, a second process), and
// the directory server as the demo program.
#include "core_fixture.h"
#include "directory_server.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tavelin::test;

namespace {

// The folder is fixed when the test is built, so the programs are taken from the build and not
// from the search path.
QString programPath(const char *name)
{
    return QStringLiteral(TAVELIN_LIBRARY_DIR "/") + QLatin1String(name);
}

// Runs core_probe on a configuration folder; its JSON output.
QJsonObject probeStores(const QString &configDir, const QStringList &args)
{
    // The configuration folder is set for the child process only; the test's own environment stays
    // as it is.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), configDir);
    process.setProcessEnvironment(env);
    process.start(programPath("core_probe"), QStringList{libraryPath("quillon")} + args);
    // A timeout or a nonzero exit code gives an object whose one member, "failed", holds the error
    // output. A caller comparing values then sees a mismatch with the reason in it. Output that
    // isn't a JSON object gives an empty object instead.
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {{QStringLiteral("failed"), QString::fromUtf8(process.readAllStandardError())}};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// Each call runs core_probe to its end, so the value is written before the next line of a test
// starts a program that reads it.
bool storeValue(const QString &configDir, const QString &family, const QString &key, const QString &value)
{
    return !probeStores(configDir, {QStringLiteral("--set-store"), family, key, value}).contains(QStringLiteral("failed"));
}

// One run of a program with its output gathered.
class ProgramRun
{
public:
    // The environment has to be set first, as it has no effect on a process already started. The
    // start itself isn't waited for, so tests wait for something the program does.
    ProgramRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
    }
    // A failed check returns from the test slot at once, and this keeps the program from running
    // on after it.
    ~ProgramRun() { stop(); }
    // Asks the program to quit and kills it only after 5 seconds. A second call does nothing, so
    // the destructor may follow an explicit stop, and the output can still be read afterwards.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Reading empties the process's buffers, so each piece is added to m_output and every call
    // returns all the text so far. Within one call standard output goes before standard error, so
    // the order of lines across the two is not the order in time.
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput()) + QString::fromUtf8(m_process.readAllStandardError());
        return m_output;
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace

// The first two tests prepare a configuration folder through core_probe, run tavelin on it against
// a server inside the test, and read the stores back through core_probe. The program is thus
// judged only by its requests, its stores and its log. The third runs the directory server as a
// process and signs in over HTTP.
class TstDirectoryProgram : public QObject
{
    Q_OBJECT

private:
    // Serves as XDG_RUNTIME_DIR for the runs of tavelin, which keeps them out of the user's own
    // session folder.
    QTemporaryDir m_runtime;

private Q_SLOTS:
    void programKeepsTheAccountCurrent()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid() && m_runtime.isValid());
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1"), QStringLiteral("Ann Lee")));
        const QString token = server.issueToken(QStringLiteral("ann"));
        // Server address and token have to be stored before the program starts, since the test
        // expects it to use them without any sign-in.
        QVERIFY(storeValue(config.path(), QStringLiteral("option"), QStringLiteral("api-server"), server.url()));
        QVERIFY(storeValue(config.path(), QStringLiteral("local"), QStringLiteral("access_token"), token));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
        // Debug lines are switched on so that the search for the token at the end covers the most
        // talkative log.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tavelin.*.debug=true"));
        QString output;
        {
            ProgramRun tavelin(programPath("tavelin"), {}, env);
            QTRY_VERIFY_WITH_TIMEOUT(!server.requestsTo("POST", QStringLiteral("/api/currentUser")).isEmpty(), 20000);
            const auto request = server.requestsTo("POST", QStringLiteral("/api/currentUser")).first();
            QCOMPARE(request.headers.value("authorization"), "Bearer " + token.toUtf8());
            // The store is written some time after the request arrives, so core_probe is run again
            // until the text matches. It is compared as text, which fixes the order of the members
            // as well.
            QTRY_COMPARE_WITH_TIMEOUT(probeStores(config.path(), {QStringLiteral("--account")}).value(QStringLiteral("user_info")).toString(),
                                      QStringLiteral(R"({"name":"ann","display_name":"Ann Lee","avatar":"","status":1})"), 10000);
            QVERIFY(tavelin.running());
            // Stopped before its output is taken, so that lines written while quitting are
            // included.
            tavelin.stop();
            output += tavelin.output();
        }

        // The next start finds the token refused: it signs out and drops the caches.
        QVERIFY(storeValue(config.path(), QStringLiteral("ab-cache"), QStringLiteral("-"),
                           QStringLiteral(R"({"access_token":"%1","ab_entries":[]})").arg(token)));
        QVERIFY(storeValue(config.path(), QStringLiteral("group-cache"), QStringLiteral("-"),
                           QStringLiteral(R"({"access_token":"%1","device_groups":[],"users":[],"peers":[]})").arg(token)));
        server.revokeToken(token);
        {
            ProgramRun tavelin(programPath("tavelin"), {}, env);
            // The server counts on from the first run, so 2 means one request for each start.
            QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 2, 20000);
            const QJsonObject signedOut{{QStringLiteral("access_token"), QString()},
                                        {QStringLiteral("user_info"), QString()},
                                        {QStringLiteral("ab_cache"), QString()},
                                        {QStringLiteral("group_cache"), QString()}};
            // The whole object is compared: the four members have to be present and empty, with
            // nothing besides them.
            QTRY_COMPARE_WITH_TIMEOUT(probeStores(config.path(), {QStringLiteral("--account")}), signedOut, 10000);
            tavelin.stop();
            output += tavelin.output();
        }
        // Makes sure that there is log output at all; without it the two checks that follow would
        // pass on silence.
        QVERIFY2(output.contains(QStringLiteral("tavelin.")), qPrintable(output.left(2000)));
        QVERIFY(!output.contains(token));
        QVERIFY(!output.contains(QStringLiteral("Bearer"), Qt::CaseInsensitive));
    }

    // The personal book reaches the core's cache, sealed like the token, and
    // a start that finds the server failing keeps it.
    void programCachesTheAddressBook()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid() && m_runtime.isValid());
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1"), QStringLiteral("Ann Lee")));
        const QString book = server.personalBook(QStringLiteral("ann"));
        // A recognisable value given to one peer, searched for later in the files of the
        // configuration folder.
        const QString hash = QStringLiteral("9f2c4e01d8b3a7f6c5e4d3b2a1908f7e");
        server.addBookPeer(book, {{QStringLiteral("id"), QStringLiteral("100000001")}, {QStringLiteral("alias"), QStringLiteral("Office")}});
        server.addBookPeer(book, {{QStringLiteral("id"), QStringLiteral("100000002")}, {QStringLiteral("hash"), hash}});
        server.addBookPeer(book, {{QStringLiteral("id"), QStringLiteral("100000003")}});
        const QString token = server.issueToken(QStringLiteral("ann"));
        QVERIFY(storeValue(config.path(), QStringLiteral("option"), QStringLiteral("api-server"), server.url()));
        QVERIFY(storeValue(config.path(), QStringLiteral("local"), QStringLiteral("access_token"), token));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tavelin.*.debug=true"));
        // The cache is JSON kept as text inside core_probe's JSON, so it is parsed a second time.
        // A missing or empty cache gives an empty list, which lets the waiting check below try
        // again. The ids keep their order, and the comparison depends on it.
        auto cachedIds = [&] {
            const QString text = probeStores(config.path(), {QStringLiteral("--account")}).value(QStringLiteral("ab_cache")).toString();
            const QJsonObject cache = QJsonDocument::fromJson(text.toUtf8()).object();
            QStringList ids;
            for (const QJsonValue &entry : cache.value(QLatin1String("ab_entries")).toArray()) {
                for (const QJsonValue &peer : entry.toObject().value(QLatin1String("peers")).toArray())
                    ids.append(peer.toObject().value(QLatin1String("id")).toString());
            }
            return ids;
        };
        const QStringList three{QStringLiteral("100000001"), QStringLiteral("100000002"), QStringLiteral("100000003")};
        {
            ProgramRun tavelin(programPath("tavelin"), {}, env);
            QTRY_COMPARE_WITH_TIMEOUT(cachedIds(), three, 20000);
            tavelin.stop();
        }
        QDir dir(config.path());
        // Goes through the files directly in the folder once the program has stopped. The cache
        // was read back complete just before, so its content is stored, yet neither token nor hash
        // may appear in plain text.
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            QVERIFY2(!content.contains(token.toUtf8()), qPrintable(name));
            QVERIFY2(!content.contains(hash.toUtf8()), qPrintable(name));
        }

        // Restarted while the server answers only gateway pages.
        DirectoryServer::Fault gateway;
        gateway.method = "POST";
        // Meant to catch every POST below /api/, the request for the current user among them.
        gateway.path = QStringLiteral("/api/*");
        gateway.status = 502;
        gateway.contentType = "text/html";
        gateway.body = QByteArray("<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>");
        server.addFault(gateway);
        {
            ProgramRun tavelin(programPath("tavelin"), {}, env);
            // The failure has to be in the log before the cache is looked at; checked earlier, the
            // cache would be intact simply because nothing had happened yet.
            QTRY_VERIFY_WITH_TIMEOUT(tavelin.output().contains(QStringLiteral("Failed to refreshCurrentUser")), 20000);
            QCOMPARE(cachedIds(), three);
            tavelin.stop();
        }
        // Checked again after the program has ended, as quitting must not drop the cache either.
        QCOMPARE(cachedIds(), three);
    }

    void demoServerProgram()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Port 0 lets the system choose a free one, so test runs side by side don't collide; the
        // real port is then read from the server's output.
        ProgramRun server(programPath("directory_server"),
                          {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                           QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/directory_demo.json")},
                          env);
        static const QRegularExpression address(QStringLiteral("directory server at (http://127\\.0\\.0\\.1:\\d+)"));
        QTRY_VERIFY_WITH_TIMEOUT(address.match(server.output()).hasMatch(), 10000);
        const QString url = address.match(server.output()).captured(1);
        // The accounts are written after the address, a line at a time.
        QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QStringLiteral("account cleo:")), 10000);
        // The line break right after "password" shows that ann has no second step. These checks
        // don't wait, so they rely on cleo's line being written last.
        QVERIFY(server.output().contains(QStringLiteral("account ann: password\n")));
        QVERIFY(server.output().contains(QStringLiteral("account ben: password, then a code sent by e-mail")));
        QVERIFY(server.output().contains(QStringLiteral("account cleo: password, then a second-factor code")));
        QVERIFY(!server.output().contains(QStringLiteral("demo-"))); // passwords stay in the file

        QNetworkAccessManager network;
        // Waits in a local event loop, which makes the request look like a plain function call.
        // Connecting after the post is early enough, as the answer arrives only while an event
        // loop runs. For the same reason the reply may still be read after deleteLater.
        auto post = [&](const QJsonObject &body) {
            QNetworkRequest request(QUrl(url + QStringLiteral("/api/login")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            reply->deleteLater();
            return QJsonDocument::fromJson(reply->readAll()).object();
        };
        // The right password alone gives no token for ben: the answer asks for the e-mail code and
        // brings a secret for the second step.
        const QJsonObject asked = post({{QStringLiteral("username"), QStringLiteral("ben")},
                                        {QStringLiteral("password"), QStringLiteral("ben-demo-2")},
                                        {QStringLiteral("type"), QStringLiteral("account")}});
        QCOMPARE(asked.value(QStringLiteral("type")).toString(), QStringLiteral("email_check"));
        // The server prints the code instead of sending mail, so the test picks the six digits out
        // of its output.
        static const QRegularExpression code(QStringLiteral("code for ben \\(e-mail\\): (\\d{6})"));
        QTRY_VERIFY_WITH_TIMEOUT(code.match(server.output()).hasMatch(), 5000);
        // The second step carries no password. The code and the secret from the first answer tie
        // it to that sign-in.
        const QJsonObject signedIn = post({{QStringLiteral("username"), QStringLiteral("ben")},
                                           {QStringLiteral("type"), QStringLiteral("email_code")},
                                           {QStringLiteral("verificationCode"), code.match(server.output()).captured(1)},
                                           {QStringLiteral("secret"), asked.value(QStringLiteral("secret"))}});
        QCOMPARE(signedIn.value(QStringLiteral("type")).toString(), QStringLiteral("access_token"));
        QCOMPARE(signedIn.value(QStringLiteral("user")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("ben"));
    }
};

TAVELIN_TEST(TstDirectoryProgram)
#include "tst_directory_program.moc"
