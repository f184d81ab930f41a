// The dialogs of raising the peer's rights when its UAC prompt or an
// elevated window blocks the remote input: the request, the wait for the
// peer's user, the failure and the report of the block. All of them live in
// the session's dialog manager under tags built from the session id.
#pragma once

#include <QString>

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::dialogs {

// Dismisses every dialog of the manager, then asks how to elevate.
void showRequestElevationDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager);
// Dismisses every dialog of the manager; neither Enter nor Escape closes it.
void showWaitUacDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager, const QString &type);
void showElevationError(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                        shell::OverlayDialogManager &dialogManager);
// Shows nothing while the session's request or wait dialog is open.
void showOnBlockDialog(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                       shell::OverlayDialogManager &dialogManager);

} // namespace quillon::dialogs
