/*
 * Turns touches on a session's view into gestures, and the gestures into cursor moves, clicks,
 * drags and scrolls on the peer. The region's event filter gives each press a pointer number and
 * dispatches its events to the recognizers, whose callbacks run the handlers of the state object.
 * Many handlers are coroutines that wait for the peer, so a later gesture event can arrive while
 * an earlier one is suspended. They share the last device kind, the tap, long press and pan
 * positions and the pan flags; down and start handlers set what later ones read. Mouse events
 * reach the recognizers too, but isTouchBased() keeps their gestures from acting.
 */
#include "input/raw_touch_gesture_detector_region.h"

#include "input/custom_touch_gesture_recognizer.h"
#include "input/double_finer_tap_gesture_recognizer.h"
#include "input/double_tap_gesture_recognizer.h"
#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/hold_tap_move_gesture_recognizer.h"
#include "input/input_log.h"
#include "input/input_model.h"
#include "input/long_press_gesture_recognizer.h"
#include "input/raw_pointer_mouse_region.h"
#include "input/tap_gesture_recognizer.h"

#include "engine/engine.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWidget>

#include <cmath>
#include <exception>

namespace quillon::input {

namespace {

const QString kTouchRegionAndroid = QStringLiteral("Android");
// startPan compares this with the time since the long press's down, not since the long press
// itself.
constexpr std::chrono::milliseconds kPanAfterLongPress{500};

// The recognizers' timers on the window's session clock, so that a test
// steps gestures with the rest of the window.
class SessionGestureTimer : public GestureTimer
{
public:
    explicit SessionGestureTimer(std::shared_ptr<session::SessionClock> clock) : m_clock(std::move(clock)) {}
    // m_handle is shared and may outlive this object, so a pending shot has to be cancelled here.
    ~SessionGestureTimer() override { stop(); }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // One shot at a time: a new start replaces a wait under way.
        stop();
        // The session timer runs its own copy: fire may destroy this timer.
        m_handle = m_clock->singleShot(delay, std::move(fire));
    }
    void stop() override
    {
        // The handle is emptied before the cancel, so a further stop() finds nothing left to do.
        if (m_handle)
            std::exchange(m_handle, nullptr)->cancel();
    }
    // A shot that has fired leaves m_handle set, so the session timer itself is asked.
    bool isActive() const override { return m_handle && m_handle->isActive(); }

private:
    std::shared_ptr<session::SessionClock> m_clock;
    std::shared_ptr<session::SessionTimer> m_handle;
};

class SessionGestureClock : public GestureClock
{
public:
    explicit SessionGestureClock(std::shared_ptr<session::SessionClock> clock) : m_clock(std::move(clock)) {}
    std::unique_ptr<GestureTimer> createTimer() override { return std::make_unique<SessionGestureTimer>(m_clock); }
    std::chrono::milliseconds now() const override { return m_clock->now(); }

private:
    // Shared: a handler still waiting when the region goes reads the time later.
    std::shared_ptr<session::SessionClock> m_clock;
};

// The first call is made for its effect alone; the lookup after it then yields the shared pointer
// the gesture clock has to keep.
std::shared_ptr<GestureClock> makeSessionGestureClock(engine::Engine &engine)
{
    // Files the system's clock when the window has none yet.
    session::SessionClock::of(engine);
    return std::make_shared<SessionGestureClock>(engine.registry().find<session::SessionClock>());
}

} // namespace

PointerDeviceKind pointerDeviceKindOf(const QPointingDevice *device)
{
    if (!device)
        return PointerDeviceKind::unknown;
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PointerDeviceKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return PointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        // The eraser end of a pen shows in the pointer type, not in the device type.
        return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus
                                                                              : PointerDeviceKind::stylus;
    default: return PointerDeviceKind::unknown;
    }
}

// --- the state and its handlers

RawTouchGestureDetectorRegionState::RawTouchGestureDetectorRegionState(std::weak_ptr<session::FFI> ffi, bool isCamera,
                                                                       std::shared_ptr<GestureClock> clock)
    : m_ffi(std::move(ffi)), m_isCamera(isCamera), m_clock(std::move(clock))
{
}

// False for mouse, trackpad and unknown devices, and also while no kind has been recorded. The
// handlers test it because the same recognizers are fed by the mouse, whose input
// RawPointerMouseRegion already sends.
bool RawTouchGestureDetectorRegionState::isTouchBased() const
{
    return lastDeviceKind == PointerDeviceKind::touch || lastDeviceKind == PointerDeviceKind::stylus
           || lastDeviceKind == PointerDeviceKind::invertedStylus;
}

// The model is looked up through the session once and then remembered weakly. Callers must expect
// null: the session may have gone, or its model may not be an InputModel. A failed lookup is not
// remembered, so the next call tries again.
std::shared_ptr<InputModel> RawTouchGestureDetectorRegionState::inputModel()
{
    if (auto model = m_inputModel.lock())
        return model;
    auto ffi = m_ffi.lock();
    if (!ffi)
        return nullptr;
    auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
    m_inputModel = model;
    return model;
}

std::shared_ptr<session::FfiModel> RawTouchGestureDetectorRegionState::ffiModel()
{
    if (auto model = m_ffiModel.lock())
        return model;
    auto ffi = m_ffi.lock();
    if (!ffi)
        return nullptr;
    m_ffiModel = ffi->ffiModel;
    return ffi->ffiModel;
}

std::shared_ptr<session::CursorModel> RawTouchGestureDetectorRegionState::cursorModel() const
{
    auto ffi = m_ffi.lock();
    return ffi ? ffi->cursorModel : nullptr;
}

// Also false once the session has gone, so false alone does not mean that a peer of another
// platform is there.
bool RawTouchGestureDetectorRegionState::isAndroidPeer() const
{
    auto ffi = m_ffi.lock();
    return ffi && ffi->ffiModel->pi.platform == kTouchRegionAndroid;
}

// Details without a kind leave the last one standing. DragUpdateDetails and DragEndDetails have no
// such field, so their handlers depend on what the start recorded.
void RawTouchGestureDetectorRegionState::recordKind(std::optional<PointerDeviceKind> kind)
{
    if (kind)
        lastDeviceKind = kind;
}

// False when the cursor model is gone or did not move. onTapUp and onLongPress then send no
// button, which would otherwise click wherever the cursor was left.
QCoro::Task<bool> RawTouchGestureDetectorRegionState::moveCursor(QPointF localPosition)
{
    std::shared_ptr<session::CursorModel> cursor = cursorModel();
    if (!cursor)
        co_return false;
    const bool moved = co_await cursor->move(localPosition.x(), localPosition.y());
    co_return moved;
}

// Only remembers the touch, for onTapUp or onOneFingerPanStart to take up. Nothing is sent yet,
// since the touch may still turn into a pan.
void RawTouchGestureDetectorRegionState::onTapDown(const TapDownDetails &d)
{
    recordKind(d.kind);
    if (!isTouchBased())
        return;
    lastTapPosition = d.localPosition;
    lastTapDownDetails = d;
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onTapUp(TapUpDetails d)
{
    // Keeps the state alive while the coroutine is suspended, as the region may go in the
    // meantime. The details are taken by value for the same reason: a reference could dangle after
    // the first wait.
    const auto self = shared_from_this();
    // Taken before the first wait, so that a gesture starting during it does not find the details
    // of a finished tap.
    const std::optional<TapDownDetails> down = std::exchange(lastTapDownDetails, std::nullopt);
    if (!isTouchBased())
        co_return;
    const bool moved = co_await moveCursor(d.localPosition);
    if (!moved)
        co_return;
    auto model = inputModel();
    if (!model)
        co_return;
    // The press goes out only for a tap whose down was seen and when no pan has begun in the
    // meantime.
    if (down && !touchPanStarted)
        co_await model->tapDown(MouseButtons::left);
    co_await model->tapUp(MouseButtons::left);
}

// Puts the cursor in place ahead of onDoubleTap, which sends its clicks without moving it.
QCoro::Task<void> RawTouchGestureDetectorRegionState::onDoubleTapDown(TapDownDetails d)
{
    const auto self = shared_from_this();
    recordKind(d.kind);
    if (!isTouchBased())
        co_return;
    lastTapPosition = d.localPosition;
    co_await moveCursor(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onDoubleTap()
{
    const auto self = shared_from_this();
    if (!isTouchBased())
        co_return;
    auto cursor = cursorModel();
    auto model = inputModel();
    auto connection = ffiModel();
    if (!cursor || !model || !connection)
        co_return;
    // A blocked cursor stops the double tap in touch mode only.
    if (connection->touchMode && cursor->blocked)
        co_return;
    // lastTapPosition comes from the down handlers, as the double tap itself brings no position.
    if (!cursor->isInRemoteRect(lastTapPosition))
        co_return;
    co_await model->tap(MouseButtons::left);
    co_await model->tap(MouseButtons::left);
}

// Splits the long press by peer. On an Android peer the left button goes down here, follows
// onLongPressMoveUpdate and is released by onLongPressUp. On other peers this only notes place and
// time, and onLongPress sends a right click.
QCoro::Task<void> RawTouchGestureDetectorRegionState::onLongPressDown(LongPressDownDetails d)
{
    const auto self = shared_from_this();
    recordKind(d.kind);
    if (!isTouchBased())
        co_return;
    lastTapPosition = longPressPosition = d.localPosition;
    auto cursor = cursorModel();
    if (!cursor || !cursor->isInRemoteRect(longPressPosition))
        co_return;
    // Noted before the platform check because startPan reads it for every peer.
    longPressTime = m_clock->now();
    if (!isAndroidPeer())
        co_return;
    co_await moveCursor(longPressPosition);
    if (auto model = inputModel())
        co_await model->tapDown(MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onLongPressMoveUpdate(LongPressMoveUpdateDetails d)
{
    const auto self = shared_from_this();
    if (!isAndroidPeer() || !isTouchBased())
        co_return;
    auto cursor = cursorModel();
    if (cursor && cursor->isInRemoteRect(d.localPosition))
        co_await moveCursor(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onLongPress()
{
    const auto self = shared_from_this();
    if (!isTouchBased() || isAndroidPeer())
        co_return;
    // Uses the position of the down, not of the finger now, which may have drifted within the
    // recognizer's tolerance.
    const bool moved = co_await moveCursor(longPressPosition);
    if (!moved)
        co_return;
    if (auto model = inputModel())
        co_await model->tap(MouseButtons::right);
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onLongPressUp()
{
    const auto self = shared_from_this();
    if (!isTouchBased() || !isAndroidPeer())
        co_return;
    if (auto model = inputModel())
        co_await model->tapUp(MouseButtons::left);
}

void RawTouchGestureDetectorRegionState::onHoldDragStart(const DragStartDetails &d)
{
    recordKind(d.kind);
}

void RawTouchGestureDetectorRegionState::onDoubleFinerTapDown(const TapDownDetails &d)
{
    recordKind(d.kind);
    if (isTouchBased())
        doubleFinerTapPosition = d.localPosition;
}

// The cursor is not moved here: the position kept by onDoubleFinerTapDown only decides whether the
// gesture was on the remote image, and the click lands where the cursor is.
QCoro::Task<void> RawTouchGestureDetectorRegionState::onDoubleFinerTap(TapDownDetails d)
{
    const auto self = shared_from_this();
    recordKind(d.kind);
    if (!isTouchBased())
        co_return;
    auto cursor = cursorModel();
    if (!cursor || !cursor->isInRemoteRect(doubleFinerTapPosition))
        co_return;
    if (auto model = inputModel())
        co_await model->tap(MouseButtons::right);
}

// Runs startPan between setting and clearing m_panStarting. If onOneFingerPanEnd comes while
// startPan is suspended, it sets m_panEndWaiting and returns, and the release is sent from here
// once the start is through.
QCoro::Task<void> RawTouchGestureDetectorRegionState::onOneFingerPanStart(DragStartDetails d)
{
    const auto self = shared_from_this();
    const std::optional<TapDownDetails> down = std::exchange(lastTapDownDetails, std::nullopt);
    recordKind(d.kind);
    if (!isTouchBased())
        co_return;
    // A quick swipe ends before its start has pressed the button: the end
    // waits for the start, so the peer gets the press before the release.
    m_panStarting = true;
    m_panEndWaiting = false;
    // co_await is not allowed inside a catch block, so the error is held until the flags are
    // cleared and a waiting end has run. Without the catch, a failed start would leave
    // m_panStarting set, and the ends that follow would wait for a start that is over.
    std::exception_ptr failure;
    try {
        co_await startPan(d, down);
    } catch (...) {
        failure = std::current_exception();
    }
    m_panStarting = false;
    if (std::exchange(m_panEndWaiting, false))
        co_await endPan();
    if (failure)
        std::rethrow_exception(failure);
}

// Presses the button where the touch began and then moves to the finger, so the peer sees a drag
// over the whole way. Only the parts that apply are sent; each early return leaves the rest of the
// gesture without a press.
QCoro::Task<void> RawTouchGestureDetectorRegionState::startPan(DragStartDetails d, std::optional<TapDownDetails> down)
{
    auto cursor = cursorModel();
    auto model = inputModel();
    if (!cursor || !model)
        co_return;
    // In relative mode the peer's pointer only goes by relative moves: a
    // jump to where the finger is would throw it off.
    const bool relative = model->relativeMouseMode.value();
    if (down && !relative)
        co_await moveCursor(down->localPosition);
    // Comes before touchPanStarted is set, so the updates of a pan that begins off the remote
    // image or on a blocked spot are ignored.
    if (cursor->shouldBlock(d.localPosition.x(), d.localPosition.y()) || !cursor->isInRemoteRect(d.localPosition))
        co_return;
    touchPanStarted = true;
    // The drag may cross into another remote window.
    cursor->trySetRemoteWindowCoords();
    // A relative pan moves the pointer without holding a button; endPan accordingly sends no
    // release in this mode.
    if (relative)
        co_return;
    // Brings the press back to the point first touched when the pan follows soon after. With a
    // down at 1000 ms, a pan starting at 1200 ms moves there first, while one at 1500 ms does not,
    // as 500 is not less than 500.
    if (longPressTime && m_clock->now() - *longPressTime < kPanAfterLongPress)
        co_await moveCursor(longPressPosition);
    // The press has to precede the move to the finger, or the drag would start where the pan was
    // recognized instead of where the touch was.
    co_await model->sendMouse(QStringLiteral("down"), MouseButtons::left);
    co_await moveCursor(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onOneFingerPanUpdate(DragUpdateDetails d)
{
    const auto self = shared_from_this();
    if (!isTouchBased())
        co_return;
    auto cursor = cursorModel();
    auto model = inputModel();
    if (!cursor || !model)
        co_return;
    // Updates also arrive while startPan still waits for its first move; they are dropped until it
    // has set touchPanStarted.
    if (cursor->shouldBlock(d.localPosition.x(), d.localPosition.y()) || !touchPanStarted)
        co_return;
    if (model->relativeMouseMode.value())
        co_await model->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
    else
        co_await cursor->updatePan(d.delta, d.localPosition, true);
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onOneFingerPanEnd(DragEndDetails)
{
    const auto self = shared_from_this();
    // Cleared before the device check and before any waiting, so that later updates stop at once.
    touchPanStarted = false;
    if (!isTouchBased())
        co_return;
    if (m_panStarting) {
        m_panEndWaiting = true;
        co_return;
    }
    co_await endPan();
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::endPan()
{
    // Cleared a second time for an end that had to wait: startPan may have set the flag after
    // onOneFingerPanEnd cleared it.
    touchPanStarted = false;
    if (auto cursor = cursorModel())
        cursor->clearRemoteWindowCoords();
    auto model = inputModel();
    if (model && !model->relativeMouseMode.value())
        co_await model->sendMouse(QStringLiteral("up"), MouseButtons::left);
}

void RawTouchGestureDetectorRegionState::onTwoFingerScaleStart(const ScaleStartDetails &)
{
    // The touch has become a two-finger gesture, so no later tap or pan may use its down.
    lastTapDownDetails.reset();
    lastScale = 1.0;
}

void RawTouchGestureDetectorRegionState::onTwoFingerScaleUpdate(const ScaleUpdateDetails &d)
{
    if (!isTouchBased())
        return;
    // Sends the change since the previous update in thousandths. Scales of 1.25 and then 1.5 after
    // a start at 1.0 give 250 and 250, and a shrinking pinch gives negative numbers.
    const auto v = qint64(std::trunc((d.scale - lastScale) * 1000));
    lastScale = d.scale;
    if (v == 0 || m_isCamera)
        return;
    if (auto model = inputModel())
        model->sendPointer({QStringLiteral("touch"), QStringLiteral("scale"), QJsonValue(v)});
}

QCoro::Task<void> RawTouchGestureDetectorRegionState::onTwoFingerScaleEnd(ScaleEndDetails)
{
    const auto self = shared_from_this();
    if (!isTouchBased() || m_isCamera)
        co_return;
    auto model = inputModel();
    if (!model)
        co_return;
    // Sent at once; the core takes the calls in order.
    model->sendPointer({QStringLiteral("touch"), QStringLiteral("scale"), QJsonValue(0)});
    co_await model->sendMouse(QStringLiteral("up"), MouseButtons::left);
}

// The platform is asked when the handler is made, not at each drag. An Android peer gets an empty
// function, so no wheel steps are sent to it; build() repeats the choice at every press.
std::function<void(const DragUpdateDetails &)> RawTouchGestureDetectorRegionState::onThreeFingerVerticalDragUpdate()
{
    if (isAndroidPeer())
        return nullptr;
    return [weak = weak_from_this()](const DragUpdateDetails &d) {
        if (auto self = weak.lock())
            self->onThreeFingerVerticalDrag(d);
    };
}

void RawTouchGestureDetectorRegionState::onThreeFingerVerticalDrag(const DragUpdateDetails &d)
{
    // Collects a quarter of the movement until it passes 1 either way. Two updates of 3 give 0.75
    // and then 1.5, which sends one step of 1 and starts again from 0; a sum of exactly 1 sends
    // nothing yet.
    mouseScrollIntegral += d.delta.y() / 4;
    int step = 0;
    if (mouseScrollIntegral > 1)
        step = 1;
    else if (mouseScrollIntegral < -1)
        step = -1;
    if (step == 0)
        return;
    // The rest of the movement is dropped with the step.
    mouseScrollIntegral = 0;
    // This handler is no coroutine, so the scroll is run detached and the next update does not
    // wait for it.
    if (auto model = inputModel())
        session::runDetachedTask(model->scroll(step), QStringLiteral("scroll"));
}

// --- the recognizers

TouchGestures::TouchGestures() = default;
// Defined here, where the recognizers' headers are included, since deleting them needs their
// complete types.
TouchGestures::~TouchGestures() = default;

// The pointers stay owned by the struct and are null for recognizers not made yet or already
// reset.
QList<GestureRecognizer *> TouchGestures::all() const
{
    return {tap.get(), doubleTap.get(), longPress.get(), holdTapMove.get(), doubleFinerTap.get(), customTouch.get()};
}

// Can be called again at any time: recognizers that exist are kept, with whatever gesture they are
// following, and only their callbacks are set anew.
void makeGestures(TouchGestures &g, GestureDispatcher &dispatcher, const std::shared_ptr<RawTouchGestureDetectorRegionState> &state)
{
    if (!g.tap)
        g.tap = std::make_unique<TapGestureRecognizer>(dispatcher);
    if (!g.doubleTap)
        g.doubleTap = std::make_unique<DoubleTapGestureRecognizer>(dispatcher);
    if (!g.longPress)
        g.longPress = std::make_unique<LongPressGestureRecognizer>(dispatcher, kLongPressTimeout);
    if (!g.holdTapMove)
        g.holdTapMove = std::make_unique<HoldTapMoveGestureRecognizer>(dispatcher);
    if (!g.doubleFinerTap)
        g.doubleFinerTap = std::make_unique<DoubleFinerTapGestureRecognizer>(dispatcher);
    if (!g.customTouch)
        g.customTouch = std::make_unique<CustomTouchGestureRecognizer>(dispatcher);

    // Weakly: the state is the region's, not its recognizers'.
    const std::weak_ptr<RawTouchGestureDetectorRegionState> weak = state;
    // Wraps the handlers that return a task, which is started detached under its name. The
    // arguments arrive by reference and are copied into the handler's own parameters. Once the
    // state has gone, the gesture is logged and nothing more.
    auto run = [weak](const char *name, auto member) {
        return [weak, name, member](const auto &...args) {
            qCDebug(lcInput) << "touch gesture" << name;
            if (auto s = weak.lock())
                session::runDetachedTask(((*s).*member)(args...), QString::fromLatin1(name));
        };
    };
    // The counterpart of run for handlers that finish before they return; pairing a coroutine with
    // it would drop the task and its errors.
    auto call = [weak](const char *name, auto member) {
        return [weak, name, member](const auto &...args) {
            qCDebug(lcInput) << "touch gesture" << name;
            if (auto s = weak.lock())
                ((*s).*member)(args...);
        };
    };
    using S = RawTouchGestureDetectorRegionState;
    g.tap->onTapDown = call("onTapDown", &S::onTapDown);
    g.tap->onTapUp = run("onTapUp", &S::onTapUp);
    g.tap->onTap = call("onTap", &S::onTap);
    g.doubleTap->onDoubleTapDown = run("onDoubleTapDown", &S::onDoubleTapDown);
    g.doubleTap->onDoubleTap = run("onDoubleTap", &S::onDoubleTap);
    g.longPress->onLongPressDown = run("onLongPressDown", &S::onLongPressDown);
    g.longPress->onLongPress = run("onLongPress", &S::onLongPress);
    g.longPress->onLongPressMoveUpdate = run("onLongPressMoveUpdate", &S::onLongPressMoveUpdate);
    g.longPress->onLongPressUp = run("onLongPressUp", &S::onLongPressUp);
    g.holdTapMove->onHoldDragStart = call("onHoldDragStart", &S::onHoldDragStart);
    g.holdTapMove->onHoldDragUpdate = call("onHoldDragUpdate", &S::onHoldDragUpdate);
    g.holdTapMove->onHoldDragEnd = call("onHoldDragEnd", &S::onHoldDragEnd);
    g.doubleFinerTap->onDoubleFinerTapDown = call("onDoubleFinerTapDown", &S::onDoubleFinerTapDown);
    g.doubleFinerTap->onDoubleFinerTap = run("onDoubleFinerTap", &S::onDoubleFinerTap);
    g.customTouch->onOneFingerPanStart = run("onOneFingerPanStart", &S::onOneFingerPanStart);
    g.customTouch->onOneFingerPanUpdate = run("onOneFingerPanUpdate", &S::onOneFingerPanUpdate);
    g.customTouch->onOneFingerPanEnd = run("onOneFingerPanEnd", &S::onOneFingerPanEnd);
    g.customTouch->onOneFingerPanCancel = call("onOneFingerPanCancel", &S::onOneFingerPanCancel);
    g.customTouch->onTwoFingerScaleStart = call("onTwoFingerScaleStart", &S::onTwoFingerScaleStart);
    g.customTouch->onTwoFingerScaleUpdate = call("onTwoFingerScaleUpdate", &S::onTwoFingerScaleUpdate);
    g.customTouch->onTwoFingerScaleEnd = run("onTwoFingerScaleEnd", &S::onTwoFingerScaleEnd);
    // Assigned directly, since the state returns either a finished callback or an empty one.
    g.customTouch->onThreeFingerVerticalDragUpdate = state->onThreeFingerVerticalDragUpdate();
}

// --- the region

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(RawPointerMouseRegion *child, std::shared_ptr<session::FFI> ffi,
                                                             bool isCamera)
    : QObject(child->child())
    , m_child(child)
    , m_view(child->child())
    , m_clock(makeSessionGestureClock(ffi->engine()))
    , m_dispatcher(std::make_unique<GestureDispatcher>(*m_clock))
    , m_state(std::make_shared<RawTouchGestureDetectorRegionState>(ffi, isCamera, m_clock))
{
    // The view takes touch itself: Qt then makes no mouse events of it.
    m_view->setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt calls the filter installed last first, so this region sees the events before the
    // RawPointerMouseRegion given to it, which installed its own earlier.
    m_view->installEventFilter(this);
    build();
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion()
{
    // All recognizers are disposed of while all of them, the dispatcher and the clock still exist;
    // only then are they destroyed one by one.
    for (GestureRecognizer *recognizer : m_gestures.all()) {
        if (recognizer)
            recognizer->dispose();
    }
    // The recognizers go before the dispatcher and the clock they use.
    m_gestures.customTouch.reset();
    m_gestures.doubleFinerTap.reset();
    m_gestures.holdTapMove.reset();
    m_gestures.longPress.reset();
    m_gestures.doubleTap.reset();
    m_gestures.tap.reset();
    m_dispatcher.reset();
}

void RawTouchGestureDetectorRegion::build()
{
    makeGestures(m_gestures, *m_dispatcher, m_state);
}

bool RawTouchGestureDetectorRegion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view)
        return false;
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        touchEvent(*static_cast<QTouchEvent *>(event));
        // Qt sends the updates and the end of a touch only to a widget that accepted its begin.
        event->accept();
        return true;
    case QEvent::TouchCancel:
        cancelAll();
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        // Seen, not taken: the pointer region handles the mouse.
        mouseEvent(*static_cast<QMouseEvent *>(event));
        return false;
    default: return false;
    }
}

void RawTouchGestureDetectorRegion::touchEvent(QTouchEvent &event)
{
    const PointerDeviceKind kind = pointerDeviceKindOf(event.pointingDevice());
    for (const QEventPoint &point : event.points()) {
        switch (point.state()) {
        case QEventPoint::State::Pressed: {
            // A press of an id still down means its release was lost.
            if (const auto old = m_touchPointers.constFind(point.id()); old != m_touchPointers.constEnd())
                dispatch(PointerEvent::Type::cancel, *old, point.scenePosition(), point.position(), 0, kind);
            // Qt may use a point's id again for a later touch, while the arena needs a number of
            // its own for each press. The counter is shared with the mouse for that reason.
            const int pointer = m_nextPointer++;
            m_touchPointers.insert(point.id(), pointer);
            m_lastLocal.insert(pointer, point.position());
            // Runs before the down is dispatched, so the three-finger callback fits the platform
            // known at this press.
            build();
            dispatch(PointerEvent::Type::down, pointer, point.scenePosition(), point.position(), kPrimaryButton, kind);
            break;
        }
        case QEventPoint::State::Updated: {
            const auto it = m_touchPointers.constFind(point.id());
            if (it != m_touchPointers.constEnd())
                dispatch(PointerEvent::Type::move, *it, point.scenePosition(), point.position(), kPrimaryButton, kind);
            break;
        }
        case QEventPoint::State::Released: {
            const auto it = m_touchPointers.constFind(point.id());
            if (it == m_touchPointers.constEnd())
                break;
            const int pointer = *it;
            // The id is freed before the up is dispatched, but the last position is kept until
            // after it, as dispatch() needs it for the delta.
            m_touchPointers.erase(it);
            dispatch(PointerEvent::Type::up, pointer, point.scenePosition(), point.position(), 0, kind);
            m_lastLocal.remove(pointer);
            break;
        }
        default: break; // stationary: nothing moved
        }
        // A handler may have destroyed the view with this region.
        if (!m_view)
            return;
    }
}

// Follows the mouse as a single pointer from the first button pressed to the last one released.
// With left down, right down, left up and right up, the recognizers get one down at the first step
// and one up at the last.
void RawTouchGestureDetectorRegion::mouseEvent(const QMouseEvent &event)
{
    // Mouse events Qt made from touches were seen as touches already.
    if (event.source() != Qt::MouseEventNotSynthesized)
        return;
    const PointerDeviceKind kind = pointerDeviceKindOf(event.pointingDevice());
    if (kind == PointerDeviceKind::touch)
        return;
    const int buttons = int(event.buttons());
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_mousePointer)
            break; // a further button of the same press
        m_mousePointer = m_nextPointer++;
        m_lastLocal.insert(*m_mousePointer, event.position());
        build();
        dispatch(PointerEvent::Type::down, *m_mousePointer, event.scenePosition(), event.position(), buttons, kind);
        break;
    case QEvent::MouseMove:
        // Moves without a button are hovers, which the recognizers do not get.
        if (m_mousePointer && buttons)
            dispatch(PointerEvent::Type::move, *m_mousePointer, event.scenePosition(), event.position(), buttons, kind);
        break;
    case QEvent::MouseButtonRelease:
        // buttons() no longer holds the button just released, so it is zero only when the last one
        // goes up.
        if (m_mousePointer && !buttons) {
            const int pointer = *std::exchange(m_mousePointer, std::nullopt);
            dispatch(PointerEvent::Type::up, pointer, event.scenePosition(), event.position(), 0, kind);
            m_lastLocal.remove(pointer);
        }
        break;
    default: break;
    }
}

void RawTouchGestureDetectorRegion::dispatch(PointerEvent::Type type, int pointer, QPointF windowPosition, QPointF localPosition,
                                             int buttons, PointerDeviceKind kind)
{
    PointerEvent e;
    e.type = type;
    e.pointer = pointer;
    e.timeStamp = m_clock->now();
    e.position = windowPosition;
    e.localPosition = localPosition;
    // Measured in the view from the pointer's previous event: from (10, 20) to (13, 18) gives (3,
    // -2). A down gives zero, as does a pointer with no stored position, which falls back to the
    // present one.
    e.delta = localPosition - m_lastLocal.value(pointer, localPosition);
    e.buttons = buttons;
    e.kind = kind;
    m_lastLocal.insert(pointer, localPosition);
    m_dispatcher->handlePointerEvent(e, m_gestures.all());
}

void RawTouchGestureDetectorRegion::cancelAll()
{
    // The map is emptied first, so a handler run by a cancel finds no touch still down. A pressed
    // mouse is not in it and goes on.
    const QHash<int, int> pointers = std::exchange(m_touchPointers, {});
    for (const int pointer : pointers) {
        PointerEvent e;
        e.type = PointerEvent::Type::cancel;
        e.pointer = pointer;
        e.timeStamp = m_clock->now();
        e.localPosition = e.position = m_lastLocal.value(pointer);
        e.buttons = 0;
        m_dispatcher->handlePointerEvent(e, m_gestures.all());
        m_lastLocal.remove(pointer);
    }
}

} // namespace quillon::input
