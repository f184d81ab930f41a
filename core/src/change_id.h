// The change of this device's ID: it runs for a while in the background, as
// a change that asks a server does, and its outcome is read with
// main_get_async_status.
#pragma once

#include <cstdint>

namespace quillon::core {

constexpr int64_t kDefaultIdChangeMs = 300;

// How long a change runs; for tests (the test control).
void setIdChangeDelay(int64_t ms);
// Puts a change that has run its time into force (or refuses it). Every
// reader of the ID calls this first, so a change is in force once it is due
// whether or not anyone asked for its status.
void settleIdChange();

} // namespace quillon::core
