// Cost of the call wire on the stand-in core: a synchronous call, an
// asynchronous round trip, and stream items per second.
#include "bench_support.h"
#include "fake_core.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLibrary>

namespace {

// TAVELIN_BENCH_CORE: the stand-in core of another build in its place.
QLibrary &library(const char *name)
{
    // Each library is loaded on first use and kept in the map for the rest of the run, so a later
    // benchmark asking for the same name gets the same loaded object and pays no load inside its
    // timing.
    static std::map<std::string, std::unique_ptr<QLibrary>> libraries;
    auto &lib = libraries[name];
    if (!lib) {
        const QString other = qEnvironmentVariable("TAVELIN_BENCH_CORE");
        // The override replaces only "quillon"; "quillon_fake" still comes from the build's
        // library directory, as "lib" plus the name, and QLibrary adds the platform's suffix.
        lib = std::make_unique<QLibrary>(std::string_view(name) == "quillon" && !other.isEmpty()
                                             ? other
                                             : QStringLiteral(TAVELIN_LIBRARY_DIR "/lib") + QLatin1String(name));
        if (!lib->load())
            qFatal("cannot load %s: %s", name, qPrintable(lib->errorString()));
    }
    return *lib;
}

struct Bound
{
    // The binding is built on the engine, so the engine must stay declared first: members are
    // constructed in declaration order and destroyed in reverse.
    explicit Bound(const char *core) : binding(engine, quillon::QuillonWire::lookupIn(library(core))) {}
    quillon::engine::Engine engine;
    quillon::QuillonImpl binding;
};

void BM_SyncCall(benchmark::State &state)
{
    Bound bound("quillon");
    const QString key = QStringLiteral("Connect");
    const QString locale = QStringLiteral("de");
    // Declared outside the loop so that the last answer can be checked once, after the timing
    // ends.
    QString text;
    for (auto _ : state) {
        text = bound.binding.translate(key, locale);
        benchmark::DoNotOptimize(text);
    }
    // The core's answer, not an error's empty text.
    if (text != QLatin1String("Verbinden"))
        state.SkipWithError("the core did not translate");
}
BENCHMARK(BM_SyncCall);

void BM_SyncCallWithSessionId(benchmark::State &state)
{
    Bound bound("quillon");
    const QString session = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    // The result goes straight to DoNotOptimize; the check below makes a call of its own, so no
    // comparison is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(bound.binding.sessionGetRgbaSize(session, 0));
    // No such session: the size of nothing, answered by the core.
    if (bound.binding.sessionGetRgbaSize(session, 0) != 0)
        state.SkipWithError("the core answered a size for no session");
}
BENCHMARK(BM_SyncCallWithSessionId);

void BM_AsyncRoundTrip(benchmark::State &state)
{
    Bound bound("quillon");
    const QString home;
    for (auto _ : state) {
        bool done = false;
        auto task = bound.binding.mainSetHomeDir(home).then([&done] { done = true; });
        // The wait runs the event loop until the continuation sets the flag, so the figure
        // includes that loop's wake-up and the timer waitUntil sets up on each call.
        if (!tavelin::bench::waitUntil([&done] { return done; }, std::chrono::seconds(10))) {
            state.SkipWithError("no reply within 10 s");
            return;
        }
    }
}
// Five repetitions, reported only as aggregates such as mean, median and deviation, since a round
// trip through the event loop varies between runs.
BENCHMARK(BM_AsyncRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);

// The same without the core's worker hop: the test core answers inline.
void BM_AsyncRoundTripInline(benchmark::State &state)
{
    QLibrary &fake = library("quillon_fake");
    auto script = reinterpret_cast<fake_core_script_fn>(fake.resolve("fake_core_script"));
    Bound bound("quillon_fake");
    const QString home;
    for (auto _ : state) {
        state.PauseTiming();
        // The reply is scripted before the call that needs it, with the clock paused so that only
        // the round trip counts.
        script("main_set_home_dir", "[0, null]");
        state.ResumeTiming();
        bool done = false;
        auto task = bound.binding.mainSetHomeDir(home).then([&done] { done = true; });
        if (!tavelin::bench::waitUntil([&done] { return done; }, std::chrono::seconds(10))) {
            state.SkipWithError("no reply within 10 s");
            return;
        }
    }
}
BENCHMARK(BM_AsyncRoundTripInline)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StreamItems(benchmark::State &state)
{
    QLibrary &fake = library("quillon_fake");
    auto script = reinterpret_cast<fake_core_script_fn>(fake.resolve("fake_core_script"));
    auto reset = reinterpret_cast<fake_core_reset_fn>(fake.resolve("fake_core_reset"));
    Bound bound("quillon_fake");
    const int items = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration starts from a cleared script, then queues its items and last the entry
        // that follows them; none of this is timed.
        reset();
        for (int i = 0; i < items; ++i)
            script("start_global_event_stream", "[0, \"{\\\"name\\\":\\\"load_recent_peers\\\"}\"]");
        script("start_global_event_stream", "[2]");
        state.ResumeTiming();
        int received = 0;
        bool done = false;
        auto subscription = bound.binding.startGlobalEventStream(QStringLiteral("main"))
                                .listen([&received](QString) { ++received; }, {}, [&done] { done = true; });
        // The count is read only after the wait has succeeded, so a stream that finishes with
        // fewer or more items than were scripted also fails the row.
        if (!tavelin::bench::waitUntil([&done] { return done; }, std::chrono::seconds(60)) || received != items) {
            state.SkipWithError("items lost");
            return;
        }
    }
    // Turns the time into items per second: with 20000 items, an iteration of 10 ms would read as
    // 2 million.
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_StreamItems)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The application object must exist before the benchmarks run, because their waits process its
    // events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
