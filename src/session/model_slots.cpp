#include "session/model_slots.h"

namespace quillon::session {

namespace {

SessionModelFactories &factories()
{
    // Process-wide: the same factories serve every window.
    static SessionModelFactories value;
    return value;
}

} // namespace

void setSessionModelFactories(SessionModelFactories value)
{
    factories() = std::move(value);
}

const SessionModelFactories &sessionModelFactories()
{
    return factories();
}

} // namespace quillon::session
