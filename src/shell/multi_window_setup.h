// Wiring of the multi-window manager into start-up: window 0 on the
// runner's engine, and session windows each with an engine of their own.
#pragma once

#include "engine/multi_window.h"

#include <QCoroTask>
#include <QString>

#include <memory>

class QWidget;

namespace quillon {
class SystemFacts;
namespace engine {
class Engine;
class WindowManager;
class WindowSize;
} // namespace engine
} // namespace quillon

namespace quillon::shell {

struct StartupHooks;
class WindowApp;

// Adds the manager's parts to a window's start-up hooks: the main window's
// registration as active, the tab frame's calls, the rebuild of all windows.
void addMultiWindowHooks(StartupHooks &hooks);

// Window 0: the plug-in serves the runner's window, which answers the calls
// of the other windows and ends the app once no window is active.
void setUpMainWindow(engine::MultiWindow &plugin, engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &size,
                     QWidget *topLevel);

// Runs a new window's app ("multi_window", id, arguments); once its session
// page is up, the window answers the calls of the other windows.
QCoro::Task<void> startSessionWindow(WindowApp &app, int64_t windowId, QString arguments);

// Session windows on real top-level widgets.
engine::MultiWindow::Factory qtSessionWindowFactory(QString coreLibraryPath, std::shared_ptr<SystemFacts> facts);

} // namespace quillon::shell
