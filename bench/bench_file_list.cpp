// A folder of 100,000 entries in a file pane, offscreen, over the stand-in
// core: the time from the open to the rows painted, on this computer's pane
// and on the peer's, with the longest stall of the UI thread meanwhile (the
// gaps of a 1 ms timer); a header click that sorts the listing again, the
// search filter and the selection's reconcile, each timed whole on the UI
// thread; and the memory of the shown listing. process_cpu_ms is the CPU time
// of all threads for one open: on a loaded machine the wall time waits for
// cores, and this figure does not. The *_ui_cpu_ms counters are the CPU time
// of the UI thread alone: a gap of the timer longer than that was the
// machine's, not ours.
#include "../tests/files/files_window.h"
#include "bench_support.h"
#include "ui_stall.h"

#include "files/file_controller.h"
#include "files/file_list_view.h"
#include "files/file_manager_view.h"
#include "files/selected_items.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace quillon;
using namespace quillon::files;
using namespace std::chrono_literals;

constexpr int kEntries = 100000;

using tavelin::bench::processCpuSeconds;
using tavelin::bench::StallMeter;
using tavelin::bench::threadCpuMs;
using tavelin::bench::threadPageFaults;


QTemporaryDir *g_root = nullptr; // peer root; its "big" and "home/u" folders

void makeBigFolder(const QString &path)
{
    QDir().mkpath(path);
    const QByteArray base = QFile::encodeName(path);
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray name = base + "/entry " + QByteArray::number(i * 7919 % kEntries) + (i % 10 == 0 ? "" : ".dat");
        if (i % 10 == 0) {
            ::mkdir(name.constData(), 0755);
        } else {
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
}

struct Pane
{
    explicit Pane(bool local)
        : w(g_root->filePath(QStringLiteral("home/u")))
    {
        const QJsonObject peer{{"id", "440000900"}, {"platform", "Linux"}, {"username", "u"},
                               {"files", QJsonObject{{"root", g_root->path()}}}, {"latency_ms", 0}, {"fps", 0}};
        control({{"op", "set_peers"}, {"peers", QJsonArray{peer}}});
        if (!w.open(QStringLiteral("440000900")) || !w.ready())
            qFatal("the session did not open");
        w.runFor(1500ms);
        host.resize(1400, 900);
        auto *layout = new QVBoxLayout(&host);
        view = new FileManagerView(w.window.engine, local ? w.local() : w.remote(), w.ffi);
        layout->addWidget(view);
        host.show();
        view->list()->body()->viewport()->installEventFilter(&counter);
        QCoreApplication::processEvents();
    }
    FileController &controller() { return view->controller(); }

    // Opens the folder and waits for a paint of the table that shows its
    // rows; seconds, or -1 when that did not happen within a minute.
    double show(const QString &path, double &stall, double *cpu = nullptr, double *uiCpuMs = nullptr)
    {
        const double cpuBefore = processCpuSeconds();
        const double uiBefore = threadCpuMs();
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        // Counted by the paint itself: a paint let through by any wait of the
        // open still counts, and one of the old rows does not.
        counter.matching = 0;
        counter.test = [this, &path] {
            const FileDirectory &shown = controller().directory.value();
            return shown.path == path && view->list()->body()->entries().size() == shown.entries.size();
        };
        auto opened = tavelin::test::follow(controller().openDirectory(path));
        const bool painted = tavelin::bench::waitUntil([&] { return opened->done && counter.matching > 0; }, 60s);
        counter.test = nullptr;
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!painted)
            return -1;
        stall = std::max(stall, meter.longest());
        if (cpu)
            *cpu = processCpuSeconds() - cpuBefore;
        if (uiCpuMs)
            *uiCpuMs = threadCpuMs() - uiBefore;
        return seconds;
    }

    tavelin::test::SimControl control;
    tavelin::test::FilesWindow w;
    QWidget host;
    FileManagerView *view = nullptr;
    tavelin::bench::PaintCounter counter;
};

double listingBytes(const FileDirectory &listing)
{
    // The rows, their control blocks, their texts and the list of pointers.
    double bytes = double(listing.entries.capacity()) * sizeof(EntryPtr);
    for (const EntryPtr &entry : listing.entries)
        bytes += sizeof(Entry) + 16 + 2 * 24 + 2.0 * double(entry->name.capacity() + entry->path.capacity());
    return bytes;
}

void showFolder(benchmark::State &state, bool local)
{
    Pane pane(local);
    const QString big = local ? g_root->filePath(QStringLiteral("big")) : QStringLiteral("/big");
    const QString small = local ? g_root->filePath(QStringLiteral("home/u")) : QStringLiteral("/home/u");
    double stall = 0;
    double cpu = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        double ignored = 0;
        double cpuOfThis = 0;
        double uiOfThis = 0;
        const double seconds = pane.show(small, ignored) < 0 ? -1 : pane.show(big, stall, &cpuOfThis, &uiOfThis);
        if (seconds < 0) {
            state.SkipWithError("no paint of the folder's rows within a minute");
            return;
        }
        state.SetIterationTime(seconds);
        cpu += cpuOfThis;
        uiCpu = std::max(uiCpu, uiOfThis);
    }
    // Everything the UI thread did from the open to the paint: a bound on
    // the stalls of our own making.
    state.counters["open_ui_cpu_ms"] = uiCpu;
    // The work of every thread for one open, whatever else the machine runs.
    state.counters["process_cpu_ms"] = cpu * 1000.0 / double(state.iterations());
    if (pane.view->list()->filteredEntries().size() != kEntries)
        state.SkipWithError("the folder was not shown whole");
    state.counters["longest_stall_ms"] = stall;
    state.counters["listing_MiB"] = listingBytes(pane.controller().directory.value()) / (1024.0 * 1024.0);
}

void BM_ShowLocalFolder(benchmark::State &state)
{
    showFolder(state, true);
}
BENCHMARK(BM_ShowLocalFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShowPeerFolder(benchmark::State &state)
{
    showFolder(state, false);
}
BENCHMARK(BM_ShowPeerFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// What the UI thread does for one user action, timed whole.
void BM_UiActions(benchmark::State &state)
{
    Pane pane(false);
    double stall = 0;
    if (pane.show(QStringLiteral("/big"), stall) < 0) {
        state.SkipWithError("no paint of the folder's rows within a minute");
        return;
    }
    FileListView &list = *pane.view->list();
    SelectedItems &selection = pane.controller().selectedItems();
    double sortMs = 0, sortTotalMs = 0, filterMs = 0, reconcileMs = 0;
    double sortUiCpuMs = 0, filterUiCpuMs = 0, reconcileUiCpuMs = 0;
    long reconcileFaults = 0;
    int round = 0;
    for (auto _ : state) {
        // The click, the worker's sort and the swap: the UI thread's longest hold meanwhile.
        {
            bool swapped = false;
            const int id = pane.controller().directory.listen([&](const FileDirectory &) { swapped = true; });
            StallMeter meter;
            const double uiBefore = threadCpuMs();
            const SortBy sort = round % 2 ? SortBy::name : SortBy::modified;
            list.onHeaderClicked(sort);
            if (!tavelin::bench::waitUntil([&] { return swapped; }, 60s) || pane.controller().sortBy.value() != sort
                || list.filteredEntries().size() != kEntries) {
                state.SkipWithError("the sort did not land");
                return;
            }
            QCoreApplication::processEvents();
            sortMs = std::max(sortMs, meter.longest());
            sortTotalMs = std::max(sortTotalMs, meter.elapsedMs());
            sortUiCpuMs = std::max(sortUiCpuMs, threadCpuMs() - uiBefore);
            pane.controller().directory.unlisten(id);
        }
        QElapsedTimer clock;
        clock.start();
        double uiBefore = threadCpuMs();
        pane.view->onSearchText(QStringLiteral("entry 9"));
        filterMs = std::max(filterMs, clock.nsecsElapsed() / 1e6);
        filterUiCpuMs = std::max(filterUiCpuMs, threadCpuMs() - uiBefore);
        // "entry 9", "entry 9x", "entry 9xx", "entry 9xxx" and "entry 9xxxx": 11,111 names.
        if (list.filteredEntries().size() != 11111) {
            state.SkipWithError("the filter did not show the matching rows");
            return;
        }
        pane.view->onSearchText(QString());
        // Everything selected, then a reload's new rows take their places,
        // as the pane reconciles a new listing of the folder.
        const FileDirectory &shown = pane.controller().directory.value();
        selection.selectAll(shown.entries);
        QList<EntryPtr> reloaded;
        for (const EntryPtr &entry : shown.entries)
            reloaded.append(std::make_shared<Entry>(*entry));
        clock.restart();
        uiBefore = threadCpuMs();
        const long faultsBefore = threadPageFaults();
        selection.reconcile(reloaded, shown.eachPathOnce);
        reconcileFaults = std::max(reconcileFaults, threadPageFaults() - faultsBefore);
        reconcileMs = std::max(reconcileMs, clock.nsecsElapsed() / 1e6);
        reconcileUiCpuMs = std::max(reconcileUiCpuMs, threadCpuMs() - uiBefore);
        if (selection.items.value() != reloaded) {
            state.SkipWithError("reconcile did not select the reloaded rows");
            return;
        }
        selection.clear();
        ++round;
    }
    state.counters["header_sort_stall_ms"] = sortMs;
    state.counters["header_sort_total_ms"] = sortTotalMs;
    state.counters["filter_ms"] = filterMs;
    state.counters["reconcile_ms"] = reconcileMs;
    state.counters["header_sort_ui_cpu_ms"] = sortUiCpuMs;
    state.counters["filter_ui_cpu_ms"] = filterUiCpuMs;
    state.counters["reconcile_ui_cpu_ms"] = reconcileUiCpuMs;
    state.counters["reconcile_page_faults"] = double(reconcileFaults);
}
BENCHMARK(BM_UiActions)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    tavelin::test::installFileModel();
    QTemporaryDir root;
    g_root = &root;
    QDir().mkpath(root.filePath(QStringLiteral("home/u")));
    makeBigFolder(root.filePath(QStringLiteral("big")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
