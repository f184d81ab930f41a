// A 1 GiB upload and a 1 GiB download as a user starts them in a file
// transfer window over the stand-in core: the file selected in one pane and
// sent to the folder the other pane shows (FileController::sendFiles), the
// job's row in the job controller and in the job list, its progress, until
// the row reads done (the core's digest check and rename included); beside
// `cp --reflink=never` of the same file on the same file system in the same
// run. The page cache is warm, neither side syncs, and the dirty pages of one
// copy are written out before the next one starts. The files lie in
// $TAVELIN_BENCH_DIR, else in /dev/shm where it exists (no disk's write-back
// to blur both figures), else in the temporary folder. Counters: the speed
// against cp, the growth of the process's resident memory at its peak during
// a copy, and the progress updates of the row per second.
#include "../tests/files/files_window.h"
#include "bench_support.h"

#include "files/file_controller.h"
#include "files/file_transfer_window.h"
#include "files/job_controller.h"

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace quillon;
using namespace quillon::files;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kSize = qint64(1) << 30;

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Starts the peak of the resident memory over from what is resident now.
bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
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

// The folders: this computer's "send" (the source) and "received"; the
// peer's root with "send" (a second name of the source) and "received".
struct Bench
{
    QTemporaryDir folder{benchFolder()};
    QString local;
    QString root;
    QString source;
    std::unique_ptr<tavelin::test::FilesWindow> window;
    QWidget host;
    JobListView *jobList = nullptr;

    bool setUp()
    {
        local = folder.filePath(QStringLiteral("local"));
        root = folder.filePath(QStringLiteral("peer"));
        for (const QString &dir : {local + QStringLiteral("/send"), local + QStringLiteral("/received"), root + QStringLiteral("/send"),
                                   root + QStringLiteral("/received")})
            QDir().mkpath(dir);
        source = local + QStringLiteral("/send/source.bin");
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
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(root + QStringLiteral("/send/source.bin")).constData()) != 0)
            return false;
        tavelin::test::SimControl control;
        if (!control.setPeers({QJsonObject{{"id", "900000001"}, {"platform", "Linux"}, {"files", QJsonObject{{"root", root}, {"seed", false}}}}}))
            return false;
        window = std::make_unique<tavelin::test::FilesWindow>(local);
        if (!window->open(QStringLiteral("900000001")) || !window->ready())
            return false;
        auto *layout = new QVBoxLayout(&host);
        jobList = new JobListView(window->window.engine, window->jobs());
        layout->addWidget(jobList);
        host.resize(600, 400);
        host.show();
        warm();
        return true;
    }

    void warm()
    {
        QFile file(source);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.read(1 << 20).isEmpty()) {
            }
        }
    }

    // Shows a folder in a pane; false when it did not come within a minute.
    static bool show(FileController &pane, const QString &path)
    {
        auto opened = tavelin::test::follow(pane.openDirectory(path));
        return tavelin::bench::waitUntil([&] { return opened->done && pane.directory.value().path == path; }, 60s);
    }

    struct Copy
    {
        double seconds = -1;
        int progressUpdates = 0;
        QString error;
    };

    // One transfer from the press of the send button to the job's row
    // reading done, with the list showing it.
    Copy transfer(bool download)
    {
        FileController &from = download ? window->remote() : window->local();
        FileController &to = download ? window->local() : window->remote();
        const QString target = download ? local + QStringLiteral("/received/source.bin") : root + QStringLiteral("/received/source.bin");
        QFile::remove(target);
        Copy copy;
        if (!show(from, download ? QStringLiteral("/send") : local + QStringLiteral("/send"))
            || !show(to, download ? local + QStringLiteral("/received") : QStringLiteral("/received"))) {
            copy.error = QStringLiteral("a pane did not show its folder");
            return copy;
        }
        EntryPtr entry;
        for (const EntryPtr &e : from.directory.value().entries) {
            if (e->name == u"source.bin")
                entry = e;
        }
        if (!entry) {
            copy.error = QStringLiteral("no source.bin in the sending pane");
            return copy;
        }
        from.selectedItems().selectAll({entry});
        // Neither copy pays for the other's write-back.
        ::sync();
        JobController &jobs = window->jobs();
        const qsizetype rowsBefore = jobs.jobTable.value().size();
        int updates = 0;
        qint64 lastFinished = 0;
        const int listener = jobs.jobTable.listen([&](const QList<JobProgress> &rows) {
            if (rows.size() > rowsBefore && rows.last().finishedSize > lastFinished) {
                lastFinished = rows.last().finishedSize;
                ++updates;
            }
        });
        const auto ended = [&] {
            const QList<JobProgress> &rows = jobs.jobTable.value();
            return rows.size() > rowsBefore && (rows.last().state == JobState::done || rows.last().state == JobState::error);
        };
        QElapsedTimer timer;
        timer.start();
        auto sent = tavelin::test::follow(from.sendFiles(from.selectedItems(), to.directoryData()));
        const bool done = tavelin::bench::waitUntil(ended, 10min);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        jobs.jobTable.unlisten(listener);
        from.selectedItems().clear();
        if (!done) {
            copy.error = QStringLiteral("the job did not end within 10 minutes");
            return copy;
        }
        const JobProgress row = jobs.jobTable.value().last();
        if (row.state != JobState::done) {
            copy.error = QStringLiteral("the job failed: ") + row.err;
            return copy;
        }
        // The bytes reached the target, and the list shows the job's row done.
        QCoreApplication::processEvents();
        if (QFileInfo(target).size() != kSize) {
            copy.error = QStringLiteral("the target does not hold the whole file");
            return copy;
        }
        // The list makes widgets only for the rows in view: the newest row
        // is at the bottom once the list holds more than a screenful.
        QScrollBar *bar = jobList->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        const JobRow *shown = jobList->row(jobList->rowCount() - 1);
        if (jobList->rowCount() != jobs.jobTable.value().size() || !shown || shown->jobId() != row.id) {
            copy.error = QStringLiteral("the job list does not show the job");
            return copy;
        }
        copy.seconds = seconds;
        copy.progressUpdates = updates;
        QFile::remove(target);
        return copy;
    }

    double copyWithCp()
    {
        const QString to = local + QStringLiteral("/received/cp.bin");
        QFile::remove(to);
        ::sync();
        QElapsedTimer timer;
        timer.start();
        const int status = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--reflink=never"), source, to});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        QFile::remove(to);
        return status == 0 ? seconds : -1;
    }
};

Bench *bench = nullptr;

void run(benchmark::State &state, bool download)
{
    double transferSeconds = 0;
    double cpSeconds = 0;
    int progress = 0;
    long peakGrowthKiB = 0;
    for (auto _ : state) {
        const double cp = bench->copyWithCp();
        bench->warm();
        const bool peakKnown = resetPeakRss();
        const long residentBefore = statusKiB("VmRSS");
        const Bench::Copy copy = bench->transfer(download);
        if (copy.seconds < 0 || cp < 0) {
            state.SkipWithError(qPrintable(cp < 0 ? QStringLiteral("cp failed") : copy.error));
            return;
        }
        if (peakKnown)
            peakGrowthKiB = std::max(peakGrowthKiB, statusKiB("VmHWM") - residentBefore);
        state.SetIterationTime(copy.seconds);
        transferSeconds += copy.seconds;
        cpSeconds += cp;
        progress += copy.progressUpdates;
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["vs_cp"] = cpSeconds / transferSeconds;
    state.counters["cp_ms"] = cpSeconds * 1000 / double(state.iterations());
    state.counters["peak_rss_growth_MiB"] = double(peakGrowthKiB) / 1024;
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
    tavelin::test::installFileModel();
    Bench setup;
    if (!setup.setUp()) {
        fprintf(stderr, "cannot set up the transfer benchmark\n");
        return 1;
    }
    bench = &setup;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench = nullptr;
    return 0;
}
