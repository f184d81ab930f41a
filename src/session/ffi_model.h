// The connection model of one session: what the session knows of the peer,
// its grants and flags, the timers of waiting and reconnecting, and the
// dispatch of the session's JSON events to the models that own them.
#pragma once

#include "session/change_notifier.h"
#include "session/peer_info.h"
#include "session/session_clock.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>

namespace quillon::engine {
class Engine;
}
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::session {

class FFI;

// Takes one event object; done when the dispatch step is (most handlers
// are started and left running).
using EventListener = std::function<QCoro::Task<void>(QJsonObject event)>;

class FfiModel : public std::enable_shared_from_this<FfiModel>, public ChangeNotifier
{
public:
    FfiModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId);
    ~FfiModel();

    engine::Engine &engine() const { return m_engine; }
    const std::weak_ptr<FFI> &parent() const { return m_parent; }
    const QString &sessionId() const { return m_sessionId; }

    // The dispatcher of events for this model, a session id and a peer id.
    // It keeps this model alive; handlers that need the session object do
    // nothing once it is gone.
    EventListener startEventListener(const QString &sessionId, const QString &peerId);
    // Installs such a dispatcher as the window's fallback for app-wide
    // events; the last one installed wins.
    void updateEventListener(const QString &sessionId, const QString &peerId);

    // The session's close runs it.
    void clear();

    // Peer description.
    QCoro::Task<void> handlePeerInfo(QJsonObject event, QString peerId, bool cached);
    QCoro::Task<void> handleSyncPeerInfo(QJsonObject event, QString sessionId, QString peerId);
    QCoro::Task<void> handlePlatformAdditions(QJsonObject event);
    QCoro::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);
    void handleSwitchDisplay(const QJsonObject &event, const QString &sessionId, const QString &peerId);
    void handleResolutions(const QJsonValue &value);

    // Geometry of the shown displays.
    std::optional<QRect> displaysRect() const;
    std::optional<QRect> globalDisplaysRect() const;
    void updateCurDisplay(const QString &sessionId, bool updateCursorPos = false,
                          std::source_location where = std::source_location::current());
    void switchToNewDisplay(int display, const QString &sessionId, const QString &peerId, bool updateCursorPos = false);
    // With the session's use-all-my-displays "Y": this window full screen on the first local screen, and
    // each further display of the peer opened on the next screen.
    QCoro::Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);

    // Cursor.
    QCoro::Task<void> handleCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height, QByteArray colors);
    void updateLastCursorId(const QJsonObject &event);
    void handleCursorId(const QJsonObject &event);

    // Message boxes, reconnecting, waiting.
    void handleMsgBox(const QJsonObject &event, const QString &sessionId);
    void handleToast(const QJsonObject &event);
    void cancelMsgBox(const QJsonObject &event, const QString &sessionId);
    void resetRestartReconnectState();
    // Reconnects the session now, behind a "Connecting..." dialog whose Cancel closes the connection.
    void reconnect(shell::OverlayDialogManager &dialogManager, const QString &sessionId, bool forceRelay);
    // A plain box; with retry a reconnect after reconnectDelaySeconds, doubled for the next.
    void showMsgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text, const QString &link,
                    bool retry, shell::OverlayDialogManager &dialogManager);
    void showRelayHintDialog(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                             shell::OverlayDialogManager &dialogManager);
    // showMsgBox 3 s later.
    void showPrivacyFailedDialog(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                                 const QString &link, bool retry, shell::OverlayDialogManager &dialogManager);
    // An offline peer that had been connected is retried for 30 s from its first such box.
    bool shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text);
    void showConnectedWaitingForImage(shell::OverlayDialogManager &dialogManager, const QString &sessionId, const QString &type,
                                      const QString &title, const QString &text);

    // Permissions and session flags.
    void updatePermission(const QJsonObject &event, const QString &peerId);
    void setPermissions(const Permissions &permissions);
    void clearPermissions();
    const Permissions &permissions() const { return *m_permissions; }
    // False only when the peer withholds the keyboard.
    bool keyboard() const { return m_permissions->value(QStringLiteral("keyboard"), true); }
    void setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType);
    void updatePrivacyMode(const QString &sessionId, const QString &peerId);
    void updateBlockInputState(const QJsonObject &event, const QString &peerId);
    // Ignored for peers older than 1.2.0, which know no view-only.
    void setViewOnly(const QString &peerId, bool value);
    void setShowMyCursor(bool value);
    // Sets the first keyboard mode the peer supports unless the one set is supported.
    QCoro::Task<void> checkDesktopKeyboardMode();
    void handleMultipleWindowsSession(const QJsonObject &event, const QString &sessionId);
    void handlePortableServiceRunning(const QJsonObject &event);
    void onUrlSchemeReceived(const QJsonObject &event);
    void handleSyncPeerOption(const QJsonObject &event, const QString &peerId);
    void handleFollowCurrentDisplay(const QJsonObject &event, const QString &sessionId, const QString &peerId);
    void handleUseTextureRender(const QJsonObject &event, const QString &sessionId);
    // Asks the directory server for this connection's audit id; started,
    // not waited for, at every "peer_info".
    QCoro::Task<void> queryAuditGuid(QString peerId);
    void handlePrinterRequest(const QJsonObject &event, const QString &sessionId);
    void handleScreenshot(const QJsonObject &event, const QString &sessionId);

    // The display restored after a reconnection; see FFI::applyPendingMonitorRestore.
    void cancelPendingMonitorRestore();
    void stopPendingMonitorRestoreTimer();
    std::optional<int> takePendingMonitorRestore();

    CachedPeerData cachedPeerData;
    PeerInfo pi;
    std::optional<int> selectedMonitor;
    std::optional<QRect> rect;
    std::optional<int> pendingMonitorRestore;
    std::shared_ptr<SessionTimer> pendingMonitorRestoreTimer;
    std::optional<bool> secure;
    std::optional<bool> direct;
    std::shared_ptr<SessionTimer> reconnectTimer;
    std::shared_ptr<SessionTimer> restartReconnectTimer;
    int reconnectDelaySeconds = 1;
    // When the first automatically retried offline box of this run came (the window's clock).
    std::optional<SessionClock::Duration> offlineRetryStart;
    std::shared_ptr<SessionTimer> privacyFailedTimer;
    bool viewOnly = false;
    bool showMyCursor = false;
    bool touchMode = false;
    engine::Observable<bool> waitingDialogShown{true};
    std::shared_ptr<SessionTimer> waitingTimer;
    engine::Observable<bool> waitingForFirstImage{true};
    bool waitingAfterRenderSwitch = false;
    std::shared_ptr<SessionTimer> screenshotTimer;

private:
    void updateTouchMode();
    static QCoro::Task<void> applyKeyboardMode(std::weak_ptr<FfiModel> weak);
    void updateSessionWidthHeight(const QString &sessionId, const std::source_location &where);
    void setCurrentDisplayState(const QString &peerId, int display);
    // More than one session of this peer and kind: other windows show the same connection.
    bool sharesConnection(const QString &peerId) const;

    engine::Engine &m_engine;
    std::weak_ptr<FFI> m_parent;
    const QString m_sessionId;
    std::shared_ptr<Permissions> m_permissions;
};

} // namespace quillon::session
