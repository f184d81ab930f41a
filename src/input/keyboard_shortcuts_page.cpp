/*
 * Shows the bindable actions with their current key combinations, and runs the dialog that records
 * a new one. An edit reads the stored option, opens the dialog, feeds key events into a
 * ShortcutRecording and hands the accepted result to write(), which stores it and rebuilds the
 * list from the option. Clearing and resetting take the same write() path. These steps are
 * coroutines, and the page may be destroyed while one is suspended, so they keep a QPointer to it
 * and a separate engine pointer, and test the former before touching the page again.
 */
#include "input/keyboard_shortcuts_page.h"

#include "input/input_log.h"
#include "input/key_usage.h"
#include "input/keyboard_shortcut_catalogue.h"
#include "input/shortcut_model.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon::input {

namespace {

constexpr int kIndent = 16;
constexpr int kClearSlotWidth = 32;
// The recording content asks for 48 pixels less than this, so 332, while the dialog itself asks
// for the full 380.
constexpr int kRecordingDialogMinWidth = 380;

// HexArgb writes #AARRGGBB, which Qt style sheets read with its alpha, so a translucent theme
// colour stays translucent.
QString colorCss(const QColor &color)
{
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

// A pixelSize of 0 keeps the size of the default font. The label has no parent; the layout it is
// added to gives it one.
QLabel *styledLabel(const QString &text, const QColor &color, int pixelSize = 0, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(colorCss(color)));
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QFrame *rule(const QColor &color, int thickness)
{
    auto *line = new QFrame;
    line->setFixedHeight(thickness);
    line->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(color.name(QColor::HexArgb)));
    return line;
}

// Bindings read as text columns; a system without Consolas gets its own fixed font.
QFont bindingFont(const QFont &base)
{
    QFont font = base;
    font.setFamily(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

// Makes a parentless tool button. The object name is the same in each row, so a lookup has to
// start from the row widget, whose name holds the action id.
QToolButton *iconButton(engine::Engine &engine, const QString &name, shell::ShellIcon icon, const QString &tooltipKey, const QColor &color)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(shell::shellIcon(icon, 16, color)));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(shell::translate(engine, tooltipKey));
    return button;
}

QString currentOptionText(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind().mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption));
}

// With windowAlive false the failure is only logged, because the page the user acted on is gone.
// The engine comes as a pointer so that a coroutine can keep it without going through the page.
void reportFailure(engine::Engine *engine, bool windowAlive, const std::exception &error)
{
    qCWarning(lcInput) << "changing the keyboard shortcuts failed:" << error.what();
    if (windowAlive)
        shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Failed")));
}

} // namespace

// Lays out the instruction, the framed combination and the status line, then lets refresh() fill
// in the texts. The buttons are not known yet at that point; refresh() skips null ones.
ShortcutRecordingContent::ShortcutRecordingContent(engine::Engine &engine, QString actionId, QList<ShortcutBinding> existingBindings,
                                                   ShortcutLabelFor labelFor, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_recording(std::move(actionId), std::move(existingBindings))
    , m_labelFor(std::move(labelFor))
{
    setObjectName(QStringLiteral("shortcutRecording"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(kRecordingDialogMinWidth - 48);
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto *instruction = new QLabel(shell::translate(engine, QStringLiteral("shortcut-recording-instruction")));
    instruction->setObjectName(QStringLiteral("instruction"));
    instruction->setWordWrap(true);
    column->addWidget(instruction);

    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("comboBox"));
    // The object name in the selector matters: QLabel derives from QFrame, so a bare QFrame rule
    // would draw the border around the combination label inside as well.
    box->setStyleSheet(QStringLiteral("QFrame#comboBox { border: 1px solid %1; border-radius: 8px; }").arg(theme.divider.name(QColor::HexArgb)));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 18, 16, 18);
    m_combo = new QLabel;
    m_combo->setObjectName(QStringLiteral("combo"));
    m_combo->setAlignment(Qt::AlignCenter);
    QFont comboFont = m_combo->font();
    comboFont.setPixelSize(22);
    comboFont.setWeight(QFont::DemiBold);
    m_combo->setFont(comboFont);
    boxLayout->addWidget(m_combo);
    column->addWidget(box);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_statusIcon = new QLabel;
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setFixedSize(18, 18);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);
    refresh();
}

// The filter sits on the application object, so it comes off here, and only if showEvent() put it
// on.
ShortcutRecordingContent::~ShortcutRecordingContent()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
}

// Both buttons save; refresh() decides which of them is visible. A button that has no parent yet
// gets just its enabled state here, and its visibility follows with the refresh in showEvent().
void ShortcutRecordingContent::setSaveButtons(QPushButton *save, QPushButton *replace)
{
    m_save = save;
    m_replace = replace;
    refresh();
}

void ShortcutRecordingContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    // Installed after the dialog frame's filter, so this one sees the keys
    // first: Tab, Enter and Escape are the recording's, not the frame's.
    if (!m_filtering) {
        // Show events can come more than once. The flag keeps it to one installation and tells the
        // destructor whether there is one to undo.
        m_filtering = true;
        qApp->installEventFilter(this);
    }
    // Waits until the event loop runs again, so the focus is set after the show has been handled.
    // With this as context the call is dropped if the widget dies first.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

// Tells whether an event is meant for the dialog around this widget. The climb stops at the
// CustomAlertDialog, or at the topmost parent when there is none, so keys that go to the dialog's
// buttons count as well.
bool ShortcutRecordingContent::ownsTarget(QObject *watched) const
{
    // An application filter also sees the key event on its way to the QWindow, which is no
    // QWidget. Letting that pass is what brings the event to the focused widget, where it is
    // recorded once.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    const QWidget *dialog = this;
    while (dialog->parentWidget() && !qobject_cast<const shell::CustomAlertDialog *>(dialog))
        dialog = dialog->parentWidget();
    return widget == dialog || dialog->isAncestorOf(widget);
}

// Sees the events of the whole application, so the cheap type test comes first and keys for other
// windows pass untouched. Returning true keeps a recorded key from its target: Space, for
// instance, cannot press a focused button.
bool ShortcutRecordingContent::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (!ownsTarget(watched))
        return false;
    // Qt sends this before the key press. Accepting it makes Qt skip its shortcut map and deliver
    // the key as an ordinary KeyPress, which then arrives at handleKey().
    if (type == QEvent::ShortcutOverride) {
        // No window shortcut fires while a combination is recorded.
        event->accept();
        return true;
    }
    handleKey(static_cast<QKeyEvent *>(event));
    return true;
}

// Updates the held keys first, for releases and repeats too, because the modifier flags below are
// read from them. Returning before noteKey() would leave a released Ctrl counted in the next
// combination.
void ShortcutRecordingContent::handleKey(QKeyEvent *event)
{
    const std::optional<UiKeyEvent> key = uiKeyEventFrom(*event);
    if (key)
        m_held.noteKey(*key);
    // Key-ups and repeats change nothing: the last combination stays shown.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return;
    // Escape cancels whatever modifiers are held, so no combination with it can be recorded. The
    // callback runs from the event loop because it closes the dialog, and this code is still
    // inside an event sent to that dialog.
    if (event->key() == Qt::Key_Escape) {
        if (m_onCancel)
            QTimer::singleShot(0, this, m_onCancel);
        return;
    }
    ShortcutKeyPress press;
    press.qtKey = event->key();
    // A key without a usage still reaches the recording, with 0 here and its Qt key above.
    press.usage = key ? key->usage : 0;
    press.keypad = event->modifiers().testFlag(Qt::KeypadModifier);
    // Modifiers come from the held physical keys, not from event->modifiers(), which does not tell
    // left from right.
    press.control = m_held.isHeld(hid::leftControl) || m_held.isHeld(hid::rightControl);
    // Must be set before alt, which depends on it. With only the right Alt key down as AltGr,
    // altGr is true and alt false; holding the left Alt key too makes both true.
    press.altGr = m_held.isLogicalKeyHeld(Qt::Key_AltGr);
    // Where the right Alt key is AltGr it is no Alt.
    press.alt = m_held.isHeld(hid::leftAlt) || (m_held.isHeld(hid::rightAlt) && !press.altGr);
    press.shift = m_held.isHeld(hid::leftShift) || m_held.isHeld(hid::rightShift);
    m_recording.press(press);
    refresh();
}

// Redraws the combination, the status line and the buttons from m_recording alone, so it has to
// run after each change to the recording or the buttons.
void ShortcutRecordingContent::refresh()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    const bool recorded = m_recording.key().has_value();
    const QString combo = m_recording.combo();
    // The text follows combo() and the colour below follows key(), so a combination shown while no
    // key is recorded appears in the hint colour.
    m_combo->setText(combo.isEmpty() ? shell::translate(m_engine, QStringLiteral("shortcut-recording-press-keys-tip")) : combo);
    m_combo->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(colorCss(recorded ? theme.text : theme.hintColor)));

    using Status = ShortcutRecording::Status;
    const Status status = m_recording.status();
    QString text;
    QColor color = theme.hintColor;
    // Stays empty for pressKeys, which then clears the icon of the previous status.
    std::optional<shell::ShellIcon> icon;
    const QColor red(0xE5, 0x39, 0x35);
    switch (status) {
    case Status::unsupported:
        // The translated sentence carries {} where the key name belongs, so each language can
        // place it. The replacement has to follow the translation, or the lookup key would no
        // longer match.
        text = shell::translate(m_engine, QStringLiteral("shortcut-key-not-supported")).replace(QStringLiteral("{}"), m_recording.unsupportedLabel().value_or(QString()));
        color = red;
        icon = shell::ShellIcon::Cancel;
        break;
    case Status::mustIncludeModifiers:
        text = shell::translate(m_engine, QStringLiteral("shortcut-must-include-modifiers")).replace(QStringLiteral("{}"), QStringLiteral("Ctrl / Alt / Shift"));
        color = red;
        icon = shell::ShellIcon::Cancel;
        break;
    case Status::conflict: {
        // Without a label callback the raw action id is shown between the quotes.
        const QString other = m_recording.conflictActionId().value_or(QString());
        text = shell::translate(m_engine, QStringLiteral("shortcut-already-bound-to")) + QStringLiteral(" \"")
               + (m_labelFor ? m_labelFor(other) : other) + QLatin1Char('"');
        color = QColor(0xF5, 0x7C, 0x00);
        icon = shell::ShellIcon::Warning;
        break;
    }
    case Status::valid:
        text = shell::translate(m_engine, QStringLiteral("Valid"));
        color = QColor(0x43, 0xA0, 0x47);
        icon = shell::ShellIcon::CheckCircle;
        break;
    case Status::pressKeys:
        text = shell::translate(m_engine, QStringLiteral("shortcut-recording-press-keys-tip"));
        break;
    }
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(colorCss(color)));
    m_statusIcon->setPixmap(icon ? shell::shellIcon(*icon, 18, color) : QPixmap());

    // NB: a button without a parent yet would show as a window of its own.
    const bool conflict = status == Status::conflict;
    // Exactly one of the two is meant to show. With a conflict the comparison is true for Replace
    // and false for Save; without one, false == false shows Save and true == false hides Replace.
    // Both share the same enabled state.
    for (QPushButton *button : {m_save.data(), m_replace.data()}) {
        if (!button)
            continue;
        button->setEnabled(m_recording.canSave());
        if (button->parentWidget())
            button->setVisible((button == m_replace) == conflict);
    }
}

// Shows the dialog and returns the recorded binding, or nothing when it was cancelled. The
// arguments are taken by value because the coroutine outlives the caller's expression while it is
// suspended.
QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(shell::OverlayDialogManager &dialogManager, QString actionId,
                                                                QString actionLabel, ShortcutLabelFor labelFor,
                                                                QList<ShortcutBinding> existingBindings)
{
    engine::Engine *engine = &dialogManager.engine();
    // The dialog's own value only says whether it was saved; the binding travels through this
    // shared slot, which both the button callback and the waiting coroutine keep alive.
    auto result = std::make_shared<std::optional<RecordingResult>>();
    auto build = [engine, actionId, actionLabel, labelFor, existingBindings,
                  result](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *content = new ShortcutRecordingContent(*engine, actionId, existingBindings, labelFor);
        // The save callback belongs to buttons, not to the content, so it must notice when the
        // content has been destroyed before it.
        QPointer<ShortcutRecordingContent> guard(content);
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        // Serves Save and Replace alike and asks canSave() again itself. The result is stored
        // before close(), since the coroutine reads it once show() has finished. The conflicting
        // action id goes along so that the caller can pass it on with the new binding.
        auto save = [guard, close, result] {
            if (!guard || !guard->recording().canSave())
                return;
            *result = RecordingResult{guard->recording().binding(), guard->recording().conflictActionId()};
            close(QVariant(true));
        };
        shell::DialogButtonOptions outlined;
        outlined.isOutline = true;
        QPushButton *saveButton = shell::dialogButton(*engine, QStringLiteral("Save"), save);
        QPushButton *replaceButton = shell::dialogButton(*engine, QStringLiteral("Replace"), save);
        // An explicitly hidden child stays hidden when its parent is shown, so Replace does not
        // appear along with the dialog; refresh() reveals it on a conflict.
        replaceButton->hide();
        content->setSaveButtons(saveButton, replaceButton);
        content->setOnCancel(cancel);
        shell::CustomAlertDialog::Setup setup;
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("Set shortcut")) + QStringLiteral(": ") + actionLabel);
        title->setObjectName(QStringLiteral("title"));
        title->setWordWrap(true);
        QFont font = title->font();
        font.setPixelSize(20);
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        setup.title = title;
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined), saveButton, replaceButton};
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setMinimumWidth(kRecordingDialogMinWidth);
        return dialog;
    };
    shell::DialogShowOptions options;
    options.clickMaskDismiss = false;
    const shell::DialogValue value = co_await dialogManager.show(std::move(build), options);
    // cancel closes with an empty value, which ends here without a look at the slot.
    if (!value)
        co_return std::nullopt;
    co_return *result;
}

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, QWidget *parent)
    : QScrollArea(parent)
    , m_engine(engine)
    , m_dialogManager(&dialogManager)
{
    setObjectName(QStringLiteral("keyboardShortcutsBody"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The selectors name the scroll area and the list, so the transparency does not spread to the
    // buttons and labels inside them.
    setStyleSheet(QStringLiteral("QScrollArea#keyboardShortcutsBody, QWidget#shortcutList { background: transparent; }"));
    rebuild();
}

// Searches the whole catalogue rather than the filtered one, so a conflict with an action this
// platform hides still gets a readable name. An unknown id is returned as it is.
QString KeyboardShortcutsPageBody::labelFor(const QString &actionId) const
{
    for (const KeyboardShortcutActionEntry &entry : allActionEntries(kKeyboardShortcutActionGroups())) {
        if (entry.id == actionId)
            return shell::translate(m_engine, entry.labelKey);
    }
    return actionId;
}

// Builds a complete new list and then swaps it for the old one. Nothing is updated in place, so
// the rows cannot drift from the stored option.
void KeyboardShortcutsPageBody::rebuild()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("shortcutList"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(2);
    QLabel *description = styledLabel(shell::translate(m_engine, QStringLiteral("shortcut-page-description")), theme.hintColor);
    description->setObjectName(QStringLiteral("description"));
    description->setWordWrap(true);
    column->addWidget(description);
    column->addSpacing(12);

    // With shortcuts switched off, the page holds only the description.
    if (ShortcutModel::isEnabled(m_engine)) {
        for (const KeyboardShortcutActionGroup &group : filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities())) {
            QLabel *heading = styledLabel(shell::translate(m_engine, group.titleKey), theme.primary, 15, QFont::DemiBold);
            heading->setObjectName(QStringLiteral("group-") + group.titleKey);
            column->addSpacing(10);
            column->addWidget(heading);
            column->addWidget(rule(theme.divider, 1));
            for (const KeyboardShortcutActionGroupChild &child : group.children) {
                if (const auto *entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
                    column->addWidget(actionRow(entry->id, entry->labelKey, 1));
                    continue;
                }
                const auto &subgroup = std::get<KeyboardShortcutActionSubgroup>(child);
                auto *subheading = new QWidget;
                subheading->setObjectName(QStringLiteral("subgroup-") + subgroup.titleKey);
                auto *subColumn = new QVBoxLayout(subheading);
                subColumn->setContentsMargins(kIndent, 6, 0, 0);
                subColumn->setSpacing(2);
                subColumn->addWidget(styledLabel(shell::translate(m_engine, subgroup.titleKey), theme.hintColor, 13, QFont::Medium));
                subColumn->addWidget(rule(theme.divider, 1));
                column->addWidget(subheading);
                for (const KeyboardShortcutActionEntry &subEntry : subgroup.entries)
                    column->addWidget(actionRow(subEntry.id, subEntry.labelKey, 2));
            }
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of being spread out.
    column->addStretch(1);

    // The old list goes later: a click of one of its buttons may be what asked for this.
    const int scrolled = verticalScrollBar()->value();
    // takeWidget() hands the old list back undeleted. Calling setWidget() alone would delete it at
    // once, possibly below a click handler that is still running.
    QWidget *old = takeWidget();
    setWidget(content);
    if (old)
        old->deleteLater();
    // setValue() clamps to the bar's current range, so an offset too large for the new list is cut
    // down.
    verticalScrollBar()->setValue(scrolled);
}

// Builds one line: label, binding, Edit and, for a bound action, Clear. The indent counts levels
// of kIndent, so direct entries at 1 start at 16 pixels and subgroup entries at 2 start at 32.
QWidget *KeyboardShortcutsPageBody::actionRow(const QString &actionId, const QString &labelKey, int indent)
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("row-") + actionId);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(indent * kIndent, 2, 0, 2);
    layout->setSpacing(8);
    auto *label = new QLabel(shell::translate(m_engine, labelKey));
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    layout->addWidget(label, 5);

    // No value means the action has no binding: the row shows a dash in the hint colour and gets
    // no Clear button.
    const std::optional<QString> binding = ShortcutDisplay::formatFor(m_engine, actionId, false);
    QLabel *bindingLabel = binding ? new QLabel(*binding) : styledLabel(QStringLiteral("—"), theme.hintColor);
    bindingLabel->setObjectName(QStringLiteral("binding"));
    if (binding)
        bindingLabel->setFont(bindingFont(bindingLabel->font()));
    layout->addWidget(bindingLabel, 4);

    QToolButton *edit = iconButton(m_engine, QStringLiteral("edit"), shell::ShellIcon::Edit, QStringLiteral("Edit"), theme.text);
    // The id is captured by value because the reference points into the filtered list, which is
    // gone once rebuild() returns. The returned task is dropped; a QCoro task starts at once and
    // runs on without its handle.
    connect(edit, &QToolButton::clicked, this, [this, actionId] { onEdit(actionId); });
    layout->addWidget(edit);

    // The slot keeps its width without a binding, so the rows line up.
    auto *slot = new QWidget;
    slot->setFixedWidth(kClearSlotWidth);
    auto *slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    if (binding) {
        QToolButton *clear = iconButton(m_engine, QStringLiteral("clear"), shell::ShellIcon::Close, QStringLiteral("Clear"), theme.text);
        connect(clear, &QToolButton::clicked, this, [this, actionId] { onClear(actionId); });
        slotLayout->addWidget(clear);
    }
    layout->addWidget(slot);
    return row;
}

// Runs a change of the stored shortcuts and rebuilds the list afterwards, whether it worked or
// threw. The change is held by value in this coroutine, so what its lambda captured lives as long
// as the task it returned.
QCoro::Task<void> KeyboardShortcutsPageBody::write(std::function<QCoro::Task<void>()> change)
{
    // Both are taken before the first co_await; afterwards this may be gone, and m_engine can no
    // longer be reached through it.
    QPointer<KeyboardShortcutsPageBody> self(this);
    engine::Engine *engine = &m_engine;
    try {
        co_await change();
    } catch (const std::exception &error) {
        reportFailure(engine, !self.isNull(), error);
    }
    // Shown or not, the list is only ever what the option says now.
    if (self)
        self->rebuild();
}

// Reads the bindings, records a combination and stores it. Each failure or cancellation before
// write() leaves the option untouched.
QCoro::Task<void> KeyboardShortcutsPageBody::onEdit(QString actionId)
{
    QPointer<KeyboardShortcutsPageBody> self(this);
    engine::Engine *engine = &m_engine;
    if (!m_dialogManager)
        co_return;
    QList<ShortcutBinding> existing;
    // If the stored option cannot be read, the dialog does not open, since a recording without the
    // existing bindings could not find conflicts. Nothing has been awaited yet, so the page still
    // exists and the toast may be shown.
    try {
        existing = shortcutBindingMapsFrom(readShortcutsPageOption(currentOptionText(*engine)).value(QLatin1String("bindings")));
    } catch (const std::exception &error) {
        reportFailure(engine, true, error);
        co_return;
    }
    // The dialog may call this after the page is gone; it then gets the bare id back.
    ShortcutLabelFor labels = [self, actionId](const QString &id) { return self ? self->labelFor(id) : id; };
    const QString label = labelFor(actionId);
    std::optional<RecordingResult> result;
    try {
        result = co_await showRecordingDialog(*m_dialogManager, actionId, label, std::move(labels), existing);
    } catch (const std::exception &error) {
        qCWarning(lcInput) << "the recording dialog cannot open:" << error.what();
        co_return;
    }
    // Stops on a cancelled dialog, and also when the page was destroyed while the dialog was open.
    if (!result || !self)
        co_return;
    const RecordingResult saved = *result;
    std::function<QCoro::Task<void>()> change = [engine, actionId, saved]() {
        return setShortcutBinding(*engine, actionId, saved.binding, saved.conflictActionId);
    };
    co_await self->write(std::move(change));
}

// Passes an empty binding for the action, without asking first. No guard is needed here, because
// nothing touches the page after the await and write() keeps its own.
QCoro::Task<void> KeyboardShortcutsPageBody::onClear(QString actionId)
{
    engine::Engine *engine = &m_engine;
    std::function<QCoro::Task<void>()> change = [engine, actionId]() { return setShortcutBinding(*engine, actionId, std::nullopt); };
    co_await write(std::move(change));
}

QCoro::Task<void> KeyboardShortcutsPageBody::resetToDefaultsWithConfirm()
{
    QPointer<KeyboardShortcutsPageBody> self(this);
    engine::Engine *engine = &m_engine;
    if (!m_dialogManager)
        co_return;
    // Captures the engine pointer and not this, so building the dialog does not depend on the
    // page.
    auto build = [engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(QVariant(false)); };
        auto ok = [close] { close(QVariant(true)); };
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("Reset to defaults")));
        title->setObjectName(QStringLiteral("title"));
        QFont font = title->font();
        font.setPixelSize(20);
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        auto *text = new QLabel(shell::translate(*engine, QStringLiteral("shortcut-reset-confirm-tip")));
        text->setObjectName(QStringLiteral("confirmText"));
        text->setWordWrap(true);
        shell::DialogButtonOptions outlined;
        outlined.isOutline = true;
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = text;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined), shell::dialogButton(*engine, QStringLiteral("OK"), ok)};
        setup.onSubmit = ok;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogValue answer;
    try {
        answer = co_await m_dialogManager->show(std::move(build));
    } catch (const std::exception &error) {
        qCWarning(lcInput) << "the reset confirmation cannot open:" << error.what();
        co_return;
    }
    // Cancel answers false, and a dialog closed in another way may give no value; both leave the
    // bindings alone. The page is tested last because write() is called on it.
    if (!answer || !answer->toBool() || !self)
        co_return;
    std::function<QCoro::Task<void>()> change = [engine]() { return resetShortcutsToDefaults(*engine); };
    co_await self->write(std::move(change));
}

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(engine::Engine &engine, shell::OverlayDialogManager &dialogManager,
                                                           std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("keyboardShortcutsPage"));
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    // The theme's colour, not the palette's: the themes leave a child's palette light.
    QPalette background = palette();
    background.setColor(QPalette::Window, theme.scaffoldBackground);
    setPalette(background);
    // A plain child widget does not paint its palette's background unless told to. The scroll area
    // and list above it are transparent, so this colour is what shows behind the rows.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 8);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("back"));
    back->setAutoRaise(true);
    back->setArrowType(Qt::LeftArrow);
    back->setToolTip(shell::translate(engine, QStringLiteral("Back")));
    // Calling an empty std::function throws, so a page made without a back action just ignores the
    // click.
    connect(back, &QToolButton::clicked, this, [onBack] {
        if (onBack)
            onBack();
    });
    bar->addWidget(back);
    QLabel *title = styledLabel(shell::translate(engine, QStringLiteral("Keyboard shortcuts")), theme.text, 20, QFont::DemiBold);
    title->setObjectName(QStringLiteral("title"));
    bar->addWidget(title, 1);
    auto *reset = new QPushButton(QIcon(shell::shellIcon(shell::ShellIcon::Restore, 16, theme.primary)),
                                  shell::translate(engine, QStringLiteral("Reset to defaults")));
    reset->setObjectName(QStringLiteral("resetToDefaults"));
    reset->setFlat(true);
    reset->setCursor(Qt::PointingHandCursor);
    reset->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 4px 8px; }").arg(colorCss(theme.primary)));
    // m_body is created further down; the lambda reads it through this at the click, so the order
    // of construction does not matter.
    connect(reset, &QPushButton::clicked, this, [this] {
        if (m_body)
            m_body->resetToDefaultsWithConfirm();
    });
    bar->addWidget(reset);
    column->addLayout(bar);
    column->addWidget(rule(theme.divider, 1));

    m_body = new KeyboardShortcutsPageBody(engine, dialogManager, this);
    column->addWidget(m_body, 1);
}

} // namespace quillon::input
