/*
 * Keeps the chat conversations of one session in memory, hands typed lines to the core and brings
 * the chat up when a line arrives. Conversations live in a hash beside a list of their order, both
 * under keys that compare by peer and direction, and the two must change together. An incoming
 * line is stored at once; the window work follows in coroutines that may outlast the model, so
 * they test a weak pointer to m_alive after waiting, before they touch a member again. Panels
 * follow along through the counter that notify() raises. The floating window's active flag falls
 * whenever the middle-blocked flag, its own or a page's, is cleared.
 */
#include "cm/chat_model.h"

#include "bridge/quillon_impl.h"
#include "cm/cm_log.h"
#include "cm/server_model.h"
#include "engine/engine.h"
#include "engine/run_detached.h"
#include "shell/cm_window.h"
#include "shell/launch.h"
#include "shell/multi_window_manager.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/desktop_tab_controller.h"

#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

#include <exception>

namespace quillon::cm {

namespace {

// Nobody waits for a chat line to reach the core; a failure is logged.
QCoro::Task<void> sendDetached(QCoro::Task<void> call)
{
    return engine::runDetachedTask(std::move(call), QStringLiteral("sending a chat message"), &lcCm);
}

} // namespace

bool MessageKey::isOut() const
{
    // A default key has connection id -2 and so counts as a connection to this device, not as this
    // side's session.
    return connId == ChatModel::clientModeID;
}

size_t qHash(const MessageKey &key, size_t seed)
{
    // Hashes just what operator== compares. With connId mixed in, connections 3 and 7 of one peer
    // would be equal keys with different hashes, and a lookup by the newer one could miss the
    // conversation.
    return qHashMulti(seed, key.peerId, key.isOut());
}

ChatModel::ChatModel(engine::Engine &engine, QuillonImpl &core, std::weak_ptr<SessionParent> parent)
    : m_engine(engine)
    , m_core(core)
    , m_parent(std::move(parent))
    , m_me{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Me")}
{
    // m_middleBlocked is used without a null check throughout, so it needs a flag from the start,
    // before a page supplies one.
    useOwnOverlayState();
}

ChatModel::~ChatModel()
{
    if (m_focusTimer)
        m_focusTimer();
    // The flag may belong to a page and live on, while its listener captures this model.
    m_middleBlocked->unlisten(m_middleBlockedListener);
}

void ChatModel::resetClientMode()
{
    for (auto it = m_conversations.begin(); it != m_conversations.end(); ++it) {
        if (it.key().isOut()) {
            // Emptied in place, so the key keeps its spot in m_order. The new id tells a panel
            // that its count of seen messages no longer applies.
            it->messages.clear();
            it->id = ++m_lastConversationId;
            it->added = 0;
        }
    }
}

const ChatConversation *ChatModel::conversation(const MessageKey &key) const
{
    // The pointer returned leads into the hash's own storage; it holds only until the hash is next
    // changed.
    const auto it = m_conversations.constFind(key);
    return it == m_conversations.constEnd() ? nullptr : &*it;
}

ChatConversation &ChatModel::openConversation(const MessageKey &key, const ChatUser &peer)
{
    // The key must be new here: for a known one, insert would replace the conversation and its
    // messages, and m_order would list it twice.
    m_order.append(key);
    return *m_conversations.insert(key, ChatConversation{peer, {}, ++m_lastConversationId, 0});
}

std::optional<ChatUser> ChatModel::currentUser() const
{
    const auto it = m_conversations.constFind(m_currentKey);
    if (it == m_conversations.constEnd())
        return std::nullopt;
    return it->peer;
}

void ChatModel::updateConnIdOfKey(const MessageKey &key)
{
    for (qsizetype i = 0; i < m_order.size(); ++i) {
        // Equal keys can differ in connId, which is compared apart for that reason. When a peer
        // known as connection 3 returns as 7, its conversation moves to the new key with its
        // messages, id and count.
        if (m_order[i] == key && m_order[i].connId != key.connId) {
            // The hash keeps the key it was given first: out and in again,
            // so the stored key carries the new connection id.
            ChatConversation conversation = m_conversations.take(m_order[i]);
            // The list shifts under the loop here, which is why it ends right after; a
            // conversation has one entry in it.
            m_order.removeAt(i);
            m_order.append(key);
            m_conversations.insert(key, std::move(conversation));
            break;
        }
    }
    // An equal key is assigned as well, because send() addresses a connection by the connId stored
    // here. With nothing current, the first key to come by is taken.
    if (m_currentKey == key || m_currentKey.peerId.isEmpty())
        m_currentKey = key;
}

void ChatModel::changeCurrentKey(const MessageKey &key)
{
    updateConnIdOfKey(key);
    QString name;
    if (auto parent = m_parent.lock()) {
        if (key.isOut()) {
            name = parent->parentPeerUserName();
        } else if (auto server = parent->parentServerModel()) {
            // By peer: the connection of the key may be gone while its peer is listed again.
            for (const Client &client : server->clients()) {
                if (client.peerId == key.peerId) {
                    name = client.name;
                    break;
                }
            }
        }
    }
    // An empty name means that the peer was not found or the parent is gone. A new conversation
    // then opens without a name, while a known one keeps the name it had.
    auto it = m_conversations.find(key);
    if (it == m_conversations.end()) {
        openConversation(key, ChatUser{key.peerId, name});
    } else if (!name.isEmpty()) {
        it->peer.name = name;
    }
    m_currentKey = key;
    notify();
}

void ChatModel::insertMessage(const MessageKey &key, ChatMessage message)
{
    updateConnIdOfKey(key);
    auto it = m_conversations.find(key);
    ChatConversation &conversation = it != m_conversations.end() ? *it : openConversation(key, ChatUser{message.authorId, message.authorName});
    conversation.messages.prepend(std::move(message));
    // Counts on past the limit: after 1003 messages the list holds 1000, and a panel that last saw
    // 998 can tell that five came in.
    ++conversation.added;
    // A peer that floods the chat costs memory and drawing up to here only.
    while (conversation.messages.size() > kMaxMessages)
        conversation.messages.removeLast();
}

bool ChatModel::handleInputKey(const ChatInputKey &key)
{
    if (!key.isEnter || key.leftShiftHeld)
        return false;
    const QString text = inputText.value();
    // Enter is taken even with nothing to send, or the text field would add a line break.
    if (text.isEmpty())
        return true;
    send(ChatMessage{m_me.id, m_me.name, text, QDateTime::currentDateTime()});
    inputText.set(QString());
    return true;
}

void ChatModel::send(ChatMessage message)
{
    // Trimmed before it is stored, so the conversation shows the same text that goes to the core.
    message.text = message.text.trimmed();
    if (message.text.isEmpty())
        return;
    const QString text = message.text;
    insertMessage(m_currentKey, std::move(message));
    const MessageKey key = m_currentKey;
    auto parent = m_parent.lock();
    if (key.isOut() && parent)
        sendDetached(m_core.sessionSendChat(parent->parentSessionId(), text));
    else
        sendDetached(m_core.cmSendChat(static_cast<int32_t>(key.connId), text));
    notify();
    inputNode.requestFocus();
}

void ChatModel::requestChatInputFocus()
{
    auto parent = m_parent.lock();
    if (!parent)
        return;
    // A newer request replaces the pending one, so several in a row end in one focus request,
    // timed from the last.
    if (m_focusTimer)
        m_focusTimer();
    std::weak_ptr<int> alive = m_alive;
    m_focusTimer = parent->parentSingleShot(kInputFocusDelay, [this, alive] {
        if (alive.expired())
            return;
        m_focusTimer = nullptr;
        // The panel takes it only while its input line is shown.
        inputNode.requestFocus();
    });
}

void ChatModel::close()
{
    hideChatWindowOverlay();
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
        showChatWindowOverlay(chatInitPos);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos)
{
    if (m_overlayShown)
        return;
    // The flag is set even before a page holds the window: the page that
    // mounts it later opens it active.
    activateChatWindow();
    // A place passed in counts for this opening alone. Without one the window opens at the stored
    // position, which is (20, 80) until it is set.
    m_chatWindowStart = chatInitPos.value_or(m_chatWindowPosition);
    m_overlayShown = true;
    notify();
    requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay()
{
    if (!m_overlayShown)
        return;
    m_overlayShown = false;
    m_middleBlocked->set(false);
    chatWindowActive.set(false);
    notify();
}

void ChatModel::activateChatWindow()
{
    chatWindowActive.set(true);
    m_middleBlocked->set(true);
}

void ChatModel::useOwnOverlayState()
{
    m_middleBlocked = std::make_shared<engine::Observable<bool>>(false);
    m_middleBlockedListener = m_middleBlocked->listen([this](const bool &blocked) {
        if (!blocked)
            chatWindowActive.set(false);
    });
}

void ChatModel::setOverlayState(std::shared_ptr<engine::Observable<bool>> middleBlocked)
{
    // A listener id belongs to the flag that issued it, so it must be given back before
    // m_middleBlocked is replaced. Left in place, the old flag would go on clearing this window's
    // active state.
    m_middleBlocked->unlisten(m_middleBlockedListener);
    m_middleBlockedListener = -1;
    if (!middleBlocked) {
        useOwnOverlayState();
    } else {
        m_middleBlocked = std::move(middleBlocked);
        m_middleBlockedListener = m_middleBlocked->listen([this](const bool &value) {
            if (!value)
                chatWindowActive.set(false);
        });
    }
    // A window already active blocks the page it now lies over.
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
    ChatUser author;
    if (connId == clientModeID) {
        author = ChatUser{parent->parentPeerId(), parent->parentPeerUserName()};
    } else if (auto server = parent->parentServerModel()) {
        if (const Client *client = server->findClient(connId))
            author = ChatUser{client->peerId, client->name};
    }
    // A connection that is not listed leaves the author empty, and without a peer id there is no
    // conversation to file the message under.
    if (author.id.isEmpty()) {
        qCWarning(lcCm) << "Failed to receive msg, peerId is null";
        return;
    }
    const MessageKey key{author.id, connId};
    // Stored now: two messages that arrive together keep their order,
    // whatever the window steps below wait for.
    insertMessage(key, ChatMessage{author.id, author.name, text, QDateTime::currentDateTime()});
    // A connection's message takes over here only when nothing is current. Otherwise the user's
    // conversation stays, unless toggleCMChatPage switches to the new one because the side page
    // was closed.
    if (key.isOut() || m_currentKey.peerId.isEmpty())
        m_currentKey = key;
    notify();
    // The window steps follow on the next turn, once for a burst: a flood
    // of messages raises the window and selects the tab once, not a
    // thousand times, and never keeps the user's clicks waiting.
    if (auto pending = m_receivedMeanwhile.find(key); pending != m_receivedMeanwhile.end()) {
        ++*pending;
        return;
    }
    // Starts at 1 for this message. If three more arrive before the steps read the number, the
    // unread count rises by 4 in one go.
    m_receivedMeanwhile.insert(key, 1);
    std::weak_ptr<int> alive = m_alive;
    QTimer::singleShot(0, [this, alive, key] {
        if (!alive.expired())
            receiveWindowSteps(key);
    });
}

// Takes key by value because the coroutine goes on after its caller has returned. It also catches
// its own exceptions, as its caller does not wait for the result.
QCoro::Task<void> ChatModel::receiveWindowSteps(MessageKey key)
{
    std::weak_ptr<int> alive = m_alive;
    engine::Engine &engine = m_engine;
    // The messages of this run: read once the window is ready, then the
    // next message starts a run of its own.
    const auto received = qScopeGuard([this, alive, key] {
        if (!alive.expired())
            m_receivedMeanwhile.remove(key);
    });
    // Evaluated where it is called, so messages that arrive during the waits are included.
    const auto receivedCount = [this, key] { return m_receivedMeanwhile.value(key, 1); };
    try {
        if (shell::WindowGlobals::of(engine).thisDesktopType == shell::DesktopType::cm) {
            auto parent = m_parent.lock();
            auto server = parent ? parent->parentServerModel() : nullptr;
            if (const shell::CmWindow *window = server ? server->cmWindow() : nullptr) {
                // Copied, with both owners released before the wait, so the suspended coroutine
                // neither keeps the session objects alive nor points into them.
                const shell::CmWindow cmWindow = *window;
                parent.reset();
                server.reset();
                co_await shell::showCmWindow(cmWindow);
                if (alive.expired())
                    co_return;
            }
        }
        co_await showChatPage(key);
        if (alive.expired())
            co_return;
        auto parent = m_parent.lock();
        if (!parent)
            co_return;
        auto &windows = shell::QuillonMultiWindowManager::instance(engine);
        if (key.isOut()) {
            int index = -1;
            bool otherTab = false;
            if (auto tabs = engine.registry().find<shell::DesktopTabController>()) {
                index = tabs->indexOf(parent->parentPeerId());
                otherTab = index >= 0 && index != tabs->state.value().selected;
            }
            // A minimized window is raised and turned to the peer's tab. A window in use is not
            // switched under the user; the messages are counted unread instead.
            if (shell::StateGlobal::instance(engine).isMinimized) {
                windows.windowOnTop(int(shell::WindowGlobals::of(engine).thisWindowId));
                if (otherTab) {
                    if (auto tabs = engine.registry().find<shell::DesktopTabController>())
                        tabs->jumpTo(index);
                }
            } else if (otherTab) {
                try {
                    auto unread = shell::UnreadChatCountState::find(engine.registry(), parent->parentPeerId());
                    unread->set(unread->value() + receivedCount());
                } catch (const shell::SharedStateMissing &error) {
                    qCWarning(lcCm) << "no unread count of the peer:" << error.what();
                }
            }
            co_return;
        }
        auto server = parent->parentServerModel();
        const Client *client = server ? server->findClient(key.connId) : nullptr;
        if (!client) {
            qCWarning(lcCm) << "Failed to receive msg, client is null";
            co_return;
        }
        windows.windowOnTop(std::nullopt);
        const std::optional<shell::TabInfo> selected = server->tabController->state.value().selectedTabInfo();
        // A card waiting for the user's answer keeps the front: the message
        // is counted unread then.
        const bool shown = (selected && selected->key == QString::number(key.connId)) || !inputNode.hasFocus.value();
        // Someone typing to connection 3 is not pulled over to connection 7: shown is false,
        // jumpTo is not called and the unread count of 7 rises. It also rises when jumpTo returns
        // false.
        if (!shown || !server->jumpTo(key.connId))
            client->unreadChatMessageCount->set(client->unreadChatMessageCount->value() + receivedCount());
    } catch (const std::exception &error) {
        qCWarning(lcCm) << "showing a received message failed:" << error.what();
    }
}

QCoro::Task<void> ChatModel::showChatPage(MessageKey key)
{
    // Both calls below are toggles, so they run only while the page or window is closed; otherwise
    // a new message would close it.
    if (isConnManager) {
        if (!m_isShowCMSidePage)
            co_await toggleCMChatPage(key);
    } else if (!m_overlayShown) {
        toggleChatOverlay();
    }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(MessageKey key)
{
    if (!(m_currentKey == key))
        changeCurrentKey(key);
    co_await toggleCMSidePage();
}

QCoro::Task<void> ChatModel::toggleCMFilePage()
{
    co_await toggleCMSidePage();
}

QCoro::Task<void> ChatModel::toggleCMSidePage()
{
    // A toggle waits for the window to resize. A second one starting meanwhile would decide by a
    // state that is about to change, so it is dropped.
    if (m_sidePageBusy)
        co_return;
    m_sidePageBusy = true;
    std::weak_ptr<int> alive = m_alive;
    std::optional<shell::CmWindow> window;
    std::shared_ptr<ServerModel> server;
    if (auto parent = m_parent.lock())
        server = parent->parentServerModel();
    if (server && server->cmWindow())
        window.emplace(*server->cmWindow());
    try {
        if (m_isShowCMSidePage) {
            // The page loses its side part before the window shrinks.
            m_isShowCMSidePage = false;
            notify();
            if (window) {
                server.reset();
                co_await shell::showCmWindow(*window);
                co_await shell::setWindowsCmWindowBounds(*window, shell::kCmWindowSize);
            }
        } else {
            if (server) {
                // Opening the side part clears the unread count of the selected card alone; its
                // tab key is the connection id in decimal.
                if (const std::optional<shell::TabInfo> selected = server->tabController->state.value().selectedTabInfo()) {
                    for (const Client &client : server->clients()) {
                        if (QString::number(client.id) == selected->key)
                            client.unreadChatMessageCount->set(0);
                    }
                }
                server.reset();
            }
            requestChatInputFocus();
            // The window grows before the side part is shown.
            if (window) {
                co_await shell::showCmWindow(*window);
                co_await shell::setWindowsCmWindowBounds(*window, shell::kCmWindowSizeWithChat);
            }
            // A resize that throws skips this, so the side part stays hidden in a window that may
            // not have grown.
            if (!alive.expired()) {
                m_isShowCMSidePage = true;
                notify();
            }
        }
    } catch (const std::exception &error) {
        qCWarning(lcCm) << "resizing the connection manager failed:" << error.what();
    }
    // Reached after a failure too; a busy flag left standing would block every later toggle.
    if (!alive.expired())
        m_sidePageBusy = false;
}

} // namespace quillon::cm
