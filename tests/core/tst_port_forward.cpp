// The simulated peers' port forwards through the real binding: rules are
// bound before they are stored, and bytes travel through real loopback
// sockets to an echo server the test runs.
#include "core_fixture.h"
#include "test_main.h"

#include <quillon/simulator.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace quillon;
using namespace tavelin::test;

namespace {

// A blocking socket on 127.0.0.1; -1 when it cannot be made.
int listenLoopback(int port, int *chosen = nullptr)
{
    // Port 0 lets the kernel pick a free port, which getsockname() reads back for chosen. A failed
    // socket() needs no check of its own, because bind() on -1 fails as well and leads to the same
    // -1.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Without this, binding a port again could fail while connections of its earlier listener
    // linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The long queue matters to connectionLimit(), whose target never accepts: 1,024 connections
    // have to complete their handshake in it. The kernel caps the figure at its own somaxconn.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 || listen(fd, 2048) < 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (chosen)
        *chosen = ntohs(address.sin_port);
    return fd;
}

// A port nobody listens on now.
// Resident memory of this process, which runs the core, in KiB.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   20480 kB" loses its six-character label, is trimmed and split
        // at the space, which leaves 20480. The unit stays KiB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Binds port 0 and closes the socket again, so the number was free a moment ago but is not
// reserved. Callers use it right away, either for a new rule or as a target where nothing answers.
int unusedPort()
{
    int port = 0;
    const int fd = listenLoopback(0, &port);
    close(fd);
    return port;
}

// -1 when refused.
int connectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendWhole(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // send() may take just part of the data, so the pointer and the remaining size move on by
        // what it took. MSG_NOSIGNAL turns a write to a closed connection into an error result;
        // otherwise SIGPIPE would end the whole test process.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// Reads until the other side ends (or timeoutMs passes without a byte);
// answers what came and whether it ended cleanly.
QByteArray readToEnd(int fd, bool *ended = nullptr, int timeoutMs = 20000)
{
    QByteArray out;
    char buffer[65536];
    for (;;) {
        // The timeout starts anew for each wait, so a slow but steady sender can take longer than
        // timeoutMs in total.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            if (ended)
                *ended = false;
            return out;
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // A reset connection counts as ended too, not just an orderly close: recv() gives 0 for
        // the one and -1 for the other.
        if (got <= 0) {
            if (ended)
                *ended = true;
            return out;
        }
        out.append(buffer, got);
    }
}

// Sends data on one thread and hashes the reply on this one; the digest of
// what came back and its size.
QByteArray echoDigest(int fd, const QByteArray &data, bool halfClose, qint64 *received = nullptr)
{
    // Sending needs its own thread. With 100 MiB and nobody reading the echo, the socket buffers
    // would fill in both directions and a single thread would block in send() for good.
    std::thread writer([fd, &data, halfClose] {
        sendWhole(fd, data.constData(), std::size_t(data.size()));
        if (halfClose)
            shutdown(fd, SHUT_WR);
    });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    char buffer[65536];
    // Stops as soon as as many bytes came back as were sent, so the caller needs no half-close to
    // get a result. After 20 silent seconds or an early end the total stays short, and the digest
    // covers just what arrived.
    while (total < data.size()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
        total += got;
    }
    writer.join();
    if (received)
        *received = total;
    return hash.result();
}

// The size is also the seed, so equal sizes give equal bytes and different sizes give different
// ones. Sizes have to be multiples of 4: the generator fills whole 32-bit words and leaves a
// remainder uninitialized.
QByteArray noiseBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// Echoes every connection on its own thread; a half-close is answered by one.
class LoopbackEcho
{
public:
    LoopbackEcho()
    {
        m_fd = listenLoopback(0, &m_port);
        // Started in the body, after the members are initialized, because run() uses the mutex and
        // the vector that are declared after the thread.
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackEcho()
    {
        // Shutting the listening socket down wakes the accept4() that run() is blocked in, which
        // then fails and ends the loop. Joining that thread first means no connection thread can
        // be added while the vector is walked.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
        std::lock_guard lock(m_mutex);
        // A connection thread ends when its client ends or a send fails, so destruction waits
        // until the forward has let go of its connections to this server.
        for (auto &t : m_connections)
            t.join();
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    // Accepts until the listening socket is shut down. The lock covers the vector alone; the
    // connection threads never take it, so they cannot hold up the accept loop.
    void run()
    {
        for (;;) {
            const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            ++m_accepted;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([client] {
                char buffer[65536];
                for (;;) {
                    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                    if (got <= 0)
                        break;
                    if (!sendWhole(client, buffer, std::size_t(got)))
                        break;
                }
                // Reached when the client has finished sending: whatever was read has been echoed
                // by then, so the client sees its full reply and then the end.
                shutdown(client, SHUT_WR);
                close(client);
            });
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

QString forwardSessionId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A port-forward session of one window, its stream consumed.
struct ForwardSession
{
    ForwardSession(QLibrary &core, const QString &peer, bool rdp = false)
        : bound(QuillonWire::lookupIn(core))
        , peer(peer)
    {
        // The session must be added before it is started. The fifth argument makes it a
        // port-forward session and the sixth an RDP one; the empty password suits the test peers,
        // which ask for none.
        api().sessionAddSync(sessionId, peer, false, false, true, rdp, false, QString(), false, QString(), false, std::nullopt, QString());
        subscription = api().sessionStart(sessionId, peer).listen(
            [this](EventToUI item) {
                // The listener keeps a pointer to this object, so a ForwardSession must stay where
                // it was built; forward() therefore hands it out in a unique_ptr. Event text that
                // is no JSON object yields no name and is passed over.
                if (const auto *event = std::get_if<EventToUI_Event>(&item)) {
                    if (QJsonDocument::fromJson(event->field0.toUtf8()).object().value(QLatin1String("name")) == QLatin1String("peer_info"))
                        connected = true;
                }
            },
            [](std::exception_ptr) {}, [] {});
    }

    QuillonImpl &api() { return bound.binding; }

    // The core's error text; empty when the add succeeded.
    QString add(int localPort, const QString &host, int remotePort)
    {
        return failureText([&] { await(api().sessionAddPortForward(sessionId, localPort, host, remotePort)); });
    }
    void remove(int localPort) { await(api().sessionRemovePortForward(sessionId, localPort)); }
    // Reads the rules back from the peer's stored record, each one as an array of local port, host
    // and remote port, such as [40001, "db", 5432].
    QJsonArray stored() { return QJsonDocument::fromJson(api().mainGetPeerSync(peer).toUtf8()).object().value(QLatin1String("port_forwards")).toArray(); }

    BoundEngine bound;
    QString peer;
    QString sessionId = forwardSessionId();
    StreamSubscription subscription;
    bool connected = false;
};

} // namespace

// Each test describes a peer through the control function, opens a ForwardSession to it and then
// uses plain sockets as an outside program would. What the core listens on is read from its own
// report, so a test can tell a missing listener from an idle one.
class TstPortForward : public QObject
{
    Q_OBJECT

private:
    QLibrary m_core{libraryPath("quillon")};
    quillon_sim_control_fn m_control = nullptr;
    quillon_sim_free_fn m_free = nullptr;

    QJsonObject control(const QJsonObject &request)
    {
        // The answer belongs to the core and goes back through m_free, so it is parsed into out
        // before that. The request's temporary bytes live until the call has returned.
        char *answer = m_control(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        m_free(answer);
        return out;
    }

    void setPeers(const QJsonArray &peers)
    {
        QJsonArray described;
        for (const auto &p : peers) {
            QJsonObject peer = p.toObject();
            // Set whatever the description says: no delay when connecting, and no frames, which
            // play no part here.
            peer[QStringLiteral("latency_ms")] = 0;
            peer[QStringLiteral("fps")] = 0;
            described.append(peer);
        }
        QCOMPARE(control({{"op", "set_peers"}, {"peers", described}})[QStringLiteral("skipped")].toInt(), 0);
    }

    // The live connections of the listener on that port; -1 without one.
    int liveConnections(int localPort)
    {
        // A listener without connections gives 0, which the tests use as proof that a rule is
        // being served; -1 means the port has no listener at all.
        for (const auto &listener : control({{"op", "port_forwards"}})[QStringLiteral("listeners")].toArray()) {
            if (listener[QStringLiteral("local_port")].toInt() == localPort)
                return listener[QStringLiteral("connections")].toInt();
        }
        return -1;
    }

    // A connected session of a fresh peer with one rule from a free port to target.
    std::unique_ptr<ForwardSession> forward(const QString &peer, const QString &host, int target, int *localPort)
    {
        setPeers({QJsonObject{{"id", peer}, {"hosts", QJsonObject{{"db", "127.0.0.1"}, {"outside", "192.0.2.1"}}}}});
        auto session = std::make_unique<ForwardSession>(m_core, peer);
        // qWaitFor() is used because the QTRY macros return without a value and fit void functions
        // alone. The caller checks for nullptr, given on a timeout or a refused rule.
        if (!QTest::qWaitFor([&] { return session->connected; }, 10000))
            return nullptr;
        *localPort = unusedPort();
        const QString error = session->add(*localPort, host, target);
        if (!error.isEmpty()) {
            qWarning() << "add failed:" << error;
            return nullptr;
        }
        return session;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_core.load(), qPrintable(m_core.errorString()));
        m_control = reinterpret_cast<quillon_sim_control_fn>(m_core.resolve("quillon_sim_control"));
        m_free = reinterpret_cast<quillon_sim_free_fn>(m_core.resolve("quillon_sim_free"));
        QVERIFY(m_control && m_free);
    }
    // Runs before each test and each data row, so peers and sessions of one do not reach the next.
    void init() { control({{"op", "reset"}}); }
    void cleanupTestCase() { control({{"op", "reset"}}); }

    void rulesAreBoundBeforeTheyAreStored()
    {
        setPeers({QJsonObject{{"id", "510000001"}}, QJsonObject{{"id", "510000002"}, {"port_forward", false}}});
        ForwardSession session(m_core, QStringLiteral("510000001"));
        QTRY_VERIFY(session.connected);
        const int first = unusedPort();
        QCOMPARE(session.add(first, QStringLiteral("localhost"), 80), QString());
        const int second = unusedPort();
        // The host is stored trimmed, as the comparison with "db" below shows.
        QCOMPARE(session.add(second, QStringLiteral(" db "), 5432), QString());
        QCOMPARE(session.stored(), (QJsonArray{QJsonArray{first, "localhost", 80}, QJsonArray{second, "db", 5432}}));
        QCOMPARE(liveConnections(first), 0);

        // Refused: nothing more stored.
        int held = 0;
        // The port is occupied by the test itself, so binding has to fail and the rule must not be
        // stored.
        const int holder = listenLoopback(0, &held);
        QVERIFY(!session.add(held, QStringLiteral("localhost"), 80).isEmpty());
        close(holder);
        // A second rule for the same local port is refused even though its target port, 81,
        // differs from the stored 80.
        QVERIFY(session.add(first, QStringLiteral("localhost"), 81).contains(QLatin1String("already")));
        QVERIFY(!session.add(0, QStringLiteral("localhost"), 80).isEmpty());
        QVERIFY(!session.add(unusedPort(), QStringLiteral("localhost"), 0).isEmpty());
        // Blanks alone count as no host, since trimming leaves nothing.
        QVERIFY(!session.add(unusedPort(), QStringLiteral("   "), 80).isEmpty());
        QCOMPARE(session.stored().size(), 2);

        // This peer was described with port_forward off: the session connects, but a rule is
        // neither stored nor listened on.
        ForwardSession refusing(m_core, QStringLiteral("510000002"));
        QTRY_VERIFY(refusing.connected);
        const int port = unusedPort();
        QVERIFY(!refusing.add(port, QStringLiteral("localhost"), 80).isEmpty());
        QCOMPARE(refusing.stored(), QJsonArray());
        QCOMPARE(connectLoopback(port), -1);

        // Removal: the listener goes with the rule; an unknown port does nothing.
        session.remove(first);
        QCOMPARE(session.stored(), QJsonArray{QJsonValue(QJsonArray{second, "db", 5432})});
        QCOMPARE(connectLoopback(first), -1);
        session.remove(first);
        QCOMPARE(session.stored().size(), 1);
    }

    void bytesComeBackWhole()
    {
        LoopbackEcho echo;
        int local = 0;
        auto session = forward(QStringLiteral("510000011"), QStringLiteral("localhost"), echo.port(), &local);
        QVERIFY(session);
        // Far more than the socket buffers hold, so the relay has to cope with both directions
        // being full at once.
        const QByteArray data = noiseBytes(100 * 1024 * 1024);
        const int fd = connectLoopback(local);
        QVERIFY(fd >= 0);
        qint64 received = 0;
        const QByteArray digest = echoDigest(fd, data, false, &received);
        close(fd);
        QCOMPARE(received, data.size());
        QCOMPARE(digest, QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    }

    void parallelConnections()
    {
        LoopbackEcho echo;
        int local = 0;
        auto session = forward(QStringLiteral("510000012"), QStringLiteral("127.0.0.1"), echo.port(), &local);
        QVERIFY(session);
        constexpr int kClients = 64;
        std::vector<std::thread> clients;
        std::atomic<int> whole{0};
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([local, i, &whole] {
                // Client i sends 1 MiB plus 4 * i bytes, from 1,048,576 up to 1,048,828 for the
                // last. The differing seeds give each its own content, so bytes that crossed
                // between connections would change a digest.
                const QByteArray data = noiseBytes(1024 * 1024 + i * 4);
                const int fd = connectLoopback(local);
                if (fd < 0)
                    return;
                qint64 received = 0;
                if (echoDigest(fd, data, false, &received) == QCryptographicHash::hash(data, QCryptographicHash::Sha256))
                    ++whole;
                close(fd);
            });
        }
        // The main thread runs no event loop while it joins, so the relaying must go on without
        // it. Failures show in the count, as the client threads make no test assertions
        // themselves.
        for (auto &client : clients)
            client.join();
        QCOMPARE(whole.load(), kClients);
        QTRY_COMPARE(liveConnections(local), 0);
    }

    void halfCloseStillReadsTheReply()
    {
        LoopbackEcho echo;
        int local = 0;
        auto session = forward(QStringLiteral("510000013"), QStringLiteral("db"), echo.port(), &local);
        QVERIFY(session);
        const QByteArray data = noiseBytes(1024 * 1024);
        const int fd = connectLoopback(local);
        QVERIFY(fd >= 0);
        // The reply is read while this thread still sends. The half-close has to travel through
        // the forward to the echo server, which ends its side just then; otherwise readToEnd()
        // would time out and leave ended false.
        std::thread writer([fd, &data] {
            sendWhole(fd, data.constData(), std::size_t(data.size()));
            shutdown(fd, SHUT_WR);
        });
        bool ended = false;
        const QByteArray reply = readToEnd(fd, &ended);
        writer.join();
        close(fd);
        QVERIFY(ended);
        QCOMPARE(reply.size(), data.size());
        QVERIFY(reply == data);
    }

    // Connections the peer cannot make close at once, and nothing is relayed.
    void unreachableTargetsCloseAtOnce_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("nothing listening") << QStringLiteral("localhost");
        QTest::newRow("outside loopback, never looked up") << QStringLiteral("example.org");
        QTest::newRow("a host named to an outside address") << QStringLiteral("outside");
        QTest::newRow("an outside address") << QStringLiteral("192.0.2.1");
    }
    void unreachableTargetsCloseAtOnce()
    {
        QFETCH(QString, host);
        static int next = 0;
        int local = 0;
        // Each row gets a fresh peer, 510000020 to 510000023, since a rule stays stored with its
        // peer. The target port has no listener either, which is what the "localhost" row relies
        // on.
        auto session = forward(QStringLiteral("51000002%1").arg(next++), host, unusedPort(), &local);
        QVERIFY(session);
        QElapsedTimer timer;
        timer.start();
        const int fd = connectLoopback(local);
        // Connecting succeeds in all rows, because the local listener accepts before the peer
        // tries the target. The failure shows as an end without a byte.
        QVERIFY(fd >= 0);
        bool ended = false;
        const QByteArray got = readToEnd(fd, &ended, 5000);
        close(fd);
        QVERIFY(ended);
        QVERIFY(got.isEmpty());
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    void removalAndClosingEndTheListener()
    {
        LoopbackEcho echo;
        int local = 0;
        const QString peer = QStringLiteral("510000031");
        auto session = forward(peer, QStringLiteral("localhost"), echo.port(), &local);
        QVERIFY(session);

        // A live connection ends with the rule's removal.
        int fd = connectLoopback(local);
        QVERIFY(fd >= 0);
        // The four bytes may still come back, so what readToEnd() returns below is ignored and
        // just the end counts.
        QVERIFY(sendWhole(fd, "ping", 4));
        QTRY_COMPARE(liveConnections(local), 1);
        session->remove(local);
        bool ended = false;
        readToEnd(fd, &ended, 5000);
        close(fd);
        QVERIFY(ended);
        QCOMPARE(connectLoopback(local), -1);

        // Closing the session closes its listener; the rule stays and the
        // peer's next port-forward session listens on it again.
        QCOMPARE(session->add(local, QStringLiteral("localhost"), echo.port()), QString());
        fd = connectLoopback(local);
        QVERIFY(fd >= 0);
        QTRY_COMPARE(liveConnections(local), 1);
        session->api().sessionClose(session->sessionId);
        readToEnd(fd, &ended, 5000);
        close(fd);
        QVERIFY(ended);
        QCOMPARE(connectLoopback(local), -1);
        QCOMPARE(session->stored().size(), 1);

        // No rule is added here: the new session takes it from the peer's stored record and
        // listens on the same port.
        ForwardSession again(m_core, peer);
        QTRY_VERIFY(again.connected);
        QTRY_VERIFY(liveConnections(local) == 0);
        fd = connectLoopback(local);
        QVERIFY(fd >= 0);
        const QByteArray data = noiseBytes(4096);
        qint64 received = 0;
        QCOMPARE(echoDigest(fd, data, true, &received), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        close(fd);

        // An RDP session of the peer serves no rules.
        again.api().sessionClose(again.sessionId);
        // The listener goes with the session's teardown, after the call returns.
        QTRY_COMPARE(liveConnections(local), -1);
        ForwardSession rdp(m_core, peer, true);
        QTRY_VERIFY(rdp.connected);
        QCOMPARE(liveConnections(local), -1);
        QCOMPARE(connectLoopback(local), -1);
        // The call has to complete without an error although this session has no listener.
        await(rdp.api().sessionNewRdp(rdp.sessionId));
    }

    // More connections than a rule serves are accepted and closed. The
    // target takes connections into its backlog and never reads them. Idle
    // connections hold no buffers: 1,024 of them cost little memory.
    void connectionLimit()
    {
        // The core runs inside this process, so its buffers show in this figure. It is taken
        // before the session exists and thus includes what the session itself costs.
        const long before = residentKiB();
        int target = 0;
        const int backlog = listenLoopback(0, &target);
        QVERIFY(backlog >= 0);
        int local = 0;
        auto session = forward(QStringLiteral("510000041"), QStringLiteral("localhost"), target, &local);
        QVERIFY(session);
        std::vector<int> open;
        // The test keeps its own end of each connection open in the same process as the core, so
        // the process's descriptor limit has to cover both sides.
        for (int i = 0; i < 1024; ++i) {
            const int fd = connectLoopback(local);
            QVERIFY(fd >= 0);
            open.push_back(fd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(liveConnections(local), 1024, 20000);
        const long grown = residentKiB() - before;
        qInfo("1,024 idle forwarded connections: resident memory grew by %ld KiB", grown);
        // 64 MiB over 1,024 connections allows 64 KiB for each, less than two fixed relay buffers
        // of that size per connection would take.
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
        // Connection 1,025 still connects, as the listener accepts it, but ends without being
        // served, and the count stays at 1,024.
        const int extra = connectLoopback(local);
        QVERIFY(extra >= 0);
        bool ended = false;
        readToEnd(extra, &ended, 5000);
        QVERIFY(ended);
        close(extra);
        QCOMPARE(liveConnections(local), 1024);
        // Closing the client ends must bring the count back to 0 even though the target never
        // accepted or read anything.
        for (int fd : open)
            close(fd);
        close(backlog);
        QTRY_COMPARE_WITH_TIMEOUT(liveConnections(local), 0, 20000);
    }
};

TAVELIN_TEST(TstPortForward)
#include "tst_port_forward.moc"
