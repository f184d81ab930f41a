// Bytes through a simulated peer's port forward: 256 MiB sent to the
// forward's local port and echoed back by a server on 127.0.0.1, beside the
// same copy straight to the echo server in the same run, and 16 such
// streams side by side. Counters: the speed of each stream in MiB/s; the
// forward's run also reports its figure against the direct one.
#include "core_fixture.h"
#include "sim_control.h"

#include "bridge/event_to_ui.h"
#include "bridge/quillon_impl.h"
#include "bridge/wire_stream.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Measures loopback throughput by pushing a fixed number of bytes through an echo server and
// timing until they are all back. The main function builds one Bench, which connects a session,
// adds the forward and owns the echo server, and publishes it through a global pointer for the
// benchmark functions. Both benchmarks go through runStreams with a different port, so the direct
// and forwarded paths run identical client code. The direct benchmark has to run first, because
// the forward's ratio is computed from the figure it leaves behind.
constexpr std::size_t kStreamBytes = std::size_t(256) << 20;
constexpr std::size_t kChunk = 64 * 1024;

// The port in the address stays 0, so the kernel picks a free one at bind, and getsockname reads
// it back for the caller, who owns the returned descriptor.
int listenOn(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(fd, 64);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectTo(int port)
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

// Echoes each connection on a thread of its own until the other side ends.
struct EchoServer
{
    int fd = -1;
    int port = 0;
    std::thread acceptor;
    // Appended to by the acceptor thread alone, so no lock is needed as long as others touch it
    // only after that thread is joined.
    std::vector<std::thread> connections;

    EchoServer()
    {
        fd = listenOn(&port);
        acceptor = std::thread([this] {
            for (;;) {
                const int client = accept(fd, nullptr, nullptr);
                if (client < 0)
                    return;
                connections.emplace_back([client] {
                    std::vector<char> buffer(kChunk);
                    for (;;) {
                        const ssize_t got = recv(client, buffer.data(), buffer.size(), 0);
                        if (got <= 0)
                            break;
                        // A send may take only part of the buffer, so the rest is offered again
                        // from where it stopped.
                        for (ssize_t sent = 0; sent < got;) {
                            const ssize_t n = send(client, buffer.data() + sent, std::size_t(got - sent), MSG_NOSIGNAL);
                            if (n <= 0)
                                break;
                            sent += n;
                        }
                    }
                    shutdown(client, SHUT_WR);
                    close(client);
                });
            }
        });
    }
    ~EchoServer()
    {
        // Closing a listening descriptor does not wake a thread blocked in accept on Linux; the
        // shutdown does, making accept fail and the acceptor return. Joining it before the loop
        // below ensures the vector no longer grows. Each connection thread then ends once its
        // client has finished.
        shutdown(fd, SHUT_RDWR);
        close(fd);
        acceptor.join();
        for (auto &c : connections)
            c.join();
    }
};

// One stream to port and back: false when the bytes did not all return.
bool stream(int port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return false;
    // Sending and receiving must overlap. If one thread sent all 256 MiB before reading, the
    // echoed bytes would fill the socket buffers, the server would block in send and stop reading,
    // and both sides would wait forever.
    std::thread writer([fd] {
        std::vector<char> block(kChunk, 'x');
        for (std::size_t sent = 0; sent < kStreamBytes;) {
            // The minimum trims the last block after partial sends, so exactly kStreamBytes go out
            // and the count check at the end can be an equality.
            const ssize_t n = send(fd, block.data(), std::min(block.size(), kStreamBytes - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        // Half-closing tells the server no more is coming while replies can still arrive. Its recv
        // then returns 0, it closes its side, and the read loop below ends.
        shutdown(fd, SHUT_WR);
    });
    std::vector<char> buffer(kChunk);
    std::size_t received = 0;
    for (;;) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        received += std::size_t(got);
    }
    writer.join();
    close(fd);
    return received == kStreamBytes;
}

struct Bench
{
    QLibrary core{libraryPath("quillon")};
    std::unique_ptr<SimControl> control;
    std::unique_ptr<BoundEngine> bound;
    QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StreamSubscription subscription;
    EchoServer echo;
    int localPort = 0;

    bool setUp()
    {
        if (!core.load())
            return false;
        control = std::make_unique<SimControl>();
        control->setPeers({QJsonObject{{"id", "900000002"}}});
        bound = std::make_unique<BoundEngine>(QuillonWire::lookupIn(core));
        QuillonImpl &api = bound->binding;
        api.sessionAddSync(sessionId, QStringLiteral("900000002"), false, false, true, false, false, QString(), false, QString(), false,
                           std::nullopt, QString());
        bool connected = false;
        subscription = api.sessionStart(sessionId, QStringLiteral("900000002"))
                           .listen(
                               [&connected](EventToUI item) {
                                   if (const auto *e = std::get_if<EventToUI_Event>(&item)) {
                                       // Text that is not a JSON object yields an empty object
                                       // here, so it simply does not match.
                                       if (QJsonDocument::fromJson(e->field0.toUtf8()).object().value(QLatin1String("name")) == QLatin1String("peer_info"))
                                           connected = true;
                                   }
                               },
                               [](std::exception_ptr) {}, [] {});
        QElapsedTimer waited;
        waited.start();
        while (!connected && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!connected)
            return false;
        // Listening briefly makes the kernel choose a free port; the socket is closed again so
        // that the forward can bind that number itself.
        const int held = listenOn(&localPort);
        close(held);
        try {
            // The forward's target is the echo server, so stream() sees the same echo whether it
            // connects to localPort or to echo.port.
            await(api.sessionAddPortForward(sessionId, localPort, QStringLiteral("localhost"), echo.port));
        } catch (const std::exception &e) {
            fprintf(stderr, "the forward could not be added: %s\n", e.what());
            return false;
        }
        return true;
    }
};

// Benchmark functions receive only the state, so the set-up reaches them through this pointer. It
// refers to a local of main and is valid while the benchmarks run.
Bench *bench = nullptr;
double directMiBps = 0;

void runStreams(benchmark::State &state, int port, int streams)
{
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        std::atomic<int> whole{0};
        for (int i = 0; i < streams; ++i)
            threads.emplace_back([port, &whole] {
                if (stream(port))
                    ++whole;
            });
        for (auto &t : threads)
            t.join();
        // The time spans thread start, connecting, the transfer and the joins, so with several
        // streams the slowest one sets it.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (whole.load() != streams)
            state.SkipWithError("bytes were lost");
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    // The rate is the total over the streams: 16 streams in 3 iterations move 256 * 16 * 3 = 12288
    // MiB, and at 2 s an iteration that gives 12288 / 6 = 2048 MiB/s.
    const double mib = double(kStreamBytes >> 20) * streams * double(state.iterations());
    state.counters["MiB/s"] = mib / seconds;
    state.SetBytesProcessed(int64_t(kStreamBytes) * streams * state.iterations());
}

void BM_DirectLoopback(benchmark::State &state)
{
    runStreams(state, bench->echo.port, 1);
    directMiBps = state.counters["MiB/s"];
}

void BM_Forward(benchmark::State &state)
{
    runStreams(state, bench->localPort, int(state.range(0)));
    // The ratio is left out for 16 streams, whose total has no direct counterpart, and when a
    // filter skipped the direct run, leaving directMiBps at 0.
    if (state.range(0) == 1 && directMiBps > 0)
        state.counters["of_direct"] = double(state.counters["MiB/s"]) / directMiBps;
}

} // namespace

BENCHMARK(BM_DirectLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Forward)->Arg(1)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    // Set before Bench loads the core, so the run uses a temporary directory that is removed at
    // exit.
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QCoreApplication app(argc, argv);
    Bench setup;
    if (!setup.setUp()) {
        fprintf(stderr, "cannot set up the port-forward benchmark\n");
        return 1;
    }
    bench = &setup;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setup.subscription = StreamSubscription();
    await(setup.bound->binding.sessionClose(setup.sessionId));
    return 0;
}
