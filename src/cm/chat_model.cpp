#include "cm/chat_model.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "cm/cm_log.h"
#include "cm/server_model.h"

#include <QUuid>

namespace quillon::cm {

namespace {

// Nobody waits for a chat line to reach the core; a failure is logged.
QCoro::Task<void> sendDetached(QCoro::Task<void> call)
{
    try {
        co_await std::move(call);
    } catch (...) {
        qCWarning(lcCm).noquote() << QStringLiteral("sending a chat message failed: ") + errorText(std::current_exception());
    }
}

} // namespace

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
    , m_me{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Me")}
{
}

ChatModel::~ChatModel()
{
    if (m_middleBlocked)
        m_middleBlocked->unlisten(m_middleBlockedListener);
}

void ChatModel::resetClientMode()
{
    for (auto it = m_conversations.begin(); it != m_conversations.end(); ++it) {
        if (it.key().isOut())
            it->messages.clear();
    }
}

QString ChatModel::peerName(const MessageKey &key) const
{
    if (!key.isOut()) {
        if (auto parent = m_parent.lock()) {
            if (auto server = parent->parentServerModel()) {
                if (const Client *client = server->findClient(key.connId))
                    return client->name;
            }
        }
    }
    return key.peerId;
}

void ChatModel::changeCurrentKey(const MessageKey &key)
{
    conversationFor(key, peerName(key));
    m_currentKey = key;
    notify();
}

bool ChatModel::handleInputKey(const ChatInputKey &key)
{
    if (!key.isEnter || key.leftShiftHeld)
        return false;
    const QString text = inputText.value();
    if (text.isEmpty())
        return true;
    send(ChatMessage{m_me.id, m_me.name, text, QDateTime::currentDateTime()});
    inputText.set(QString());
    return true;
}

void ChatModel::send(ChatMessage message)
{
    message.text = message.text.trimmed();
    if (message.text.isEmpty())
        return;
    const MessageKey key = m_currentKey;
    const QString text = message.text;
    conversationFor(key, peerName(key)).messages.prepend(std::move(message));
    auto parent = m_parent.lock();
    if (key.connId == clientModeID && parent)
        sendDetached(m_core.sessionSendChat(parent->parentSessionId(), text));
    else
        sendDetached(m_core.cmSendChat(static_cast<int32_t>(key.connId), text));
    notify();
    inputNode.requestFocus();
}

void ChatModel::close()
{
    setChatOverlayShown(false);
    notify();
}

void ChatModel::setChatOverlayShown(bool shown)
{
    if (shown)
        showChatWindowOverlay();
    else
        hideChatWindowOverlay();
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos)
{
    if (m_overlayShown)
        hideChatWindowOverlay();
    else
        showChatWindowOverlay(chatInitPos ? chatInitPos : m_chatWindowPosition);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> position)
{
    if (!m_overlayShown) {
        m_chatWindowStart = position ? position : m_chatWindowPosition;
        m_overlayShown = true;
    }
    activateChatWindow();
    notify();
}

void ChatModel::hideChatWindowOverlay()
{
    if (!m_overlayShown)
        return;
    m_overlayShown = false;
    if (m_middleBlocked)
        m_middleBlocked->set(false);
    chatWindowActive.set(false);
    notify();
}

void ChatModel::activateChatWindow()
{
    chatWindowActive.set(true);
    if (m_middleBlocked)
        m_middleBlocked->set(true);
}

void ChatModel::setOverlayState(std::shared_ptr<engine::Observable<bool>> middleBlocked)
{
    if (m_middleBlocked)
        m_middleBlocked->unlisten(m_middleBlockedListener);
    m_middleBlocked = std::move(middleBlocked);
    m_middleBlockedListener = -1;
    if (!m_middleBlocked)
        return;
    m_middleBlockedListener = m_middleBlocked->listen([this](const bool &blocked) {
        if (!blocked)
            chatWindowActive.set(false);
    });
    if (m_overlayShown && chatWindowActive.value())
        m_middleBlocked->set(true);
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
    conversationFor(key, name).messages.prepend(ChatMessage{peerId, name, text, QDateTime::currentDateTime()});
    if (key.isOut() || m_currentKey.peerId.isEmpty())
        m_currentKey = key;
    if (!m_overlayShown) {
        m_chatWindowStart = m_chatWindowPosition;
        m_overlayShown = true;
        activateChatWindow();
    }
    notify();
}

ChatConversation &ChatModel::conversationFor(const MessageKey &key, const QString &peerName)
{
    auto it = m_conversations.find(key);
    if (it == m_conversations.end()) {
        m_order.append(key);
        it = m_conversations.insert(key, ChatConversation{ChatUser{key.peerId, peerName}, {}});
    }
    return *it;
}

} // namespace quillon::cm
