// The journal of session operations the core received, with their
// arguments, for tests. It runs only while a test turns it on, stays in
// memory, keeps the newest entries only, and is never logged: it holds
// typed passwords.
#pragma once

#include "core_dispatch.h"

#include <nlohmann/json.hpp>

namespace quillon::sim {

// Called for every operation; costs one atomic load while the journal is off.
void journalCall(const ops::Descriptor &op, const core::Args &args);
// Turning it on or off empties it.
void journalEnable(bool on, std::size_t limit = 0);
// {"entries": [{"op", "args"}], "dropped": n}
nlohmann::json journalRead(bool clear);

// The test control also answers on the local socket named by
// QUILLON_SIM_CONTROL_SOCKET, for checks of the real program; none without it.
void startControlSocket();

} // namespace quillon::sim
