/*
 * Mirrors what is typed into a line edit to a remote computer, as text and Backspace keys sent
 * through callbacks. The text of an edit, without its zero-width anchor, is compared with what was
 * last sent, the difference goes out, and the anchor is put back at the front if the edit moved or
 * removed it. Return and the quick keys send a key code and start again from an empty buffer. The
 * class's own writes to the field are marked by a flag, so that they do not count as edits.
 */
#include "cloud/account_desktop_keyboard.h"

#include "ui/translate.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon::cloud {

namespace {

// Key codes as onKey takes them; the quick keys table uses the same 8 and 13.
constexpr int kBackspace = 8;
constexpr int kEnter = 13;

// User-perceived characters: an emoji with a skin tone is one.
QStringList graphemes(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    // The finder starts at 0, so the first boundary found is the end of the first character. Empty
    // text has no next boundary and gives an empty list.
    while (finder.toNextBoundary() != -1) {
        const qsizetype to = finder.position();
        out.append(text.mid(from, to - from));
        from = to;
    }
    return out;
}

} // namespace

// Built on the first call and kept, so the returned reference stays valid. An entry is a label, a
// key code and the codes that go with it as modifiers: Ctrl+C is 67 with 17, Alt+Tab is 9 with 18.
const QList<QuickKey> &quickKeys()
{
    // The arrows are symbols, not words to translate.
    static const QList<QuickKey> keys = {
        {shell::uiKey("Esc"), 27, {}},          {shell::uiKey("Tab"), 9, {}},         {shell::uiKey("回车"), 13, {}},
        {shell::uiKey("退格"), 8, {}},          {QStringLiteral("←"), 37, {}},          {QStringLiteral("↑"), 38, {}},
        {QStringLiteral("↓"), 40, {}},            {QStringLiteral("→"), 39, {}},          {shell::uiKey("Ctrl+A"), 65, {17}},
        {shell::uiKey("Ctrl+C"), 67, {17}},     {shell::uiKey("Ctrl+V"), 86, {17}},   {shell::uiKey("Ctrl+Z"), 90, {17}},
        {shell::uiKey("Alt+Tab"), 9, {18}},
    };
    return keys;
}

QVariant KeyboardField::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnterKeyType)
        return int(Qt::EnterKeyDone);
    return QLineEdit::inputMethodQuery(query);
}

// Handles a plain Backspace with no selection and something before the cursor; any other key takes
// the base class's way.
void KeyboardField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier && !hasSelectedText()
        && cursorPosition() > 0) {
        const QString value = text();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
        finder.setPosition(cursorPosition());
        const qsizetype previous = finder.toPreviousBoundary();
        // A character of one UTF-16 unit is left to the base class. For a longer one, say from 1
        // to 5 with the cursor at 5, the negative length selects four units backwards and one
        // backspace() removes them, so editingChanged() sees a single edit.
        if (previous >= 0 && previous < cursorPosition() - 1) {
            setSelection(cursorPosition(), int(previous) - cursorPosition());
            backspace();
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

AccountDesktopKeyboard::AccountDesktopKeyboard(engine::Engine &engine, AccountDesktopKeyboardActions actions,
                                               QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_actions(std::move(actions))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    auto *top = new QHBoxLayout;
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("keyboardLabel"));
    m_field = new KeyboardField(this);
    m_field->setObjectName(QStringLiteral("keyboardField"));
    m_field->setMaxLength(kMaxFieldUnits);
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    column->addWidget(m_label);
    column->addWidget(m_field);
    top->addLayout(column, 1);

    auto toolButton = [this](const QString &text) {
        auto *b = new QToolButton(this);
        b->setText(text);
        // Pressing a button leaves the field focused.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
        return b;
    };
    // Without the callback there is no button and m_placing stays null, which updateTexts() has to
    // check.
    if (m_actions.onCursorPlacing) {
        m_placing = toolButton(QStringLiteral("◎"));
        m_placing->setCheckable(true);
        // The check state follows the page, not the press.
        connect(m_placing, &QToolButton::clicked, this, [this] {
            m_placing->setChecked(m_cursorPlacing);
            m_actions.onCursorPlacing();
        });
        top->addWidget(m_placing, 0, Qt::AlignBottom);
    }
    m_close = toolButton(QStringLiteral("⌄"));
    shell::bindTranslatedToolTip(m_engine, m_close, QStringLiteral("收起键盘"));
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_actions.onClose)
            m_actions.onClose();
    });
    top->addWidget(m_close, 0, Qt::AlignBottom);
    layout->addLayout(top);

    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("quickKeys"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus);
    auto *row = new QWidget(scroller);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    for (const QuickKey &key : quickKeys()) {
        QToolButton *b = toolButton({});
        // toolButton() makes the button a child of the whole bar; it belongs in the scrolled row.
        b->setParent(row);
        b->setAutoRaise(false);
        shell::bindTranslatedText(m_engine, b, key.label);
        connect(b, &QToolButton::clicked, this, [this, code = key.code, modifiers = key.modifiers] { sendKey(code, modifiers); });
        rowLayout->addWidget(b);
        m_quickKeys.append(b);
    }
    rowLayout->addStretch(1);
    scroller->setWidget(row);
    // Read once the row holds its buttons; before that the size hint would not count them.
    scroller->setFixedHeight(row->sizeHint().height() + 14);
    layout->addWidget(scroller);

    connect(m_field, &QLineEdit::textChanged, this, [this] { editingChanged(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
    shell::onLanguageChange(m_label, [this] { updateTexts(); });
    // The signals are already connected, but writeBuffer() masks its own change, so the first
    // anchor is not taken for typing.
    resetBuffer();
    updateTexts();
}

// Sends nothing: text already on the computer stays there, and the next edit is compared with an
// empty string. The cursor goes to 1, behind the anchor.
void AccountDesktopKeyboard::resetBuffer()
{
    m_committed.clear();
    writeBuffer(QString(kAnchor), 1, 1);
}

// The one place where the mode changes. A press of the button only calls onCursorPlacing; its
// check mark waits for this call.
void AccountDesktopKeyboard::setCursorPlacing(bool on)
{
    m_cursorPlacing = on;
    updateTexts();
}

void AccountDesktopKeyboard::updateTexts()
{
    m_label->setText(shell::translate(m_engine, m_cursorPlacing ? QStringLiteral("轻点电脑画面放置光标")
                                                                : QStringLiteral("输入到电脑")));
    if (m_placing) {
        m_placing->setChecked(m_cursorPlacing);
        m_placing->setToolTip(shell::translate(m_engine, m_cursorPlacing ? QStringLiteral("取消点选光标")
                                                                         : QStringLiteral("点选光标")));
    }
}

void AccountDesktopKeyboard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // After the layout has placed the field; only if still shown by then.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            m_field->setFocus(Qt::OtherFocusReason);
    });
}

void AccountDesktopKeyboard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example when the window is minimised,
    // and leaves the focus alone.
    if (!event->spontaneous())
        m_field->clearFocus();
}

// With "ab" committed and the anchor plus "abc" in the field, "c" is sent and the field is left as
// it is.
void AccountDesktopKeyboard::editingChanged()
{
    // setText() in writeBuffer() emits textChanged too; that echo is not an edit.
    if (m_writing)
        return;
    // The field holds committed text only: an input method's preedit is kept
    // outside text(), so a composition never arrives here.
    const QString text = m_field->text();
    const qsizetype anchorIndex = text.indexOf(kAnchor);
    QString typed = text;
    if (anchorIndex >= 0)
        typed.remove(anchorIndex, 1);
    // The field's limit may cut a pasted pair of surrogates in half.
    const bool cut = !typed.isEmpty() && typed.back().isHighSurrogate();
    // The lone half is not sent, and cut makes the code below rewrite the field without it.
    if (cut)
        typed.chop(1);
    // The anchor is gone and there was no text: Backspace in an empty field. It is passed on so
    // that it deletes what stood on the computer before. With committed text, syncCommitted()
    // counts the Backspaces instead.
    if (anchorIndex < 0 && typed.isEmpty() && m_committed.isEmpty() && m_actions.onKey)
        m_actions.onKey(kBackspace, {});
    syncCommitted(typed);
    // The field is already in its proper form, and rewriting it would clear its selection and undo
    // history.
    if (anchorIndex == 0 && !cut)
        return;
    const int cursor = m_field->cursorPosition();
    int base = cursor;
    if (m_field->hasSelectedText()) {
        const int start = m_field->selectionStart();
        // The base is the end of the selection that the cursor is not on.
        base = cursor == start ? start + m_field->selectionLength() : start;
    }
    const auto shifted = [&](int offset) {
        // Translates a field offset to the text with the anchor in front. Without an anchor, "ab"
        // with the cursor at 2 becomes 3. If x was typed before the anchor, the cursor at 1
        // becomes 2, behind both. An offset past the anchor already counts it.
        const int moved = anchorIndex < 0 || anchorIndex >= offset ? offset + 1 : offset;
        return std::min<int>(moved, int(typed.size()) + 1);
    };
    writeBuffer(kAnchor + typed, shifted(base), shifted(cursor));
}

// Turns the change into keys at the end of the sent text: one Backspace for each old character
// after the common start, then the new rest. "cat" to "car" is one Backspace and "r"; "abc" to
// "axbc" is two Backspaces and "xbc".
void AccountDesktopKeyboard::syncCommitted(const QString &typed)
{
    if (typed == m_committed)
        return;
    // Compared by whole characters, because one Backspace is sent for each. An emoji whose skin
    // tone changes is replaced whole, not cut between its units.
    const QStringList before = graphemes(m_committed);
    const QStringList after = graphemes(typed);
    qsizetype common = 0;
    while (common < before.size() && common < after.size() && before.at(common) == after.at(common))
        ++common;
    // Set first: an action that resets the buffer must not be undone here.
    m_committed = typed;
    for (qsizetype i = common; i < before.size(); ++i) {
        if (m_actions.onKey)
            m_actions.onKey(kBackspace, {});
    }
    if (common < after.size() && m_actions.onTypeText)
        m_actions.onTypeText(after.mid(common).join(QString()));
}

// Text not yet sent goes out before the Enter. If textChanged has already delivered it,
// syncCommitted() finds no difference.
void AccountDesktopKeyboard::submit()
{
    QString typed = m_field->text();
    if (const qsizetype anchor = typed.indexOf(kAnchor); anchor >= 0)
        typed.remove(anchor, 1);
    syncCommitted(typed);
    sendKey(kEnter, {});
}

// The buffer is forgotten because a key can move the computer's cursor or change its selection.
// Backspaces counted from the old text, after an arrow key for example, would then delete the
// wrong characters.
void AccountDesktopKeyboard::sendKey(int code, const QList<int> &modifiers)
{
    resetBuffer();
    if (m_actions.onKey)
        m_actions.onKey(code, modifiers);
}

// The cursor ends at extent, and base is the other end of the selection; an extent before base
// gives a negative length, which selects backwards. Positions are set after setText(), which moves
// the cursor to the end.
void AccountDesktopKeyboard::writeBuffer(const QString &text, int base, int extent)
{
    m_writing = true;
    const auto done = qScopeGuard([this] { m_writing = false; });
    m_field->setText(text);
    if (base == extent)
        m_field->setCursorPosition(extent);
    else
        m_field->setSelection(base, extent - base);
}

} // namespace quillon::cloud
