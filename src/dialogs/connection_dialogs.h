// The dialogs a session needs while it connects: the peer's access
// password, an OS login of the peer for administrator terminals, the
// second-factor code, the wait for the peer's acceptance, the choice of a
// Windows user session, and the question before a session page closes.
#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

namespace quillon::session {
class FFI;
struct SessionDialogs;
}
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::dialogs {

void enterPasswordDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager);
void enterUserLoginDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager, bool waitForAcceptance);
void enterUserLoginAndPasswordDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager);
void wrongPasswordDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager, const QString &type,
                         const QString &title, const QString &text);
void enter2FaDialog(const QString &sessionId, shell::OverlayDialogManager &dialogManager);
void showWaitAcceptDialog(const QString &type, const QString &title, const QString &text, shell::OverlayDialogManager &dialogManager);
// sessions: the core's JSON list of {"sid", "name"}.
void showWindowsSessionsDialog(const QString &title, const QString &text, shell::OverlayDialogManager &dialogManager,
                               const QString &sessionId, const QString &sessions);
// The page was asked to leave: the end-of-connection note when it applies,
// else the question whether to close.
QCoro::Task<void> clientClose(QString sessionId, std::shared_ptr<session::FFI> session);

// These dialogs and the end-of-connection note, as the session's message boxes open them.
session::SessionDialogs connectionDialogSlots();

} // namespace quillon::dialogs
