// Two-factor authentication of incoming connections: switched off at once,
// or on through a dialog that shows a new key and verifies a first code.
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <QCoroTask>

#include <functional>

namespace quillon::dialogs {

// The side of the QR code of the new settings, in logical pixels.
constexpr int kTwoFactorQrSide = 160;

// Switches two-factor authentication off when it is on, else opens the
// dialog that switches it on; callback runs once it changed.
QCoro::Task<void> change2fa(shell::OverlayDialogManager &dialogManager, std::function<void()> callback = {});

} // namespace quillon::dialogs
