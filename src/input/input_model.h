// The input model of one session: turns the local keyboard (and, as their
// parts come, mouse, wheel, trackpad and touch) over the remote view into
// the core's input calls. Owned by the session object; holds only a weak
// link back. All on the window's UI thread.
#pragma once

#include "input/key_usage.h"
#include "input/local_ui_shortcut_dispatcher.h"
#include "input/pointer_event.h"
#include "input/relative_mouse_model.h"

#include "engine/object_registry.h"
#include "session/model_slots.h"
#include "session/remote_window_coords.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
class SessionTimer;
} // namespace quillon::session

namespace quillon::input {

class LockModeSource;

// Pending releases of the held modifier keys, one slot per key.
class ToReleaseKeys
{
public:
    enum Slot { leftShift, rightShift, leftControl, rightControl, leftAlt, rightAlt, leftMeta, rightMeta, super, count };

    // The slot of a key, none for the keys without one.
    static std::optional<Slot> slotOf(const UiKeyEvent &key);

    void fill(Slot slot, const UiKeyEvent &keyDown);
    void empty(Slot slot) { m_slots[slot].reset(); }
    bool isEmpty() const;
    // Hands every filled slot's key-up to the handler in slot order; the
    // slots are read first, so a handler that empties them does not disturb the walk.
    void release(const std::function<void(const UiKeyEvent &)> &handler) const;

private:
    std::array<std::optional<UiKeyEvent>, count> m_slots;
};

enum class MouseButtons { left, right, wheel, back, forward };
QString mouseButtonName(MouseButtons button);
// The name of a button bit (left 1, right 2, wheel 4, back 8, forward 16);
// empty for any other value.
QString mouseButtonsName(int buttons);

// A pointer event as the pointer regions hand it over.
struct MousePointerEvent
{
    // In the top-level window, tab bar included; logical pixels.
    QPointF windowPosition;
    // In the view.
    QPointF localPosition;
    // Held after the event: Qt's bits, which are the peer's (left 1, right 2,
    // middle 4, back 8, forward 16).
    int buttons = 0;
    // The button a press or release is about.
    int button = 0;
    PointerDeviceKind kind = PointerDeviceKind::mouse;
};

// Before processing: "mousedown", "mouseup" or "mousemove" and the bits.
struct MouseEventMap
{
    int buttons = 0;
    QString type;
    bool operator==(const MouseEventMap &) const = default;
};

// One step of the mouse wheel: the scroll delta in logical pixels, positive
// when scrolling down or right (120 a notch).
struct ScrollSignal
{
    QPointF scrollDelta;
};

// A trackpad gesture's update: the pan since the previous update and the
// pinch scale since the gesture began.
struct PanZoomEvent
{
    QPointF windowPosition;
    QPointF panDelta;
    double scale = 1.0;
};

// The pointer message of touch and trackpad gestures:
// {"k": "touch", "v": {"t": type, "v": value}}.
struct PointerEventToCore
{
    QString k = QStringLiteral("touch");
    QString t;
    QJsonValue v;
    QJsonObject toJson() const;
};

// What goes to the peer: every member a text, written in this order.
struct MouseMessage
{
    QString buttons;
    QString type;
    QString x = QStringLiteral("0");
    QString y = QStringLiteral("0");
};

class InputModel : public session::SessionInputModel
{
public:
    explicit InputModel(std::weak_ptr<session::FFI> session);
    ~InputModel() override;
    InputModel(const InputModel &) = delete;
    InputModel &operator=(const InputModel &) = delete;

    // The key path; every event counts as handled.
    bool handleKeyEvent(const UiKeyEvent &event);
    void handleKeyDownEventModifiers(const UiKeyEvent &event);
    void handleKeyUpEventModifiers(const UiKeyEvent &event);
    // Starts sessionHandleUiKeyEvent and returns at once.
    void newKeyboardMode(const QString &character, int32_t usbHid, bool down);
    int _buildLockModes() const;
    void enterOrLeave(bool enter);
    void resetModifiers() override;
    // Every key the peer was told is down goes up, past the view-only gate:
    // the other keys in press order, then the modifier slots.
    void releaseHeldKeys() override;
    QCoro::Task<void> updateKeyboardMode() override;
    // A key by the core's name ("VK_RETURN", a character); the soft keyboard's path.
    void inputKey(const QString &name, bool down = false, bool press = true);

    // Keys for mobile peers.
    QCoro::Task<void> tapHidKey(int32_t usage);
    void onMobileHome();
    void onMobileApps();
    void onMobileBack();
    void onMobilePower();
    void onMobileVolumeUp();
    void onMobileVolumeDown();

    bool keyboardPerm() const;
    QString peerVersion() const;

    // Mouse senders.
    QCoro::Task<void> sendMouse(QString type, MouseButtons button);
    QCoro::Task<void> _sendMouseUnchecked(QString type, MouseButtons button);
    QCoro::Task<void> tap(MouseButtons button);
    QCoro::Task<void> tapDown(MouseButtons button);
    QCoro::Task<void> tapUp(MouseButtons button);
    // "x" and "y": the peer point truncated toward zero, as decimal texts.
    QCoro::Task<void> moveMouse(double x, double y) override;
    // One wheel step {"id", "type": "wheel", "y"}; no permission asked, none from a camera.
    QCoro::Task<void> scroll(int y);
    // A touch pan's move in relative mouse mode: whole steps go, the fractions wait for the next.
    QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
    // Adds "ctrl", "shift", "alt", "command" for each held modifier.
    QJsonObject modify(QJsonObject message) const;
    // The same members, written after the message's own: {"k":"v"} becomes
    // {"k":"v","ctrl":"true"}.
    QString modify(const QString &messageText) const;
    QString mouseMessageText(const MouseMessage &message) const;

    // Pointer handlers of the view's pointer region.
    void onPointDownImage(const MousePointerEvent &e);
    void onPointUpImage(const MousePointerEvent &e);
    void onPointMoveImage(const MousePointerEvent &e);
    void onPointHoverImage(const MousePointerEvent &e);
    // The event's button changes against lastButtons, bit by bit: each
    // released button's up, then each pressed one's down; a move without a
    // change stays one move.
    QList<MouseEventMap> _getMouseEvent(const MousePointerEvent &e, const QString &type);
    // Starts sessionSendMouse with the finished message; none when nothing goes.
    std::optional<MouseMessage> handleMouse(const MouseEventMap &map, QPointF windowPosition, bool edgeScroll = false, bool moveCanvas = true,
                                            bool onExit = false);
    std::optional<MouseMessage> processEventToPeer(const MouseEventMap &map, QPointF windowPosition, bool moveCanvas, bool edgeScroll = false,
                                                   bool onExit = false);
    // A window position to a peer point; none when it cannot be mapped.
    std::optional<QPointF> handlePointerDevicePos(const QString &kind, double x, double y, bool isMove, const QString &evtType,
                                                  int buttons = 1, bool edgeScroll = false, bool moveCanvas = true, bool onExit = false);
    std::optional<QPointF> _handlePointerDevicePos(const QString &kind, const session::CanvasCoords &canvas, const std::optional<QRect> &rect,
                                                   const QString &evtType, int buttons, double x, double y, bool onExit);
    // Moves the point onto the edge strictly nearest to it; ties move nothing.
    static QPointF setNearestEdge(const QRect &rect, double x, double y);
    std::optional<MouseMessage> tryMoveEdgeOnExit(QPointF windowPosition);
    void refreshMousePos() override;
    // A pointer position known from elsewhere (a menu over the view).
    void setLastMousePos(QPointF windowPosition)
    {
        lastMousePos = windowPosition;
        m_mousePosKnown = true;
    }
    // True drops the event: the peer moved its own cursor just now.
    bool _checkPeerControlProtected(double x, double y);
    void updateImageWidgetSize(QSizeF size);
    void onWindowBlur();
    void onWindowFocus();

    // Wheel and trackpad.
    void onPointerSignalImage(const ScrollSignal &e);
    void onPointerPanZoomStart(const PanZoomEvent &e);
    void onPointerPanZoomUpdate(const PanZoomEvent &e);
    void onPointerPanZoomEnd(const PanZoomEvent &e);
    // A mostly vertical or horizontal move keeps one axis only.
    static QPointF _filterTrackpadDeltaAxis(QPointF d);
    // The trackpad pan of Android peers: "pan_start", "pan_update" or "pan_end".
    void handlePointerEvent(const QString &kind, QPointF offset);
    void _scheduleFling(double x, double y);
    // Ends a running fling at once; never waits.
    void waitLastFlingDone();
    // Starts sessionSendPointer with the record's text; withModifiers adds the held ones.
    void sendPointer(const PointerEventToCore &event, bool withModifiers = false);

    // Cross-window drags.
    QCoro::Task<session::RemoteCoordsAndFrame> fillRemoteCoordsAndGetCurFrame() override;
    bool _isInCurrentWindow(double x, double y) const;
    // This window's frame in screen pixels; none when it cannot be read.
    static std::optional<QRect> windowFrameOf(engine::Engine &engine);

    bool isViewOnly() const;
    bool showMyCursor() const;
    std::optional<QString> peerPlatform() const;
    double devicePixelRatio() const;
    bool useEdgeScroll() const;

    LocalUiShortcutDispatcher &localUiShortcuts();
    // The keys held now in this window, the fired keys, the deferred actions.
    LocalShortcutWindowState &shortcutWindow() { return *m_shortcutWindow; }
    bool _tryDispatchUiShortcut(const UiKeyEvent &event);
    std::optional<QString> _matchUiShortcut(uint32_t usage, bool alt, bool meta, bool ctrl, bool shift) const;
    void _syncUiShortcutModifiersAfterViewOnly(uint32_t usage);
    void _restoreUiShortcutModifiers(const UiKeyEvent &event);
    RelativeMouseModel &relativeMouse() { return *m_relativeMouse; }
    bool isRelativeMouseModeSupported() const;
    void toggleRelativeMouseMode();

    // session::SessionInputModel
    bool setRelativeMouseMode(bool on) override;
    QCoro::Task<void> updatePointerLockCenter() override;
    QCoro::Task<void> updateTrackpadSpeed() override;
    void disposeRelativeMouseMode() override;
    bool relativeMouseModeOn() const override { return relativeMouseMode.value(); }
    void disposeSideButtonTracking() override;
    void exitRelativeMouseModeWithKeyRelease() override;

    // The record. Only the keyboard half is used so far; the rest waits
    // for the mouse, trackpad and touch paths.
    std::weak_ptr<session::FFI> ffi;
    QString keyboardMode;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool command = false;
    ToReleaseKeys toReleaseKeys;
    QPointF trackpadLastDelta;
    bool stopFling = true;
    bool flingActive = false;
    std::shared_ptr<session::SessionTimer> flingTimer;
    int flingStepMs = 30;
    double linuxScrollFactor = 0.06;
    int trackpadSpeed = 100;
    double trackpadSpeedFactor = 1.0;
    QPointF trackpadScrollRemainder;
    double mobileMoveRemainderX = 0;
    double mobileMoveRemainderY = 0;
    double lastPinchScale = 1.0;
    bool movedSinceEnter = false;
    bool pointerInView = false;
    engine::Observable<bool> isPhysicalMouse{false};
    int lastButtons = 0;
    int pressedButtons = 0;
    QPointF lastMousePos;
    int64_t lastWheelTime = 0;
    engine::Observable<bool> relativeMouseMode{false};
    std::function<void()> cancelPointerLockRecenter;
    // Set by the host page: whether its window is the active window.
    std::function<bool()> isWindowActive;
    int relativeModeWorker = -1;
    bool fetchWindowCoordsOnMove = false;
    std::optional<QRect> currentWindowFrame;
    QList<session::RemoteWindowCoords> otherWindowCoords;
    bool keyboardInputEnabled = true;

    const QString &sessionId() const { return m_sessionId; }
    // Keys sent down and not up that have no modifier slot, in press order.
    const QList<UiKeyEvent> &keysDown() const { return m_keysDown; }

private:
    std::shared_ptr<session::FFI> session() const { return ffi.lock(); }
    bool isViewCamera() const;
    bool viewOnlyWithoutMyCursor() const;
    void fetchWindowCoords();
    void flingStep(double x, double y);
    void sendScrollText(const char *type, int64_t x, int64_t y);
    void noteSent(const UiKeyEvent &event);

    QString m_sessionId;
    std::unique_ptr<RelativeMouseModel> m_relativeMouse;
    std::shared_ptr<LocalShortcutWindowState> m_shortcutWindow;
    std::unique_ptr<LocalUiShortcutDispatcher> m_localUiShortcuts;
    std::shared_ptr<LockModeSource> m_lockModes;
    QList<UiKeyEvent> m_keysDown;
    // Each press starts a new fetch of the other windows' coordinates; an
    // older one that answers late is dropped.
    int m_coordsGeneration = 0;
    // lastMousePos came from a pointer event.
    bool m_mousePosKnown = false;
};

// The factory the app hands the session objects.
std::shared_ptr<session::SessionInputModel> makeInputModel(std::weak_ptr<session::FFI> session);

} // namespace quillon::input
