// The dialog that sets, changes or removes this device's permanent access
// password, the one a peer may give instead of the one-time password.
#pragma once

#include <QCoroTask>

#include <functional>

namespace quillon::engine {
class Engine;
}

namespace quillon::home {

// Reads whether a password is set here and whether the build presets one,
// then shows the dialog over the window-wide session object's dialog
// manager; completes once it is shown. notEmptyCallback runs (not waited
// for) only after a non-empty password was stored.
QCoro::Task<void> setPasswordDialog(engine::Engine &engine, std::function<void()> notEmptyCallback = {});

} // namespace quillon::home
