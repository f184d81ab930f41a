/*
 * Binds a chat model to a ChatView. The text being typed is mirrored both ways between the input
 * line and the model, sending goes through the model, and its changes lead to a throttled refresh.
 * showMessages() compares the conversation's id and its count of added messages with what was
 * shown last, and then appends the new lines or replaces the list. For the connection manager the
 * input row also hides once the client has disconnected. The models can outlive the page, so the
 * destructor removes the listeners that point into it.
 */
#include "dialogs/chat_page.h"

#include "cm/chat_model.h"
#include "cm/server_model.h"
#include "dialogs/chat_view.h"
#include "dialogs/dialogs_log.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "ui/translate.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::dialogs {

ChatPage::ChatPage(engine::Engine &engine, std::shared_ptr<cm::ChatModel> chatModel, std::optional<ChatPageType> type,
                   QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_model(std::move(chatModel))
    , m_type(type)
{
    setObjectName(QStringLiteral("chatPage"));
    const auto windowSession = engine.registry().find<session::FFI>();
    if (!m_model && windowSession)
        m_model = windowSession->chatModel;
    // Fetched for the connection manager only; without it isReadOnly() answers false.
    if (m_type == ChatPageType::desktopCM && windowSession)
        m_server = windowSession->serverModel;

    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ChatView(this);
    layout->addWidget(m_view);
    // Without a model the page stays an empty panel with no listeners, which is why the destructor
    // and the event filter test m_model.
    if (!m_model) {
        qCWarning(lcDialogs) << "chat page without a chat model";
        m_view->setInputVisible(false);
        return;
    }

    m_view->setHintText(shell::translate(engine, QStringLiteral("Write a message")));
    shell::onLanguageChange(m_view, [this] { m_view->setHintText(shell::translate(m_engine, QStringLiteral("Write a message"))); });
    ChatInputLine *input = m_view->inputLine();
    // Filled before textChanged is connected, so restoring the draft does not write it back to the
    // model.
    input->setPlainText(m_model->inputText.value());
    input->moveCursor(QTextCursor::End);
    connect(input, &QPlainTextEdit::textChanged, this, [this, input] { m_model->inputText.set(input->toPlainText()); });
    // Typing reaches the model and can come back here with the same text. The comparison stops
    // that round trip, since setPlainText() for each character would send the cursor to the end
    // and clear the undo history.
    m_textListener = m_model->inputText.listen([input](const QString &text) {
        if (input->toPlainText() != text) {
            input->setPlainText(text);
            input->moveCursor(QTextCursor::End);
        }
    });
    input->setKeyHandler([model = m_model.get()](const cm::ChatInputKey &key) { return model->handleInputKey(key); });
    // The model asks whether the user is typing here.
    input->installEventFilter(this);
    m_focusListener = m_model->inputNode.focusRequests.listen([input](int) {
        if (input->isVisible())
            input->setFocus(Qt::OtherFocusReason);
    });
    m_view->setOnSend([this](const QString &text) {
        const cm::ChatUser &me = m_model->me();
        m_model->send(cm::ChatMessage{me.id, me.name, text, QDateTime::currentDateTime()});
        // The line is emptied through the model; the text listener above carries the change to the
        // widget.
        m_model->inputText.set(QString());
    });

    // The current conversation may have changed, so the input's visibility is settled at once,
    // while the messages wait for their turn.
    m_changesListener = m_model->changes.listen([this](int) {
        showReadOnly();
        scheduleMessages();
    });
    if (m_server)
        m_serverListener = m_server->changes.listen([this](int) { showReadOnly(); });
    showMessages();
    showReadOnly();
}

ChatPage::~ChatPage()
{
    if (m_model) {
        // The filter hears nothing more once the page is gone, so without this the model would go
        // on believing that the user is typing.
        if (m_view->inputLine()->hasFocus())
            m_model->inputNode.hasFocus.set(false);
        m_model->changes.unlisten(m_changesListener);
        m_model->inputText.unlisten(m_textListener);
        m_model->inputNode.focusRequests.unlisten(m_focusListener);
    }
    if (m_server)
        m_server->changes.unlisten(m_serverListener);
}

// Only observes and passes the event on. Hiding counts as losing the focus.
bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_model && watched == m_view->inputLine()) {
        if (event->type() == QEvent::FocusIn)
            m_model->inputNode.hasFocus.set(true);
        else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide)
            m_model->inputNode.hasFocus.set(false);
    }
    return QWidget::eventFilter(watched, event);
}

bool ChatPage::isReadOnly() const
{
    if (m_type != ChatPageType::desktopCM || !m_server || !m_model)
        return false;
    // A connection the server model does not know counts as writable; only one that is found and
    // disconnected is read-only.
    const cm::Client *client = m_server->findClient(m_model->currentKey().connId);
    return client && client->disconnected;
}

void ChatPage::showReadOnly()
{
    m_view->setInputVisible(!isReadOnly());
}

void ChatPage::scheduleMessages()
{
    if (m_messagesPending)
        return;
    m_messagesPending = true;
    // A line shows on the next turn; the lines of a flood wait for the rest
    // of the frame since the last show, and show together.
    const qint64 since = m_lastShown.isValid() ? m_lastShown.elapsed() : kShowDelay.count();
    // With 5 ms since the last show the timer waits 11 ms; after 16 ms or more, or before the
    // first scheduled show, it waits 0.
    QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, kShowDelay.count() - since)), this, [this] {
        // Cleared before the messages are shown, so a change that comes during the show schedules
        // another one.
        m_messagesPending = false;
        m_lastShown.start();
        showMessages();
    });
}

void ChatPage::showMessages()
{
    // No conversation counts as id 0 with 0 added, the same values the page starts with.
    const cm::ChatConversation *conversation = m_model->conversation(m_model->currentKey());
    const uint64_t id = conversation ? conversation->id : 0;
    const uint64_t added = conversation ? conversation->added : 0;
    if (id == m_shownConversation && added == m_shownAdded)
        return;
    const qsizetype kept = conversation ? conversation->messages.size() : 0;
    // The model keeps the newest first.
    const auto oldestFirst = [conversation](qsizetype count) {
        QList<cm::ChatMessage> messages;
        messages.reserve(count);
        for (qsizetype i = count - 1; i >= 0; --i)
            messages.append(conversation->messages[i]);
        return messages;
    };
    // Appends only if the messages not yet shown are all still kept. With 10 shown, 13 added and
    // 100 kept, the newest 3 are appended. With 150 new ones and 100 kept, 50 are gone already, so
    // the list is set as a whole.
    if (id == m_shownConversation && added > m_shownAdded && added - m_shownAdded <= uint64_t(kept)) {
        m_view->appendMessages(m_model->me(), oldestFirst(qsizetype(added - m_shownAdded)));
        // The model may have dropped old messages meanwhile; the view's front is cut to the same
        // number.
        m_view->keepNewest(kept);
    } else {
        m_view->setMessages(m_model->me(), oldestFirst(kept));
    }
    m_shownConversation = id;
    m_shownAdded = added;
}

} // namespace quillon::dialogs
