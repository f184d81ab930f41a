// The controlled side's model of a session object: the start of the local
// service, this device's ID and one-time password as the home tab shows
// them, the password and approval options, the connection status, the
// connection-manager window's hide flag and the incoming connections as the
// core reports them, each with its tab.
#pragma once

#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace shell {
class DesktopTabController;
class IDTextEditingController;
class TextController;
struct CmWindow;
} // namespace shell
} // namespace quillon

namespace quillon::cm {

enum class ClientType { remote, file, camera, portForward, terminal };

// One incoming connection.
struct Client
{
    int64_t id = 0;
    bool authorized = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    // The forwarded target; empty for none.
    QString portForward;
    QString name;
    QString avatar;
    QString peerId;
    // The permissions granted to the connection.
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool blockInput = false;
    bool privacyMode = false;
    // The connection ended; the entry stays listed.
    bool disconnected = false;
    // Came from a switch of sides.
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    // Unread chat messages of this connection; never serialised, and its
    // own for every decoded record.
    std::shared_ptr<engine::Observable<int>> unreadChatMessageCount = std::make_shared<engine::Observable<int>>(0);
    // Counts the changes of this connection after it was listed: its card
    // follows them, the others stay as they are.
    std::shared_ptr<engine::Observable<int>> revision = std::make_shared<engine::Observable<int>>(0);

    ClientType type() const;
    // Asks the local user for an answer: listed, not accepted, not ended.
    bool isWaiting() const { return !authorized && !disconnected; }

    // Throws std::runtime_error when a required key is missing or holds
    // another type (null included); only "is_terminal", "avatar" and
    // "privacy_mode" have defaults.
    static Client fromJson(const QJsonObject &json);
    // The JSON text of a client; none (with the reason) when it is not one.
    static std::optional<Client> fromJsonText(const QString &text, QString *error = nullptr);
    // The 21 keys in their fixed order.
    QJsonObject toJson() const;
    QString toJsonText() const;
};

// The tag of the login dialog that a session window may show for a connection.
QString getLoginDialogTag(int64_t connId);

class ServerModel
{
public:
    // generating: the text the ID and password fields show until the core
    // gave them (the translation of "Generating ...").
    ServerModel(engine::Engine &engine, QuillonImpl &core, std::weak_ptr<SessionParent> parent = {},
                const QString &generating = QStringLiteral("Generating ..."));
    ~ServerModel();
    ServerModel(const ServerModel &) = delete;
    ServerModel &operator=(const ServerModel &) = delete;

    // This device's ID, formatted.
    const std::shared_ptr<shell::IDTextEditingController> serverId;
    // The one-time password; "-" while none is offered (the service is
    // stopped, access takes the permanent password or a click).
    const std::shared_ptr<shell::TextController> oneTimePasswordField;
    // One tab per listed client, at the client's index; the key is the
    // connection id in decimal.
    const std::shared_ptr<shell::DesktopTabController> tabController;

    // "approve-mode" as last read ("click": a click of the local user).
    const QString &approveMode() const { return m_approveMode; }
    // "use-temporary-password", "use-permanent-password" or "use-both-passwords" (anything else).
    QString verificationMethod() const;
    // "6", "8" or "10" (anything else reads as "6").
    QString temporaryPasswordLength() const;
    bool allowNumericOneTimePassword() const { return m_allowNumeric; }
    // The core's "status_num" as last read.
    int64_t statusNum() const { return m_statusNum; }

    // The Security tab's setters; the caller refreshes with updatePasswordModel.
    QCoro::Task<void> setVerificationMethod(QString method);
    QCoro::Task<void> setTemporaryPasswordLength(QString length);
    QCoro::Task<void> setApproveMode(QString mode);
    QCoro::Task<void> switchAllowNumericOneTimePassword();

    // Reads this device's ID into serverId; notifies when it changed.
    QCoro::Task<void> fetchID();
    // Re-reads the password state; notifies on a change.
    QCoro::Task<void> updatePasswordModel();
    // One tick of the status poll: the connection status, in the
    // connection-manager window the client count and the window, then the
    // password state.
    QCoro::Task<void> statusPoll();
    // Once the core's options are synced one tick at once; a tick every
    // 500 ms on the window's session clock from now on, each started on
    // time whether or not the one before has finished. A session's model
    // stops once its session closed.
    void startStatusPoll();
    static constexpr std::chrono::milliseconds kStatusPollInterval{500};
    static constexpr std::chrono::milliseconds kMinimiseDelay{3000};
    // The 13th empty tick in a row closes the connection-manager window.
    static constexpr int kEmptyTicksBeforeClose = 12;

    // Marks the service as started, installs the session's event dispatch
    // as the window's fallback, asks the core to start the service and
    // then reloads the connections.
    QCoro::Task<void> startService();
    const engine::Observable<bool> &serviceStarted() const { return m_started; }

    // While set the model never shows, raises or minimises the window.
    bool hideCm = false;
    // The connection-manager window the model shows, hides, minimises and
    // closes; without it (other windows, tests of the list alone) those
    // steps are skipped.
    void attachCmWindow(const shell::CmWindow &window);
    const shell::CmWindow *cmWindow() const { return m_cmWindow.get(); }
    // A page for a client's tab; unset: a card with its name.
    std::function<QWidget *(const Client &client)> clientPage;

    // Handlers of the core's events.
    void addConnection(const QJsonObject &event);
    void onClientRemove(const QJsonObject &event);
    void setShowElevation(bool show);
    void updateVoiceCallState(const QJsonObject &event);

    // Reloads every client and tab from the core.
    QCoro::Task<void> updateClientState();
    // Accepts a waiting connection.
    void sendLoginResponse(const Client &client, bool res);
    // Selects the tab of that connection (nothing for an unknown one), but
    // never away from a card that waits for the user's answer; true when
    // the connection's tab is the one selected.
    bool jumpTo(int64_t connId);
    // Whether a visitor waits for the user's answer: the window then stays
    // up, whatever asked it to minimise.
    bool hasWaitingClient() const;
    // Closes every listed connection, then empties list and tabs.
    QCoro::Task<void> closeAll();
    // Pointer activity in the window: no minimise for the pending timer.
    void cancelMinimiseTimer();
    bool hasMinimiseTimer() const { return static_cast<bool>(m_minimiseTimer); }
    // Shows a permission switched before the core confirms it.
    void setClientPermission(int64_t id, bool Client::*flag, bool on);

    const QList<Client> &clients() const { return m_clients; }
    const Client *findClient(int64_t id) const;
    bool showElevation() const { return m_showElevation; }
    int64_t emptyPollCount() const { return m_emptyPolls; }
    // Listeners are told after every change of the list or the elevation offer.
    engine::Observable<int> changes{0};
    // Told when something every card shows changes (the elevation offer,
    // the approve mode); a change of one connection bumps its revision.
    engine::Observable<int> cardChanges{0};

private:
    void notify() { changes.set(changes.value() + 1); }
    // The record at index changed: its card shows it.
    void changedAt(int index);
    void notifyCards() { cardChanges.set(cardChanges.value() + 1); }
    int indexOf(int64_t id) const;
    void appendClient(const Client &client);
    bool isCmWindow() const;
    // An authorized client's tab starts the minimise, unless told otherwise.
    void addTab(const Client &client, bool minimiseWhenAuthorized = true);
    // After the list changed: the selected card stays when it waits for an
    // answer; otherwise a waiting card comes to the front, else the
    // newcomer's (none: the selection stays).
    void keepWaitingInFront(std::optional<int64_t> newcomer = std::nullopt, bool newcomerHasNewCard = false);
    const Client *selectedClient() const;
    void removeAt(int index);
    // Empties the tab list in place, without a notification of its own.
    void clearTabs();
    static void disposePage(QWidget *page);
    void showWindow();
    void hideWindow();
    void windowOnTopLater();
    void dismissLoginDialog(int64_t connId);
    void schedulePoll();
    QWidget *pageFor(const Client &client);

    engine::Engine &m_engine;
    QuillonImpl &m_core;
    std::weak_ptr<SessionParent> m_parent;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    bool m_polling = false;
    int64_t m_statusNum = 0;
    QString m_verificationMethod;
    QString m_temporaryPasswordLength;
    QString m_approveMode;
    bool m_allowNumeric = false;
    int64_t m_emptyPolls = 0;
    engine::Observable<bool> m_started{false};
    QList<Client> m_clients;
    // Connection id to index in m_clients; rebuilt after a removal.
    mutable QHash<int64_t, int> m_index;
    mutable bool m_indexStale = false;
    bool m_showElevation = false;
    std::unique_ptr<shell::CmWindow> m_cmWindow;
    // The pending minimise; a newer one replaces (and cancels) it.
    SessionParent::CancelTimer m_minimiseTimer;
    uint64_t m_minimiseGeneration = 0;
};

} // namespace quillon::cm
