// The session's chat panel over its remote view, shown while the session's
// chat model says the chat is open (a message from the peer opens it).
#pragma once

#include <QFrame>

#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::cm {
class ChatModel;
}

namespace quillon::dialogs {
class ChatPage;
}

namespace quillon::remote {

class ChatOverlay : public QFrame
{
    Q_OBJECT

public:
    ChatOverlay(engine::Engine &engine, std::shared_ptr<cm::ChatModel> model, QWidget *parent);
    ~ChatOverlay() override;

    dialogs::ChatPage *page() const { return m_page; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void place();

    std::shared_ptr<cm::ChatModel> m_model;
    dialogs::ChatPage *m_page = nullptr;
    int m_listener = -1;
};

} // namespace quillon::remote
