// Counts as a session being closed while it lives (closingSessions() in
// session/ffi.h): for an owner that has work to finish before it closes its
// session, so that the app still waits for that session before it exits.
#pragma once

namespace quillon::session {

class ClosingSessionHold
{
public:
    ClosingSessionHold();
    ~ClosingSessionHold();
    ClosingSessionHold(const ClosingSessionHold &) = delete;
    ClosingSessionHold &operator=(const ClosingSessionHold &) = delete;
};

} // namespace quillon::session
