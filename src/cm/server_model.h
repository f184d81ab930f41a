// The controlled side's model of a session object: the start of the local
// service, this device's ID and one-time password as the home tab shows
// them, the password and approval options, the connection status, the
// connection-manager window's hide flag and the incoming connections as the
// core reports them.
#pragma once

#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace shell {
class IDTextEditingController;
class TextController;
} // namespace shell
} // namespace quillon

namespace quillon::cm {

// One incoming connection.
struct Client
{
    int64_t id = 0;
    QString peerId;
    QString name;
    bool authorized = false;
    bool privacyMode = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    // The connection ended; the entry stays listed.
    bool disconnected = false;

    // The JSON text of a client; none (with the reason) when it is not one.
    static std::optional<Client> fromJsonText(const QString &text, QString *error = nullptr);
};

class ServerModel
{
public:
    // generating: the text the ID and password fields show until the core
    // gave them (the translation of "Generating ...").
    explicit ServerModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent = {},
                         const QString &generating = QStringLiteral("Generating ..."));
    ~ServerModel();

    // This device's ID, formatted.
    const std::shared_ptr<shell::IDTextEditingController> serverId;
    // The one-time password; "-" while none is offered (the service is
    // stopped, access takes the permanent password or a click).
    const std::shared_ptr<shell::TextController> oneTimePasswordField;
    // "approve-mode" as last read ("click": a click of the local user).
    const QString &approveMode() const { return m_approveMode; }
    // "use-temporary-password", "use-permanent-password" or "use-both-passwords" (anything else).
    QString verificationMethod() const;
    // "6", "8" or "10" (anything else reads as "6").
    QString temporaryPasswordLength() const;
    bool allowNumericOneTimePassword() const { return m_allowNumeric; }
    // The core's "status_num" as last read.
    int64_t statusNum() const { return m_statusNum; }

    // Reads this device's ID into serverId; notifies when it changed.
    QCoro::Task<void> fetchID();
    // Re-reads the password state; notifies on a change.
    QCoro::Task<void> updatePasswordModel();
    // One tick of the status poll: the connection status, then the password state.
    QCoro::Task<void> statusPoll();
    // Runs the status poll now and 500 ms after each run ends, for the life of the model;
    // schedule runs a function once after a delay (the window's clock).
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> run)>;
    void startStatusPoll(Schedule schedule);
    static constexpr std::chrono::milliseconds kStatusPollInterval{500};

    // Marks the service as started, installs the session's event dispatch
    // as the window's fallback and asks the core to start the service.
    QCoro::Task<void> startService();
    const engine::Observable<bool> &serviceStarted() const { return m_started; }

    // While set, arriving connections do not show the connection-manager window.
    bool hideCm = false;

    // Handlers of the session events.
    void addConnection(const QJsonObject &event);
    void onClientRemove(const QJsonObject &event);
    void setShowElevation(bool show);
    void updateVoiceCallState(const QJsonObject &event);

    const QList<Client> &clients() const { return m_clients; }
    const Client *findClient(int64_t id) const;
    bool showElevation() const { return m_showElevation; }
    // Listeners are told after every change of the list or the elevation offer.
    engine::Observable<int> changes{0};

private:
    void notify() { changes.set(changes.value() + 1); }
    int indexOf(int64_t id) const;

    QCoro::Task<void> pollTick();
    void pollAgain();

    QuillonImpl &m_core;
    std::weak_ptr<SessionParent> m_parent;
    Schedule m_schedule;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    int64_t m_statusNum = 0;
    QString m_verificationMethod;
    QString m_temporaryPasswordLength;
    QString m_approveMode;
    bool m_allowNumeric = false;
    engine::Observable<bool> m_started{false};
    QList<Client> m_clients;
    bool m_showElevation = false;
};

} // namespace quillon::cm
