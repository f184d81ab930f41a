// The touch region around a session view's pointer region: the view's touch
// points (and its mouse presses, so that a mouse click is known as one) go
// through the gesture arena to six recognizers, whose gestures become the
// session's clicks, presses, cursor moves, wheel steps and pinch messages.
#pragma once

#include "input/pointer_event.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;
class QPointingDevice;
class QTouchEvent;
class QWidget;

namespace quillon::session {
class CursorModel;
class FFI;
class FfiModel;
} // namespace quillon::session

namespace quillon::input {

class CustomTouchGestureRecognizer;
class DoubleFinerTapGestureRecognizer;
class DoubleTapGestureRecognizer;
class GestureClock;
class GestureDispatcher;
class GestureRecognizer;
class HoldTapMoveGestureRecognizer;
class InputModel;
class LongPressGestureRecognizer;
class RawPointerMouseRegion;
class TapGestureRecognizer;

// The kind a Qt pointing device reports for the arena.
PointerDeviceKind pointerDeviceKindOf(const QPointingDevice *device);

// What the gestures of one region remember between callbacks, and the
// handlers that turn them into the session's input. Handlers that wait keep
// the state alive until they finish, also after the region went.
class RawTouchGestureDetectorRegionState : public std::enable_shared_from_this<RawTouchGestureDetectorRegionState>
{
public:
    RawTouchGestureDetectorRegionState(std::weak_ptr<session::FFI> ffi, bool isCamera, std::shared_ptr<GestureClock> clock);

    QPointF longPressPosition;
    // On the gesture clock; none before the first long press in the remote rectangle.
    std::optional<std::chrono::milliseconds> longPressTime;
    double mouseScrollIntegral = 0;
    double lastScale = 1.0;
    std::optional<TapDownDetails> lastTapDownDetails;
    std::optional<PointerDeviceKind> lastDeviceKind;
    QPointF lastTapPosition;
    bool touchPanStarted = false;
    QPointF doubleFinerTapPosition;

    bool isCamera() const { return m_isCamera; }
    // Touch, stylus or inverted stylus; nothing recorded yet is not.
    bool isTouchBased() const;
    bool isNotTouchBasedDevice() const { return !isTouchBased(); }

    void onTapDown(const TapDownDetails &d);
    QCoro::Task<void> onTapUp(TapUpDetails d);
    void onTap() {}
    QCoro::Task<void> onDoubleTapDown(TapDownDetails d);
    QCoro::Task<void> onDoubleTap();
    QCoro::Task<void> onLongPressDown(LongPressDownDetails d);
    QCoro::Task<void> onLongPress();
    QCoro::Task<void> onLongPressMoveUpdate(LongPressMoveUpdateDetails d);
    QCoro::Task<void> onLongPressUp();
    void onHoldDragStart(const DragStartDetails &d);
    void onHoldDragUpdate(const DragUpdateDetails &) {}
    void onHoldDragEnd(const DragEndDetails &) {}
    void onDoubleFinerTapDown(const TapDownDetails &d);
    QCoro::Task<void> onDoubleFinerTap(TapDownDetails d);
    QCoro::Task<void> onOneFingerPanStart(DragStartDetails d);
    QCoro::Task<void> onOneFingerPanUpdate(DragUpdateDetails d);
    QCoro::Task<void> onOneFingerPanEnd(DragEndDetails d);
    void onOneFingerPanCancel() { touchPanStarted = false; }
    void onTwoFingerScaleStart(const ScaleStartDetails &d);
    void onTwoFingerScaleUpdate(const ScaleUpdateDetails &d);
    QCoro::Task<void> onTwoFingerScaleEnd(ScaleEndDetails d);
    // None for an Android peer: its three fingers send no wheel steps.
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate();

    bool isAndroidPeer() const;

private:
    std::shared_ptr<InputModel> inputModel();
    std::shared_ptr<session::FfiModel> ffiModel();
    std::shared_ptr<session::CursorModel> cursorModel() const;
    void recordKind(std::optional<PointerDeviceKind> kind);
    // Moves the remote cursor to a view point; false (and nothing sent) outside the displays.
    QCoro::Task<bool> moveCursor(QPointF localPosition);
    void onThreeFingerVerticalDrag(const DragUpdateDetails &d);

    std::weak_ptr<session::FFI> m_ffi;
    bool m_isCamera = false;
    std::shared_ptr<GestureClock> m_clock;
    std::weak_ptr<InputModel> m_inputModel;
    std::weak_ptr<session::FfiModel> m_ffiModel;
};

// The six recognizers, in the order they join a pointer's arena.
struct TouchGestures
{
    TouchGestures();
    ~TouchGestures();
    std::unique_ptr<TapGestureRecognizer> tap;
    std::unique_ptr<DoubleTapGestureRecognizer> doubleTap;
    std::unique_ptr<LongPressGestureRecognizer> longPress;
    std::unique_ptr<HoldTapMoveGestureRecognizer> holdTapMove;
    std::unique_ptr<DoubleFinerTapGestureRecognizer> doubleFinerTap;
    std::unique_ptr<CustomTouchGestureRecognizer> customTouch;
    QList<GestureRecognizer *> all() const;
};

// Makes the recognizers that are not made yet and gives every one the
// state's handlers again.
void makeGestures(TouchGestures &gestures, GestureDispatcher &dispatcher,
                  const std::shared_ptr<RawTouchGestureDetectorRegionState> &state);

class RawTouchGestureDetectorRegion : public QObject
{
    Q_OBJECT

public:
    // The region goes with the pointer region's view; isCamera on the camera page.
    RawTouchGestureDetectorRegion(RawPointerMouseRegion *child, std::shared_ptr<session::FFI> ffi, bool isCamera);
    ~RawTouchGestureDetectorRegion() override;

    RawPointerMouseRegion *child() const { return m_child; }
    bool isCamera() const { return m_state->isCamera(); }
    RawTouchGestureDetectorRegionState &state() const { return *m_state; }
    const TouchGestures &gestures() const { return m_gestures; }
    // Gives the recognizers their handlers again (the peer's platform may have changed).
    void build();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void touchEvent(QTouchEvent &event);
    void mouseEvent(const QMouseEvent &event);
    void dispatch(PointerEvent::Type type, int pointer, QPointF windowPosition, QPointF localPosition, int buttons,
                  PointerDeviceKind kind);
    void cancelAll();

    QPointer<RawPointerMouseRegion> m_child;
    QPointer<QWidget> m_view;
    std::shared_ptr<GestureClock> m_clock;
    std::unique_ptr<GestureDispatcher> m_dispatcher;
    std::shared_ptr<RawTouchGestureDetectorRegionState> m_state;
    TouchGestures m_gestures;
    // Qt may use a touch point's id again: the arena gets a fresh one per touch.
    QHash<int, int> m_touchPointers;
    QHash<int, QPointF> m_lastLocal;
    std::optional<int> m_mousePointer;
    int m_nextPointer = 1;
};

} // namespace quillon::input
