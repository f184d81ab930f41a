// Cost of input over a session's view until the core's call is started (not
// the core's answer): a typed key handed to the focused scope (the key path
// with its gates, the usage lookup and the call wire), and a mouse move
// handed to the pointer region (the mapping through the canvas, the guard,
// the message text and the call wire), and a wheel notch handed to the same
// region (the clock, the notch and its fixed text, the call wire).
#include "await_task.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "input/input_model.h"
#include "input/raw_key_focus_scope.h"
#include "input/raw_pointer_mouse_region.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/model_slots.h"
#include "shell/launch.h"
#include "shell/shared_states.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

namespace {

// A remote window's session with the demo peer 100000001, closed as it goes.
struct DemoSession
{
    explicit DemoSession(bool sharedStates)
    {
        quillon::session::SessionModelFactories factories;
        factories.inputModel = quillon::input::makeInputModel;
        quillon::session::setSessionModelFactories(std::move(factories));
        engine.setWindowId(1);
        quillon::shell::WindowGlobals::of(engine).thisDesktopType = quillon::shell::DesktopType::remote;
        platform = quillon::PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("remote")));
        // The peer's shared states, as the session's page makes them.
        if (sharedStates)
            quillon::shell::initSharedStates(engine.registry(), QStringLiteral("100000001"));
        ffi = quillon::session::FFI::create(engine);
        ffi->start(QStringLiteral("100000001"), {});
    }
    ~DemoSession()
    {
        tavelin::test::await(ffi->close());
        tavelin::test::await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
    }
    std::shared_ptr<quillon::input::InputModel> inputModel() const
    {
        return std::dynamic_pointer_cast<quillon::input::InputModel>(ffi->inputModel);
    }

    quillon::engine::Engine engine;
    std::shared_ptr<quillon::PlatformFFI> platform;
    std::shared_ptr<quillon::session::FFI> ffi;
};

// Sends the two events in turn, letting the replies of the calls started so
// far come back every 256 events, untimed.
void alternate(benchmark::State &state, QObject *target, QEvent *first, QEvent *second)
{
    int sent = 0;
    for (auto _ : state) {
        QApplication::sendEvent(target, ++sent % 2 ? first : second);
        if (sent % 256 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
}

void BM_KeyEventToCore(benchmark::State &state)
{
    DemoSession demo(false);
    if (!QTest::qWaitFor([&demo] { return demo.ffi->ffiModel->pi.isSet->value(); }, 10000)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    auto *scope = new quillon::input::RawKeyFocusScope(demo.inputModel(), new QWidget);
    scope->show();
    scope->activateWindow();
    QTest::qWaitForWindowActive(scope);
    scope->setFocus();

    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QString());
    alternate(state, scope, &down, &up);
    delete scope;
}
BENCHMARK(BM_KeyEventToCore)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MouseMoveToCore(benchmark::State &state)
{
    DemoSession demo(true);
    auto &ffi = demo.ffi;
    if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->rect.has_value() && ffi->cursorModel->x != -10000; }, 10000)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    // Half size, the image filling the view.
    quillon::session::CanvasModel &canvas = *ffi->canvasModel;
    canvas.x = 0;
    canvas.y = 0;
    canvas.scale = 0.5;
    canvas.size = QSizeF(960, 540);
    auto *view = new QWidget;
    view->resize(960, 540);
    new quillon::input::RawPointerMouseRegion(demo.inputModel(), view);

    // Hovers back and forth, far enough apart that none is held back.
    QMouseEvent a(QEvent::MouseMove, QPointF(100, 100), QPointF(100, 128), QPointF(100, 128), Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                  QPointingDevice::primaryPointingDevice());
    QMouseEvent b(QEvent::MouseMove, QPointF(400, 300), QPointF(400, 328), QPointF(400, 328), Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                  QPointingDevice::primaryPointingDevice());
    alternate(state, view, &a, &b);
    delete view;
}
BENCHMARK(BM_MouseMoveToCore)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WheelNotchToCore(benchmark::State &state)
{
    DemoSession demo(true);
    if (!QTest::qWaitFor([&demo] { return demo.ffi->ffiModel->pi.isSet->value(); }, 10000)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    auto *view = new QWidget;
    view->resize(960, 540);
    new quillon::input::RawPointerMouseRegion(demo.inputModel(), view);

    // Down and up, a notch each.
    QWheelEvent down(QPointF(100, 100), QPointF(100, 128), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QWheelEvent up(QPointF(100, 100), QPointF(100, 128), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    alternate(state, view, &down, &up);
    delete view;
}
BENCHMARK(BM_WheelNotchToCore)->Repetitions(5)->ReportAggregatesOnly(true);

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
