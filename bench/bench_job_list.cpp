// The job list of a file-transfer window, offscreen, over the stand-in core:
// jobs added one by one as a send of that many entries adds them, each
// through the job controller with the list shown (BM_AddJobs: the whole
// batch, and per job at 10 and at 10,000); one "job_progress" event for the
// last row of a list of 10 or 10,000 rows scrolled to show it
// (BM_ProgressEvent: the search for its row and the update of its widget);
// and a folder of 20,000 files sent to the peer, and one received from it
// (BM_SendFolder), with the longest stall of the UI thread meanwhile (the
// gaps of a 1 ms timer) and its CPU time.
// Each checks that it did what it names: every row listed, the row changed
// and shown, every file arrived.
#include "../tests/files/files_window.h"
#include "ui_stall.h"

#include "files/file_controller.h"
#include "files/file_transfer_window.h"
#include "files/job_controller.h"
#include "files/selected_items.h"

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quillon;
using namespace quillon::files;
using namespace std::chrono_literals;
using tavelin::bench::StallMeter;
using tavelin::bench::threadCpuMs;

constexpr int kFolderFiles = 20000;
const QString kPeer = QStringLiteral("440000950");

QTemporaryDir *g_root = nullptr; // the peer's folder: "home/u" its home, "home/u/src/outbox" to receive
QTemporaryDir *g_local = nullptr; // this computer's: "home", and "src/outbox" to send

int filesBelow(const QString &folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// kFolderFiles small files in folders of 1,000.
void makeTree(const QString &outbox)
{
    for (int i = 0; i < kFolderFiles; ++i) {
        const QString sub = outbox + QStringLiteral("/d%1").arg(i / 1000);
        if (i % 1000 == 0)
            QDir().mkpath(sub);
        const QByteArray name = QFile::encodeName(sub + QStringLiteral("/f%1.txt").arg(i));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) {
            (void)!::write(fd, name.constData(), size_t(name.size()));
            ::close(fd);
        }
    }
}

// A session to the peer with the job list shown as the window shows it.
struct Window
{
    Window() : w(g_local->filePath(QStringLiteral("home")))
    {
        const QJsonObject peer{{"id", kPeer}, {"platform", "Linux"}, {"username", "u"},
                               {"files", QJsonObject{{"root", g_root->path()}}}, {"latency_ms", 0}, {"fps", 0}};
        control({{"op", "set_peers"}, {"peers", QJsonArray{peer}}});
        if (!w.open(kPeer) || !w.ready())
            qFatal("the session did not open");
        w.runFor(1500ms);
        host.resize(350, 800);
        auto *layout = new QVBoxLayout(&host);
        list = new JobListView(w.window.engine, w.jobs());
        layout->addWidget(list);
        host.show();
        QCoreApplication::processEvents();
    }
    JobController &jobs() { return w.jobs(); }

    // n transfer rows, as a send of n entries adds them.
    void add(int n)
    {
        for (int i = 0; i < n; ++i) {
            Entry entry;
            entry.path = QStringLiteral("/home/u/file %1.bin").arg(i);
            entry.name = QStringLiteral("file %1.bin").arg(i);
            entry.size = 1 << 20;
            jobs().addTransferJob(entry, true);
        }
    }
    void clear()
    {
        jobs().jobTable.set({});
        QCoreApplication::processEvents();
    }

    tavelin::test::SimControl control;
    tavelin::test::FilesWindow w;
    QWidget host;
    JobListView *list = nullptr;
};

Window *g_window = nullptr;

Window &window()
{
    if (!g_window)
        g_window = new Window;
    return *g_window;
}

// Jobs added one by one with the list shown, until the list has painted them.
void BM_AddJobs(benchmark::State &state)
{
    Window &win = window();
    const int n = int(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        win.clear();
        QElapsedTimer clock;
        clock.start();
        win.add(n);
        QCoreApplication::processEvents();
        const double elapsed = clock.nsecsElapsed() / 1e9;
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (win.list->rowCount() != n || win.jobs().jobTable.value().size() != n || !win.list->row(0)
        || !win.list->row(0)->pathText().endsWith(QLatin1String("file 0.bin")))
        state.SkipWithError("the jobs were not listed");
    state.counters["per_job_us"] = seconds * 1e6 / (double(n) * double(state.iterations()));
    win.clear();
}
BENCHMARK(BM_AddJobs)->Arg(10)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// One progress event for the last row, shown at the bottom of the list.
void BM_ProgressEvent(benchmark::State &state)
{
    Window &win = window();
    const int n = int(state.range(0));
    win.clear();
    win.add(n);
    QCoreApplication::processEvents();
    QScrollBar *bar = win.list->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const qint64 id = win.jobs().jobTable.value().constLast().id;
    qint64 finished = 0;
    for (auto _ : state) {
        finished = (finished + 4096) % (1 << 20);
        win.jobs().tryUpdateJobProgress(QJsonObject{{"id", QString::number(id)}, {"file_num", "0"}, {"speed", "1048576"},
                                                    {"finished_size", QString::number(finished)}});
    }
    const JobProgress &last = win.jobs().jobTable.value().constLast();
    JobRow *shown = win.list->row(n - 1);
    const QString percent = QString::number(double(finished) * 100 / double(1 << 20), 'f', 0) + QLatin1Char('%');
    if (last.finishedSize != finished || !shown || !shown->progressBar() || !shown->progressBar()->text().startsWith(percent))
        state.SkipWithError("the row did not change");
    win.clear();
}
BENCHMARK(BM_ProgressEvent)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A folder of 20,000 files sent to the peer, or received from it: the
// longest gap of the UI thread from the press to the row's end.
void BM_SendFolder(benchmark::State &state)
{
    Window &win = window();
    const bool upload = state.range(0) == 1;
    FileController &from = upload ? win.w.local() : win.w.remote();
    FileController &to = upload ? win.w.remote() : win.w.local();
    const QString fromFolder = upload ? g_local->filePath(QStringLiteral("src")) : g_root->filePath(QStringLiteral("home/u/src"));
    const QString toFolder = upload ? g_root->filePath(QStringLiteral("home/u/in")) : g_local->filePath(QStringLiteral("home/in"));
    const QString arrived = toFolder + QStringLiteral("/outbox");
    QDir().mkpath(toFolder);
    (void)tavelin::test::await(from.openDirectory(upload ? fromFolder : QStringLiteral("/home/u/src")));
    (void)tavelin::test::await(to.openDirectory(upload ? QStringLiteral("/home/u/in") : toFolder));
    EntryPtr folder;
    for (const EntryPtr &entry : from.directory.value().entries) {
        if (entry->name == u"outbox")
            folder = entry;
    }
    if (!folder) {
        state.SkipWithError("no folder to send");
        return;
    }
    double stall = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(arrived).removeRecursively();
        win.clear();
        SelectedItems items(from.isLocal);
        items.add(folder);
        state.ResumeTiming();
        const double uiBefore = threadCpuMs();
        StallMeter meter;
        auto sent = tavelin::test::follow(from.sendFiles(items, to.directoryData()));
        const bool ended = QTest::qWaitFor(
            [&] {
                const auto &rows = win.jobs().jobTable.value();
                return sent->done && rows.size() == 1 && (rows[0].state == JobState::done || rows[0].state == JobState::error);
            },
            300000);
        stall = std::max(stall, meter.longest());
        uiCpu = std::max(uiCpu, threadCpuMs() - uiBefore);
        const JobProgress row = win.jobs().jobTable.value().value(0);
        if (!ended || row.state != JobState::done || row.numEntries != kFolderFiles || filesBelow(arrived) != kFolderFiles) {
            state.SkipWithError(qPrintable(QStringLiteral("the folder did not arrive whole: %1").arg(row.err)));
            break;
        }
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["ui_cpu_ms"] = uiCpu;
    QDir(arrived).removeRecursively();
    win.clear();
}
BENCHMARK(BM_SendFolder)->ArgName("upload")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    tavelin::test::installFileModel();
    // Many small files: in memory where the machine has it, so that no disk's write-back decides.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/bench-jobs-XXXXXX")
                                                                         : QDir::tempPath() + QStringLiteral("/bench-jobs-XXXXXX");
    QTemporaryDir root(base);
    QTemporaryDir local(base);
    g_root = &root;
    g_local = &local;
    QDir().mkpath(root.filePath(QStringLiteral("home/u")));
    QDir().mkpath(local.filePath(QStringLiteral("home")));
    makeTree(local.filePath(QStringLiteral("src/outbox")));
    makeTree(root.filePath(QStringLiteral("home/u/src/outbox")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_window;
    return 0;
}
