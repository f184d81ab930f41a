// The dialogs the session's message boxes open live in the dialogs folder,
// which sits above this one. This folder owns what it asks of them; the
// dialogs folder implements it and the app hands it over with
// setSessionDialogs before any window starts. Unset entries do nothing.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::session {

class FFI;

struct SessionDialogs
{
    using Manager = shell::OverlayDialogManager;

    std::function<void(const QString &sessionId, Manager &manager)> enterPasswordDialog;
    std::function<void(const QString &sessionId, Manager &manager, bool waitForAcceptance)> enterUserLoginDialog;
    std::function<void(const QString &sessionId, Manager &manager)> enterUserLoginAndPasswordDialog;
    std::function<void(const QString &sessionId, Manager &manager, const QString &type, const QString &title, const QString &text)>
        wrongPasswordDialog;
    std::function<void(const QString &sessionId, Manager &manager)> enter2FaDialog;
    std::function<void(const QString &type, const QString &title, const QString &text, Manager &manager)> showWaitAcceptDialog;
    std::function<void(const QString &title, const QString &text, Manager &manager, const QString &sessionId, const QString &sessions)>
        showWindowsSessionsDialog;
    // Elevation: the wait for the peer's UAC prompt, a failed elevation, and
    // the peer's report that its input is blocked.
    std::function<void(const QString &sessionId, Manager &manager, const QString &type)> showWaitUacDialog;
    std::function<void(const QString &sessionId, const QString &type, const QString &title, const QString &text, Manager &manager)>
        showElevationError;
    std::function<void(const QString &sessionId, const QString &type, const QString &title, const QString &text, Manager &manager)>
        showOnBlockDialog;
    // Whether the end-of-connection note may be asked for the session.
    std::function<bool(const std::shared_ptr<FFI> &session, bool willCloseCheck)> allowAskForNoteAtEndOfConnection;
    // Shows the note dialog when allowed; true when the user cancelled the close.
    std::function<QCoro::Task<bool>(std::shared_ptr<FFI> session, std::optional<QString> type, std::optional<QString> title,
                                    std::optional<QString> text)>
        showConnEndAuditDialogCloseCanceled;
};

void setSessionDialogs(SessionDialogs dialogs);
const SessionDialogs &sessionDialogs();

} // namespace quillon::session
