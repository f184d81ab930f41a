/*
 * Builds the rows that settings tabs are made of, and the helpers that rebuild a tab while keeping
 * its scroll position and keyboard focus. A check box or radio row does not trust its own click:
 * it puts the button back and passes the wish on, and the mark changes only once the stored or
 * group value is shown again. Stores run as coroutines, so a row may be gone by the time one
 * finishes. The rebuild helpers find the focused row again by its object name, so rows meant to
 * keep focus across a rebuild need a stable name.
 */
#include "settings/setting_controls.h"

#include "engine/engine.h"
#include "settings/settings_log.h"
#include "shell/app_parts.h"
#include "shell/options.h"
#include "ui/shared_controls.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace quillon::settings {

namespace {

// A sub-row's indent, under the text of the rows above it.
constexpr int kSubRowIndent = 32;

} // namespace

// A fake value only shows a state: it makes the row unusable and is displayed as given, without
// applying reverse. A real value is inverted when reverse is set, so a stored true then shows an
// empty box.
OptionCheckBox::OptionCheckBox(engine::Engine &engine, const QString &labelKey, const QString &key, OptionCheckBoxArgs args,
                               QWidget *parent)
    : QWidget(parent), m_engine(engine), m_key(key), m_args(std::move(args))
{
    // The name stays the same across rebuilds, which lets focusedRowName and rebuildScrolledRows
    // return the focus to this option.
    setObjectName(QStringLiteral("option_") + key);
    const bool fixed = shell::Options::instance(engine).isOptionFixed(key);
    const bool enabled = m_args.enabled && !m_args.fakeValue;
    m_usable = enabled && !fixed;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 16, 4);
    row->setSpacing(8);
    m_box = new QCheckBox;
    m_box->setEnabled(m_usable);
    m_box->setAccessibleName(shell::translate(engine, labelKey));
    row->addWidget(m_box);
    m_label = new QLabel(shell::translate(engine, labelKey));
    m_label->setWordWrap(!m_args.trailing);
    // A fixed option alone keeps the normal colour: only a disabled row greys.
    shell::greyWhenDisabled(m_label, enabled);
    // With a trailing widget the label keeps to one line and the stretch takes the spare width, so
    // the widget sits right after the text. Otherwise the label takes the full width and wraps.
    if (m_args.trailing) {
        row->addWidget(m_label);
        row->addWidget(m_args.trailing);
        row->addStretch(1);
    } else {
        row->addWidget(m_label, 1);
    }
    setCursor(m_usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusProxy(m_box);
    // The box never toggles itself: it shows what the core stored.
    connect(m_box, &QCheckBox::clicked, this, [this] {
        // Qt has already flipped the box when clicked arrives, so the last shown value is put back
        // before the store starts.
        m_box->setChecked(m_shown);
        requestToggle();
    });
    showValue(m_args.fakeValue ? *m_args.fakeValue : (m_args.reverse ? !read() : read()));
}

// Returns the stored value before any reversal. A custom getter takes precedence over the server
// or local option.
bool OptionCheckBox::read() const
{
    if (m_args.optGetter)
        return m_args.optGetter();
    shell::Options &options = shell::Options::instance(m_engine);
    return m_args.isServer ? options.mainGetBoolOptionSync(m_key) : options.mainGetLocalBoolOptionSync(m_key);
}

// Takes the value as the user sees it, already reversed. m_shown is what the next toggle starts
// from, so the box and m_shown must change together.
void OptionCheckBox::showValue(bool value)
{
    m_shown = value;
    m_box->setChecked(value);
}

// m_busy drops further clicks while a store is under way; they are not queued. The task is left to
// run by itself, and change() handles its standard exceptions.
void OptionCheckBox::requestToggle()
{
    if (m_usable && !m_busy)
        change(!m_shown);
}

// Makes the whole row clickable, not just the box. A release outside the row does nothing, so a
// press can be cancelled by dragging away.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        requestToggle();
    QWidget::mouseReleaseEvent(event);
}

// Stores the wished value, then shows what was really stored. v is the value as shown: on a
// reversed row, ticking the box passes true, stores false, reads false back and shows true.
// Nothing happens without a value or on an unusable row. changed() is emitted after a failed store
// too, provided the row still exists.
QCoro::Task<void> OptionCheckBox::change(std::optional<bool> v)
{
    if (!v || !m_usable)
        co_return;
    const bool value = m_args.reverse ? !*v : *v;
    // The row can be deleted during the wait, for instance by a rebuild. The guarded pointer and
    // the local key stay valid in the coroutine, and members are touched again only after self is
    // checked.
    QPointer<OptionCheckBox> self(this);
    const QString key = m_key;
    m_busy = true;
    try {
        if (m_args.optSetter) {
            // The copy lives in the coroutine, so a setter that is itself a coroutine keeps its
            // captures even if the row and its m_args go away.
            auto setter = m_args.optSetter;
            co_await setter(key, value);
        } else if (m_args.isServer) {
            co_await shell::Options::instance(m_engine).mainSetBoolOption(key, value);
        } else {
            co_await shell::Options::instance(m_engine).mainSetLocalBoolOption(key, value);
        }
    } catch (const std::exception &error) {
        // The row stays as it was; the user sees no message.
        qCWarning(lcSettings) << "option" << key << "was not stored:" << error.what();
        if (self) {
            m_busy = false;
            Q_EMIT changed();
        }
        co_return;
    }
    if (!self)
        co_return;
    m_busy = false;
    // Reads again instead of assuming value was taken, so the box follows the store even if it
    // kept something else.
    const bool stored = read();
    showValue(m_args.reverse ? !stored : stored);
    // The callback gets the stored value, not the shown one; the two differ on a reversed row.
    if (m_args.update)
        m_args.update(stored);
    Q_EMIT changed();
}

// One choice of a group. The radios do not know each other: the owner gives each one the group
// value, and the one whose own value equals it is marked. An empty onChanged makes the row
// disabled.
Radio::Radio(engine::Engine &engine, QVariant value, const QVariant &groupValue, const QString &labelKey,
             std::function<void(const QVariant &)> onChanged, QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_onChanged(std::move(onChanged))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 16, 2);
    row->setSpacing(8);
    m_radio = new QRadioButton;
    // Without auto-exclusion a click flips the button both ways, which the click handler counts on
    // when it flips it back.
    m_radio->setAutoExclusive(false);
    m_radio->setEnabled(bool(m_onChanged));
    row->addWidget(m_radio);
    auto *label = new QLabel(shell::translate(engine, labelKey));
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    label->setWordWrap(true);
    shell::greyWhenDisabled(label, bool(m_onChanged));
    m_radio->setAccessibleName(label->text());
    row->addWidget(label, 1);
    setCursor(m_onChanged ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusProxy(m_radio);
    setGroupValue(groupValue);
    // The group's owner decides what is selected: the click only asks.
    connect(m_radio, &QRadioButton::clicked, this, [this] {
        // Must come before choose(): the callback may set a new group value at once, and flipping
        // afterwards would spoil that mark.
        m_radio->setChecked(!m_radio->isChecked());
        choose();
    });
}

void Radio::setGroupValue(const QVariant &groupValue)
{
    m_radio->setChecked(m_value == groupValue);
}

// Reports the value even if it is already selected. An invalid value is never reported.
void Radio::choose()
{
    if (m_onChanged && m_value.isValid())
        m_onChanged(m_value);
}

void Radio::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        choose();
    QWidget::mouseReleaseEvent(event);
}

// Rows appear in list order and become children of the card, which then owns them. The right
// margin is zero because rows such as the check box and radio bring their own 16 pixels.
Card::Card(engine::Engine &engine, const QString &titleKey, const QList<QWidget *> &rows, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsCard"));
    setMaximumWidth(kMaxWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 0, 16);
    column->setSpacing(2);
    auto *title = new QLabel(shell::translate(engine, titleKey));
    title->setObjectName(QStringLiteral("cardTitle"));
    QFont font = title->font();
    font.setPixelSize(kTitlePixelSize);
    title->setFont(font);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    column->addSpacing(6);
    for (QWidget *row : rows)
        column->addWidget(row);
}

Button::Button(engine::Engine &engine, const QString &labelKey, std::function<void()> onPressed, bool enabled,
               const QString &tipKey, QWidget *parent)
    : QPushButton(shell::translate(engine, labelKey), parent)
{
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    if (!tipKey.isEmpty())
        setToolTip(shell::translate(engine, tipKey));
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
}

// The button is enabled only if a password dialog is registered when the row is built. The handler
// looks again at the press, as the registration is read afresh each time. The engine is held by
// pointer and must outlive the button.
SubButton::SubButton(engine::Engine &engine, bool enabled, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kSubRowIndent, 4, 0, 4);
    m_button = new QPushButton(shell::translate(engine, QStringLiteral("Set permanent password")));
    m_button->setObjectName(QStringLiteral("setPermanentPassword"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setEnabled(enabled && bool(shell::appParts().setPasswordDialog));
    engine::Engine *window = &engine;
    connect(m_button, &QPushButton::clicked, m_button, [window] {
        if (shell::appParts().setPasswordDialog)
            shell::appParts().setPasswordDialog(*window, {});
    });
    row->addWidget(m_button);
    row->addStretch(1);
}

// Takes ownership of row through the layout. enabled only affects the label's colour; the caller
// has to disable row itself.
SubLabeledWidget::SubLabeledWidget(engine::Engine &engine, const QString &labelKey, QWidget *row, bool enabled, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSubRowIndent, 2, 0, 2);
    layout->setSpacing(0);
    m_label = new QLabel(shell::translate(engine, labelKey) + QStringLiteral(": "));
    shell::greyWhenDisabled(m_label, enabled);
    layout->addWidget(m_label);
    layout->addSpacing(10);
    layout->addWidget(row);
    layout->addStretch(1);
}

// Hovering shows the tip after the pointer has stayed for kRestMs: entering starts the single-shot
// timer and leaving stops it. A press shows the tip at once.
InfoTooltipIcon::InfoTooltipIcon(engine::Engine &engine, const QString &tipKey, QWidget *parent)
    : QWidget(parent), m_tip(shell::translate(engine, tipKey)), m_rest(new QTimer(this))
{
    setFixedSize(kSize, kSize);
    setAccessibleName(m_tip);
    setCursor(Qt::WhatsThisCursor);
    m_rest->setSingleShot(true);
    m_rest->setInterval(kRestMs);
    connect(m_rest, &QTimer::timeout, this, [this] { showTip(); });
}

// With a font height of 14 the lift is 30, so the point lies 30 pixels above the icon's top left
// corner.
QPoint InfoTooltipIcon::tipPosition() const
{
    // QToolTip places its box below and right of the point: lift it by a
    // line so that the box sits over the icon.
    const int lift = fontMetrics().height() + 16;
    return mapToGlobal(QPoint(0, -lift));
}

void InfoTooltipIcon::showTip()
{
    QToolTip::showText(tipPosition(), m_tip, this, QRect(), kShowMs);
}

void InfoTooltipIcon::enterEvent(QEnterEvent *event)
{
    m_rest->start();
    QWidget::enterEvent(event);
}

void InfoTooltipIcon::leaveEvent(QEvent *event)
{
    m_rest->stop();
    QWidget::leaveEvent(event);
}

void InfoTooltipIcon::mousePressEvent(QMouseEvent *event)
{
    // Stops a pending hover timer, which would otherwise show the tip a second time.
    m_rest->stop();
    showTip();
    event->accept();
}

void InfoTooltipIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor hint = palette().color(QPalette::PlaceholderText);
    painter.setPen(QPen(hint, 1.4));
    // The one-pixel inset leaves room for the outer half of the 1.4 pixel pen, 0.7 pixels, which
    // the widget's edge would cut off.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
}

SettingCountDownButton::SettingCountDownButton(engine::Engine &engine, const QString &labelKey, std::function<void()> onPressed,
                                               int seconds, int tickMs, QWidget *parent)
    : QPushButton(parent)
    , m_label(shell::translate(engine, labelKey))
    , m_onPressed(std::move(onPressed))
    , m_seconds(seconds)
    , m_timer(new QTimer(this))
{
    setText(m_label);
    setCursor(Qt::PointingHandCursor);
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
    connect(this, &QPushButton::clicked, this, [this] { press(); });
}

// Runs the action first, then disables the button and starts the countdown. While counting,
// further calls are ignored, including direct ones that do not come from a click.
void SettingCountDownButton::press()
{
    if (m_counting)
        return;
    if (m_onPressed)
        m_onPressed();
    m_counting = true;
    m_left = m_seconds;
    setEnabled(false);
    setText(QString::number(m_left) + QStringLiteral(" s"));
    m_timer->start();
}

bool SettingCountDownButton::isTimerRunning() const
{
    return m_timer->isActive();
}

// Zero is shown for a full tick before the button returns. With m_seconds at 3 the texts are 3 s,
// 2 s, 1 s and 0 s, and the fourth tick restores the label and enables the button.
void SettingCountDownButton::tick()
{
    if (m_left > 0) {
        --m_left;
        setText(QString::number(m_left) + QStringLiteral(" s"));
        return;
    }
    m_counting = false;
    m_timer->stop();
    setText(m_label);
    setEnabled(true);
}

// Lays out the field, the button and a hidden refusal line, and leaves storing to apply() and
// reacting to edits to edited(), both supplied by the derived class.
FieldApplyEditor::FieldApplyEditor(engine::Engine &engine, const QString &labelKey, const QString &refusedKey, int fieldWidth, int gap,
                                   bool usable, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_usable(usable)
{
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("field"));
    m_field->setFixedWidth(fieldWidth);
    m_field->setAccessibleName(shell::translate(engine, labelKey));
    m_field->setEnabled(usable);
    m_apply = new QPushButton(shell::translate(engine, QStringLiteral("Apply")));
    m_apply->setObjectName(QStringLiteral("apply"));
    m_apply->setCursor(Qt::PointingHandCursor);
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addWidget(m_field);
    rowLayout->addSpacing(gap);
    rowLayout->addWidget(m_apply);
    m_labeled = new SubLabeledWidget(engine, labelKey, row, usable);
    m_refused = new QLabel(shell::translate(engine, refusedKey));
    m_refused->setObjectName(QStringLiteral("refused"));
    m_refused->setWordWrap(true);
    m_refused->setContentsMargins(32, 0, 0, 4);
    m_refused->setStyleSheet(QStringLiteral("color: #E53935;"));
    m_refused->hide();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_labeled);
    column->addWidget(m_refused);
    // Emitted when a typed key is refused, for example by a validator. The line stays until the
    // next edit that is accepted.
    connect(m_field, &QLineEdit::inputRejected, this, [this] { m_refused->show(); });
    // textEdited reports only the user's changes, so filling the field with setText does not count
    // as an edit.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        m_refused->hide();
        edited();
    });
    // Return arrives here only if the field's validator, when it has one, finds the text
    // acceptable. The button has no such check, so apply() must test the text itself.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { apply(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { apply(); });
}

// Merges several requests into one rebuild, run from the event loop after the current handler has
// returned. The call is dropped if m_owner is destroyed first; since it also uses this object, the
// object must live as long as m_owner.
void QueuedRebuild::schedule()
{
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(m_owner, [this] {
        // Cleared before the rebuild, so that a request made during it queues another one instead
        // of being lost.
        m_queued = false;
        m_rebuild();
    }, Qt::QueuedConnection);
}

// Returns the nearest object name, going up from the focused widget and stopping before the tab.
// The inner box of an option row has no name, so the row's own "option_" name is found. Empty if
// the focus is outside the tab or no name is met.
QString focusedRowName(const QWidget *tab)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !tab->isAncestorOf(focused))
        return {};
    for (QWidget *w = focused; w && w != tab; w = w->parentWidget()) {
        if (!w->objectName().isEmpty())
            return w->objectName();
    }
    return {};
}

QScrollArea *prepareTabScroll(QScrollArea *scroll)
{
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// For the first content of a tab. setWidget deletes any previous content at once; use
// swapScrolledContent when that content may still be handling an event.
void setScrolledContent(QScrollArea *scroll, QWidget *content)
{
    scroll->setWidget(content);
    // setWidget turns the background fill on, so it has to be switched off afterwards, not before.
    content->setAutoFillBackground(false);
}

// Empties the holder's layout so that it can be filled again; the holder must have a layout. Only
// widgets placed directly in it are removed.
void clearRowHolder(QWidget *holder)
{
    QLayout *layout = holder->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, because the call may come from one of these
            // widgets. Until then they are still children of the holder, so they are hidden to
            // keep them from showing with the new rows.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void swapScrolledContent(QScrollArea *scroll, QWidget *content)
{
    // Read before the old content is taken out, since the bar's range changes with the content.
    // Setting it later is limited to the range the bar has then.
    const int scrolled = scroll->verticalScrollBar()->value();
    if (QWidget *old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->verticalScrollBar()->setValue(scrolled);
}

// Replaces the content and gives the focus back to the row of the same name. The name is taken
// first, because the swap hides the old rows. If the focus was elsewhere it is left there.
void rebuildScrolledRows(QWidget *tab, QScrollArea *scroll, const std::function<QWidget *()> &build)
{
    const QString focusName = focusedRowName(tab);
    QWidget *content = build();
    swapScrolledContent(scroll, content);
    if (focusName.isEmpty())
        return;
    QWidget *again = content->findChild<QWidget *>(focusName);
    // A named row that cannot take focus and has no proxy stands for its contents: the first
    // widget inside that accepts Tab focus is used, or none. Rows with a proxy pass the focus on
    // by themselves.
    if (again && !again->focusProxy() && again->focusPolicy() == Qt::NoFocus) {
        const auto inside = again->findChildren<QWidget *>();
        auto takes = std::find_if(inside.begin(), inside.end(), [](QWidget *w) { return w->focusPolicy() & Qt::TabFocus; });
        again = takes == inside.end() ? nullptr : *takes;
    }
    if (again && again->isEnabled())
        again->setFocus(Qt::OtherFocusReason);
}

} // namespace quillon::settings
