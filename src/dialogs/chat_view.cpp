/*
 * Shows a conversation as a scrolling list in which only the rows near the visible part exist as
 * widgets. setMessages() and appendMessages() turn messages into entries, with a date line
 * wherever the day changes; layoutEntries() measures the entries that have no size yet and stacks
 * them; placeRows() makes, moves and deletes rows for the current scroll position. The tops of
 * entries count from m_origin, so old entries can leave the front without the others being
 * measured again. The measured part and the range of made rows are kept as indexes into the
 * entries, so entries are removed through dropEntries(), which corrects them.
 */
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
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::dialogs {

// An id of spaces alone counts as blank too. A bubble takes its colour and text alignment from
// this, whereas the side its row sits on comes from comparing the author with the current user's
// id.
bool isBlankAuthor(const cm::ChatMessage &message)
{
    return message.authorId.trimmed().isEmpty();
}

// Local time on the 24-hour clock without a leading zero: five past nine in the morning gives
// 9:05.
QString chatTimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("H:mm"));
}

ChatBubble::ChatBubble(const cm::ChatMessage &message, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("chatBubble"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 6);
    layout->setSpacing(2);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("chatText"));
    // Keeps markup in a message from being rendered; it shows as typed.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("chatTime"));
    m_time->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fitTimeFont();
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
    setMessage(message);
}

// Also refills the hidden measuring bubble for one entry after another, so it has to set
// everything that affects the size.
void ChatBubble::setMessage(const cm::ChatMessage &message)
{
    m_color = isBlankAuthor(message) ? QColor::fromRgba(kChatAccent) : QColor::fromRgba(kChatBlueGrey);
    const Qt::Alignment side = isBlankAuthor(message) ? Qt::AlignTrailing : Qt::AlignLeading;
    m_text->setText(message.text);
    m_text->setAlignment(side | Qt::AlignTop);
    m_time->setText(chatTimeText(message.time));
    m_time->setAlignment(side);
}

// A font whose size is set in pixels reports no positive point size, so its pixel size is scaled
// instead, to at least 1. A font of 10 pt gives 8 pt, one of 12 px gives 10 px.
void ChatBubble::fitTimeFont()
{
    QFont small = font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.8);
    else
        small.setPixelSize(qMax(1, qRound(small.pixelSize() * 0.8)));
    m_time->setFont(small);
}

void ChatBubble::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // Bubbles and the view's measuring twin follow the same font.
    if (event->type() == QEvent::FontChange)
        fitTimeFont();
}

// Finds the width at which no line wraps, capped at limit. Lines are measured one by one because
// the label breaks at each newline, and the time sets the least width. A longest line of 100 with
// margins of 12 on both sides gives 100 + 24 + 2 = 126; with a limit of 90 the result is 90 and
// the text wraps.
int ChatBubble::widthFor(int limit) const
{
    int natural = m_time->fontMetrics().horizontalAdvance(m_time->text());
    const QFontMetrics metrics = m_text->fontMetrics();
    for (const QString &line : m_text->text().split(QLatin1Char('\n')))
        natural = qMax(natural, metrics.horizontalAdvance(line));
    const QMargins margins = layout()->contentsMargins();
    // A pixel to spare: the label wraps a line that fills it exactly.
    return qMin(limit, natural + margins.left() + margins.right() + 2);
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
    // With a fixed vertical policy sizeHint() is the actual height, not just a wish.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ChatInputLine::sizeHint() const
{
    // Room for three lines; more scroll.
    const int line = fontMetrics().lineSpacing();
    return {200, line * 3 + 20};
}

// Qt's key code is the same for both Shift keys, so the side is taken from the key's usage. An
// event that gives no usage leaves the flag as it was, and every kind but a release counts as
// down.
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
        // The handler decides what Return does. If it answers true the key ends here; otherwise it
        // falls through to the editor as ordinary input.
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
    // The release may go to another widget once the focus has left, so the key must not be
    // remembered as down.
    m_leftShift = false;
    QPlainTextEdit::focusOutEvent(event);
}

namespace {

constexpr int kListMargin = 12;
constexpr int kRowSpacing = 8;

} // namespace

ChatView::ChatView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The filter lets eventFilter() lay the list out again when the viewport changes size, which
    // also happens when the scroll bar comes or goes.
    m_scroll->viewport()->installEventFilter(this);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("chatList"));
    m_list->setAutoFillBackground(false);
    // The view places the rows itself: the list is as tall as they are.
    m_scroll->setWidget(m_list);
    // The measuring bubble and label are children of the list, like the real rows, so that they
    // inherit the same font and style. They stay hidden and are reused for every measurement.
    m_measureBubble = new ChatBubble({}, m_list);
    m_measureBubble->setObjectName(QStringLiteral("chatMeasure"));
    m_measureBubble->hide();
    m_measureDate = new QLabel(m_list);
    m_measureDate->hide();
    outer->addWidget(m_scroll, 1);

    // The list follows its end while the user has not scrolled back.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // When everything fits, value and maximum are both 0, so a short list counts as being at its
    // end. Every move also places rows, since other entries may have come near.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        m_followEnd = value >= bar->maximum();
        placeRows();
    });
    // The range grows when the list gets taller. Setting the new maximum fires valueChanged above,
    // which keeps m_followEnd true and makes the rows at the end.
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
    // The text goes out as typed and the line is not cleared here; both trimming and clearing are
    // left to the handler.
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
    m_currentUserId = currentUser.id;
    QList<Entry> wanted;
    // Starts invalid, so the first message gets a date line in front of it. Days are told apart in
    // local time.
    QDate day;
    for (const cm::ChatMessage &message : messages) {
        const QDate date = message.time.toLocalTime().date();
        if (date != day) {
            day = date;
            wanted.append(Entry{date, {}, false});
        }
        // An invalid date marks an entry as a message, a valid one as a date line; the rest of the
        // class tells them apart by this.
        wanted.append(Entry{QDate(), message, message.authorId == m_currentUserId});
    }
    // Entries equal at the front keep their rows and sizes; only what follows is replaced. Going
    // from day, a, b to day, a, c keeps 2 entries and replaces one.
    qsizetype kept = 0;
    while (kept < wanted.size() && kept < m_entries.size() && wanted[kept].sameAs(m_entries[kept]))
        ++kept;
    dropEntries(kept, m_entries.size());
    // Nothing is left that was placed with the old origin, so the tops can start from 0 again.
    if (m_entries.isEmpty())
        m_origin = 0;
    for (qsizetype i = kept; i < wanted.size(); ++i) {
        if (!wanted[i].date.isValid())
            ++m_messageCount;
        m_entries.append(std::move(wanted[i]));
    }
    layoutEntries();
}

// Expects messages oldest first that follow those already listed, since nothing is sorted or
// compared here.
void ChatView::appendMessages(const cm::ChatUser &currentUser, const QList<cm::ChatMessage> &messages)
{
    m_currentUserId = currentUser.id;
    QDate day;
    if (!m_entries.isEmpty()) {
        // Carries on with the day of the last entry, so a message of the same day gets no second
        // date line.
        const Entry &last = m_entries.last();
        day = last.date.isValid() ? last.date : last.message.time.toLocalTime().date();
    }
    for (const cm::ChatMessage &message : messages) {
        const QDate date = message.time.toLocalTime().date();
        if (date != day) {
            day = date;
            m_entries.append(Entry{date, {}, false});
        }
        m_entries.append(Entry{QDate(), message, message.authorId == m_currentUserId});
        ++m_messageCount;
    }
    layoutEntries();
}

void ChatView::keepNewest(qsizetype count)
{
    if (m_messageCount <= count)
        return;
    // Read before anything is dropped: the new layout can move the scroll bar, and its handlers
    // then change m_followEnd and the value.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const bool following = m_followEnd;
    const int value = bar->value();
    const qint64 oldOrigin = m_origin;
    // The first message kept, and the date line of its day before it, which
    // stays: the list still starts with a date line.
    qsizetype firstKept = 0;
    qsizetype dayLine = -1;
    // left counts the messages from firstKept to the end. For day1, a, b, day2, c and a count of
    // 2, it falls from 3 to 2 at a, and the loop stops at b with dayLine at 0. Only a is dropped,
    // which leaves day1, b, day2, c.
    for (qsizetype left = m_messageCount; firstKept < m_entries.size(); ++firstKept) {
        const bool isDateLine = m_entries[firstKept].date.isValid();
        if (!isDateLine && left <= count)
            break;
        if (isDateLine)
            dayLine = firstKept;
        else
            --left;
    }
    // With a count of 0 the loop runs to the end of the list, and everything goes.
    if (firstKept == m_entries.size() || dayLine < 0) {
        dropEntries(0, m_entries.size());
        m_origin = 0;
        layoutEntries();
        return;
    }
    // The later range is removed first, so that dayLine still points at the same entry for the
    // second call.
    dropEntries(dayLine + 1, firstKept);
    dropEntries(0, dayLine);
    if (m_measured > 1) {
        Entry &dateLine = m_entries.first();
        dateLine.top = m_entries[1].top - kRowSpacing - dateLine.height;
    }
    // The list now begins at the first entry's top. If the origin grows by 300, every kept row
    // moves up by 300 within the list, and a reader's scroll value of 1000 becomes 700 below.
    m_origin = m_measured > 0 ? m_entries.first().top : 0;
    layoutEntries();
    // A reader scrolled back keeps the messages they read in place.
    if (!following && m_measured > 0)
        bar->setValue(int(value - (m_origin - oldOrigin)));
}

// Removes the half-open range from..to along with its widgets, and keeps the message count and the
// three indexes in step. An empty range does nothing.
void ChatView::dropEntries(qsizetype from, qsizetype to)
{
    if (from >= to)
        return;
    for (qsizetype i = from; i < to; ++i) {
        dropRow(m_entries[i]);
        if (!m_entries[i].date.isValid())
            --m_messageCount;
    }
    m_entries.remove(from, to - from);
    const qsizetype dropped = to - from;
    // Removing entries 2 to 4 (from 2, to 5) leaves index 1 alone, turns 7 into 4, and moves 3,
    // which pointed into the gap, to 2.
    const auto shifted = [from, to, dropped](qsizetype index) { return index <= from ? index : index >= to ? index - dropped : from; };
    m_madeFirst = shifted(m_madeFirst);
    m_madeEnd = shifted(m_madeEnd);
    m_measured = shifted(m_measured);
}

// Leaves room for the scroll bar whether it shows or not. Its coming and going then does not
// change the width, which would have every entry measured again.
int ChatView::measureWidth() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return m_scroll->width() - m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
}

// A share of the room between the side margins, with 40 as the floor for a view that is very
// narrow.
int ChatView::bubbleWidthLimit(int width) const
{
    return qMax(40, static_cast<int>((width - 2 * kListMargin) * kChatBubbleWidthFactor));
}

// A date line needs only a height, as its row spans the list. A bubble's width has to be found
// first, because the height depends on where the text wraps.
void ChatView::measure(Entry &entry, int width)
{
    if (entry.date.isValid()) {
        m_measureDate->setText(QLocale().toString(entry.date, QLocale::LongFormat));
        entry.height = m_measureDate->sizeHint().height();
        return;
    }
    m_measureBubble->setMessage(entry.message);
    entry.width = m_measureBubble->widthFor(bubbleWidthLimit(width));
    entry.height = m_measureBubble->heightForWidth(entry.width);
    // heightForWidth() gives -1 when the layout has no height that depends on the width; the size
    // hint serves then.
    if (entry.height < 0)
        entry.height = m_measureBubble->sizeHint().height();
}

// Margins above and below plus the distance from the origin to the end of the last entry. A last
// top of 476, a height of 50 and an origin of 300 give 24 + 476 + 50 - 300 = 250. Needs the last
// entry to be measured.
qint64 ChatView::contentHeight() const
{
    if (m_entries.isEmpty())
        return 0;
    const Entry &last = m_entries.last();
    return 2 * kListMargin + last.top + last.height - m_origin;
}

void ChatView::layoutEntries()
{
    // Rows are measured at the width they show at, once shown.
    if (!isVisible())
        return;
    const int width = measureWidth();
    // Text wraps differently at another width, so no earlier height holds and measuring starts
    // from the first entry.
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        m_measured = 0;
    }
    m_measureBubble->ensurePolished();
    // Goes on after the part already measured, so appending a few messages costs only those. Each
    // top builds on the entry before it, which is why the measured part has to be an unbroken run
    // from the front.
    for (qsizetype i = m_measured; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        measure(entry, width);
        entry.top = i == 0 ? m_origin : m_entries[i - 1].top + m_entries[i - 1].height + kRowSpacing;
    }
    // Set before the resize, since that can move the scroll bar and so call placeRows(), which
    // does nothing while entries are unmeasured.
    m_measured = m_entries.size();
    // Qt allows no widget taller than QWIDGETSIZE_MAX, so the height is capped there.
    m_list->resize(m_scroll->viewport()->width(), int(qMin<qint64>(contentHeight(), QWIDGETSIZE_MAX)));
    placeRows();
}

void ChatView::placeRows()
{
    // Tops are not valid until every entry is measured; layoutEntries() calls again once they are.
    if (m_measured < m_entries.size() || !isVisible())
        return;
    // A screen above and below what shows: a scroll of a few lines finds its rows made.
    const int view = m_scroll->viewport()->height();
    // Turns the scroll value into the coordinates of the tops, the reverse of the geometry set
    // below. With a value of 500, a view of 400 and an origin of 0, shownTop is 488 and rows are
    // wanted from 88 to 1288.
    const qint64 shownTop = m_scroll->verticalScrollBar()->value() - kListMargin + m_origin;
    const qint64 from = shownTop - view;
    const qint64 to = shownTop + 2 * view;
    // Both searches halve the list instead of walking it, which works only because the tops rise
    // from entry to entry.
    const auto first = std::partition_point(m_entries.cbegin(), m_entries.cend(), [from](const Entry &e) { return e.top + e.height < from; });
    const auto end = std::partition_point(first, m_entries.cend(), [to](const Entry &e) { return e.top <= to; });
    const qsizetype wantFirst = first - m_entries.cbegin();
    const qsizetype wantEnd = end - m_entries.cbegin();
    // Rows that are no longer wanted go first; those in both ranges are kept and merely moved
    // below.
    for (qsizetype i = m_madeFirst; i < m_madeEnd; ++i) {
        if (i < wantFirst || i >= wantEnd)
            dropRow(m_entries[i]);
    }
    const int rowWidth = m_list->width() - 2 * kListMargin;
    for (qsizetype i = wantFirst; i < wantEnd; ++i) {
        Entry &entry = m_entries[i];
        // A row left from the previous placing is used again, so text selected in it survives a
        // short scroll.
        if (!entry.row)
            makeRow(entry);
        if (entry.bubble)
            entry.bubble->setFixedWidth(entry.width);
        entry.row->setGeometry(kListMargin, int(kListMargin + entry.top - m_origin), rowWidth, entry.height);
    }
    m_madeFirst = wantFirst;
    m_madeEnd = wantEnd;
}

void ChatView::makeRow(Entry &entry)
{
    if (entry.date.isValid()) {
        auto *label = new QLabel(QLocale().toString(entry.date, QLocale::LongFormat), m_list);
        label->setObjectName(QStringLiteral("chatDate"));
        label->setAlignment(Qt::AlignCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(shell::MyTheme::of(this).hintColor.name(QColor::HexArgb)));
        entry.row = label;
    } else {
        auto *row = new QWidget(m_list);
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
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    entry.row->show();
}

// The bubble is a child of the row and goes with it, so both pointers are cleared. An entry
// without a row passes through, as delete ignores null.
void ChatView::dropRow(Entry &entry)
{
    delete entry.row;
    entry.row = nullptr;
    entry.bubble = nullptr;
}

void ChatView::applyTheme()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    if (m_themeApplied == int(theme.dark))
        return;
    // Stored before the style sheet and palette are set, because these send change events that
    // lead back here through changeEvent(); the test above then ends the repetition.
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
    // Only rows that exist need the new colour; later ones read the theme in makeRow().
    for (QLabel *label : dateSeparators())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(hint));
}

// The theme comes first, since style can affect the sizes measured next. Entries that arrived
// while the view was hidden get their layout here.
void ChatView::showEvent(QShowEvent *event)
{
    applyTheme();
    QWidget::showEvent(event);
    layoutEntries();
}

void ChatView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && isVisible())
        applyTheme();
    // Another font measures every row again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Stands for no width, so the comparison in layoutEntries() fails and the measured part is
        // reset.
        m_measuredWidth = -1;
        layoutEntries();
    }
}

bool ChatView::eventFilter(QObject *watched, QEvent *event)
{
    // A change of height alone keeps the measured sizes; the list is then only resized and its
    // rows placed again.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutEntries();
    return QWidget::eventFilter(watched, event);
}

// Covers only the bubbles that exist now, in list order, not the whole conversation.
QList<ChatBubble *> ChatView::bubbles() const
{
    QList<ChatBubble *> out;
    for (qsizetype i = m_madeFirst; i < m_madeEnd; ++i) {
        if (m_entries[i].bubble)
            out.append(m_entries[i].bubble);
    }
    return out;
}

QList<QLabel *> ChatView::dateSeparators() const
{
    QList<QLabel *> out;
    for (qsizetype i = m_madeFirst; i < m_madeEnd; ++i) {
        // The cast holds because makeRow() gives each entry with a valid date a QLabel as its row.
        if (m_entries[i].date.isValid())
            out.append(static_cast<QLabel *>(m_entries[i].row));
    }
    return out;
}

// Answers false as well for a bubble that is not among the rows made now.
bool ChatView::isOnCurrentUserSide(const ChatBubble *bubble) const
{
    for (qsizetype i = m_madeFirst; i < m_madeEnd; ++i) {
        if (m_entries[i].bubble == bubble)
            return m_entries[i].mine;
    }
    return false;
}

} // namespace quillon::dialogs
