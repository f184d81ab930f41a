#include "session/dialog_slots.h"

namespace quillon::session {

namespace {

SessionDialogs &dialogs()
{
    // Process-wide, like the model factories.
    static SessionDialogs value;
    return value;
}

} // namespace

void setSessionDialogs(SessionDialogs value)
{
    dialogs() = std::move(value);
}

const SessionDialogs &sessionDialogs()
{
    return dialogs();
}

} // namespace quillon::session
