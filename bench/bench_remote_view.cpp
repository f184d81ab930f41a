// The UI thread's share of a frame on screen: from the repaint notice (a
// texture's notice after the core's commit, or the image model's change) to
// the end of the session view's paint, offscreen. A texture frame repainted
// whole at 1:1, one whose only change is 64 x 64, and a whole frame fitted
// into 1280 x 720 with smoothing; the same for a decoded image, which is
// repainted whole at each frame. A memcpy of the same frame runs beside them.
// And what a user feels: a key typed at a session's view with the demo peer
// 100000001 until its desktop has it and until the view has painted the
// frame that shows it; and a 3840 x 2160 display at 60 frames a second with
// the UI thread's busy share.
#include "await_task.h"
#include "bench_support.h"
#include "sim_control.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/texture_renderers.h"
#include "input/input_model.h"
#include "input/raw_key_focus_scope.h"
#include "remote/display_texture_view.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/model_slots.h"
#include "session/texture_model.h"
#include "shell/launch.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

using namespace quillon;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using tavelin::bench::PaintCounter;

// Waits for the next paint; false when none came within 10 s.
bool paintedOnce(PaintCounter &counter)
{
    const int before = counter.paints;
    return tavelin::bench::waitUntil([&] { return counter.paints > before; }, std::chrono::seconds(10));
}

void awaitTask(QCoro::Task<void> &&task)
{
    QEventLoop loop;
    bool done = false;
    auto run = [&](QCoro::Task<void> t) -> QCoro::Task<void> {
        co_await std::move(t);
        done = true;
        loop.quit();
    };
    run(std::move(task));
    if (!done)
        loop.exec();
}

// A session view over one 1920 x 1080 display, without a session: the
// texture is the window's own, the image model has no session to set up.
struct ViewRig
{
    ViewRig(bool texture, QSize viewSize)
    {
        engine.setWindowId(1);
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("remote")));
        ffi = session::FFI::create(engine);
        ffi->imageModel = std::make_shared<session::ImageModel>(engine, std::weak_ptr<session::FFI>(), ffi->sessionId);
        session::PeerInfo &pi = ffi->ffiModel->pi;
        pi.platform = QStringLiteral("Windows");
        session::Display display;
        display.width = kWidth;
        display.height = kHeight;
        pi.displays = {display};
        pi.currentDisplay = 0;
        ffi->ffiModel->rect = QRect(0, 0, kWidth, kHeight);
        ffi->imageModel->setUseTextureRender(texture);
        if (texture) {
            textureId = engine::PixelbufferTextureRenderer::of(engine).create(0);
            ffi->textureModel->setRgbaTextureId(0, textureId);
            writeFrame(nullptr);
            writeFrame(nullptr);
        } else {
            QImage image(kWidth, kHeight, QImage::Format_RGB32);
            image.fill(QColor(0x30, 0x60, 0x90));
            awaitTask(ffi->imageModel->update(std::move(image)));
        }
        view = std::make_unique<remote::SessionView>(engine, ffi);
        view->resize(viewSize);
        session::CanvasModel &canvas = *ffi->canvasModel;
        canvas.scale = std::min(double(viewSize.width()) / kWidth, double(viewSize.height()) / kHeight);
        canvas.viewStyle.style = canvas.scale == 1 ? QStringLiteral("original") : QStringLiteral("adaptive");
        canvas.size = QSizeF(viewSize);
        canvas.notifyListeners();
        view->show();
        QTest::qWaitForWindowExposed(view.get());
        QCoreApplication::processEvents();
        QWidget *painted = texture ? static_cast<QWidget *>(view->textureViews().value(0)) : view.get();
        counter = std::make_unique<PaintCounter>(painted);
    }

    // The core's side: a frame into the back buffer and its commit.
    void writeFrame(const QRect *change)
    {
        auto texture = engine::PixelbufferTextureRenderer::of(engine).texture(textureId);
        const quillon_pixelbuffer_texture *native = texture->native();
        quillon_texture_frame frame{};
        native->begin_frame(native->context, kWidth, kHeight, &frame);
        ++shade;
        if (!change || frame.full) {
            std::memset(frame.pixels, shade, std::size_t(frame.stride) * kHeight);
            const quillon_rect whole{0, 0, kWidth, kHeight};
            native->commit(native->context, &whole, 1);
            return;
        }
        for (int row = change->top(); row <= change->bottom(); ++row)
            std::memset(frame.pixels + std::size_t(row) * frame.stride + change->left() * 4, shade, std::size_t(change->width()) * 4);
        const quillon_rect changed{change->x(), change->y(), change->width(), change->height()};
        native->commit(native->context, &changed, 1);
    }

    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> ffi;
    std::unique_ptr<remote::SessionView> view;
    std::unique_ptr<PaintCounter> counter;
    int textureId = -1;
    uint8_t shade = 0x20;
};

void texturePaint(benchmark::State &state)
{
    const bool small = state.range(0) == 1;
    const bool fitted = state.range(0) == 2;
    ViewRig rig(true, fitted ? QSize(1280, 720) : QSize(kWidth, kHeight));
    if (!rig.view->textureViews().value(0)) {
        state.SkipWithError("no display view");
        return;
    }
    const QRect change(800, 420, 64, 64);
    for (auto _ : state) {
        state.PauseTiming();
        rig.writeFrame(small ? &change : nullptr);
        state.ResumeTiming();
        // The notice is posted by the commit: it and the paint are the UI's.
        // The front buffer is the new frame from the commit on.
        if (!paintedOnce(*rig.counter)) {
            state.SkipWithError("the view did not paint the new frame");
            return;
        }
    }
}
BENCHMARK(texturePaint)->Arg(0)->Name("texture: 1920x1080 frame at 1:1, notice to painted")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(texturePaint)->Arg(1)->Name("texture: a 64x64 change, notice to painted")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(texturePaint)->Arg(2)->Name("texture: 1920x1080 fitted into 1280x720, smoothed")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void imagePaint(benchmark::State &state)
{
    const bool fitted = state.range(0) == 2;
    ViewRig rig(false, fitted ? QSize(1280, 720) : QSize(kWidth, kHeight));
    QRgb shade = 0;
    int frames = 0;
    // A paint counts when the view painted the newest frame.
    rig.counter->test = [&rig, &shade] {
        const std::optional<QImage> &image = rig.ffi->imageModel->image();
        return image && image->pixel(kWidth / 2, kHeight / 2) == shade;
    };
    for (auto _ : state) {
        state.PauseTiming();
        // A new frame as the image path hands it over: a buffer of its own,
        // just written.
        shade = qRgb(0x20 + ++frames % 0xc0, 0x60, 0x90);
        QImage frame(kWidth, kHeight, QImage::Format_RGB32);
        frame.fill(shade);
        state.ResumeTiming();
        // The model's update: its notice, then the paint.
        const int before = rig.counter->matching;
        awaitTask(rig.ffi->imageModel->update(std::move(frame)));
        if (!tavelin::bench::waitUntil([&] { return rig.counter->matching > before; }, std::chrono::seconds(10))) {
            state.SkipWithError("the view did not paint the new frame");
            return;
        }
    }
}
BENCHMARK(imagePaint)->Arg(0)->Name("image: 1920x1080 frame at 1:1, notice to painted")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(imagePaint)->Arg(2)->Name("image: 1920x1080 fitted into 1280x720, smoothed")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void copyFrame(benchmark::State &state)
{
    std::vector<uint8_t> from(std::size_t(kWidth) * kHeight * 4, 0x5A);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(copyFrame)->Name("memcpy of the same 1920x1080 frame")->Repetitions(5)->ReportAggregatesOnly(true);

using tavelin::bench::percentile;
using tavelin::bench::threadCpuSeconds;

// Counts the paints of a widget that start once a flag is up.
class PaintAfter : public QObject
{
public:
    PaintAfter(QWidget *widget, const std::atomic<bool> &armed)
        : m_armed(armed)
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (m_armed.load())
                ++armedPaints;
        }
        return false;
    }
    int paints = 0;
    int armedPaints = 0;

private:
    const std::atomic<bool> &m_armed;
};

// The window the canvas measures: without one it takes a window of 0 x 0
// and, at the first frame, centres the display there, half of it off view.
struct BenchWindowView : session::ImplicitView
{
    QSizeF size;
    QSizeF windowSize() const override { return size; }
    double devicePixelRatio() const override { return 1; }
};

// A remote window's session with the demo peer 100000001 (answering at once)
// shown in a session view inside the key scope a remote page puts around it.
struct PeerRig
{
    PeerRig(const QJsonObject &peer, bool texture)
    {
        session::SessionModelFactories factories;
        factories.inputModel = input::makeInputModel;
        session::setSessionModelFactories(std::move(factories));
        sim({{"op", "reset"}});
        if (!sim.setPeers(QJsonArray{peer}))
            qFatal("the stand-in core refused the bench peer");
        engine.setWindowId(1);
        shell::WindowGlobals::of(engine).thisDesktopType = shell::DesktopType::remote;
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("remote")));
        tavelin::test::await(platform->ffiBind().mainSetLocalOption(QStringLiteral("use-texture-render"), texture ? QString() : QStringLiteral("N")));
        ffi = session::FFI::create(engine);
        ffi->start(peer.value(QLatin1String("id")).toString(), {});
    }
    ~PeerRig()
    {
        delete scope;
        tavelin::test::await(ffi->close());
        tavelin::test::await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
        tavelin::test::await(platform->ffiBind().mainSetLocalOption(QStringLiteral("use-texture-render"), QString()));
        sim({{"op", "reset"}});
    }
    // Connected with a first frame on screen; the view 1:1 at the display's
    // bottom-left corner, where the peer's frame counter ticks.
    bool show(QSize size, bool stepped)
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->rect.has_value() && ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        // 1:1, and a display larger than the view placed by the canvas, not by scroll bars.
        tavelin::test::await(platform->ffiBind().sessionSetViewStyle(ffi->sessionId, QStringLiteral("original")));
        tavelin::test::await(platform->ffiBind().sessionSetScrollStyle(ffi->sessionId, QStringLiteral("scrollauto")));
        // A window around the view: the canvas takes the window's border and tab bar off its size.
        auto window = std::make_shared<BenchWindowView>();
        window->size = QSizeF(100000, 100000);
        engine.registry().put<session::ImplicitView>(window, {}, true);
        const QSizeF chrome = window->size - ffi->canvasModel->getSize();
        window->size = QSizeF(size) + chrome;
        view = new remote::SessionView(engine, ffi);
        scope = new input::RawKeyFocusScope(std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel), view);
        scope->resize(size);
        session::CanvasModel &canvas = *ffi->canvasModel;
        canvas.x = 0;
        canvas.y = 0;
        canvas.scale = 1;
        canvas.viewStyle.style = QStringLiteral("original");
        canvas.size = QSizeF(size);
        canvas.notifyListeners();
        scope->show();
        scope->activateWindow();
        // Keys are sent to the scope directly; an inactive window still gets them.
        (void)QTest::qWaitForWindowActive(scope);
        scope->setFocus();
        if (stepped)
            sim.step(ffi->sessionId);
        const bool shown = QTest::qWaitFor([this] { return ffi->imageModel->image().has_value() || !view->textureViews().isEmpty(); }, 10000);
        // The first frame's set-up lays the canvas out again (centred at 1:1).
        const bool laidOut = QTest::qWaitFor(
            [this, &canvas, size] { return !ffi->ffiModel->waitingForFirstImage.value() && canvas.viewStyle.width == size.width(); }, 10000);
        canvas.x = 0;
        canvas.y = size.height() - canvas.getDisplayHeight();
        canvas.notifyListeners();
        QTest::qWait(50);
        return shown && laidOut;
    }

    tavelin::test::SimControl sim;
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> ffi;
    input::RawKeyFocusScope *scope = nullptr;
    remote::SessionView *view = nullptr;
};

QJsonObject demoPeer(int width, int height, int fps)
{
    return {{"id", "100000001"},
            {"hostname", "demo-desk"},
            {"username", "alice"},
            {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}}}},
            {"fps", fps}};
}

// The peer draws a frame when asked (fps 0): a helper thread watches its
// desktop through the test control and asks for the frame the moment the
// key is there, so no frame pacing stands between the key and its frame.
void keyToPaintedFrame(benchmark::State &state)
{
    const bool texture = state.range(0) != 0;
    PeerRig rig(demoPeer(kWidth, kHeight, 0), texture);
    if (!rig.show(QSize(kWidth, kHeight), true)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    const QString sessionId = rig.ffi->sessionId;
    const auto typedNow = [&rig, &sessionId] {
        return rig.sim({{"op", "desktop"}, {"session", sessionId}})[QStringLiteral("typed")].toString();
    };
    std::atomic<bool> stepped{false};
    PaintAfter paints(rig.view, stepped);
    std::vector<double> reached;
    std::vector<double> shown;
    using Clock = std::chrono::steady_clock;
    int key = 0;
    for (auto _ : state) {
        const QString before = typedNow();
        // Alternate keys: the typed text keeps its last characters only.
        const bool b = ++key % 2 == 0;
        QKeyEvent down(QEvent::KeyPress, b ? Qt::Key_B : Qt::Key_A, Qt::NoModifier, b ? 56 : 38, 0, 0, b ? QStringLiteral("b") : QStringLiteral("a"));
        QKeyEvent up(QEvent::KeyRelease, b ? Qt::Key_B : Qt::Key_A, Qt::NoModifier, b ? 56 : 38, 0, 0, QString());
        stepped = false;
        paints.armedPaints = 0;
        // Whichever widget shows the display paints it: the view or a texture view in it.
        for (QWidget *shownBy : rig.view->textureViews())
            shownBy->installEventFilter(&paints);
        std::atomic<double> reachedAt{-1};
        const Clock::time_point start = Clock::now();
        std::thread watcher([&] {
            const Clock::time_point limit = start + std::chrono::seconds(10);
            // A short nap between looks: a spinning watcher would take a
            // core from the threads it measures.
            while (typedNow() == before && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            reachedAt = std::chrono::duration<double>(Clock::now() - start).count();
            // Armed before the step: the frame may be painted before the
            // step call returns. The peer draws only into a frame the app has
            // given back: ask again until a frame is drawn.
            stepped = true;
            while (rig.sim.step(sessionId) == 0 && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        QApplication::sendEvent(rig.scope->focusWidget() ? rig.scope->focusWidget() : rig.scope, &down);
        QApplication::sendEvent(rig.scope->focusWidget() ? rig.scope->focusWidget() : rig.scope, &up);
        while (paints.armedPaints == 0 && Clock::now() - start < std::chrono::seconds(10))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        watcher.join();
        if (paints.armedPaints == 0) {
            const std::string why = "no frame was painted after key " + std::to_string(key) + " (desktop after "
                + std::to_string(reachedAt.load()) + " s, typed \"" + typedNow().toStdString() + "\")";
            state.SkipWithError(why.c_str());
            return;
        }
        reached.push_back(reachedAt.load());
        shown.push_back(total);
        state.SetIterationTime(total);
        // The frame given back and the key's release answered, untimed.
        QCoreApplication::processEvents();
    }
    state.counters["desktop_median_ms"] = percentile(reached, 0.5) * 1e3;
    state.counters["desktop_p99_ms"] = percentile(reached, 0.99) * 1e3;
    state.counters["painted_median_ms"] = percentile(shown, 0.5) * 1e3;
    state.counters["painted_p99_ms"] = percentile(shown, 0.99) * 1e3;
}
BENCHMARK(keyToPaintedFrame)->Arg(0)->Name("key at the view to its frame painted, image path")->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(keyToPaintedFrame)->Arg(1)->Name("key at the view to its frame painted, texture path")->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// A 3840 x 2160 display at the peer's 60 frames a second for three seconds,
// shown 1:1 in a view of 1920 x 1080: the frames shown a second and the
// share of the wall time the UI thread was busy (its CPU time).
void uhdAt60(benchmark::State &state)
{
    const bool texture = state.range(0) != 0;
    PeerRig rig(demoPeer(3840, 2160, 60), texture);
    if (!rig.show(QSize(kWidth, kHeight), false)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    std::atomic<bool> always{true};
    PaintAfter paints(rig.view, always);
    for (QWidget *shownBy : rig.view->textureViews())
        shownBy->installEventFilter(&paints);
    int frames = 0;
    rig.ffi->imageModel->addListener([&frames] { ++frames; });
    // The texture path's frames: the repaint notices of the core's commits
    // (several commits between two turns of the event loop make one notice).
    int notices = 0;
    auto &renderer = engine::PixelbufferTextureRenderer::of(rig.engine);
    const int listener = renderer.addRepaintListener([&notices](int, const QRegion &) { ++notices; });
    for (auto _ : state) {
        const int paintsBefore = paints.paints;
        const int framesBefore = frames;
        const int noticesBefore = notices;
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // A loop that sleeps between events: processEvents with a time limit
        // polls without waiting, and its spinning counted as the UI thread's work.
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = wall.nsecsElapsed() / 1e9;
        if (paints.paints == paintsBefore || (texture ? notices == noticesBefore : frames == framesBefore)) {
            state.SkipWithError("no frame of the peer was painted");
            break;
        }
        state.counters["paints_per_s"] = (paints.paints - paintsBefore) / seconds;
        state.counters["image_frames_per_s"] = (frames - framesBefore) / seconds;
        state.counters["texture_notices_per_s"] = (notices - noticesBefore) / seconds;
        state.counters["ui_busy_share"] = (threadCpuSeconds() - cpuBefore) / seconds;
        state.SetIterationTime(seconds);
    }
    renderer.removeRepaintListener(listener);
}
BENCHMARK(uhdAt60)->Arg(0)->Name("3840x2160 at 60 frames/s, image path")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(uhdAt60)->Arg(1)->Name("3840x2160 at 60 frames/s, texture path")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
