#include "window_services.h"

#include "shell/window_frames.h"

namespace quillon::shell {

void installWindowServices(engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &screens)
{
    WindowFrames::install(engine, {&window, &screens, {}});
}

StartupHooks defaultStartupHooks()
{
    StartupHooks hooks;
    hooks.restoreWindowPosition = restoreThisWindowPosition;
    hooks.saveWindowPosition = saveThisWindowPosition;
    return hooks;
}

} // namespace quillon::shell
