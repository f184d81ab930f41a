// The chat conversations and the voice-call state of a window's session
// object, as far as the session and its event dispatch use them.
#pragma once

#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace quillon {
class QuillonImpl;
}

namespace quillon::cm {

// A conversation: a peer and whether it is this side's own session (the
// client mode) or a connection to this device. Other connection ids do not
// tell conversations apart: a peer that reconnects keeps its conversation.
struct MessageKey
{
    QString peerId;
    int64_t connId = -2;

    bool isOut() const;
    bool operator==(const MessageKey &other) const { return peerId == other.peerId && isOut() == other.isOut(); }
};
size_t qHash(const MessageKey &key, size_t seed = 0);

struct ChatMessage
{
    QString authorId;
    QString authorName;
    QString text;
    QDateTime time;
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel
{
public:
    // The connection id of this side's own session.
    static constexpr int64_t clientModeID = -1;

    ChatModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent);

    // Empties the client-mode conversation; other conversations stay.
    void resetClientMode();
    // Hides the chat window; the session's close runs it first.
    void close();
    // An incoming message of a connection (clientModeID: of this side's session).
    void receive(int64_t connId, const QString &text);

    void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
    void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
    void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
    // Only the connection manager takes calls.
    void onVoiceCallIncoming();

    engine::Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
    // Set by the connection-manager window.
    bool isConnManager = false;

    // Conversations newest message first, in the order they were opened.
    QList<MessageKey> keys() const { return m_order; }
    QList<ChatMessage> messages(const MessageKey &key) const { return m_messages.value(key); }
    const MessageKey &currentKey() const { return m_currentKey; }
    bool isChatOverlayShown() const { return m_overlayShown; }
    void setChatOverlayShown(bool shown);

    // Listeners are told after every change of the messages, the current
    // conversation or the chat window.
    engine::Observable<int> changes{0};

private:
    void notify() { changes.set(changes.value() + 1); }
    void insertMessage(const MessageKey &key, ChatMessage message);

    QuillonImpl &m_core;
    std::weak_ptr<SessionParent> m_parent;
    QHash<MessageKey, QList<ChatMessage>> m_messages;
    QList<MessageKey> m_order;
    MessageKey m_currentKey;
    bool m_overlayShown = false;
};

} // namespace quillon::cm
