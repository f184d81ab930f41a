// A 1 GiB upload and a 1 GiB download through the stand-in core, timed
// from the call to "job_done" (the digest check included), beside
// `cp --reflink=never` of the same file on the same file system in the same
// run; the page cache is warm, neither side syncs, and the dirty pages of
// one copy are written out before the next one starts. The files lie in
// $TAVELIN_BENCH_DIR, else in /dev/shm where it exists (no disk's
// write-back to blur both figures), else in the temporary folder. Counters: the speed
// against cp, the growth of the process's peak resident memory during the
// copies, and the "job_progress" events per second.
#include "core_fixture.h"
#include "sim_control.h"

#include "bridge/event_to_ui.h"
#include "bridge/quillon_impl.h"
#include "bridge/wire_stream.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quillon;
using namespace tavelin::test;

namespace {

constexpr qint64 kSize = qint64(1) << 30;

long peakRssKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString benchFolder()
{
    const QString chosen = qEnvironmentVariable("TAVELIN_BENCH_DIR");
    if (!chosen.isEmpty())
        return chosen + QStringLiteral("/bench-transfer-XXXXXX");
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm/bench-transfer-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/bench-transfer-XXXXXX");
}

struct Bench
{
    QTemporaryDir folder{benchFolder()};
    QString local;
    QString root;
    QString source;
    QLibrary core{libraryPath("quillon")};
    std::unique_ptr<SimControl> control;
    std::unique_ptr<BoundEngine> bound;
    QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StreamSubscription subscription;
    int progress = 0;
    QString doneId;
    QString error;
    QEventLoop *waiting = nullptr;
    int32_t nextId = 1;
    long peakBefore = 0;

    bool setUp()
    {
        local = folder.filePath(QStringLiteral("local"));
        root = folder.filePath(QStringLiteral("peer"));
        QDir().mkpath(local);
        QDir().mkpath(root);
        source = local + QStringLiteral("/source.bin");
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint64 x = 88172645463325252ull;
        for (qint64 done = 0; done < kSize; done += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                memcpy(block.data() + i, &x, 8);
            }
            file.write(block);
        }
        file.close();
        // The peer's copy is the same file: a second name for it.
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(root + QStringLiteral("/source.bin")).constData()) != 0)
            return false;
        if (!core.load())
            return false;
        control = std::make_unique<SimControl>();
        control->setPeers({QJsonObject{{"id", "900000001"}, {"platform", "Linux"},
                                       {"files", QJsonObject{{"root", root}, {"seed", false}}}}});
        bound = std::make_unique<BoundEngine>(QuillonWire::lookupIn(core));
        QuillonImpl &api = bound->binding;
        api.sessionAddSync(sessionId, QStringLiteral("900000001"), true, false, false, false, false, QString(), false, QString(), false,
                           std::nullopt, QString());
        bool connected = false;
        subscription = api.sessionStart(sessionId, QStringLiteral("900000001"))
                           .listen(
                               [&, this](EventToUI item) {
                                   const auto *e = std::get_if<EventToUI_Event>(&item);
                                   if (!e)
                                       return;
                                   const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
                                   const QString name = event.value(QLatin1String("name")).toString();
                                   if (name == u"permission")
                                       connected = true;
                                   else if (name == u"job_progress")
                                       ++progress;
                                   else if (name == u"job_done")
                                       doneId = event.value(QLatin1String("id")).toString();
                                   else if (name == u"job_error")
                                       error = event.value(QLatin1String("err")).toString();
                                   if (waiting && (name == u"job_done" || name == u"job_error"))
                                       waiting->quit();
                               },
                               [](std::exception_ptr) {}, [] {});
        QElapsedTimer waited;
        waited.start();
        while (!connected && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        warm();
        return connected;
    }

    void warm()
    {
        QFile file(source);
        file.open(QIODevice::ReadOnly);
        while (!file.read(1 << 20).isEmpty()) {
        }
    }

    // One transfer from the call to its "job_done": seconds, or -1 on failure.
    double transfer(bool download, const QString &to)
    {
        QFile::remove(to);
        // Neither copy pays for the other's write-back.
        ::sync();
        doneId.clear();
        error.clear();
        const int32_t id = nextId++;
        QElapsedTimer timer;
        timer.start();
        bound->binding.sessionSendFiles(sessionId, id, download ? QStringLiteral("/source.bin") : source,
                                        download ? to : QStringLiteral("/copy.bin"), 0, false, download, false);
        // Asleep until the job's end: the copy's threads have the cores.
        QEventLoop loop;
        waiting = &loop;
        while (doneId != QString::number(id) && error.isEmpty())
            loop.exec();
        waiting = nullptr;
        return error.isEmpty() ? double(timer.nsecsElapsed()) / 1e9 : -1;
    }

    double copyWithCp(const QString &to)
    {
        QFile::remove(to);
        ::sync();
        QElapsedTimer timer;
        timer.start();
        const int status = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--reflink=never"), source, to});
        return status == 0 ? double(timer.nsecsElapsed()) / 1e9 : -1;
    }
};

Bench *bench = nullptr;

void run(benchmark::State &state, bool download)
{
    const QString to = download ? bench->local + QStringLiteral("/download.bin") : bench->root + QStringLiteral("/copy.bin");
    const QString cpTarget = bench->local + QStringLiteral("/cp.bin");
    double transferSeconds = 0;
    double cpSeconds = 0;
    int progress = 0;
    const long peakBefore = peakRssKiB();
    for (auto _ : state) {
        const double cp = bench->copyWithCp(cpTarget);
        QFile::remove(cpTarget);
        bench->warm();
        const int progressBefore = bench->progress;
        const double seconds = bench->transfer(download, to);
        if (seconds < 0 || cp < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("failed: ") + bench->error));
            return;
        }
        state.SetIterationTime(seconds);
        transferSeconds += seconds;
        cpSeconds += cp;
        progress += bench->progress - progressBefore;
        QFile::remove(to);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["vs_cp"] = cpSeconds / transferSeconds;
    state.counters["cp_ms"] = cpSeconds * 1000 / double(state.iterations());
    state.counters["peak_rss_growth_MiB"] = double(peakRssKiB() - peakBefore) / 1024;
    state.counters["progress_per_s"] = double(progress) / transferSeconds;
}

void BM_Upload1GiB(benchmark::State &state)
{
    run(state, false);
}
void BM_Download1GiB(benchmark::State &state)
{
    run(state, true);
}

BENCHMARK(BM_Upload1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Download1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    Bench setup;
    if (!setup.setUp()) {
        fprintf(stderr, "cannot set up the transfer benchmark\n");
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
