// The Telegram bot that reports to the user: switched off at once, or on
// through a dialog where the core checks the bot's token.
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <QCoroTask>

#include <functional>

namespace quillon::dialogs {

// Switches the bot off when one is set, else opens the dialog that sets
// one; callback runs once it changed.
QCoro::Task<void> changeBot(shell::OverlayDialogManager &dialogManager, std::function<void()> callback = {});

} // namespace quillon::dialogs
