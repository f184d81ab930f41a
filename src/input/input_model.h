// The input model of one session: turns the local keyboard (and, as their
// parts come, mouse, wheel, trackpad and touch) over the remote view into
// the core's input calls. Owned by the session object; holds only a weak
// link back. All on the window's UI thread.
#pragma once

#include "input/key_usage.h"
#include "input/local_ui_shortcut_dispatcher.h"
#include "input/relative_mouse_model.h"

#include "engine/object_registry.h"
#include "session/model_slots.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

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
    // Adds "ctrl", "shift", "alt", "command" for each held modifier.
    QJsonObject modify(QJsonObject message) const;

    LocalUiShortcutDispatcher &localUiShortcuts();
    // The keys held now in this window, the fired keys, the deferred actions.
    LocalShortcutWindowState &shortcutWindow() { return *m_shortcutWindow; }
    bool _tryDispatchUiShortcut(const UiKeyEvent &event);
    std::optional<QString> _matchUiShortcut(uint32_t usage, bool alt, bool meta, bool ctrl, bool shift) const;
    void _syncUiShortcutModifiersAfterViewOnly(uint32_t usage);
    void _restoreUiShortcutModifiers(const UiKeyEvent &event);
    RelativeMouseModel &relativeMouse() { return *m_relativeMouse; }

    // session::SessionInputModel
    QCoro::Task<void> updateTrackpadSpeed() override;
    void disposeRelativeMouseMode() override;
    bool relativeMouseModeOn() const override { return relativeMouseMode.value(); }
    void disposeSideButtonTracking() override {}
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
    int relativeModeWorker = -1;
    bool fetchWindowCoordsOnMove = false;
    std::optional<QRect> currentWindowFrame;
    bool keyboardInputEnabled = true;

    const QString &sessionId() const { return m_sessionId; }
    // Keys sent down and not up that have no modifier slot, in press order.
    const QList<UiKeyEvent> &keysDown() const { return m_keysDown; }

private:
    std::shared_ptr<session::FFI> session() const { return ffi.lock(); }
    bool isViewCamera() const;
    void noteSent(const UiKeyEvent &event);

    QString m_sessionId;
    std::unique_ptr<RelativeMouseModel> m_relativeMouse;
    std::shared_ptr<LocalShortcutWindowState> m_shortcutWindow;
    std::unique_ptr<LocalUiShortcutDispatcher> m_localUiShortcuts;
    std::shared_ptr<LockModeSource> m_lockModes;
    QList<UiKeyEvent> m_keysDown;
};

// The factory the app hands the session objects.
std::shared_ptr<session::SessionInputModel> makeInputModel(std::weak_ptr<session::FFI> session);

} // namespace quillon::input
