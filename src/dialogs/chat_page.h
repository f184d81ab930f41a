// The text chat panel: the messages of a chat model's current conversation
// and an input line that sends through the model. It keeps nothing of its
// own, so a panel can be closed and made again without losing the history
// or the text being typed.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::cm {
class ChatModel;
class ServerModel;
} // namespace quillon::cm

namespace quillon::dialogs {

class ChatView;

enum class ChatPageType { mobileMain, desktopCM };

class ChatPage : public QWidget
{
    Q_OBJECT

public:
    // chatModel: the window-wide session object's when none is given.
    // desktopCM: the panel of the connection manager, where the conversation
    // of a connection that ended can only be read.
    explicit ChatPage(engine::Engine &engine, std::shared_ptr<cm::ChatModel> chatModel = {},
                      std::optional<ChatPageType> type = std::nullopt, QWidget *parent = nullptr);
    ~ChatPage() override;

    ChatView *view() const { return m_view; }
    const std::shared_ptr<cm::ChatModel> &chatModel() const { return m_model; }
    bool isReadOnly() const;

    // Messages that come within this time of the last shown ones show
    // together: a flood costs the panel a frame now and then, not a frame
    // per message.
    static constexpr std::chrono::milliseconds kShowDelay{16};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The current conversation's messages that the view does not show yet;
    // the whole conversation when it is another one.
    void showMessages();
    // Once for the messages that come together, however many they are.
    void scheduleMessages();
    void showReadOnly();

    engine::Engine &m_engine;
    std::shared_ptr<cm::ChatModel> m_model;
    std::shared_ptr<cm::ServerModel> m_server;
    std::optional<ChatPageType> m_type;
    ChatView *m_view = nullptr;
    int m_changesListener = -1;
    int m_serverListener = -1;
    int m_textListener = -1;
    int m_focusListener = -1;
    uint64_t m_shownConversation = 0;
    uint64_t m_shownAdded = 0;
    bool m_messagesPending = false;
    QElapsedTimer m_lastShown;
};

} // namespace quillon::dialogs
