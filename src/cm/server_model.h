// The controlled side's model of a session object: the start of the local
// service, the connection-manager window's hide flag and the incoming
// connections as the core reports them.
#pragma once

#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
}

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
    explicit ServerModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent = {});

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

    QuillonImpl &m_core;
    std::weak_ptr<SessionParent> m_parent;
    engine::Observable<bool> m_started{false};
    QList<Client> m_clients;
    bool m_showElevation = false;
};

} // namespace quillon::cm
