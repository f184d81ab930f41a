#include "dialogs/chat_view.h"

#include "input/key_usage.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillon::dialogs {

bool isBlankAuthor(const cm::ChatMessage &message)
{
    return message.authorId.trimmed().isEmpty();
}

QString chatTimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("H:mm"));
}

ChatBubble::ChatBubble(const cm::ChatMessage &message, QWidget *parent)
    : QFrame(parent)
    , m_color(isBlankAuthor(message) ? QColor::fromRgba(kChatAccent) : QColor::fromRgba(kChatBlueGrey))
{
    setObjectName(QStringLiteral("chatBubble"));
    const Qt::Alignment side = isBlankAuthor(message) ? Qt::AlignTrailing : Qt::AlignLeading;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 6);
    layout->setSpacing(2);
    m_text = new QLabel(message.text, this);
    m_text->setObjectName(QStringLiteral("chatText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(side | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_time = new QLabel(chatTimeText(message.time), this);
    m_time->setObjectName(QStringLiteral("chatTime"));
    m_time->setAlignment(side);
    m_time->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = m_time->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_time->setFont(small);
    for (QLabel *label : {m_text, m_time}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Text, Qt::white);
        label->setPalette(palette);
        // The window's style sheet colours every widget's text.
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    }
    layout->addWidget(m_text);
    layout->addWidget(m_time);
}

void ChatBubble::setWidthLimit(int limit)
{
    int natural = m_time->fontMetrics().horizontalAdvance(m_time->text());
    const QFontMetrics metrics = m_text->fontMetrics();
    for (const QString &line : m_text->text().split(QLatin1Char('\n')))
        natural = qMax(natural, metrics.horizontalAdvance(line));
    const QMargins margins = layout()->contentsMargins();
    // A pixel to spare: the label wraps a line that fills it exactly.
    setFixedWidth(qMin(limit, natural + margins.left() + margins.right() + 2));
}

void ChatBubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(rect(), 12, 12);
}

ChatInputLine::ChatInputLine(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chatInput"));
    setLayoutDirection(Qt::LeftToRight);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ChatInputLine::sizeHint() const
{
    // Room for three lines; more scroll.
    const int line = fontMetrics().lineSpacing();
    return {200, line * 3 + 20};
}

void ChatInputLine::noteShift(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Shift)
        return;
    const auto key = input::uiKeyEventFrom(*event);
    if (key && key->usage == input::hid::leftShift)
        m_leftShift = key->kind != input::KeyKind::up;
}

void ChatInputLine::keyPressEvent(QKeyEvent *event)
{
    noteShift(event);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_keyHandler) {
        // A Shift released while another window had the keyboard must not
        // count: Qt's modifiers say whether some Shift is down now.
        const bool leftShift = m_leftShift && event->modifiers().testFlag(Qt::ShiftModifier);
        if (m_keyHandler(cm::ChatInputKey{true, leftShift})) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInputLine::keyReleaseEvent(QKeyEvent *event)
{
    noteShift(event);
    QPlainTextEdit::keyReleaseEvent(event);
}

void ChatInputLine::focusOutEvent(QFocusEvent *event)
{
    m_leftShift = false;
    QPlainTextEdit::focusOutEvent(event);
}

ChatView::ChatView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("chatList"));
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(12, 12, 12, 12);
    m_listLayout->setSpacing(8);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    outer->addWidget(m_scroll, 1);

    // The list follows its end while the user has not scrolled back.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_followEnd = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (m_followEnd)
            bar->setValue(max);
    });

    m_inputRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_inputRow);
    row->setContentsMargins(12, 8, 12, 12);
    row->setSpacing(8);
    m_input = new ChatInputLine(m_inputRow);
    row->addWidget(m_input, 1);
    m_send = new QPushButton(m_inputRow);
    m_send->setObjectName(QStringLiteral("chatSend"));
    m_send->setFixedSize(40, 40);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::ArrowRight, 22, Qt::white)));
    m_send->setIconSize(QSize(22, 22));
    m_send->setStyleSheet(QStringLiteral("QPushButton#chatSend { background: %1; border: none; border-radius: 20px; }"
                                         "QPushButton#chatSend:pressed { background: %2; }")
                              .arg(QColor::fromRgba(kChatAccent).name(), QColor::fromRgba(kChatAccent).darker(120).name()));
    row->addWidget(m_send, 0, Qt::AlignBottom);
    outer->addWidget(m_inputRow);
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_onSend)
            m_onSend(m_input->toPlainText());
    });
}

void ChatView::setInputVisible(bool visible)
{
    m_inputRow->setVisible(visible);
}

void ChatView::setMessages(const cm::ChatUser &currentUser, const QList<cm::ChatMessage> &messages)
{
    QList<Entry> wanted;
    QDate day;
    for (const cm::ChatMessage &message : messages) {
        const QDate date = message.time.toLocalTime().date();
        if (date != day) {
            day = date;
            wanted.append(Entry{date, {}, false});
        }
        wanted.append(Entry{QDate(), message, message.authorId == currentUser.id});
    }
    qsizetype kept = 0;
    while (kept < wanted.size() && kept < m_entries.size() && wanted[kept].sameAs(m_entries[kept]))
        ++kept;
    for (qsizetype i = kept; i < m_entries.size(); ++i)
        delete m_entries[i].row;
    m_entries.resize(kept);
    for (qsizetype i = kept; i < wanted.size(); ++i) {
        Entry entry = wanted[i];
        makeRow(entry);
        // Before the stretch at the end.
        m_listLayout->insertWidget(m_listLayout->count() - 1, entry.row);
        m_entries.append(entry);
    }
    fitBubbles();
}

void ChatView::makeRow(Entry &entry)
{
    if (entry.date.isValid()) {
        auto *label = new QLabel(QLocale().toString(entry.date, QLocale::LongFormat));
        label->setObjectName(QStringLiteral("chatDate"));
        label->setAlignment(Qt::AlignCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(shell::MyTheme::of(this).hintColor.name(QColor::HexArgb)));
        entry.row = label;
        return;
    }
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    entry.bubble = new ChatBubble(entry.message, row);
    // The current user's messages sit on the trailing side.
    if (entry.mine)
        layout->addStretch(1);
    layout->addWidget(entry.bubble);
    if (!entry.mine)
        layout->addStretch(1);
    entry.row = row;
}

int ChatView::bubbleWidthLimit() const
{
    const QMargins margins = m_listLayout->contentsMargins();
    const int available = m_scroll->viewport()->width() - margins.left() - margins.right();
    return qMax(40, static_cast<int>(available * kChatBubbleWidthFactor));
}

void ChatView::fitBubbles()
{
    const int limit = bubbleWidthLimit();
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.bubble)
            entry.bubble->setWidthLimit(limit);
    }
}

void ChatView::applyTheme()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    if (m_themeApplied == int(theme.dark))
        return;
    m_themeApplied = int(theme.dark);
    const QString hint = theme.hintColor.name(QColor::HexArgb);
    setStyleSheet(QStringLiteral("QWidget#chatView { background: %1; }"
                                 "QScrollArea, QWidget#chatList { background: transparent; }"
                                 "QPlainTextEdit#chatInput { background: %2; color: %3; border: none; border-radius: 18px;"
                                 " padding: 4px 10px; }")
                      .arg(theme.scaffoldBackground.name(), theme.cardColor.name(), theme.text.name(QColor::HexArgb)));
    setAttribute(Qt::WA_StyledBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    QPalette palette = m_input->palette();
    palette.setColor(QPalette::PlaceholderText, theme.hintColor);
    m_input->setPalette(palette);
    for (QLabel *label : dateSeparators())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(hint));
}

void ChatView::showEvent(QShowEvent *event)
{
    applyTheme();
    QWidget::showEvent(event);
}

void ChatView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && isVisible())
        applyTheme();
}

bool ChatView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitBubbles();
    return QWidget::eventFilter(watched, event);
}

QList<ChatBubble *> ChatView::bubbles() const
{
    QList<ChatBubble *> out;
    for (const Entry &entry : m_entries) {
        if (entry.bubble)
            out.append(entry.bubble);
    }
    return out;
}

QList<QLabel *> ChatView::dateSeparators() const
{
    QList<QLabel *> out;
    for (const Entry &entry : m_entries) {
        if (entry.date.isValid())
            out.append(static_cast<QLabel *>(entry.row));
    }
    return out;
}

bool ChatView::isOnCurrentUserSide(const ChatBubble *bubble) const
{
    for (const Entry &entry : m_entries) {
        if (entry.bubble == bubble)
            return entry.mine;
    }
    return false;
}

} // namespace quillon::dialogs
