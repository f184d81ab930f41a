// The chat view: a scrolling list of message bubbles of the current user and
// the others, a date line before each day's first message, and an input line
// with a send button. It shows what it is given and keeps no conversation of
// its own; the chat page feeds it from the chat model.
#pragma once

#include "cm/chat_model.h"

#include <QDate>
#include <QFrame>
#include <QList>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace quillon::dialogs {

inline constexpr QRgb kChatAccent = 0xFF463BD6;
inline constexpr QRgb kChatBlueGrey = 0xFF607D8B;
// Of the list's width.
inline constexpr double kChatBubbleWidthFactor = 0.7;

// A message as the view draws it: the accent colour and trailing text for a
// blank author id, blue-grey and leading text for every other author.
bool isBlankAuthor(const cm::ChatMessage &message);
// "9:05": the hour without a leading zero, local time.
QString chatTimeText(const QDateTime &time);

class ChatBubble : public QFrame
{
    Q_OBJECT

public:
    ChatBubble(const cm::ChatMessage &message, QWidget *parent = nullptr);

    void setMessage(const cm::ChatMessage &message);
    QColor color() const { return m_color; }
    // As wide as the text's longest line, but no wider than limit.
    int widthFor(int limit) const;
    void setWidthLimit(int limit) { setFixedWidth(widthFor(limit)); }
    QLabel *textLabel() const { return m_text; }
    QLabel *timeLabel() const { return m_time; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The time in a smaller font than the bubble's.
    void fitTimeFont();

    QColor m_color;
    QLabel *m_text = nullptr;
    QLabel *m_time = nullptr;
};

// The input line: Enter goes to the key handler first, which takes it or
// leaves it to the text field. Qt's modifiers do not tell the two Shift keys
// apart, so the line follows the left one by its physical key.
class ChatInputLine : public QPlainTextEdit
{
    Q_OBJECT

public:
    using KeyHandler = std::function<bool(const cm::ChatInputKey &)>;

    explicit ChatInputLine(QWidget *parent = nullptr);
    void setKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void noteShift(QKeyEvent *event);

    KeyHandler m_keyHandler;
    bool m_leftShift = false;
};

// Only the rows near what the list shows exist as widgets: a message costs
// the same whether the conversation holds ten or thousands, and scrolling
// makes the rows it reaches.
class ChatView : public QWidget
{
    Q_OBJECT

public:
    explicit ChatView(QWidget *parent = nullptr);

    // The messages oldest first. Rows of the leading messages that did not
    // change are kept.
    void setMessages(const cm::ChatUser &currentUser, const QList<cm::ChatMessage> &messages);
    // Messages newer than those shown, oldest first.
    void appendMessages(const cm::ChatUser &currentUser, const QList<cm::ChatMessage> &messages);
    // Drops the oldest messages beyond count, with their date lines.
    void keepNewest(qsizetype count);
    qsizetype messageCount() const { return m_messageCount; }
    void setInputVisible(bool visible);
    void setHintText(const QString &hint) { m_input->setPlaceholderText(hint); }
    // Called with the input line's text when the send button is pressed.
    void setOnSend(std::function<void(const QString &text)> onSend) { m_onSend = std::move(onSend); }

    ChatInputLine *inputLine() const { return m_input; }
    QPushButton *sendButton() const { return m_send; }
    QWidget *inputRow() const { return m_inputRow; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The bubbles and date lines that exist now (those near what the list
    // shows), oldest first.
    QList<ChatBubble *> bubbles() const;
    QList<QLabel *> dateSeparators() const;
    // Whether the bubble sits on the current user's side.
    bool isOnCurrentUserSide(const ChatBubble *bubble) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Entry
    {
        QDate date;                 // a separator when valid
        cm::ChatMessage message;    // else a message
        bool mine = false;
        int width = 0;              // of the bubble
        int height = 0;
        qint64 top = 0;             // in the list, counted from m_origin
        QWidget *row = nullptr;     // only while near the shown part
        ChatBubble *bubble = nullptr;

        bool sameAs(const Entry &other) const
        {
            return date == other.date && mine == other.mine && (date.isValid() || message == other.message);
        }
    };

    void addEntries(const cm::ChatUser &currentUser, const QList<cm::ChatMessage> &messages);
    void dropEntries(qsizetype from, qsizetype to);
    // Measures what is not measured yet (everything after a width change),
    // sizes the list and places the rows.
    void layoutEntries();
    void measure(Entry &entry, int width);
    // Makes the rows near the shown part and drops the others.
    void placeRows();
    void makeRow(Entry &entry);
    void dropRow(Entry &entry);
    qint64 contentHeight() const;
    // The width rows are measured at: the list's with room for the scroll
    // bar, which then does not change the heights by coming and going.
    int measureWidth() const;
    int bubbleWidthLimit(int width) const;
    // The window's theme: the page, the field and the date lines.
    void applyTheme();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_inputRow = nullptr;
    ChatInputLine *m_input = nullptr;
    QPushButton *m_send = nullptr;
    // Hidden twins of a bubble and a date line that measure rows.
    ChatBubble *m_measureBubble = nullptr;
    QLabel *m_measureDate = nullptr;
    QList<Entry> m_entries;
    qsizetype m_messageCount = 0;
    QString m_currentUserId;
    qint64 m_origin = 0;
    // Entries before this one are measured at m_measuredWidth.
    qsizetype m_measured = 0;
    int m_measuredWidth = -1;
    // Rows exist for the entries in [m_madeFirst, m_madeEnd).
    qsizetype m_madeFirst = 0;
    qsizetype m_madeEnd = 0;
    bool m_followEnd = true;
    int m_themeApplied = -1; // -1 none yet, else whether dark
    std::function<void(const QString &)> m_onSend;
};

} // namespace quillon::dialogs
