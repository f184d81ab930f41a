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

void BM_KeyEventToCore(benchmark::State &state)
{
    quillon::session::SessionModelFactories factories;
    factories.inputModel = quillon::input::makeInputModel;
    quillon::session::setSessionModelFactories(std::move(factories));

    quillon::engine::Engine engine;
    engine.setWindowId(1);
    quillon::shell::WindowGlobals::of(engine).thisDesktopType = quillon::shell::DesktopType::remote;
    auto platform = quillon::PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
    tavelin::test::await(platform->init(QStringLiteral("remote")));
    auto ffi = quillon::session::FFI::create(engine);
    ffi->start(QStringLiteral("100000001"), {});
    if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->pi.isSet->value(); }, 10000)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    auto model = std::dynamic_pointer_cast<quillon::input::InputModel>(ffi->inputModel);
    auto *scope = new quillon::input::RawKeyFocusScope(model, new QWidget);
    scope->show();
    scope->activateWindow();
    QTest::qWaitForWindowActive(scope);
    scope->setFocus();

    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QString());
    int sent = 0;
    for (auto _ : state) {
        QApplication::sendEvent(scope, ++sent % 2 ? &down : &up);
        if (sent % 256 == 0) {
            // Let the replies of the calls started so far come back.
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    delete scope;
    tavelin::test::await(ffi->close());
    tavelin::test::await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
    QCoreApplication::processEvents();
}
BENCHMARK(BM_KeyEventToCore)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MouseMoveToCore(benchmark::State &state)
{
    quillon::session::SessionModelFactories factories;
    factories.inputModel = quillon::input::makeInputModel;
    quillon::session::setSessionModelFactories(std::move(factories));

    quillon::engine::Engine engine;
    engine.setWindowId(1);
    quillon::shell::WindowGlobals::of(engine).thisDesktopType = quillon::shell::DesktopType::remote;
    auto platform = quillon::PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
    tavelin::test::await(platform->init(QStringLiteral("remote")));
    // The peer's shared states, as the session's page makes them.
    quillon::shell::initSharedStates(engine.registry(), QStringLiteral("100000001"));
    auto ffi = quillon::session::FFI::create(engine);
    ffi->start(QStringLiteral("100000001"), {});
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
    auto model = std::dynamic_pointer_cast<quillon::input::InputModel>(ffi->inputModel);
    auto *view = new QWidget;
    view->resize(960, 540);
    new quillon::input::RawPointerMouseRegion(model, view);

    // Hovers back and forth, far enough apart that none is held back.
    QMouseEvent a(QEvent::MouseMove, QPointF(100, 100), QPointF(100, 128), QPointF(100, 128), Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                  QPointingDevice::primaryPointingDevice());
    QMouseEvent b(QEvent::MouseMove, QPointF(400, 300), QPointF(400, 328), QPointF(400, 328), Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                  QPointingDevice::primaryPointingDevice());
    int sent = 0;
    for (auto _ : state) {
        QApplication::sendEvent(view, ++sent % 2 ? &a : &b);
        if (sent % 256 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    delete view;
    tavelin::test::await(ffi->close());
    tavelin::test::await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
    QCoreApplication::processEvents();
}
BENCHMARK(BM_MouseMoveToCore)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WheelNotchToCore(benchmark::State &state)
{
    quillon::session::SessionModelFactories factories;
    factories.inputModel = quillon::input::makeInputModel;
    quillon::session::setSessionModelFactories(std::move(factories));

    quillon::engine::Engine engine;
    engine.setWindowId(1);
    quillon::shell::WindowGlobals::of(engine).thisDesktopType = quillon::shell::DesktopType::remote;
    auto platform = quillon::PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
    tavelin::test::await(platform->init(QStringLiteral("remote")));
    quillon::shell::initSharedStates(engine.registry(), QStringLiteral("100000001"));
    auto ffi = quillon::session::FFI::create(engine);
    ffi->start(QStringLiteral("100000001"), {});
    if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->pi.isSet->value(); }, 10000)) {
        state.SkipWithError("the demo peer did not connect");
        return;
    }
    auto model = std::dynamic_pointer_cast<quillon::input::InputModel>(ffi->inputModel);
    auto *view = new QWidget;
    view->resize(960, 540);
    new quillon::input::RawPointerMouseRegion(model, view);

    // Down and up, a notch each.
    QWheelEvent down(QPointF(100, 100), QPointF(100, 128), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QWheelEvent up(QPointF(100, 100), QPointF(100, 128), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    int sent = 0;
    for (auto _ : state) {
        QApplication::sendEvent(view, ++sent % 2 ? &down : &up);
        if (sent % 256 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    delete view;
    tavelin::test::await(ffi->close());
    tavelin::test::await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
    QCoreApplication::processEvents();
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
