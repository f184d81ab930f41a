// Loading a personal address book of 10,000 peers and 50 tags from the local
// directory server (on a thread of its own): the time from the pull to the
// address-book list's notice, on the direct route and through the core, and
// the longest stall of the UI thread's event loop meanwhile. And the
// address-book tab's peer filter over such a book: a text typed key by key
// while two tags are selected.
#include "await_task.h"
#include "bench_support.h"
#include "directory_server.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/ab_peer_filter.h"
#include "directory/peers.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "session/ffi.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace std::chrono_literals;

namespace {

using namespace quillon;
using tavelin::test::DirectoryServer;

constexpr int kPeers = 10000;
constexpr int kTags = 50;

// The server lives and answers on its own thread.
class ServerThread
{
public:
    ServerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onThread([this] {
            m_server = std::make_unique<DirectoryServer>();
            if (!m_server->start())
                qFatal("the directory server cannot listen");
            m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-bench-1")));
            m_server->generateBookPeers(m_server->personalBook(QStringLiteral("ann")), kPeers, kTags);
            url = m_server->url();
            token = m_server->issueToken(QStringLiteral("ann"));
        });
    }
    ~ServerThread()
    {
        onThread([this] { m_server.reset(); });
        m_thread.quit();
        m_thread.wait();
    }

    QString url;
    QString token;

private:
    template<typename F>
    void onThread(F &&f)
    {
        QMetaObject::invokeMethod(&m_context, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<DirectoryServer> m_server;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// TAVELIN_BENCH_TRACE=1: the UI thread's event deliveries in the longest
// gap between two ticks, to find what holds the event loop up.
struct Delivery
{
    double ms;
    double cpuMs;
    int type;
    QByteArray receiver;
};
bool g_trace = false;
QList<Delivery> g_sinceTick;
QList<Delivery> g_worstGap;
double g_worstGapMs = 0;
int g_depth = 0;

class TracingApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!g_trace || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const int type = event->type();
        // Taken before the delivery, which may delete the receiver.
        QByteArray name = receiver ? QByteArray(receiver->metaObject()->className()) : QByteArray();
        if (auto *timer = qobject_cast<QTimer *>(receiver))
            name += " " + QByteArray::number(timer->interval()) + " ms";
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadCpuMs();
        ++g_depth;
        const bool handled = QApplication::notify(receiver, event);
        --g_depth;
        if (g_depth == 0)
            g_sinceTick.append({clock.nsecsElapsed() / 1e6, threadCpuMs() - cpu, type, name});
        return handled;
    }
};

void noteGap(double ms, double atMs)
{
    if (g_trace && ms > g_worstGapMs) {
        g_worstGapMs = ms;
        g_worstGap = g_sinceTick;
        std::fprintf(stderr, "gap of %.1f ms at %.1f ms into the pull\n", ms, atMs);
    }
    g_sinceTick.clear();
}

void printWorstGap()
{
    if (!g_trace)
        return;
    std::fprintf(stderr, "longest gap %.1f ms, deliveries over 0.3 ms:\n", g_worstGapMs);
    for (const Delivery &d : std::as_const(g_worstGap)) {
        if (d.ms > 0.3)
            std::fprintf(stderr, "  %.2f ms (CPU %.2f ms) event %d to %s\n", d.ms, d.cpuMs, d.type, d.receiver.constData());
    }
    g_worstGapMs = 0;
}

// Made by main, before the first benchmark and gone before the application.
ServerThread *g_server = nullptr;

ServerThread &server()
{
    return *g_server;
}

// The main window's bridge and session object, signed in as the server's user.
struct Window
{
    explicit Window(bool throughCore)
    {
        // TAVELIN_BENCH_CORE runs a copy of another build's core beside this one.
        const QString library = qEnvironmentVariableIsSet("TAVELIN_BENCH_CORE") ? qEnvironmentVariable("TAVELIN_BENCH_CORE")
                                                                                : QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so");
        platform = PlatformFFI::install(engine, library);
        tavelin::test::await(platform->init(QStringLiteral("main")));
        QuillonImpl &core = platform->ffiBind();
        tavelin::test::await(core.mainSetOption(QStringLiteral("api-server"), server().url));
        tavelin::test::await(core.mainSetLocalOption(QStringLiteral("access_token"), server().token));
        tavelin::test::await(core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), throughCore ? QString() : QStringLiteral("N")));
        session = session::FFI::create(engine);
        session->userModel->userName.set(QStringLiteral("ann"));
    }
    ~Window()
    {
        session.reset();
        // The core answers in order: the writes not waited for are done.
        tavelin::test::await(platform->ffiBind().mainGetApiServer());
    }

    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;
};

void loadBook(benchmark::State &state, bool throughCore)
{
    Window window(throughCore);
    directory::AbModel &ab = *window.session->abModel;
    double longestStall = 0;
    double longestStallCpu = 0;
    for (auto _ : state) {
        tavelin::test::await(ab.reset());
        QElapsedTimer clock;
        double notifiedAt = -1;
        const auto connection = QObject::connect(&ab.peersModel(), &directory::Peers::changed, [&] {
            if (ab.peersModel().peers().size() == kPeers && notifiedAt < 0)
                notifiedAt = clock.nsecsElapsed() / 1e9;
        });
        // The event loop's stalls: the gaps between the ticks of a 1 ms timer.
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        // The UI thread's own CPU time in a gap tells its work from a wait for
        // a core of the loaded machine.
        QElapsedTimer sinceTick;
        double stall = 0;
        double stallCpu = 0;
        double cpuAtTick = threadCpuMs();
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const double cpu = threadCpuMs();
            stall = std::max(stall, sinceTick.nsecsElapsed() / 1e6);
            stallCpu = std::max(stallCpu, cpu - cpuAtTick);
            noteGap(sinceTick.nsecsElapsed() / 1e6, clock.nsecsElapsed() / 1e6);
            cpuAtTick = cpu;
            sinceTick.restart();
        });
        clock.start();
        sinceTick.start();
        ticks.start(1);
        const auto pulled = tavelin::bench::markWhenDone(ab.pullAb(directory::ForcePullAb::listAndCurrent));
        const bool notified = tavelin::bench::waitUntil([&] { return notifiedAt >= 0; }, 60s);
        QObject::disconnect(connection);
        if (!notified) {
            state.SkipWithError("the book's 10,000 peers did not arrive within a minute");
            return;
        }
        state.SetIterationTime(notifiedAt);
        if (g_trace)
            std::fprintf(stderr, "notice at %.1f ms\n", notifiedAt * 1e3);
        // The stalls count until the load is over: what the pull does after
        // the notice (the cache) holds the window up as well.
        if (!tavelin::bench::waitUntil([&] { return *pulled && !ab.current().pullBusy; }, 60s)) {
            state.SkipWithError("the pull did not end within a minute");
            return;
        }
        QCoreApplication::processEvents();
        ticks.stop();
        // Every peer of the book arrived whole.
        const QList<directory::PeerPtr> &peers = ab.peersModel().peers();
        if (peers.size() != kPeers || peers.first()->id.isEmpty() || peers.last()->tags.isEmpty()) {
            state.SkipWithError("the book arrived incomplete");
            return;
        }
        longestStall = std::max(longestStall, stall);
        longestStallCpu = std::max(longestStallCpu, stallCpu);
    }
    printWorstGap();
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_stall_cpu_ms"] = longestStallCpu;
}

void BM_LoadBookDirect(benchmark::State &state)
{
    loadBook(state, false);
}
BENCHMARK(BM_LoadBookDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadBookThroughCore(benchmark::State &state)
{
    loadBook(state, true);
}
BENCHMARK(BM_LoadBookThroughCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Peers like the server's generated ones: "gen-N" with user, host and
// platform names and one or two of the tags.
QList<directory::PeerPtr> filterBook()
{
    QList<directory::PeerPtr> peers;
    peers.reserve(kPeers);
    for (int i = 1; i <= kPeers; ++i) {
        auto peer = std::make_shared<directory::Peer>();
        peer->id = QStringLiteral("gen-%1").arg(i);
        peer->username = QStringLiteral("user-%1").arg(i % 97);
        peer->hostname = QStringLiteral("host-%1").arg(i);
        peer->platform = QStringLiteral("Linux");
        peer->alias = i % 3 == 0 ? QStringLiteral("Desk %1").arg(i) : QString();
        peer->tags = {QStringLiteral("tag-%1").arg(i % kTags + 1)};
        if (i % 2 == 0)
            peer->tags.append(QStringLiteral("tag-%1").arg((i / 2) % kTags + 1));
        peers.append(peer);
    }
    return peers;
}

void BM_AbFilterKeystroke(benchmark::State &state)
{
    const QList<directory::PeerPtr> peers = filterBook();
    const QStringList selected{QStringLiteral("tag-3"), QStringLiteral("tag-7")};
    const QString typed = QStringLiteral("host-12");
    directory::AbPeerFilterModel model;
    model.update(peers, selected, false, QString());
    int key = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        key = key % int(typed.size()) + 1;
        model.setSearchText(typed.left(key));
        shown = model.rowCount();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown_at_last_key"] = double(shown);
}
BENCHMARK(BM_AbFilterKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    g_trace = qEnvironmentVariableIntValue("TAVELIN_BENCH_TRACE") != 0;
    TracingApp app(argc, argv);
    ServerThread directory;
    g_server = &directory;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
