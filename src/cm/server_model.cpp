#include "cm/server_model.h"

#include "bridge/core_platform_forms.h"
#include "bridge/quillon_impl.h"
#include "cm/cm_log.h"
#include "ui/remote_id.h"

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

ServerModel::ServerModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent, const QString &generating)
    : serverId(std::make_shared<shell::IDTextEditingController>(generating))
    , oneTimePasswordField(std::make_shared<shell::TextController>(generating))
    , m_core(core)
    , m_parent(std::move(parent))
{
}

ServerModel::~ServerModel() = default;

QString ServerModel::verificationMethod() const
{
    for (const char *method : {"use-temporary-password", "use-permanent-password", "use-both-passwords"}) {
        if (m_verificationMethod == QLatin1String(method))
            return m_verificationMethod;
    }
    return QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const
{
    for (const char *length : {"6", "8", "10"}) {
        if (m_temporaryPasswordLength == QLatin1String(length))
            return m_temporaryPasswordLength;
    }
    return QStringLiteral("6");
}

QCoro::Task<void> ServerModel::fetchID()
{
    std::weak_ptr<int> alive = m_alive;
    const QString id = co_await m_core.mainGetMyId();
    if (alive.expired() || id == serverId->id())
        co_return;
    serverId->setId(id);
    notify();
}

QCoro::Task<void> ServerModel::updatePasswordModel()
{
    std::weak_ptr<int> alive = m_alive;
    QuillonImpl &core = m_core;
    const QString temporary = co_await core.mainGetTemporaryPassword();
    const QString method = co_await core.mainGetOption(QStringLiteral("verification-method"));
    const QString length = co_await core.mainGetOption(QStringLiteral("temporary-password-length"));
    const QString approve = co_await core.mainGetOption(QStringLiteral("approve-mode"));
    const bool numeric = (co_await core.mainGetOption(QStringLiteral("allow-numeric-one-time-password"))) == QLatin1String("Y");
    if (alive.expired())
        co_return;
    bool changed = false;
    if (approve != m_approveMode) {
        m_approveMode = approve;
        changed = true;
    }
    const bool stopped = (co_await core.mainGetOption(QStringLiteral("stop-service"))) == QLatin1String("Y");
    if (alive.expired())
        co_return;
    const QString before = oneTimePasswordField->text();
    if (stopped || method == QLatin1String("use-permanent-password") || m_approveMode == QLatin1String("click"))
        oneTimePasswordField->setText(QStringLiteral("-"));
    else if (!temporary.isEmpty() && temporary != oneTimePasswordField->text())
        oneTimePasswordField->setText(temporary);
    if (oneTimePasswordField->text() != before)
        changed = true;
    if (method != m_verificationMethod) {
        m_verificationMethod = method;
        changed = true;
    }
    if (length != m_temporaryPasswordLength) {
        // The first read after start only takes the length.
        if (!m_temporaryPasswordLength.isEmpty())
            core.mainUpdateTemporaryPassword();
        m_temporaryPasswordLength = length;
        changed = true;
    }
    if (numeric != m_allowNumeric) {
        m_allowNumeric = numeric;
        changed = true;
    }
    if (changed)
        notify();
}

QCoro::Task<void> ServerModel::statusPoll()
{
    std::weak_ptr<int> alive = m_alive;
    try {
        const std::optional<forms::ConnectStatus> status = forms::parseConnectStatus(co_await m_core.mainGetConnectStatus());
        if (alive.expired())
            co_return;
        if (status && status->statusNum != m_statusNum) {
            m_statusNum = status->statusNum;
            notify();
        }
        co_await updatePasswordModel();
    } catch (const std::exception &error) {
        qCDebug(lcCm) << "status poll:" << error.what();
    }
}

void ServerModel::startStatusPoll(Schedule schedule)
{
    m_schedule = std::move(schedule);
    pollTick();
}

QCoro::Task<void> ServerModel::pollTick()
{
    std::weak_ptr<int> alive = m_alive;
    co_await statusPoll();
    if (!alive.expired())
        pollAgain();
}

void ServerModel::pollAgain()
{
    if (!m_schedule)
        return;
    std::weak_ptr<int> alive = m_alive;
    // The next tick waits for this one's answers: a slow core gets no pile of reads.
    m_schedule(kStatusPollInterval, [this, alive] {
        if (!alive.expired())
            pollTick();
    });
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
