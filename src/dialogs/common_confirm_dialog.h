// A plain confirmation: a text, "Cancel" and "OK".
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <functional>

namespace quillon::dialogs {

// action runs after "OK" (or Enter) closed the dialog.
void CommonConfirmDialog(shell::OverlayDialogManager &dialogManager, const QString &content, std::function<void()> action);

} // namespace quillon::dialogs
