// What every window of the app gets besides its start-up: its frame
// keeping, and in the main-engine windows the multi-window manager's frame
// hooks and the deep links.
#pragma once

#include "shell/app_start.h"

namespace quillon::engine {
class Engine;
class MultiWindow;
class WindowManager;
class WindowSize;
} // namespace quillon::engine

namespace quillon::shell {

// Before the window's start-up runs. plugin: the multi-window plug-in in
// the main window (the frames of session windows go through it).
void installWindowServices(engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &screens,
                           engine::MultiWindow *plugin = nullptr);
// The hooks every window's start-up uses.
StartupHooks defaultStartupHooks();
// A later start of the program handed to this one.
void handOverCommandLine(engine::Engine &engine, const QStringList &arguments);

} // namespace quillon::shell
