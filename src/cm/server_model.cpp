#include "cm/server_model.h"

#include "bridge/quillon_impl.h"
#include "cm/cm_log.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

namespace quillon::cm {

namespace {

bool flag(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toBool(false);
}

} // namespace

std::optional<Client> Client::fromJsonText(const QString &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    auto fail = [error](const QString &reason) -> std::optional<Client> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("not an object"));
    const QJsonObject o = document.object();
    const QJsonValue id = o.value(QLatin1String("id"));
    const QJsonValue peerId = o.value(QLatin1String("peer_id"));
    if (!id.isDouble() || id.toDouble() != double(id.toInteger()))
        return fail(QStringLiteral("\"id\" is not a whole number"));
    if (!peerId.isString())
        return fail(QStringLiteral("\"peer_id\" is not a text"));
    Client client;
    client.id = id.toInteger();
    client.peerId = peerId.toString();
    client.name = o.value(QLatin1String("name")).toString();
    client.authorized = flag(o, "authorized");
    client.privacyMode = flag(o, "privacy_mode");
    client.inVoiceCall = flag(o, "in_voice_call");
    client.incomingVoiceCall = flag(o, "incoming_voice_call");
    client.disconnected = flag(o, "disconnected");
    return client;
}

ServerModel::ServerModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent)
    : m_core(core)
    , m_parent(std::move(parent))
{
}

QCoro::Task<void> ServerModel::startService()
{
    m_started.set(true);
    if (auto parent = m_parent.lock())
        parent->installEventFallback();
    co_await m_core.mainStartService();
}

int ServerModel::indexOf(int64_t id) const
{
    for (int i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].id == id)
            return i;
    }
    return -1;
}

const Client *ServerModel::findClient(int64_t id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : &m_clients[index];
}

void ServerModel::addConnection(const QJsonObject &event)
{
    QString error;
    const std::optional<Client> client = Client::fromJsonText(event.value(QLatin1String("client")).toString(), &error);
    if (!client) {
        qCWarning(lcCm).noquote() << QStringLiteral("Failed to call loginRequest,error:") + error;
        return;
    }
    const int index = indexOf(client->id);
    if (index < 0) {
        m_clients.append(*client);
    } else {
        Client &listed = m_clients[index];
        listed.privacyMode = client->privacyMode;
        listed.authorized = listed.authorized || client->authorized;
        listed.disconnected = false;
    }
    // A connection that ended before from the same peer makes room for this one.
    for (int i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].disconnected && m_clients[i].peerId == client->peerId && m_clients[i].id != client->id) {
            m_clients.removeAt(i);
            break;
        }
    }
    notify();
}

void ServerModel::onClientRemove(const QJsonObject &event)
{
    bool ok = false;
    const int64_t id = event.value(QLatin1String("id")).toString().toLongLong(&ok);
    if (!ok) {
        qCWarning(lcCm) << "onClientRemove failed,error: \"id\" is not a decimal number";
        return;
    }
    const bool close = event.value(QLatin1String("close")).toString() == QLatin1String("true");
    const int index = indexOf(id);
    if (index >= 0) {
        if (close)
            m_clients.removeAt(index);
        else
            m_clients[index].disconnected = true;
    }
    notify();
}

void ServerModel::setShowElevation(bool show)
{
    if (m_showElevation == show)
        return;
    m_showElevation = show;
    notify();
}

void ServerModel::updateVoiceCallState(const QJsonObject &event)
{
    QString error;
    const std::optional<Client> client = Client::fromJsonText(event.value(QLatin1String("client")).toString(), &error);
    if (!client) {
        qCWarning(lcCm).noquote() << QStringLiteral("updateVoiceCallState failed: ") + error;
        return;
    }
    const int index = indexOf(client->id);
    if (index < 0)
        return;
    m_clients[index].inVoiceCall = client->inVoiceCall;
    m_clients[index].incomingVoiceCall = client->incomingVoiceCall;
    notify();
}

} // namespace quillon::cm
