// A remote terminal's output on the UI thread: 100 MB of mixed output from a
// fixed generator (SGR 16, 256 and direct colours, wide CJK text, lines
// longer than the width, scrolling, cursor moves and erases, full-screen
// redraws in the alternate screen), as base64 "data" events of 64 KiB like
// the stand-in core's, through the terminal model, the emulator and the
// view painting on its frames, every event through the running event loop
// and every byte counted into the emulator. Beside it in the same run:
// libvterm's state layer alone with stub callbacks (the ceiling), one whole
// paint of the view, and the lateness of a 5 ms timer as the longest
// UI-thread turn. Counters: MB/s, and the paint time and lateness where
// they apply.
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_view.h"
#include "terminal/terminal_window.h"
#include "ui/desktop_tab.h"

#include "session/session_clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <vterm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using namespace quillon;

namespace {

constexpr qsizetype kChunk = 64 * 1024;
constexpr qsizetype kTotal = qsizetype(100) * 1000 * 1000;
constexpr int kDistinctChunks = 48;

// The same bytes on every run.
class OutputGenerator
{
public:
    // Cut at a character's start and filled up with dots: a chunk that ends
    // inside a character waits for the next one in the model, and the
    // pipeline counts every byte in.
    QByteArray chunk()
    {
        QByteArray out;
        while (out.size() < kChunk)
            piece(out);
        qsizetype end = kChunk;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
            --end;
        return out.left(end) + QByteArray(kChunk - end, '.');
    }

private:
    uint32_t next() { return m_seed = m_seed * 1103515245u + 12345u, m_seed >> 8; }

    void piece(QByteArray &out)
    {
        switch (next() % 10) {
        case 0: out += "\x1b[" + QByteArray::number(30 + next() % 8) + "m" + word() + "\x1b[0m "; break;
        case 1: out += "\x1b[38;5;" + QByteArray::number(next() % 256) + "m" + word() + "\x1b[48;5;" + QByteArray::number(next() % 256) + "m" + word() + "\x1b[0m"; break;
        case 2:
            out += "\x1b[38;2;" + QByteArray::number(next() % 256) + ';' + QByteArray::number(next() % 256) + ';' + QByteArray::number(next() % 256) + "m" +
                   word() + "\x1b[0m";
            break;
        case 3:
            for (int i = 0; i < 12; ++i)
                out += "\xe4\xb8\xad\xe6\x96\x87"; // wide text
            break;
        case 4: out += QByteArray(180 + int(next() % 200), char('a' + next() % 26)) + "\r\n"; break; // longer than the width
        case 5: out += "\x1b[" + QByteArray::number(1 + next() % 40) + ";" + QByteArray::number(1 + next() % 150) + "H\x1b[K" + word(); break;
        case 6: out += "\x1b[2K\r" + word() + "\x1b[1J"; break;
        case 7:
            if (next() % 4 == 0) { // a full-screen redraw in the alternate screen
                out += "\x1b[?1049h\x1b[H\x1b[2J";
                for (int r = 0; r < 40; ++r)
                    out += "\x1b[" + QByteArray::number(r + 1) + ";1H\x1b[7m" + word() + "\x1b[0m" + QByteArray(60, '.');
                out += "\x1b[?1049l";
            } else {
                out += "\r\n";
            }
            break;
        default: out += word() + ' ' + word() + "\r\n"; break;
        }
    }

    QByteArray word()
    {
        QByteArray w;
        const int n = 2 + int(next() % 9);
        for (int i = 0; i < n; ++i)
            w += char('a' + next() % 26);
        return w;
    }

    uint32_t m_seed = 20261216;
};

struct Stream
{
    std::vector<QByteArray> raw;
    std::vector<QJsonObject> events;
};

const Stream &stream()
{
    static const Stream s = [] {
        Stream out;
        OutputGenerator generator;
        for (int i = 0; i < kDistinctChunks; ++i) {
            out.raw.push_back(generator.chunk());
            out.events.push_back(QJsonObject{{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(out.raw.back().toBase64())}});
        }
        return out;
    }();
    return s;
}

int chunksPerRun()
{
    return int(kTotal / kChunk);
}

int stubCallback()
{
    return 1;
}

// libvterm's state layer alone: the ceiling of any screen on top of it.
void BM_VtermStateAlone(benchmark::State &state)
{
    const int cols = int(state.range(0));
    const int rows = int(state.range(1));
    const Stream &s = stream();
    static const VTermStateCallbacks callbacks = {
        [](VTermGlyphInfo *, VTermPos, void *) { return stubCallback(); },
        [](VTermPos, VTermPos, int, void *) { return stubCallback(); },
        [](VTermRect, int, int, void *) { return stubCallback(); },
        [](VTermRect, VTermRect, void *) { return stubCallback(); },
        [](VTermRect, int, void *) { return stubCallback(); },
        [](void *) { return stubCallback(); },
        [](VTermAttr, VTermValue *, void *) { return stubCallback(); },
        [](VTermProp, VTermValue *, void *) { return stubCallback(); },
        [](void *) { return stubCallback(); },
        [](int, int, VTermPos *, void *) { return stubCallback(); },
        [](int, const VTermLineInfo *, const VTermLineInfo *, void *) { return stubCallback(); },
    };
    for (auto _ : state) {
        VTerm *vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        VTermState *vs = vterm_obtain_state(vt);
        vterm_state_set_callbacks(vs, &callbacks, nullptr);
        vterm_state_reset(vs, 1);
        for (int i = 0; i < chunksPerRun(); ++i) {
            const QByteArray &chunk = s.raw[std::size_t(i % kDistinctChunks)];
            vterm_input_write(vt, chunk.constData(), std::size_t(chunk.size()));
        }
        vterm_free(vt);
    }
    state.SetBytesProcessed(state.iterations() * chunksPerRun() * kChunk);
    state.counters["MB/s"] = benchmark::Counter(double(chunksPerRun() * kChunk) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The window's binding on the stand-in core, which the model's calls need.
engine::Engine &boundEngine(engine::Engine &engine)
{
    auto platform = PlatformFFI::install(engine, QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    QCoro::waitFor(platform->init(QStringLiteral("terminal")));
    return engine;
}

struct Pipeline
{
    engine::Engine engine;
    std::shared_ptr<session::FFI> ffi = session::FFI::create(boundEngine(engine));
    std::shared_ptr<terminal::TerminalModel> model = std::make_shared<terminal::TerminalModel>(ffi, 1);
    terminal::TerminalController controller;
    std::unique_ptr<terminal::TerminalView> view;

    Pipeline(int cols, int rows)
    {
        view = std::make_unique<terminal::TerminalView>(model->terminal(), controller, session::SessionClock::of(engine));
        view->resize(11 + int(std::ceil(cols * view->cellSize().width())), 5 + int(std::ceil(rows * view->cellSize().height())));
        view->show();
        QElapsedTimer wait;
        wait.start();
        while (!model->viewReady() && wait.elapsed() < 5000)
            QCoreApplication::processEvents();
    }
    ~Pipeline()
    {
        view.reset();
        model->dispose();
    }
};

// Feeds the stream's events through a running event loop, one per turn as
// the session delivers them; the view paints on its own frames. Fails the
// row unless every byte reached the emulator.
void feedThroughEventLoop(benchmark::State &state, Pipeline &p)
{
    const Stream &s = stream();
    const uint64_t before = p.model->terminal().bytesWritten();
    int sent = 0;
    bool done = false;
    std::function<void()> feed = [&] {
        if (sent == chunksPerRun()) {
            done = true;
            return;
        }
        p.model->handleTerminalResponse(s.events[std::size_t(sent++ % kDistinctChunks)]);
        QTimer::singleShot(0, feed);
    };
    QTimer::singleShot(0, feed);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (p.model->writingSlices())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    const uint64_t written = p.model->terminal().bytesWritten() - before;
    if (written != uint64_t(chunksPerRun()) * uint64_t(kChunk))
        state.SkipWithError(QStringLiteral("%1 of %2 bytes reached the emulator").arg(written).arg(chunksPerRun() * kChunk).toUtf8().constData());
}

// One whole paint of the view at the size, over a screen of the stream's
// output: the cost of each frame above. Counter: ms per paint.
void BM_TerminalPaint(benchmark::State &state)
{
    const int cols = int(state.range(0));
    const int rows = int(state.range(1));
    const Stream &s = stream();
    constexpr int kPaints = 200;
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Pipeline p(cols, rows);
        QImage image(p.view->size(), QImage::Format_ARGB32_Premultiplied);
        state.ResumeTiming();
        qint64 painting = 0;
        for (int i = 0; i < kPaints; ++i) {
            p.model->handleTerminalResponse(s.events[std::size_t(i % kDistinctChunks)]);
            image.fill(0xFF202020);
            QElapsedTimer clock;
            clock.start();
            p.view->render(&image);
            painting += clock.nsecsElapsed();
        }
        ms = double(painting) / 1e6 / kPaints;
    }
    state.counters["ms per paint"] = ms;
}

// The whole path: model, emulator and the view painting on its own frames,
// every event through the event loop as the session delivers them.
// Counters: MB/s, and the longest lateness of a 5 ms timer (the longest
// UI-thread turn).
void BM_TerminalPipeline(benchmark::State &state)
{
    const int cols = int(state.range(0));
    const int rows = int(state.range(1));
    qint64 worst = 0;
    for (auto _ : state) {
        Pipeline p(cols, rows);
        const int paints = p.view->paintCount();
        QElapsedTimer clock;
        clock.start();
        qint64 due = 5;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - due);
            due = now + 5;
        });
        probe.start(5);
        feedThroughEventLoop(state, p);
        probe.stop();
        if (p.model->terminal().columns() != cols)
            state.SkipWithError("the view did not size the emulator");
        if (p.view->paintCount() == paints)
            state.SkipWithError("the view painted nothing");
    }
    state.SetBytesProcessed(state.iterations() * chunksPerRun() * kChunk);
    state.counters["MB/s"] = benchmark::Counter(double(chunksPerRun() * kChunk) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["worst turn ms"] = double(worst);
}

// A peer that never answers: its tabs have their pages, models, emulators
// and views, and no shell runs behind them.
const QString kSilentPeer = QStringLiteral("190000001");

// One change of a terminal window with n tabs of one peer: a tab added
// (selected, laid out, painted). Counter: ms per change, and the
// window's tab count.
void BM_TerminalTabs(benchmark::State &state)
{
    const int count = int(state.range(0));
    engine::Engine engine;
    boundEngine(engine);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const terminal::TerminalFrameBuilder frame = [&engine](std::shared_ptr<shell::DesktopTabController> controller,
                                                           shell::DesktopTabOptions options) -> QWidget * {
        return new shell::DesktopTab(engine, std::move(controller), shell::DesktopTabWindow{}, std::move(options));
    };
    auto *screen = new terminal::DesktopTerminalScreen(engine, QJsonObject{{"id", kSilentPeer}}, frame);
    layout->addWidget(screen);
    window.resize(900, 560);
    window.show();
    terminal::TerminalTabPage &tabs = *screen->tabPage();
    const std::shared_ptr<shell::DesktopTabController> &controller = tabs.controller();
    while (controller->length() < count - 1)
        tabs.addNewTerminalForCurrentPeer();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qint64 changing = 0;
    int changes = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        tabs.addNewTerminalForCurrentPeer();
        QCoreApplication::processEvents();
        changing += clock.nsecsElapsed();
        ++changes;
        if (controller->length() != count)
            state.SkipWithError("the tab was not added");
        state.PauseTiming();
        controller->closeBy(controller->state.value().tabs.last().key);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["ms per change"] = double(changing) / 1e6 / std::max(1, changes);
    state.counters["tabs"] = count;
    controller->clear();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

BENCHMARK(BM_VtermStateAlone)->Args({160, 45})->Args({80, 24})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TerminalPipeline)->Args({160, 45})->Args({80, 24})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TerminalPaint)->Args({160, 45})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TerminalTabs)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The stand-in core's options and peers of this run only.
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QFile peers(config.filePath(QStringLiteral("peers.json")));
    if (peers.open(QIODevice::WriteOnly))
        peers.write(QJsonDocument(QJsonObject{{"peers", QJsonArray{QJsonObject{{"id", kSilentPeer}, {"accept_after_ms", 3600000}}}}}).toJson());
    peers.close();
    qputenv("QUILLON_PEERS_FILE", peers.fileName().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
