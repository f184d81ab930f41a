// What every window of the app gets besides its start-up: its frame
// keeping, and the start-up hooks that bring frames into start-up.
#pragma once

#include "shell/app_start.h"

namespace quillon::engine {
class Engine;
class WindowManager;
class WindowSize;
} // namespace quillon::engine

namespace quillon::shell {

// Before the window's start-up runs.
void installWindowServices(engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &screens);
// The hooks every window's start-up uses.
StartupHooks defaultStartupHooks();

} // namespace quillon::shell
