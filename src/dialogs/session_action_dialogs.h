// Dialogs the user opens from a running remote-control session: the peer's
// OS password, switching sides, restarting the peer and the custom image
// quality and frame rate. Each is shown in the session's dialog manager.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::session {
class FFI;
struct PeerInfo;
}
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::dialogs {

// password: none reads the stored one. typeNow: a saved, non-empty password
// is also typed into the peer. onClosed runs after the dialog closes, saved or not.
QCoro::Task<void> showSetOSPassword(QString sessionId, bool typeNow, shell::OverlayDialogManager &dialogManager,
                                    std::optional<QString> password, std::function<void()> onClosed);
void showConfirmSwitchSidesDialog(const QString &sessionId, const QString &peerId, shell::OverlayDialogManager &dialogManager);
// Completes when the dialog has closed; only OK restarts the peer.
QCoro::Task<void> showRestartRemoteDevice(session::PeerInfo peerInfo, QString peerId, QString sessionId,
                                          shell::OverlayDialogManager &dialogManager);
QCoro::Task<void> customImageQualityDialog(QString sessionId, QString peerId, std::shared_ptr<session::FFI> session);

} // namespace quillon::dialogs
