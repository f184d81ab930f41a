// The UI thread's share of a frame on screen: from the repaint notice (a
// texture's notice after the core's commit, or the image model's change) to
// the end of the session view's paint, offscreen. A texture frame repainted
// whole at 1:1, one whose only change is 64 x 64, and a whole frame fitted
// into 1280 x 720 with smoothing; the same for a decoded image, which is
// repainted whole at each frame. A memcpy of the same frame runs beside them.
#include "await_task.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/texture_renderers.h"
#include "remote/display_texture_view.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/texture_model.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTest>

#include <cstring>
#include <optional>
#include <vector>

using namespace quillon;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

void paintedOnce(PaintCounter &counter)
{
    const int before = counter.paints;
    while (counter.paints == before)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
        paintedOnce(*rig.counter);
    }
}
BENCHMARK(texturePaint)->Arg(0)->Name("texture: 1920x1080 frame at 1:1, notice to painted")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(texturePaint)->Arg(1)->Name("texture: a 64x64 change, notice to painted")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(texturePaint)->Arg(2)->Name("texture: 1920x1080 fitted into 1280x720, smoothed")->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void imagePaint(benchmark::State &state)
{
    const bool fitted = state.range(0) == 2;
    ViewRig rig(false, fitted ? QSize(1280, 720) : QSize(kWidth, kHeight));
    for (auto _ : state) {
        // A new frame in the model: its notice, then the paint.
        rig.ffi->imageModel->notifyListeners();
        paintedOnce(*rig.counter);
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
