// The dialog that gives this computer a new ID: the rules the typed ID
// meets show live, and the core's change is followed until it ends.
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <chrono>

namespace quillon::dialogs {

constexpr int kMaxIdLength = 16;
// How often the running change is asked about.
constexpr std::chrono::milliseconds kIdChangePollInterval{100};

void changeIdDialog(shell::OverlayDialogManager &dialogManager);

} // namespace quillon::dialogs
