// The stand-in core as a settings keeper: shared stores, persistence across
// processes, secrets at rest, build flags, HTTP through the core.
#include "core_fixture.h"
#include "test_main.h"

#include "two_factor.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtEndian>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QHttpServer>
#include <QJsonObject>
#include <QHttpServerResponse>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

using namespace quillon;
using namespace tavelin::test;

namespace {

// The tests below open the stores here directly, without going through the core, to check the
// files and to change one of them.
QString configDir()
{
    return qEnvironmentVariable("QUILLON_CONFIG_DIR");
}

// Runs the helper program in a process of its own, so what it prints comes from stores and build
// flags read afresh and not from this process's memory. A timeout, a failed start or a non-zero
// exit gives an empty object, which shows up in the caller as missing keys.
QJsonObject probe(const QString &key, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), {libraryPath("quillon"), key});
    // waitForFinished is false after 20 seconds and also when the program did not start, so a
    // missing helper ends here as well.
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// Polls the core's HTTP state every 100 ms as the HTTP service does.
QCoro::Task<std::optional<QString>> httpStateOf(QuillonImpl &api, QString url)
{
    for (;;) {
        // A single space means the request is still under way. An absent state means it failed,
        // and anything else is the reply as JSON text; both of these end the loop.
        auto state = co_await api.mainGetHttpStatus(url);
        if (!state || *state != QLatin1String(" "))
            co_return state;
        // Awaiting a timer keeps the event loop running. The HTTP servers of these tests live in
        // this same thread, so a blocking sleep would keep them from answering the request being
        // polled.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(100);
        co_await timer;
    }
}

// Starts a request and waits for its outcome. The strings are taken by value because the coroutine
// keeps them across its suspensions; the binding is only referenced and must outlive the task.
QCoro::Task<std::optional<QString>> httpThroughCore(QuillonImpl &api, QString url, QString method, std::optional<QString> body)
{
    // Finishing this call does not mean the answer is in: the outcome is fetched afterwards by
    // URL. The header lets a server show that headers arrive, as "/api/ping" does by echoing the
    // 1.
    co_await api.mainHttpRequest(url, method, body, QStringLiteral("{\"X-Probe\":\"1\"}"));
    co_return co_await httpStateOf(api, url);
}

// The marker for a failed request differs from every body the servers here send, so a comparison
// tells a failure from an empty or a wrong reply.
QString bodyOf(const std::optional<QString> &state)
{
    return state ? QJsonDocument::fromJson(state->toUtf8()).object()[QStringLiteral("body")].toString() : QStringLiteral("<failed>");
}

// HTTP/1.1 with kept-alive connections, counted. "/drop" closes the
// connection unanswered; "/race" holds its first request until a second one
// came, answers the second and then the first.
class CountingHttpServer : public QObject
{
public:
    // The class adds no signals or slots of its own, so it does without Q_OBJECT; all its work
    // hangs on the lambdas connected here.
    CountingHttpServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                // The buffer entry goes with its connection; otherwise a later socket at the same
                // address would start with the old one's leftover bytes. Deletion is deferred
                // because the signal can come from abort() inside read(), while the socket is
                // still in use.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }
    // Its sockets go first: their last signals reach this object.
    ~CountingHttpServer() override { qDeleteAll(m_server.findChildren<QTcpSocket *>()); }
    // No port is given, so the system picks a free one; url() is meaningful only after this has
    // succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path)); }

    // Counts the connections ever accepted and is not lowered when one closes, so a client that
    // opens a new one for each request shows up here.
    int connections = 0;

private:
    // The length tells the client where the body ends, so the connection can stay open for the
    // next request. Without it the client would have to wait for the close.
    static void answer(QTcpSocket *socket, const QByteArray &body)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    // Handles whatever bytes have come so far. A request may arrive in pieces, or several at once,
    // so the rest is kept per socket until a whole head is there. Bodies are not looked at: bytes
    // after a head count as the next request, which suits only requests without a body.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            // From "GET /ok HTTP/1.1" the split gives three parts and value(1) is "/ok"; a line
            // with fewer parts gives an empty path instead of an index out of range.
            const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
            buffer.remove(0, end + 4);
            if (path == "/drop") {
                // This ends the life of the entry that "buffer" refers to, so the function must
                // return without touching it again.
                m_buffers.remove(socket);
                socket->abort();
                return;
            }
            if (path == "/race") {
                // The first request is parked unanswered and the loop goes on. If its connection
                // ends meanwhile, the guarded pointer turns null and the next "/race" request is
                // parked in its place.
                if (!m_held) {
                    m_held = socket;
                    continue;
                }
                answer(socket, "second");
                // Pushes the newer request's answer towards the network before the older one's is
                // written, so that the older answer is the later of the two.
                socket->flush();
                answer(m_held, "first");
                m_held.clear();
                continue;
            }
            answer(socket, "ok");
        }
    }

    QTcpServer m_server;
    // Received bytes that do not yet make up a whole request head, for each open connection.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    // The parked "/race" connection, null while none waits.
    QPointer<QTcpSocket> m_held;
};

} // namespace

// The stores are files in a folder and not part of an engine, so a value can outlive the test that
// set it. Tests that set something disturbing, such as a proxy, a second factor or an unreadable
// PIN, take it back before they end.
class TstCoreStores : public QObject
{
    Q_OBJECT

private:
    // One loaded library serves all tests; each engine looks its functions up in it, so two
    // engines in one test talk to the same core.
    QLibrary m_core{libraryPath("quillon")};

private Q_SLOTS:
    // If loading fails here, Qt Test runs none of the test functions, so they can rely on the
    // library being there.
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }

    void storesAreSharedByEveryWindowAndSurviveARestart()
    {
        // Two engines stand for two windows: everything is written through the first and read
        // through the second, so a value held by one engine alone would be missed.
        BoundEngine first(QuillonWire::lookupIn(m_core));
        BoundEngine second(QuillonWire::lookupIn(m_core));
        // The write has to be awaited, or the read through the other engine could overtake it.
        await(first.binding.mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:21114")));
        QCOMPARE(await(second.binding.mainGetOption(QStringLiteral("api-server"))), QStringLiteral("http://127.0.0.1:21114"));
        QCOMPARE(second.binding.mainGetOptionSync(QStringLiteral("api-server")), QStringLiteral("http://127.0.0.1:21114"));

        await(first.binding.mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("dark")));
        await(first.binding.setLocalUiOption(QStringLiteral("wm_Main"), QStringLiteral("{\"width\":800}")));
        await(first.binding.mainSetPeerOption(QStringLiteral("123"), QStringLiteral("alias"), QStringLiteral("Office")));
        // This setter is synchronous, so there is nothing to await before the value is read back.
        first.binding.mainSetPeerUiOptionSync(QStringLiteral("123"), QStringLiteral("wm_RemoteDesktop"), QStringLiteral("{}"));
        await(first.binding.mainSetUserDefaultOption(QStringLiteral("view_style"), QStringLiteral("adaptive")));
        QCOMPARE(second.binding.mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));
        QCOMPARE(second.binding.getLocalUiOption(QStringLiteral("wm_Main")), QStringLiteral("{\"width\":800}"));
        QCOMPARE(second.binding.mainGetPeerOptionSync(QStringLiteral("123"), QStringLiteral("alias")), QStringLiteral("Office"));
        QCOMPARE(second.binding.mainGetPeerUiOptionSync(QStringLiteral("123"), QStringLiteral("wm_RemoteDesktop")), QStringLiteral("{}"));
        QCOMPARE(second.binding.mainGetUserDefaultOption(QStringLiteral("view_style")), QStringLiteral("adaptive"));
        // Another peer has none of it.
        QCOMPARE(second.binding.mainGetPeerOptionSync(QStringLiteral("456"), QStringLiteral("alias")), QString());

        // An empty value removes the option.
        await(first.binding.mainSetUserDefaultOption(QStringLiteral("view_style"), QString()));
        QCOMPARE(second.binding.mainGetUserDefaultOption(QStringLiteral("view_style")), QString());

        // A new process reads what this one stored.
        QCOMPARE(probe(QStringLiteral("api-server"))[QStringLiteral("option")].toString(), QStringLiteral("http://127.0.0.1:21114"));
    }

    // Stores a different text for each secret, each through its own setter, then looks from three
    // sides: the single getters must return it, the list of all options must leave it out, and the
    // files must not contain it. As the texts differ, a hit in a file tells which secret leaked.
    void secretsAreNeverStoredInTheClear()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        const QString token = QStringLiteral("tok-7f3a9c-SECRET");
        await(api.mainSetLocalOption(QStringLiteral("access_token"), token));
        await(api.mainSetPeerOption(QStringLiteral("123"), QStringLiteral("rdp_password"), QStringLiteral("rdp-pass-4711")));
        await(api.mainSetPeerOption(QStringLiteral("123"), QStringLiteral("os-password"), QStringLiteral("os-pass-4712")));
        await(api.mainSetSocks(QStringLiteral("127.0.0.1:1080"), QStringLiteral("me"), QStringLiteral("socks-pass-4713")));
        // The setter returns an error text, so an empty string means that the PIN was accepted.
        QCOMPARE(api.mainSetUnlockPin(QStringLiteral("836149")), QString());
        QVERIFY(await(api.mainSetPermanentPasswordWithResult(QStringLiteral("perm-pass-4714"))));
        // Secrets among the plain options, which mainGetOptions lists.
        QCOMPARE(await(api.mainVerifyBot(QStringLiteral("4715:bot-token-4715"))), QString());
        // Goes in through the same plain setter as "relay-server" below. That one must appear in
        // the list of all options, which shows that the list is filtered and not just empty.
        await(api.mainSetOption(QStringLiteral("relay-password"), QStringLiteral("relay-pass-4716")));
        await(api.mainSetOption(QStringLiteral("relay-server"), QStringLiteral("relay.example")));
        await(api.mainSaveAb((QStringLiteral("{\"access_token\":\"") + token + QStringLiteral("\",\"ab_entries\":[]}")).toUtf8()));

        // Read back in the clear through the core.
        QCOMPARE(api.mainGetLocalOption(QStringLiteral("access_token")), token);
        QCOMPARE(api.mainGetPeerOptionSync(QStringLiteral("123"), QStringLiteral("rdp_password")), QStringLiteral("rdp-pass-4711"));
        QCOMPARE(await(api.mainGetSocks()), (QStringList{QStringLiteral("127.0.0.1:1080"), QStringLiteral("me"), QStringLiteral("socks-pass-4713")}));
        QCOMPARE(api.mainGetUnlockPin(), QStringLiteral("836149"));
        QVERIFY(await(api.mainLoadAb()).contains(token));
        QCOMPARE(await(api.mainGetCommon(QStringLiteral("permanent-password-set"))), QStringLiteral("true"));
        // Secrets are not handed out with the list of all options.
        const QJsonObject all = QJsonDocument::fromJson(await(api.mainGetOptions()).toUtf8()).object();
        QCOMPARE(all[QStringLiteral("relay-server")].toString(), QStringLiteral("relay.example"));
        for (const char *key : {"bot", "relay-password", "2fa"})
            QVERIFY2(!all.contains(QLatin1String(key)), key);
        // The keys were checked by name; this looks for the values, in case one is listed under
        // another key.
        QVERIFY(!QJsonDocument(all).toJson().contains("4715"));
        QVERIFY(!QJsonDocument(all).toJson().contains("relay-pass"));

        // On disk: nothing in the clear, and only the user may read the files.
        const QStringList secrets{token, QStringLiteral("rdp-pass-4711"), QStringLiteral("os-pass-4712"), QStringLiteral("socks-pass-4713"),
                                  QStringLiteral("836149"), QStringLiteral("perm-pass-4714"), QStringLiteral("bot-token-4715"),
                                  QStringLiteral("relay-pass-4716")};
        // Takes every file directly in the folder, whatever its name, so a store added later is
        // covered without a change here.
        QDirIterator files(configDir(), QDir::Files);
        int count = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            for (const QString &secret : secrets)
                QVERIFY2(!content.contains(secret.toUtf8()), qPrintable(file.fileName() + QStringLiteral(" holds ") + secret));
            // Only the bits of group and others are compared; the owner's own rights may be
            // anything.
            QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
            ++count;
        }
        // Without this an empty or wrong folder would pass, since the loop would have nothing to
        // check.
        QVERIFY(count >= 4);
        // No temporary file may be left beside the local store once its writes are done.
        QVERIFY(!QFile::exists(configDir() + QStringLiteral("/local.json.tmp")));
    }

    void buildFlagsComeFromTheBuildFile()
    {
        // The file is deleted when this object goes, so it has to live until the probe that reads
        // it has finished.
        QTemporaryFile build;
        QVERIFY(build.open());
        build.write("{\"incoming_only\": true, \"custom_client\": true, \"app_name\": \"Démo 远程\", \"disable_installation\": true,"
                    " \"buildin_options\": {\"hide-help-cards\": \"Y\"}, \"fixed_options\": [\"hide-help-cards\"]}");
        // Closing writes the buffered text out for the other process to read; the file and its
        // name remain.
        build.close();
        // The variable goes into a copy handed to the probe, so this process and the core loaded
        // in it keep their own build settings.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), build.fileName());
        const QJsonObject fixed = probe(QStringLiteral("hide-help-cards"), env);
        QCOMPARE(fixed[QStringLiteral("incoming_only")].toBool(), true);
        // The file does not mention this flag, so it keeps its default while its neighbours are
        // set.
        QCOMPARE(fixed[QStringLiteral("outgoing_only")].toBool(), false);
        QCOMPARE(fixed[QStringLiteral("custom_client")].toBool(), true);
        QCOMPARE(fixed[QStringLiteral("buildin")].toString(), QStringLiteral("Y"));
        QCOMPARE(fixed[QStringLiteral("fixed")].toBool(), true);
        // The accented and the Chinese letters show that the name survives the way through the
        // file, the core and the probe's output as UTF-8.
        QCOMPARE(fixed[QStringLiteral("app_name")].toString(), QStringLiteral("Démo 远程"));
        // The runner's exports answer from the same file as the app's queries.
        QCOMPARE(fixed[QStringLiteral("runner_app_name")].toString(), QStringLiteral("Démo 远程"));
        QCOMPARE(fixed[QStringLiteral("disable_installation")].toBool(), true);
        QCOMPARE(fixed[QStringLiteral("runner_disable_installation")].toBool(), true);
        // Without the file: the normal build.
        env.remove(QStringLiteral("QUILLON_BUILD_CONFIG"));
        const QJsonObject normal = probe(QStringLiteral("hide-help-cards"), env);
        // The fallback is the opposite of what is expected, here and for the texts below, so a key
        // missing from the probe's answer fails the check instead of passing as a default.
        QCOMPARE(normal[QStringLiteral("incoming_only")].toBool(true), false);
        QCOMPARE(normal[QStringLiteral("buildin")].toString(QStringLiteral("x")), QString());
        QCOMPARE(normal[QStringLiteral("app_name")].toString(), QStringLiteral("Tavelin"));
        QCOMPARE(normal[QStringLiteral("runner_app_name")].toString(), QStringLiteral("Tavelin"));
        QCOMPARE(normal[QStringLiteral("runner_disable_installation")].toBool(true), false);
    }

    void versionNumbersOrderVersions_data()
    {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        QTest::newRow("patch") << QStringLiteral("1.2.1") << QStringLiteral("1.2.2");
        QTest::newRow("not older than lower") << QStringLiteral("1.2.0") << QStringLiteral("1.2.1");
        // As plain text "1.10.0" would sort before "1.9.9"; the parts have to be compared as
        // numbers.
        QTest::newRow("two digits") << QStringLiteral("1.9.9") << QStringLiteral("1.10.0");
        QTest::newRow("missing part") << QStringLiteral("1.2") << QStringLiteral("1.2.1");
        // Shows only that the suffix does not lift the version to the next patch; how it compares
        // with a bare "1.2.3" is not checked.
        QTest::newRow("suffix ignored") << QStringLiteral("1.2.3-beta") << QStringLiteral("1.2.4");
    }
    void versionNumbersOrderVersions()
    {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        // Only the sign of the difference matters; the numbers themselves are not fixed by this
        // test.
        QVERIFY(bound.binding.versionToNumber(newer) - bound.binding.versionToNumber(older) > 0);
        QCOMPARE(bound.binding.versionToNumber(older), bound.binding.versionToNumber(older));
    }

    void httpThroughTheCore()
    {
        QHttpServer server;
        server.route(QStringLiteral("/api/ping"), [](const QHttpServerRequest &request) {
            // The reply echoes both the header and the body, so "pong 1 hello" below proves in one
            // comparison that the two reached the server.
            return QHttpServerResponse(QByteArray("pong ") + request.value("X-Probe") + QByteArray(" ") + request.body());
        });
        server.route(QStringLiteral("/api/missing"), [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound); });
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

        const auto ok = await(httpThroughCore(bound.binding, base + QStringLiteral("/api/ping"), QStringLiteral("post"), QStringLiteral("hello")));
        QVERIFY(ok);
        const QJsonObject reply = QJsonDocument::fromJson(ok->toUtf8()).object();
        QCOMPARE(reply[QStringLiteral("status_code")].toInt(), 200);
        QCOMPARE(reply[QStringLiteral("body")].toString(), QStringLiteral("pong 1 hello"));
        QVERIFY(reply[QStringLiteral("headers")].isObject());

        // An error status is still an answer: the state is present and carries the 404, unlike the
        // failures below, where it is absent.
        const auto missing = await(httpThroughCore(bound.binding, base + QStringLiteral("/api/missing"), QStringLiteral("get"), std::nullopt));
        QVERIFY(missing);
        QCOMPARE(QJsonDocument::fromJson(missing->toUtf8()).object()[QStringLiteral("status_code")].toInt(), 404);

        // A port nobody listens on: the request fails and the state is absent.
        QTcpServer closed;
        // Listening for a moment gets a port number that was free; once closed again, nothing
        // should accept a connection there.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        const auto failed = await(httpThroughCore(bound.binding, QStringLiteral("http://127.0.0.1:%1/api/x").arg(deadPort), QStringLiteral("get"), std::nullopt));
        QVERIFY(!failed);

        // Only web addresses are fetched.
        const auto file = await(httpThroughCore(bound.binding, QStringLiteral("file:///etc/hostname"), QStringLiteral("get"), std::nullopt));
        QVERIFY(!file);
    }

    void httpThroughTheCoreKeepsConnectionsAndOrder()
    {
        CountingHttpServer server;
        QVERIFY(server.listen());
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        // Sends one request and waits for its end, so calls of this follow each other and do not
        // overlap.
        const auto get = [&api](const QString &url) { return bodyOf(await(httpThroughCore(api, url, QStringLiteral("get"), std::nullopt))); };

        // One request after another: the core's few workers keep their
        // connections instead of opening one per request.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(get(server.url("/ok")), QStringLiteral("ok"));
        // A fresh connection for each request would make 8, so at most 4 means that connections
        // were used again.
        QVERIFY2(server.connections <= 4, qPrintable(QString::number(server.connections)));

        // A connection cut without an answer fails that request only; the
        // handles that saw it serve the next ones.
        QCOMPARE(get(server.url("/drop")), QStringLiteral("<failed>"));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(get(server.url("/ok")), QStringLiteral("ok"));

        // The same URL asked again before its first answer: the state is the
        // newer request's, though the older one's answer comes last.
        const QString race = server.url("/race");
        // The server answers neither request until both have come, so the two are started before
        // the state is polled. Polling after the first alone would wait for good.
        await(api.mainHttpRequest(race, QStringLiteral("get"), std::nullopt, QStringLiteral("{}")));
        await(api.mainHttpRequest(race, QStringLiteral("get"), std::nullopt, QStringLiteral("{}")));
        QCOMPARE(bodyOf(await(httpStateOf(api, race))), QStringLiteral("second"));
    }

    void downloadedCodeIsNeverRun()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        // Even a query that merely asks for a verified download address is answered with an error.
        QVERIFY(await(api.mainGetCommon(QStringLiteral("verified-download-url-http://127.0.0.1/x.exe"))).startsWith(QStringLiteral("error:")));
        QStringList events;
        auto subscription = api.startGlobalEventStream(QStringLiteral("main")).listen([&](QString e) { events.append(e); });
        // The setter itself reports nothing; the refusal arrives as an event on the stream, so the
        // listener has to be in place before this call.
        await(api.mainSetCommon(QStringLiteral("update-me"), QStringLiteral("http://127.0.0.1/x.exe")));
        // QTRY_COMPARE keeps the event loop turning while it waits, which lets the event reach the
        // listener.
        QTRY_COMPARE(events.size(), 1);
        const QJsonObject event = QJsonDocument::fromJson(events[0].toUtf8()).object();
        QCOMPARE(event[QStringLiteral("name")].toString(), QStringLiteral("update-me"));
        QVERIFY(!event[QStringLiteral("error")].toString().isEmpty());
        // The listener holds a reference to the local list, so it is detached before the list
        // goes.
        subscription.cancel();
    }

    void oneTimeCodesFollowRfc6238_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        // The SHA-1 vectors of RFC 6238, appendix B, as six digits (the last six of eight).
        QTest::newRow("59") << qint64(59) << QStringLiteral("287082");
        // The leading zero belongs to the code, which is why codes are compared as text. This time
        // and the next are two seconds apart but fall into steps 37037036 and 37037037, so their
        // codes differ.
        QTest::newRow("1111111109") << qint64(1111111109) << QStringLiteral("081804");
        QTest::newRow("1111111111") << qint64(1111111111) << QStringLiteral("050471");
        QTest::newRow("1234567890") << qint64(1234567890) << QStringLiteral("005924");
        QTest::newRow("2000000000") << qint64(2000000000) << QStringLiteral("279037");
        // This time does not fit in 32 bits, so seconds cut down to that size would give another
        // code.
        QTest::newRow("20000000000") << qint64(20000000000) << QStringLiteral("353130");
    }
    void oneTimeCodesFollowRfc6238()
    {
        QFETCH(qint64, time);
        QFETCH(QString, code);
        // "12345678901234567890" in base32.
        const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
        QCOMPARE(QString::fromStdString(core::totpCode(secret, time)), code);
        // A code is still accepted one step of 30 seconds later and refused three steps later. For
        // time 59, which is step 1, the checks fall at 89 in step 2 and at 149 in step 4.
        QVERIFY(core::verifyTotp(secret, code.toStdString(), time + 30));
        QVERIFY(!core::verifyTotp(secret, code.toStdString(), time + 90));
    }

    // Sets up a second factor as a user would: generate a secret, work out the code from the link,
    // confirm it. The code is computed here without the core's own functions, so an error in those
    // cannot cancel itself out.
    void secondFactor()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        QVERIFY(!api.mainHasValid2FaSync());
        const QString uri = await(api.mainGenerate2Fa());
        // Authenticator apps compute SHA-1 codes; the link says so.
        QVERIFY2(uri.contains(QStringLiteral("algorithm=SHA1&")), qPrintable(uri));
        // Takes the secret up to the next "&" of the link, or to its end if it is the last field.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("secret=([^&]+)")).match(uri);
        QVERIFY2(match.hasMatch(), qPrintable(uri));
        // The code an authenticator app shows for this secret.
        QByteArray key;
        quint32 buffer = 0;
        int bits = 0;
        // Decodes base32: each character adds five bits, and a byte is taken off the top as soon
        // as eight are there. "GE" is 6 and 4, bits 00110 00100; the top eight make 0x31, the
        // digit 1, and two bits wait for the next character. Bits already used stay in the buffer
        // but are cut off by the cast to char.
        for (QChar c : match.captured(1)) {
            buffer = (buffer << 5) | quint32(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").indexOf(char(c.unicode())));
            bits += 5;
            if (bits >= 8) {
                key.append(char(buffer >> (bits - 8)));
                bits -= 8;
            }
        }
        QByteArray counter(8, 0);
        // The message to be signed is the number of 30-second steps since the epoch, as eight
        // bytes with the highest first.
        qToBigEndian<quint64>(quint64(QDateTime::currentSecsSinceEpoch() / 30), counter.data());
        const QByteArray mac = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
        // The low four bits of the last byte choose where to read. The offset is at most 15, so
        // the four bytes from there end at index 18 and stay inside the 20 bytes of a SHA-1
        // result.
        const int offset = mac.back() & 0x0f;
        // Clearing the top bit keeps the number below 2^31. The casts to uchar matter because char
        // may be signed, and a byte above 0x7f would otherwise fill the higher bits with ones.
        const quint32 binary = (quint32(uchar(mac[offset]) & 0x7f) << 24) | (quint32(uchar(mac[offset + 1])) << 16)
            | (quint32(uchar(mac[offset + 2])) << 8) | quint32(uchar(mac[offset + 3]));
        // Pads to six digits, so 5924 becomes "005924".
        const QString code = QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
        // The next number modulo a million always differs from the right code, and adding one
        // cannot overflow since the top bit is clear.
        const QString wrong = QStringLiteral("%1").arg((binary + 1) % 1000000, 6, 10, QLatin1Char('0'));

        QVERIFY(!await(api.mainVerify2Fa(wrong)));
        // Generating a secret and failing to confirm it must not switch the second factor on.
        QVERIFY(!api.mainHasValid2FaSync());
        QVERIFY(await(api.mainVerify2Fa(code)));
        QVERIFY(api.mainHasValid2FaSync());
        // Clearing the option switches the second factor off again, so the check at the start also
        // holds on a later run over the same stores.
        await(api.mainSetOption(QStringLiteral("2fa"), QString()));
        QVERIFY(!api.mainHasValid2FaSync());
    }

    void plainValuesAreNeverOpenedAsSecrets()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        // A user's text may happen to begin with the prefix that sealed values carry. In a plain
        // option it must come back unchanged and not be treated as something to decrypt.
        await(api.mainSetOption(QStringLiteral("note"), QStringLiteral("enc1:hello")));
        QCOMPARE(api.mainGetOptionSync(QStringLiteral("note")), QStringLiteral("enc1:hello"));
        QCOMPARE(await(api.mainGetOption(QStringLiteral("note"))), QStringLiteral("enc1:hello"));
        await(api.mainSetOption(QStringLiteral("note"), QString()));
    }

    void sealedValuesThatDoNotOpenAreReportedUnreadable_data()
    {
        QTest::addColumn<QString>("stored");
        // The rows get further step by step: nothing after the prefix, text that does not decode,
        // ten bytes that decode but are too few, and finally enough bytes that cannot be opened
        // with the core's key.
        QTest::newRow("prefix only") << QStringLiteral("enc1:");
        QTest::newRow("not base64") << QStringLiteral("enc1:!!!!not base64!!!!");
        QTest::newRow("shorter than a nonce") << QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(10, 'k').toBase64());
        QTest::newRow("sealed under another key") << QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(80, 'k').toBase64());
    }
    void sealedValuesThatDoNotOpenAreReportedUnreadable()
    {
        QFETCH(QString, stored);
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        // Creates the entry in the file first, and shows for each later row that a PIN can be set
        // again after an unreadable one.
        QCOMPARE(api.mainSetUnlockPin(QStringLiteral("836149")), QString());
        // The store is read again when another process changed it.
        const QString path = configDir() + QStringLiteral("/device.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject device = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonObject flat = device[QString()].toObject();
        flat[QStringLiteral("unlock-pin")] = stored;
        // QJsonObject hands out copies, so the changed inner object has to be put back before the
        // document is written.
        device[QString()] = flat;
        QTest::qWait(5); // a new modification time
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(device).toJson());
        // Closing flushes the new content; before that the core could read an empty or partial
        // file.
        file.close();
        // A writer that is not a core is noticed by the core's watch on the
        // folder, a moment after the write.
        std::optional<CoreCallError> failed;
        QString read;
        // Until the core notices the change it still returns the old PIN, so a read without an
        // error just means trying again. The exception is copied out for the checks below, and the
        // last value read goes into the message if no error ever comes.
        QTRY_VERIFY2([&] {
            try {
                read = api.mainGetUnlockPin();
                return false;
            } catch (const CoreCallError &error) {
                failed = error;
                return true;
            }
        }(), qPrintable(QStringLiteral("read as \"%1\"").arg(read)));
        QCOMPARE(failed->code(), QStringLiteral("EXECUTE_SYNC"));
        // The message names the option, so a reader of the error knows which stored value is
        // unreadable.
        QVERIFY2(failed->message().contains(QStringLiteral("unlock-pin")), qPrintable(failed->message()));
        // Clearing works although the stored value cannot be read, and leaves no broken entry for
        // the tests that follow.
        QCOMPARE(api.mainSetUnlockPin(QString()), QString());
    }

    void environmentOfTheCoreIsItsOwn()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        api.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
        QCOMPARE(api.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QStringLiteral("Y"));
        // Kept by the core: the process environment is not written.
        QVERIFY(qEnvironmentVariableIsEmpty("IS_TERMINAL_ADMIN"));
        // A name not set through the core still answers from the process environment.
        QCOMPARE(api.mainGetEnv(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));

        // And handed to the core's HTTP code: a proxy set through the core is used.
        QHttpServer server;
        server.route(QStringLiteral("/through-proxy"), [] { return QHttpServerResponse(QByteArray("proxied")); });
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        api.mainSetEnv(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        // Names under ".invalid" are reserved and do not resolve, so this reply can only have come
        // through the proxy.
        const auto reply = await(httpThroughCore(api, QStringLiteral("http://peer.invalid/through-proxy"), QStringLiteral("get"), std::nullopt));
        // Both settings are taken back before the checks: a failing QVERIFY leaves the function at
        // once and would otherwise leave the proxy on for the tests after it.
        api.mainSetEnv(QStringLiteral("http_proxy"), QString());
        api.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString());
        QVERIFY(reply);
        QCOMPARE(QJsonDocument::fromJson(reply->toUtf8()).object()[QStringLiteral("body")].toString(), QStringLiteral("proxied"));
    }

    void hugeHttpResponsesAreDropped()
    {
        // 64 MiB, which is 67108864 bytes; the sized reply is just one byte longer.
        constexpr qsizetype kLimit = qsizetype(64) << 20;
        // One that says its size, one that does not.
        QHttpServer server;
        server.route(QStringLiteral("/sized"), [] { return QHttpServerResponse(QByteArray(kLimit + 1, 'x')); });
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        QTcpServer streaming;
        QVERIFY(streaming.listen(QHostAddress::LocalHost));
        QObject::connect(&streaming, &QTcpServer::newConnection, &streaming, [&streaming] {
            QTcpSocket *socket = streaming.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // Without a length the body ends where the connection closes, so the core cannot
                // know the size in advance and has to count what it receives.
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                const QByteArray chunk(1 << 20, 'y');
                // 65 pieces of 1 MiB, one more than the limit allows.
                for (int i = 0; i < 65; ++i)
                    socket->write(chunk);
                // Closes only after the queued data has been sent, so the reply is not cut short
                // from this side.
                socket->disconnectFromHost();
            });
        });
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        for (const QString &url : {QStringLiteral("http://127.0.0.1:%1/sized").arg(port),
                                   QStringLiteral("http://127.0.0.1:%1/streamed").arg(streaming.serverPort())}) {
            const auto state = await(httpThroughCore(bound.binding, url, QStringLiteral("get"), std::nullopt));
            // A reply over the limit ends as a failed request with no state at all, not as a
            // shortened body.
            QVERIFY2(!state, qPrintable(url));
        }
    }

    void peersAndFavourites()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &api = bound.binding;
        // The repeated "111" is kept once, at the place where it first stood.
        await(api.mainStoreFav({QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("111")}));
        QCOMPARE(await(api.mainGetFav()), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
        QStringList events;
        auto subscription = api.startGlobalEventStream(QStringLiteral("main")).listen([&](QString e) { events.append(e); });
        // The peers come back as an event on the stream and not as the result of this call.
        await(api.mainLoadFavPeers());
        QTRY_COMPARE(events.size(), 1);
        const QJsonObject event = QJsonDocument::fromJson(events[0].toUtf8()).object();
        QCOMPARE(event[QStringLiteral("name")].toString(), QStringLiteral("load_fav_peers"));
        // The list is JSON text inside the JSON event, so it has to be parsed a second time.
        const QJsonArray peers = QJsonDocument::fromJson(event[QStringLiteral("peers")].toString().toUtf8()).array();
        QCOMPARE(peers.size(), 2);
        QCOMPARE(peers[0][QStringLiteral("id")].toString(), QStringLiteral("111"));
        await(api.mainStoreFav({}));
        QCOMPARE(await(api.mainGetFav()), QStringList());

        // The device keeps one ID and one UUID.
        const QString id = await(api.mainGetMyId());
        QVERIFY(id.size() >= 9);
        QCOMPARE(await(api.mainGetMyId()), id);
        // Text that is no UUID parses to a null one, whose version is not Random, so this checks
        // the form as well as the kind.
        QVERIFY(QUuid::fromString(await(api.mainGetUuid())).version() == QUuid::Random);
        // A relay suffix changes the ID.
        QCOMPARE(await(api.mainHandleRelayId(QStringLiteral("123456789/r"))), QStringLiteral("123456789"));
        // An ID without a suffix comes back as it is.
        QCOMPARE(await(api.mainHandleRelayId(QStringLiteral("123456789"))), QStringLiteral("123456789"));
        subscription.cancel();
    }
};

TAVELIN_TEST(TstCoreStores)
#include "tst_core_stores.moc"
