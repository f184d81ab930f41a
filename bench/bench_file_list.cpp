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

// The CPU time of the whole process so far (every thread: the core's, the
// workers', the UI's), in seconds.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Minor page faults of the calling thread so far: first touches of fresh
// heap pages, which cost much on a virtual machine.
long threadPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The CPU time of the calling thread so far, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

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

// The longest gap between the ticks of a 1 ms timer while it lives.
class StallMeter
{
public:
    StallMeter()
    {
        m_ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed() / 1e6);
            m_since.restart();
        });
        m_since.start();
        m_all.start();
        m_ticks.start(1);
    }
    double longest() const { return std::max(m_longest, m_since.nsecsElapsed() / 1e6); }
    double elapsedMs() const { return m_all.nsecsElapsed() / 1e6; }

private:
    QTimer m_ticks;
    QElapsedTimer m_since;
    QElapsedTimer m_all;
    double m_longest = 0;
};

// Counts the paints of the table's rows.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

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

    // Opens the folder and waits for its rows painted; seconds.
    double show(const QString &path, double &stall, double *cpu = nullptr, double *uiCpuMs = nullptr)
    {
        const double cpuBefore = processCpuSeconds();
        const double uiBefore = threadCpuMs();
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        auto opened = tavelin::test::follow(controller().openDirectory(path));
        if (!QTest::qWaitFor([&] { return opened->done && controller().directory.value().path == path; }, 60000))
            qFatal("the folder did not open");
        const int before = counter.paints;
        while (counter.paints == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = clock.nsecsElapsed() / 1e9;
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
    PaintCounter counter;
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
        pane.show(small, ignored);
        double cpuOfThis = 0;
        double uiOfThis = 0;
        state.SetIterationTime(pane.show(big, stall, &cpuOfThis, &uiOfThis));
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
    pane.show(QStringLiteral("/big"), stall);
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
            list.onHeaderClicked(round % 2 ? SortBy::name : SortBy::modified);
            if (!QTest::qWaitFor([&] { return swapped; }, 60000))
                state.SkipWithError("the sort did not land");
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
        pane.view->onSearchText(QString());
        // Everything selected, then a reload's new rows take their places.
        selection.selectAll(pane.controller().directory.value().entries);
        QList<EntryPtr> reloaded;
        for (const EntryPtr &entry : pane.controller().directory.value().entries)
            reloaded.append(std::make_shared<Entry>(*entry));
        clock.restart();
        uiBefore = threadCpuMs();
        const long faultsBefore = threadPageFaults();
        selection.reconcile(reloaded);
        reconcileFaults = std::max(reconcileFaults, threadPageFaults() - faultsBefore);
        reconcileMs = std::max(reconcileMs, clock.nsecsElapsed() / 1e6);
        reconcileUiCpuMs = std::max(reconcileUiCpuMs, threadCpuMs() - uiBefore);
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
