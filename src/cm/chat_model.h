// The chat conversations and the voice-call state of a window's session
// object, as far as the session and its event dispatch use them.
#pragma once

#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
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

struct ChatUser
{
    QString id;
    QString name;
};

struct ChatMessage
{
    QString authorId;
    QString authorName;
    QString text;
    QDateTime time;

    bool operator==(const ChatMessage &) const = default;
};

// A conversation's peer and its messages, newest first.
struct ChatConversation
{
    ChatUser peer;
    QList<ChatMessage> messages;
};

// A key typed into the chat's input line, as its key handling needs it.
struct ChatInputKey
{
    bool isEnter = false;
    // Only the left Shift key turns Enter into a line break.
    bool leftShiftHeld = false;
};

// The input line's focus: the model asks for it after a send, and the panel
// that shows the input line takes the keyboard.
class ChatInputNode
{
public:
    void requestFocus() { focusRequests.set(focusRequests.value() + 1); }
    engine::Observable<int> focusRequests{0};
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel
{
public:
    // The connection id of this side's own session.
    static constexpr int64_t clientModeID = -1;

    ChatModel(QuillonImpl &core, std::weak_ptr<SessionParent> parent);
    ~ChatModel();
    ChatModel(const ChatModel &) = delete;
    ChatModel &operator=(const ChatModel &) = delete;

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
    QList<ChatMessage> messages(const MessageKey &key) const { return m_conversations.value(key).messages; }
    bool hasConversation(const MessageKey &key) const { return m_conversations.contains(key); }
    ChatUser peerOf(const MessageKey &key) const { return m_conversations.value(key).peer; }
    const MessageKey &currentKey() const { return m_currentKey; }
    // Makes the conversation current, opening it (empty) when it is new.
    void changeCurrentKey(const MessageKey &key);

    // The user of this side: the name is the UI key "Me", the id a random UUID.
    const ChatUser &me() const { return m_me; }

    // The text being typed; it outlives the panel that shows it.
    engine::Observable<QString> inputText;
    ChatInputNode inputNode;
    // True when the key is taken; false leaves it to the text field.
    bool handleInputKey(const ChatInputKey &key);
    // Sends a message of the current conversation: its text trimmed, nothing
    // when that is empty.
    void send(ChatMessage message);
    // The floating chat window: whether it is shown, and where it opens.
    bool isChatOverlayShown() const { return m_overlayShown; }
    void setChatOverlayShown(bool shown);
    // Shows the window at position (none: where the last one of this session
    // was) when hidden, hides it otherwise.
    void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    // Shows the window (a window already shown stays where it is), makes it
    // active and blocks the page under it until the next press there.
    void showChatWindowOverlay(std::optional<QPointF> position = std::nullopt);
    void hideChatWindowOverlay();
    // Where a window made now opens, when the window has no stored position.
    std::optional<QPointF> chatWindowStart() const { return m_chatWindowStart; }
    // Kept for the next chat window of this session.
    void setChatWindowPosition(QPointF position) { m_chatWindowPosition = position; }
    std::optional<QPointF> chatWindowPosition() const { return m_chatWindowPosition; }
    // A press inside the window: active again, the page blocked again.
    void activateChatWindow();
    // The page's middle-blocked flag: the window is inactive once it clears.
    void setOverlayState(std::shared_ptr<engine::Observable<bool>> middleBlocked);
    // True while the window is shown or was pressed last.
    engine::Observable<bool> chatWindowActive{false};

    // Listeners are told after every change of the messages, the current
    // conversation or the chat window.
    engine::Observable<int> changes{0};

private:
    void notify() { changes.set(changes.value() + 1); }
    QString peerName(const MessageKey &key) const;
    ChatConversation &conversationFor(const MessageKey &key, const QString &peerName);

    QuillonImpl &m_core;
    std::weak_ptr<SessionParent> m_parent;
    ChatUser m_me;
    QHash<MessageKey, ChatConversation> m_conversations;
    QList<MessageKey> m_order;
    MessageKey m_currentKey;
    bool m_overlayShown = false;
    std::optional<QPointF> m_chatWindowStart;
    std::optional<QPointF> m_chatWindowPosition;
    std::shared_ptr<engine::Observable<bool>> m_middleBlocked;
    int m_middleBlockedListener = -1;
};

} // namespace quillon::cm
