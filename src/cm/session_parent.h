// What a model of this folder reaches of the session object that owns it.
// The session object lives in a folder above and implements this; the
// models hold it weakly and do nothing once it is gone.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::cm {

class ServerModel;

class SessionParent
{
public:
    virtual QString parentSessionId() const = 0;
    // Empty while the session is not started (and for the window-wide object).
    virtual QString parentPeerId() const = 0;
    virtual std::shared_ptr<ServerModel> parentServerModel() const = 0;
    // Installs the session's event dispatch as the window's fallback for
    // app-wide events (with no peer id).
    virtual void installEventFallback() = 0;
    // The session's dialogs.
    virtual shell::OverlayDialogManager &parentDialogManager() = 0;
    // The session was closed (never for the window-wide object).
    virtual bool parentClosed() const = 0;
    // Runs run once after delay on the window's session clock, on the
    // window's thread; calling the answer cancels it (also after it ran).
    using CancelTimer = std::function<void()>;
    virtual CancelTimer parentSingleShot(std::chrono::milliseconds delay, std::function<void()> run) = 0;

protected:
    ~SessionParent() = default;
};

} // namespace quillon::cm
