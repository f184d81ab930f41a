#include "cm/chat_model.h"

#include "cm/cm_log.h"
#include "cm/server_model.h"

namespace quillon::cm {

bool MessageKey::isOut() const
{
    return connId == ChatModel::clientModeID;
}

size_t qHash(const MessageKey &key, size_t seed)
{
    return qHashMulti(seed, key.peerId, key.isOut());
}

ChatModel::ChatModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent)
    : m_core(core)
    , m_parent(std::move(parent))
{
}

void ChatModel::resetClientMode()
{
    for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
        if (it.key().isOut())
            it->clear();
    }
}

void ChatModel::close()
{
    setChatOverlayShown(false);
    notify();
}

void ChatModel::setChatOverlayShown(bool shown)
{
    if (m_overlayShown == shown)
        return;
    m_overlayShown = shown;
    notify();
}

void ChatModel::onVoiceCallIncoming()
{
    if (isConnManager)
        voiceCallStatus.set(VoiceCallStatus::incoming);
}

void ChatModel::receive(int64_t connId, const QString &text)
{
    auto parent = m_parent.lock();
    if (!parent) {
        qCWarning(lcCm) << "Failed to receive msg, session state is null";
        return;
    }
    if (text.isEmpty())
        return;
    QString peerId;
    QString name;
    if (connId == clientModeID) {
        peerId = parent->parentPeerId();
        name = peerId;
    } else if (auto server = parent->parentServerModel()) {
        if (const Client *client = server->findClient(connId)) {
            peerId = client->peerId;
            name = client->name;
        }
    }
    if (peerId.isEmpty()) {
        qCWarning(lcCm) << "Failed to receive msg, peerId is null";
        return;
    }
    const MessageKey key{peerId, connId};
    insertMessage(key, ChatMessage{peerId, name, text, QDateTime::currentDateTime()});
    if (key.isOut() || m_currentKey.peerId.isEmpty())
        m_currentKey = key;
    m_overlayShown = true;
    notify();
}

void ChatModel::insertMessage(const MessageKey &key, ChatMessage message)
{
    if (!m_messages.contains(key))
        m_order.append(key);
    m_messages[key].prepend(std::move(message));
}

} // namespace quillon::cm
