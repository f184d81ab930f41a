// What a model of this folder reaches of the session object that owns it.
// The session object lives in a folder above and implements this; the
// models hold it weakly and do nothing once it is gone.
#pragma once

#include <QString>

#include <memory>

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

protected:
    ~SessionParent() = default;
};

} // namespace quillon::cm
