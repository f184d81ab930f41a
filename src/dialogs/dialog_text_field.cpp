/*
 * Shows a titled line edit with optional icons, suffix, helper and error text, and keeps its text
 * and selection in step with a TextController. User edits pass through the input filters in
 * onEdited and the result goes to the controller; plain cursor moves go there through
 * pushSelection; the controller's own changes come back through pullFromController. showValue
 * writes to the line edit with m_syncing set, so that the signals it raises are not sent back as
 * if they were the user's. The field also restyles itself on theme changes and claims the focus
 * when first shown.
 */
#include "dialogs/dialog_text_field.h"

#include "ui/custom_alert_dialog.h"
#include "ui/my_theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

constexpr int kHelperMaxLines = 8;
// Used twice: as the gap between the suffix and the box's right edge, and in the text margin that
// keeps typing clear of the suffix.
constexpr int kSuffixPadding = 8;

} // namespace

DialogTextField::DialogTextField(TextController *controller, std::optional<QString> errorText, const QString &title,
                                 Options options, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_options(std::move(options)), m_errorText(std::move(errorText))
{
    Q_ASSERT(controller);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setVisible(!title.isEmpty());
    layout->addWidget(m_title);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit"));
    // Obscured characters are bullets whatever the platform's style draws.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    if (m_options.hintText)
        m_edit->setPlaceholderText(*m_options.hintText);
    if (!m_options.prefixIcon.isNull())
        m_edit->addAction(m_options.prefixIcon, QLineEdit::LeadingPosition);
    if (m_options.suffixIcon)
        m_edit->addAction(m_options.suffixIcon, QLineEdit::TrailingPosition);
    // Appended last, so the length limit sees the text as the caller's other filters left it.
    if (m_options.maxLength)
        m_options.inputFormatters << limitLength(*m_options.maxLength);
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    layout->addWidget(m_edit);

    if (m_options.suffixText) {
        // Inside the text box at its end; the text stops before it.
        m_suffix = new QLabel(m_edit);
        m_suffix->setObjectName(QStringLiteral("suffix"));
        m_suffix->setTextFormat(Qt::PlainText);
        m_suffix->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *inside = new QHBoxLayout(m_edit);
        inside->setContentsMargins(0, 0, kSuffixPadding, 0);
        inside->addStretch(1);
        inside->addWidget(m_suffix);
        setSuffixText(*m_options.suffixText);
    }

    if (m_options.helperText) {
        m_helper = new QLabel(*m_options.helperText, this);
        m_helper->setObjectName(QStringLiteral("helper"));
        m_helper->setTextFormat(Qt::PlainText);
        m_helper->setWordWrap(true);
        layout->addWidget(m_helper);
    }

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // 8 below the field (4 of them are the layout's spacing), indented 12.
    m_error->setContentsMargins(12, 4, 0, 0);
    layout->addWidget(m_error);

    applyInputHints();
    setErrorText(m_errorText);
    applyThemeColours();

    // textEdited fires only for the user's edits, not for setText, so writing a value back does
    // not run the filters again.
    connect(m_edit, &QLineEdit::textEdited, this, &DialogTextField::onEdited);
    connect(m_edit, &QLineEdit::cursorPositionChanged, this, &DialogTextField::pushSelection);
    connect(m_edit, &QLineEdit::selectionChanged, this, &DialogTextField::pushSelection);
    connect(controller, &TextController::changed, this, &DialogTextField::pullFromController);
    // The controller's value wins at the start: the new, empty line edit takes it over.
    pullFromController();
}

// No value hides the label and frees its space; an empty string still counts as an error and keeps
// the label visible.
void DialogTextField::setErrorText(std::optional<QString> errorText)
{
    m_errorText = std::move(errorText);
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
}

DialogTextField::~DialogTextField()
{
    // A text box that loses the focus as it goes deselects its text: no
    // more of that reaches a field that is half destroyed.
    m_edit->disconnect(this);
}

void DialogTextField::setObscureText(bool obscure)
{
    m_options.obscureText = obscure;
    applyInputHints();
}

// Works only on a field built with a suffix; otherwise the call is ignored. The right text margin
// follows the new width: a 40 pixel suffix reserves 48.
void DialogTextField::setSuffixText(const QString &text)
{
    if (!m_suffix)
        return;
    m_options.suffixText = text;
    m_suffix->setText(text);
    m_edit->setTextMargins(0, 0, m_suffix->sizeHint().width() + kSuffixPadding, 0);
}

void DialogTextField::applyInputHints()
{
    // Qt's password mode refuses copy, cut and drag and turns prediction
    // and auto-correction off; the field's own kind is added on top, since
    // switching the mode back resets those hints.
    m_edit->setEchoMode(m_options.obscureText ? QLineEdit::Password : QLineEdit::Normal);
    Qt::InputMethodHints hints = m_edit->inputMethodHints();
    switch (m_options.keyboardType) {
    case InputKind::text:
        break;
    case InputKind::number:
        // Only a hint for on-screen keyboards; keeping letters out is a filter's job.
        hints |= Qt::ImhDigitsOnly;
        break;
    case InputKind::visiblePassword:
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
        break;
    }
    m_edit->setInputMethodHints(hints);
}

void DialogTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyThemeColours();
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Children are shown before their dialog, so this runs before the
    // dialog's own focus grab; the first field shown wins, a field that
    // takes the focus later on purpose still can.
    QTimer::singleShot(0, this, &DialogTextField::takeAutofocus);
}

void DialogTextField::takeAutofocus()
{
    QWidget *scope = window();
    // The check for an existing focus is limited to the nearest enclosing CustomAlertDialog, if
    // there is one, so focus held elsewhere in the window does not stop the field.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<shell::CustomAlertDialog *>(w)) {
            scope = w;
            break;
        }
    }
    if (scope->isAncestorOf(window()->focusWidget()))
        return;
    m_edit->setFocus(Qt::OtherFocusReason);
}

void DialogTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A theme is applied to the window as a palette and a style sheet.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyThemeColours();
}

bool DialogTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Qt's password mode copies nothing on a cut but still deletes the
    // selection; an obscured field refuses the cut as a whole.
    const auto type = event->type();
    if (watched == m_edit && m_options.obscureText && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cut)) {
        event->accept();
        // An accepted ShortcutOverride makes Qt deliver the keys as a key press rather than fire a
        // shortcut; that press then arrives here and is swallowed by returning true.
        return type == QEvent::KeyPress;
    }
    return QWidget::eventFilter(watched, event);
}

void DialogTextField::applyThemeColours()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    const QString errorSheet = QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(css(theme.error));
    if (m_error->styleSheet() != errorSheet)
        m_error->setStyleSheet(errorSheet);
    if (m_suffix) {
        const QString suffixSheet = QStringLiteral("QLabel { color: %1; }").arg(css(theme.hintColor));
        if (m_suffix->styleSheet() != suffixSheet)
            m_suffix->setStyleSheet(suffixSheet);
    }
    if (m_helper) {
        const QString helperSheet = QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(css(theme.hintColor));
        if (m_helper->styleSheet() != helperSheet) {
            m_helper->setStyleSheet(helperSheet);
            // Polishing puts the sheet's 12 px font into effect before its metrics are read; at a
            // line spacing of 15 the cap is 120 pixels.
            m_helper->ensurePolished();
            m_helper->setMaximumHeight(m_helper->fontMetrics().lineSpacing() * kHelperMaxLines);
        }
    }
}

TextEditValue DialogTextField::editValue() const
{
    TextEditValue value{m_edit->text(), {}};
    const int cursor = m_edit->cursorPosition();
    if (m_edit->hasSelectedText()) {
        const int start = m_edit->selectionStart();
        const int end = m_edit->selectionEnd();
        // The cursor sits at one end of the selection and the anchor is the other. A selection
        // from 1 to 4 made backwards has the cursor at 1, so the anchor is 4.
        value.selection = {cursor == start ? end : start, cursor};
    } else {
        value.selection = {cursor, cursor};
    }
    return value;
}

void DialogTextField::showValue(const TextEditValue &value)
{
    // The earlier flag is restored rather than cleared, so a nested call does not end the outer
    // one's guard.
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    // setText moves the cursor to the end, so the selection is set after it, and an unchanged text
    // is left alone.
    if (m_edit->text() != value.text)
        m_edit->setText(value.text);
    // A negative length selects backwards: anchor 4 and cursor 1 give setSelection(4, -3), which
    // leaves the cursor at 1.
    if (value.selection.isCollapsed())
        m_edit->setCursorPosition(value.selection.cursor);
    else
        m_edit->setSelection(value.selection.anchor, value.selection.cursor - value.selection.anchor);
    m_syncing = wasSyncing;
}

void DialogTextField::pullFromController()
{
    if (m_syncing || !m_controller)
        return;
    const TextEditValue &value = m_controller->value();
    // When both sides already match, as after an edit made here, nothing is written and the cursor
    // stays put.
    if (editValue() != value)
        showValue(value);
}

void DialogTextField::onEdited(const QString &text)
{
    if (m_syncing || !m_controller)
        return;
    // The controller still holds the value from before the edit. Each filter gets that same value
    // and the previous filter's output, so a last filter that returns the old value undoes the
    // edit: with 12 held and 12a typed, the field shows 12 again.
    const TextEditValue before = m_controller->value();
    TextEditValue value{text, editValue().selection};
    for (const InputFilter &filter : std::as_const(m_options.inputFormatters))
        value = filter(before, value);
    if (editValue() != value)
        showValue(value);
    m_controller->setValue(value);
}

void DialogTextField::pushSelection()
{
    if (m_syncing || !m_controller)
        return;
    // Mid-edit the text is ahead of the controller; onEdited brings both.
    if (m_edit->text() != m_controller->text())
        return;
    m_controller->setSelection(editValue().selection);
}

} // namespace quillon::dialogs
