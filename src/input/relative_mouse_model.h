// Relative (pointer-lock) mouse mode of a session: pointer motion goes to the
// peer as relative moves while the system cursor is confined to the view and
// put back to its centre near an edge. Owned by the session's input model;
// everything runs on the window's UI thread.
#pragma once

#include "input/key_usage.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::session {
class FFI;
class SessionTimer;
} // namespace quillon::session

namespace quillon::input {

struct RelativeMouseDelta
{
    int x = 0;
    int y = 0;
};

// Sub-pixel motion not sent yet: slow motion adds up instead of being lost.
class RelativeMouseAccumulator
{
public:
    // The whole pixels gathered so far (each clamped to ±10000), taken out;
    // none while both are 0.
    std::optional<RelativeMouseDelta> add(double dx, double dy);
    void reset() { _x = _y = 0; }
    double x() const { return _x; }
    double y() const { return _y; }

private:
    double _x = 0;
    double _y = 0;
};

class RelativeMouseModel
{
public:
    struct Callbacks
    {
        std::function<bool()> keyboardPerm;
        std::function<bool()> isViewCamera;
        std::function<QString()> peerVersion;
        std::function<std::optional<QString>()> peerPlatform;
        // Adds the held modifiers to a message's JSON text.
        std::function<QString(QString)> modify;
        std::function<bool()> getPointerInView;
        std::function<void(bool)> setPointerInView;
        // Whether the session's window is the active window; the lock is
        // engaged only then. Unset counts as active.
        std::function<bool()> isWindowActive;
    };

    static constexpr std::chrono::milliseconds kFlushInterval{16};
    static constexpr std::chrono::milliseconds kRecenterRetryDelay{100};
    static constexpr std::chrono::milliseconds kToggleDebounce{150};
    static constexpr int kRecenterAttempts = 3;

    RelativeMouseModel(engine::Observable<bool> &enabled, QString sessionId, Callbacks callbacks, std::weak_ptr<session::FFI> session);
    ~RelativeMouseModel();
    RelativeMouseModel(const RelativeMouseModel &) = delete;
    RelativeMouseModel &operator=(const RelativeMouseModel &) = delete;

    bool isSupported() const;
    // False when refused; on is reached only once the lock set-up completed.
    bool setRelativeMouseMode(bool on);
    void toggleRelativeMouseMode();
    QCoro::Task<void> updatePointerLockCenter();
    void updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition);
    // True when the move is taken (the mode is on).
    bool handleRelativeMouseMove(QPointF localPosition);
    void sendRelativeMouseMove(double dx, double dy);
    // A button bit and "mousedown" or "mouseup".
    void sendRelativeMouseButton(int buttons, const QString &type);
    void onEnterOrLeaveImage(bool entered);
    // True when the key was the exit combination and is taken.
    bool handleKeyEvent(const UiKeyEvent &event, bool alt, bool command, bool ctrl);
    void updateImageWidgetSize(QSizeF size);
    void onWindowBlur();
    void onWindowFocus();
    void dispose();

    static int calculateEdgeThreshold(QSizeF size);
    // The window's side border and title bar in screen pixels, from its frame
    // and the physical size of its content.
    static std::pair<double, double> borderAndTitle(QSizeF frame, QSizeF physical);

    // Run whenever the mode is switched off.
    std::function<void()> onDisabled;

    // For tests and the host page.
    bool cursorClipApplied() const { return _cursorClipApplied; }
    std::optional<QPointF> pointerLockCenterScreen() const { return _pointerLockCenterScreen; }
    const RelativeMouseAccumulator &accumulator() const { return _accumulator; }
    RelativeMouseDelta pendingDelta() const { return {_pendingDx, _pendingDy}; }
    bool disposed() const { return _disposed; }

private:
    using Members = std::vector<std::pair<QString, QString>>;

    std::shared_ptr<session::FFI> session() const { return m_session.lock(); }
    bool enabled() const { return m_enabled.value(); }
    bool windowActive() const { return !m_callbacks.isWindowActive || m_callbacks.isWindowActive(); }
    void toast(const QString &key, bool centred = false);
    QCoro::Task<void> enableChain(int generation);
    void completeEnableRelativeMouseMode();
    void applyCursorClipForFrame(const QRect &frame);
    void releaseCursorClip();
    QCoro::Task<void> recenterMouse();
    void startRecenter();
    void flushPendingDelta();
    void recenterIfNearEdge();
    void ensurePointerLockEngaged();
    QCoro::Task<void> engageLock();
    QCoro::Task<bool> sendMouseMessageToSession(Members members, bool disableRelativeOnError = true, bool bypassKeyboardPerm = false);
    void sendDisableMarker();
    void resetState();
    void performCleanupCore();
    void disableWithCleanup();

    engine::Observable<bool> &m_enabled;
    QString m_sessionId;
    Callbacks m_callbacks;
    std::weak_ptr<session::FFI> m_session;
    // Pending work checks it after each wait: the model may be gone.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);

    RelativeMouseAccumulator _accumulator;
    std::optional<QPointF> _pointerLockCenterLocal;
    std::optional<QPointF> _pointerLockCenterScreen;
    std::optional<QPointF> _pointerRegionTopLeftGlobal;
    std::optional<QPointF> _lastPointerPosition;
    bool _cursorClipApplied = false;
    bool _recenterInProgress = false;
    int _enableGeneration = 0;
    int _pendingDx = 0;
    int _pendingDy = 0;
    std::shared_ptr<session::SessionTimer> _flushTimer;
    std::optional<QSizeF> _imageViewSize;
    std::optional<std::chrono::milliseconds> _lastToggleTime;
    bool _skipNextMove = false;
    bool _disposed = false;
    // A lock set-up started by a pointer event is still waiting for the frame.
    bool m_engaging = false;
};

} // namespace quillon::input
