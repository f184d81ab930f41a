// The chat conversations and the voice-call state of a window's session
// object, as far as the session and its event dispatch use them.
#pragma once

#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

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
    // Tells this conversation from every other, and from itself before it
    // was emptied.
    uint64_t id = 0;
    // Messages put in since it was opened or emptied, the dropped ones
    // included: a panel that saw fewer shows the difference.
    uint64_t added = 0;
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
    // Kept by the panel whose input line has the keyboard.
    engine::Observable<bool> hasFocus{false};
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel
{
public:
    // The connection id of this side's own session.
    static constexpr int64_t clientModeID = -1;
    // Where the floating chat window opens while no other place is known.
    static constexpr QPointF kChatWindowStart{20, 80};
    static constexpr std::chrono::milliseconds kInputFocusDelay{100};
    // The newest messages a conversation keeps; older ones are dropped.
    static constexpr qsizetype kMaxMessages = 1000;

    ChatModel(engine::Engine &engine, QuillonImpl &core, std::weak_ptr<SessionParent> parent);
    ~ChatModel();
    ChatModel(const ChatModel &) = delete;
    ChatModel &operator=(const ChatModel &) = delete;

    // Empties the client-mode conversation; other conversations stay.
    void resetClientMode();
    // Hides the chat window; the session's close runs it first.
    void close();
    // An incoming message of a connection (clientModeID: of this side's
    // session). It is stored at once, in arrival order; then the window
    // comes up, the chat opens and the tab is selected or the message
    // counted unread.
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
    // None while the key has no conversation.
    const ChatConversation *conversation(const MessageKey &key) const;
    bool hasConversation(const MessageKey &key) const { return m_conversations.contains(key); }
    ChatUser peerOf(const MessageKey &key) const { return m_conversations.value(key).peer; }
    const MessageKey &currentKey() const { return m_currentKey; }
    // The peer of the current conversation; none while it has none.
    std::optional<ChatUser> currentUser() const;
    // A new connection of a peer: its conversation is stored under key from
    // now on (with key's connection id), and becomes current when it was or
    // when nothing is.
    void updateConnIdOfKey(const MessageKey &key);
    // Makes the conversation current, opening it (empty) when it is new; a
    // known name of its peer renames it.
    void changeCurrentKey(const MessageKey &key);
    // Puts message at the front of key's conversation, opened for its author
    // when new.
    void insertMessage(const MessageKey &key, ChatMessage message);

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
    // Asks for the input line's focus kInputFocusDelay from now.
    void requestChatInputFocus();

    // The floating chat window: whether it is shown, and where it opens.
    bool isChatOverlayShown() const { return m_overlayShown; }
    void setChatOverlayShown(bool shown);
    // Shows the window at chatInitPos (none: the chat window position) when
    // hidden, hides it otherwise.
    void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    // Shows the window when it is hidden, active, blocking the page under it
    // until the next press there; a shown window stays as it is.
    void showChatWindowOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    void hideChatWindowOverlay();
    // Where the window shown now opens, when the page has no stored place.
    std::optional<QPointF> chatWindowStart() const { return m_chatWindowStart; }
    // Kept for the next chat window of this session.
    void setChatWindowPosition(QPointF position) { m_chatWindowPosition = position; }
    QPointF chatWindowPosition() const { return m_chatWindowPosition; }
    // A press inside the window: active again, the page blocked again.
    void activateChatWindow();
    // The page's middle-blocked flag (none: a flag of the model's own); the
    // window is inactive once it clears.
    void setOverlayState(std::shared_ptr<engine::Observable<bool>> middleBlocked);
    bool middleBlocked() const { return m_middleBlocked->value(); }
    // True while the window is shown or was pressed last.
    engine::Observable<bool> chatWindowActive{false};

    // The connection manager's side page (the chat or the file log), which
    // widens the window from 300 to 700.
    bool isShowCMSidePage() const { return m_isShowCMSidePage; }
    // True while a toggle of the side page runs; another one is ignored then.
    bool isSidePageBusy() const { return m_sidePageBusy; }
    // Opens the chat: the side page in the connection manager, else the
    // floating window.
    QCoro::Task<void> showChatPage(MessageKey key);
    QCoro::Task<void> toggleCMChatPage(MessageKey key);
    QCoro::Task<void> toggleCMFilePage();
    QCoro::Task<void> toggleCMSidePage();
    // The chat panel's badge; nothing here changes it.
    engine::Observable<int> unreadCount{0};

    // Listeners are told after every change of the messages, the current
    // conversation, the chat window or the side page.
    engine::Observable<int> changes{0};

private:
    void notify() { changes.set(changes.value() + 1); }
    QCoro::Task<void> receiveWindowSteps(MessageKey key);
    void useOwnOverlayState();
    ChatConversation &openConversation(const MessageKey &key, const ChatUser &peer);

    engine::Engine &m_engine;
    QuillonImpl &m_core;
    std::weak_ptr<SessionParent> m_parent;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    ChatUser m_me;
    QHash<MessageKey, ChatConversation> m_conversations;
    QList<MessageKey> m_order;
    uint64_t m_lastConversationId = 0;
    // Messages received per conversation while its window steps run: a
    // flood shows once, and counts every message.
    QHash<MessageKey, int> m_receivedMeanwhile;
    MessageKey m_currentKey{QString(), -2};
    bool m_overlayShown = false;
    std::optional<QPointF> m_chatWindowStart;
    QPointF m_chatWindowPosition = kChatWindowStart;
    std::shared_ptr<engine::Observable<bool>> m_middleBlocked;
    int m_middleBlockedListener = -1;
    bool m_isShowCMSidePage = false;
    bool m_sidePageBusy = false;
    SessionParent::CancelTimer m_focusTimer;
};

} // namespace quillon::cm
