// The session object holds models of folders that sit above this one
// (remote input, file transfer, terminals, the home window's peer tabs).
// This folder owns what the session and its event dispatch ask of them,
// as the small interfaces below; the folders above implement them and hand
// their factories over through setSessionModelFactories (src/app wires
// them). A factory that is not set gives the basic model of
// basic_models.h, which does the least a session needs.
#pragma once

#include "session/remote_window_coords.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

class FFI;

// The input model of a session: what the session's start and close, the
// "exit_relative_mouse_mode" event and the cursor model need of it.
class SessionInputModel
{
public:
    virtual ~SessionInputModel() = default;
    // Moves the peer's mouse to a point of its displays; nothing without
    // the keyboard permission or in a camera session.
    virtual QCoro::Task<void> moveMouse(double x, double y) = 0;
    // The other remote windows' coordinates and this window's frame.
    virtual QCoro::Task<RemoteCoordsAndFrame> fillRemoteCoordsAndGetCurFrame() { co_return RemoteCoordsAndFrame(); }
    // Sends the last pointer position again (after the view style changed).
    virtual void refreshMousePos() {}
    // Snaps a point within 5 pixels of the displays onto their edge. A
    // Windows peer takes its right and bottom edge coordinates, others stop
    // a pixel inside. For the local desktop a mouse point still outside is
    // none (a left-button release passes as it is); otherwise the point is
    // clamped, none only when it lies outside on both axes.
    static std::optional<QPointF> getPointInRemoteRect(bool isLocalDesktop, const std::optional<QString> &peerPlatform,
                                                       const QString &kind, const QString &evtType, const QRect &rect, int buttons,
                                                       double x, double y);
    // Reads the session's trackpad speed from the core.
    virtual QCoro::Task<void> updateTrackpadSpeed() = 0;
    virtual void resetModifiers() = 0;
    // Sends the key-up of every key the peer was told is down (view-only starts).
    virtual void releaseHeldKeys() {}
    virtual void disposeRelativeMouseMode() = 0;
    virtual bool relativeMouseModeOn() const { return false; }
    // Relative mouse mode on or off; false when refused.
    virtual bool setRelativeMouseMode(bool) { return false; }
    // The lock's centre again (the shown display changed).
    virtual QCoro::Task<void> updatePointerLockCenter() { co_return; }
    // Reads the session's keyboard mode from the core again.
    virtual QCoro::Task<void> updateKeyboardMode() { co_return; }
    virtual void disposeSideButtonTracking() = 0;
    virtual void exitRelativeMouseModeWithKeyRelease() = 0;
};

// The session's map from shortcut action id to handler.
class SessionShortcutModel
{
public:
    virtual ~SessionShortcutModel() = default;
    // Starts the action's handler and returns; nothing once the session is gone or closed.
    virtual void onTriggered(const QString &action) = 0;
    // Forgets every handler; the session's close runs it.
    virtual void clear() = 0;
};

// The job list of a file-transfer session.
class SessionJobController
{
public:
    virtual ~SessionJobController() = default;
    virtual void tryUpdateJobProgress(const QJsonObject &event) = 0;
    // True asks the file model to refresh both panes.
    virtual QCoro::Task<bool> jobDone(const QJsonObject &event) = 0;
    virtual void loadLastJob(const QJsonObject &event) = 0;
    virtual void updateFolderFiles(const QJsonObject &event) = 0;
};

// The file model of a file-transfer session.
class SessionFileModel
{
public:
    virtual ~SessionFileModel() = default;
    // The file-transfer session's peer info arrived.
    virtual void onReady() = 0;
    virtual void receiveFileDir(const QJsonObject &event) = 0;
    virtual void receiveEmptyDirs(const QJsonObject &event) = 0;
    virtual void handleJobError(const QJsonObject &event) = 0;
    virtual void postOverrideFileConfirm(const QJsonObject &event) = 0;
    virtual QCoro::Task<void> refreshAll() = 0;
    virtual SessionJobController &jobController() = 0;
};

// One remote terminal of a terminal session; its page registers it with
// the session object.
class SessionTerminalModel
{
public:
    virtual ~SessionTerminalModel() = default;
    virtual void handleTerminalResponse(const QJsonObject &event) = 0;
    // Ends the model; a second call does nothing.
    virtual void dispose() = 0;
    // The session is connected: dismiss the session's dialogs and open the terminal.
    virtual void onReady() = 0;
};

// The tabs of the peer directory, as the dialogs read them.
class SessionPeerTabModel
{
public:
    virtual ~SessionPeerTabModel() = default;
    // recent 0, fav 1, lan 2, ab 3, group 4.
    virtual int currentTab() const = 0;
};

struct SessionModelFactories
{
    std::function<std::shared_ptr<SessionInputModel>(std::weak_ptr<FFI> session)> inputModel;
    std::function<std::shared_ptr<SessionShortcutModel>(std::weak_ptr<FFI> session)> shortcutModel;
    std::function<std::shared_ptr<SessionFileModel>(std::weak_ptr<FFI> session)> fileModel;
    std::function<std::shared_ptr<SessionPeerTabModel>(engine::Engine &engine)> peerTabModel;
};

// Set once by the app before any window starts; every session object made
// afterwards uses them.
void setSessionModelFactories(SessionModelFactories factories);
const SessionModelFactories &sessionModelFactories();

} // namespace quillon::session
