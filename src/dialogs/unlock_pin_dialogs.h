// The unlock PIN of the security settings: setting it, and asking for it
// before the settings unlock.
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <functional>

namespace quillon::dialogs {

// Both fields start with currentPin; callback runs once the core took the new one.
void changeUnlockPinDialog(shell::OverlayDialogManager &dialogManager, const QString &currentPin,
                           std::function<void()> callback = {});
// callback runs when the typed PIN matches pin.
void checkUnlockPinDialog(shell::OverlayDialogManager &dialogManager, const QString &pin, std::function<void()> callback);

} // namespace quillon::dialogs
