// The floating chat window of a session over its page, and what mounts it:
// the window comes and goes with the session's chat model.
#pragma once

#include "remote/draggable_frame.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {
class ChatPage;
}

namespace quillon::remote {

// A 250 x 350 window: a title bar that drags it and the chat panel.
class DraggableChatWindow : public Draggable
{
    Q_OBJECT

public:
    static constexpr double kWidth = 250;
    static constexpr double kHeight = 350;
    static constexpr int kTitleHeight = 38;

    // start: where it opens when the window has no stored chat position.
    DraggableChatWindow(engine::Engine &engine, QPointF start, std::shared_ptr<cm::ChatModel> chatModel, QWidget *layer);
    ~DraggableChatWindow() override;

    dialogs::ChatPage *page() const { return m_page; }
    QWidget *titleGroup() const { return m_titleGroup; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::shared_ptr<cm::ChatModel> m_model;
    dialogs::ChatPage *m_page = nullptr;
    QWidget *m_titleGroup = nullptr;
    int m_activeListener = -1;
};

// Shows the chat window of chatModel in layer while the model says so; the
// keyboard goes back to inputControl (when given) when the window closes.
// Lives as long as it is not deleted (a child of layer).
class SessionPanels : public QObject
{
    Q_OBJECT

public:
    SessionPanels(engine::Engine &engine, std::shared_ptr<cm::ChatModel> chatModel, QWidget *layer, QWidget *inputControl = nullptr);
    ~SessionPanels() override;

    DraggableChatWindow *chatWindow() const { return m_window; }

private:
    void follow();

    engine::Engine &m_engine;
    std::shared_ptr<cm::ChatModel> m_model;
    QPointer<QWidget> m_layer;
    QPointer<QWidget> m_inputControl;
    QPointer<DraggableChatWindow> m_window;
    int m_listener = -1;
};

// The page's mount: the chat window of the session floats over layer, above
// what the layer holds.
SessionPanels *mountSessionPanels(QWidget *layer, engine::Engine &engine, std::shared_ptr<cm::ChatModel> chatModel,
                                  QWidget *inputControl = nullptr);

} // namespace quillon::remote
