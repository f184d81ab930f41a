/*
 * Builds the settings tab that decides who may reach this machine: permissions, passwords,
 * two-factor, ID, whitelists and the PIN. The cards read their values from the core, the options
 * and the server model while they are built, so a change that affects other rows is stored first
 * and then followed by a queued rebuild of the whole content. The password card and the Change ID
 * button sit in holders of their own and are also refilled in place when the server model reports
 * a change. One SettingsLock holds the locked state that the card builders read, and unlocking it
 * queues a rebuild that enables the rows. Coroutines and dialog callbacks can outlast the widgets,
 * so they hold guarded or weak pointers and check them after waiting.
 */
#include "settings/safety_tab.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "cm/server_model.h"
#include "dialogs/change_2fa_dialog.h"
#include "dialogs/change_bot_dialog.h"
#include "dialogs/change_id_dialog.h"
#include "dialogs/common_confirm_dialog.h"
#include "dialogs/trusted_devices_dialogs.h"
#include "dialogs/unlock_pin_dialogs.h"
#include "dialogs/whitelist_dialogs.h"
#include "engine/engine.h"
#include "engine/object_registry.h"
#include "session/ffi.h"
#include "settings/setting_controls.h"
#include "settings/settings_log.h"
#include "shell/app_parts.h"
#include "shell/options.h"
#include "shell/remote_block.h"
#include "ui/msg_box.h"
#include "ui/port_validator.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QValidator>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace quillon::settings {

namespace {

// Only the body of an SVG in a 24 by 24 space; safetyGlyph adds the enclosing element, so neither
// glyph renders on its own.
constexpr const char *kShieldGlyph = "<path d='M12 2 L20 5 V11 C20 16 16.5 20 12 22 C7.5 20 4 16 4 11 V5 Z' fill='none' stroke='#000' "
                                     "stroke-width='2' stroke-linejoin='round'/><path d='M8.5 12 L11 14.5 L15.5 9.5' fill='none' "
                                     "stroke='#000' stroke-width='2' stroke-linecap='round'/>";
constexpr const char *kWarningGlyph = "<path d='M12 3 L22 20 H2 Z' fill='#000'/><path d='M12 9 V14 M12 16.5 V17.5' stroke='#fff' "
                                      "stroke-width='2' stroke-linecap='round'/>";
const QColor kAmber = QColor(0xFF, 0xA0, 0x00);

// Draws at twice the asked size and marks the pixmap with a ratio of 2, so it stays sharp on dense
// screens: size 16 gives 32 by 32 pixels that are laid out as 16 by 16.
QPixmap safetyGlyph(const char *body, const QColor &color, int size)
{
    const QByteArray svg = QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
    QPixmap pixmap = shell::renderSvg(svg, QSize(size * 2, size * 2), color);
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

// The holder takes over the row through its layout. Its name is derived from the row's name at
// this moment, so name the row first: "accessMode" gives "accessMode_inset".
QWidget *safetyInset(QWidget *row, int left, int top = 0)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, 0, 0);
    layout->addWidget(row);
    holder->setObjectName(row->objectName() + QStringLiteral("_inset"));
    return holder;
}

// A check box row over a value that is no plain option (two-factor, the
// bot, a whitelist, RDP sharing, the PIN): a press only asks for the
// change; the row is built again with what the core then holds.
class SafetyActionRow : public QWidget
{
public:
    // The box and the row are enabled separately: a whitelist fixed by policy greys its box, while
    // a press elsewhere on the row still asks as long as the tab is unlocked. The trailing widget,
    // if any, lands between the box and the label.
    SafetyActionRow(engine::Engine &engine, const QString &name, const QString &labelKey, bool value, bool boxEnabled,
                    bool rowEnabled, std::function<void(bool wanted)> onToggle, QWidget *trailing = nullptr)
        : m_value(value), m_rowEnabled(rowEnabled), m_onToggle(std::move(onToggle))
    {
        setObjectName(name);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 16, 4);
        row->setSpacing(8);
        m_box = new QCheckBox;
        m_box->setChecked(value);
        m_box->setEnabled(boxEnabled);
        m_box->setAccessibleName(shell::translate(engine, labelKey));
        row->addWidget(m_box);
        if (trailing)
            row->addWidget(trailing);
        auto *label = new QLabel(shell::translate(engine, labelKey));
        label->setWordWrap(true);
        shell::greyWhenDisabled(label, rowEnabled);
        row->addWidget(label, 1);
        setFocusProxy(m_box);
        setCursor(rowEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The box has already flipped itself when clicked arrives, so it is put back to the stored
        // value before asking. With a stored true, the press unticks it, this line ticks it again
        // and ask() passes false. setChecked does not emit clicked, so this cannot loop.
        connect(m_box, &QCheckBox::clicked, this, [this] {
            m_box->setChecked(m_value);
            ask();
        });
    }

    QCheckBox *box() const { return m_box; }

protected:
    // Lets a press on the label or the free space count like one on the box. Only a left release
    // inside the row asks, so dragging off before letting go cancels. The base call after ask()
    // still uses this object, so the callback must not delete the row directly; a queued rebuild
    // is fine.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_rowEnabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            ask();
        QWidget::mouseReleaseEvent(event);
    }

private:
    // The wish is the opposite of the value the row was built with, not of what the box shows.
    // m_value never changes here, so until a rebuild repeated presses ask for the same thing.
    void ask()
    {
        if (m_onToggle)
            m_onToggle(!m_value);
    }

    bool m_value;
    bool m_rowEnabled;
    std::function<void(bool)> m_onToggle;
    QCheckBox *m_box;
};

// A wheel over a choice box that has no focus scrolls the tab instead of
// changing the choice under the pointer.
class SafetyWheelGuard : public QObject
{
public:
    // The guard is a child of the box and goes with it. A combo box normally takes focus from the
    // wheel as well, which would defeat the focus test in eventFilter; StrongFocus leaves only Tab
    // and click.
    SafetyWheelGuard(QWidget *box, QScrollArea *scroll) : QObject(box), m_box(box), m_scroll(scroll)
    {
        box->setFocusPolicy(Qt::StrongFocus);
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Returning false lets the event through: anything but a wheel, a wheel over a focused
        // box, or a scroll area that is gone. Otherwise the scroll bar gets the event and true
        // keeps it from the box.
        if (event->type() != QEvent::Wheel || m_box->hasFocus() || !m_scroll)
            return false;
        QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
        return true;
    }

private:
    QWidget *m_box;
    QPointer<QScrollArea> m_scroll;
};

// An empty frame with a fixed place in the column. Its content can be cleared and filled again
// without touching the cards around it.
QWidget *safetyHolder(const QString &name)
{
    auto *holder = new QWidget;
    holder->setObjectName(name);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    return holder;
}

// Null when no session FFI is registered, so callers test it. The pointer keeps nothing alive,
// which is why handlers look it up when pressed instead of when the row is built.
shell::OverlayDialogManager *safetyDialogs(engine::Engine &engine)
{
    auto ffi = engine.registry().find<session::FFI>();
    return ffi ? &ffi->dialogManager() : nullptr;
}

} // namespace

// Returns a widget in both states so that callers can add it without a test: unlocked, it is a
// hidden bar of height 0; locked, it holds the button. It does not follow the lock, so a rebuild
// has to replace it after unlocking.
QWidget *settingsLockBar(engine::Engine &engine, bool locked, const QString &labelKey, std::function<void()> onPressed)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("settingsLockBar"));
    if (!locked) {
        bar->setFixedHeight(0);
        bar->hide();
        return bar;
    }
    bar->setFixedWidth(Card::kMaxWidth);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 16, 16, 8);
    auto *button = new QPushButton(shell::translate(engine, labelKey));
    button->setObjectName(QStringLiteral("unlockSettings"));
    button->setIcon(QIcon(safetyGlyph(kShieldGlyph, button->palette().color(QPalette::ButtonText), 20)));
    button->setIconSize(QSize(20, 20));
    button->setFixedHeight(25);
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
    layout->addWidget(button);
    return bar;
}

// Tries the PIN first and falls back to the super-user permission. The permission is asked when
// PINs are disabled, when none is set or when it cannot be read. A set PIN leads to its dialog and
// nowhere else: with no dialog manager nothing opens and the settings stay locked. The dialog is
// not awaited, so the end of this task does not mean that anything was unlocked.
QCoro::Task<void> unlockSettings(engine::Engine &engine, std::function<void()> unlock)
{
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    shell::Options &options = shell::Options::instance(engine);
    if (!options.isUnlockPinDisabled()) {
        std::optional<QString> pin;
        try {
            pin = core.mainGetUnlockPin();
        } catch (const std::exception &error) {
            // An unreadable PIN is no missing one: only the permission opens then.
            qCWarning(lcSettings) << "the unlock PIN cannot be read:" << error.what();
        }
        if (pin && !pin->isEmpty()) {
            if (shell::OverlayDialogManager *dialogs = safetyDialogs(engine))
                dialogs::checkUnlockPinDialog(*dialogs, *pin, std::move(unlock));
            co_return;
        }
    }
    // Starts as refused, so a permission call that throws leaves the settings locked.
    bool allowed = false;
    try {
        allowed = co_await shell::callMainCheckSuperUserPermission(core);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the super-user permission was not given:" << error.what();
    }
    if (allowed && unlock)
        unlock();
}

// An installed copy starts locked, any other starts open. If the query throws, the assignment does
// not happen and m_locked keeps its initial value, which the message reports as locked. The lock
// is a child of the tab and is destroyed with it.
SettingsLock::SettingsLock(engine::Engine &engine, const char *settingsName, std::function<void()> onUnlocked, QObject *tab)
    : QObject(tab), m_engine(engine), m_onUnlocked(std::move(onUnlocked))
{
    try {
        m_locked = PlatformFFI::instance(engine).ffiBind().mainIsInstalled();
    } catch (const std::exception &error) {
        qCWarning(lcSettings).noquote() << QStringLiteral("whether this copy is installed is unknown; the %1 settings stay locked:")
                                               .arg(QLatin1String(settingsName))
                                        << error.what();
    }
    // Created after the query so that the flag and m_locked start equal. unlock() changes both,
    // and they have to stay in step: the builders read one, the input block around the cards is
    // given the other.
    m_flag = std::make_shared<engine::Observable<bool>>(m_locked);
}

// Reads m_locked once, so the bar shows the state at the time of the call. The task returned by
// unlock() is dropped on purpose: a QCoro task starts at once and runs on without an owner.
QWidget *SettingsLock::bar(const QString &labelKey)
{
    QPointer<SettingsLock> self(this);
    return settingsLockBar(m_engine, m_locked, labelKey, [self] {
        if (self)
            self->unlock();
    });
}

// The tab may close while the PIN or the permission is awaited, hence the guarded pointer. The
// second test makes a repeated success harmless: if two requests were open, the later one finds
// m_locked false and returns. State and flag change before m_onUnlocked, so whatever it builds
// already sees the open lock. Nothing here locks again.
QCoro::Task<void> SettingsLock::unlock()
{
    QPointer<SettingsLock> self(this);
    co_await unlockSettings(m_engine, [self] {
        if (!self || !self->m_locked)
            return;
        self->m_locked = false;
        self->m_flag->set(false);
        if (self->m_onUnlocked)
            self->m_onUnlocked();
    });
}

// The field can be used only if its switch is on, the tab is unlocked and the option is not fixed.
// All three are taken at construction, so a change to one of them needs a new editor. An option
// that cannot be read leaves the field empty.
SettingPortEditor::SettingPortEditor(engine::Engine &engine, const QString &labelKey, const QString &valueKey, const QString &hint,
                                     const QString &refusedKey, int lowest, bool switchOn, bool unlocked, QWidget *parent)
    : FieldApplyEditor(engine, labelKey, refusedKey, kFieldWidth - 15, 15,
                       switchOn && unlocked && !shell::Options::instance(engine).isOptionFixed(valueKey), parent)
    , m_key(valueKey)
    , m_lowest(lowest)
{
    setObjectName(QStringLiteral("editor_") + valueKey);
    m_field->setPlaceholderText(hint);
    m_field->setValidator(new shell::PortValidator(lowest, m_field));
    QString stored;
    try {
        stored = PlatformFFI::instance(engine).ffiBind().mainGetOptionSync(valueKey);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "option" << valueKey << "cannot be read:" << error.what();
    }
    m_field->setText(stored);
    updateApply();
    // No editor while its switch is off.
    setVisible(switchOn);
}

// Marks the text as the user's. A value that was merely loaded leaves m_edited false, so it cannot
// be applied untouched.
void SettingPortEditor::edited()
{
    m_edited = true;
    updateApply();
}

void SettingPortEditor::updateApply()
{
    m_apply->setEnabled(m_edited && m_usable);
}

// Empty text skips the range test and is stored as it is. Other text is tested against the
// editor's own lowest value, 1 for the direct access port and 0 for the timeout. A refused text
// stays in the field with the message shown, and m_edited stays set so that it can be corrected
// and applied again.
QCoro::Task<void> SettingPortEditor::apply()
{
    if (!m_edited || !m_usable)
        co_return;
    const QString text = m_field->text();
    // A stored value the pattern refuses may still show; it is never written back.
    if (!text.isEmpty() && !shell::isPortText(text, m_lowest)) {
        m_refused->show();
        co_return;
    }
    // Cleared before the wait, so a second press during the store finds nothing to apply, while
    // typing in the meantime sets it again. The editor may be gone after the wait, so the key is
    // copied first and self is tested before the signal. The signal marks the end of the attempt,
    // also when storing failed.
    m_edited = false;
    updateApply();
    QPointer<SettingPortEditor> self(this);
    const QString key = m_key;
    try {
        co_await PlatformFFI::instance(m_engine).ffiBind().mainSetOption(key, text);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "option" << key << "was not stored:" << error.what();
    }
    if (self)
        Q_EMIT applied();
}

// The order matters: buildContent() reads the lock and the server model, so both are in place
// before the first build, and the listener is added only once there are holders to fill. Without a
// session FFI there is no model, so the password card stays empty and Change ID stays disabled.
SafetyTab::SafetyTab(engine::Engine &engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_lock(new SettingsLock(engine, "security", [this] { scheduleRebuild(); }, this))
    , m_rebuild(this, [this] { rebuild(); })
    , m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("safetyTab"));
    // Texts are read as rows are built: a new language builds them again.
    shell::onLanguageChange(this, [this] { scheduleRebuild(); });
    if (auto ffi = engine.registry().find<session::FFI>())
        m_server = ffi->serverModel;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(prepareTabScroll(m_scroll));
    setScrolledContent(m_scroll, buildContent());
    if (m_server) {
        QPointer<SafetyTab> self(this);
        // Refills just the two parts that depend on the model, so the other rows and their editors
        // keep their state when the server changes.
        m_serverListener = m_server->changes.listen([self](const int &) {
            if (!self)
                return;
            self->fillPasswordCard();
            self->fillChangeId();
        });
    }
}

// The model is shared and can outlive the tab. The guarded pointer would make a late call
// harmless, but the listener would stay registered.
SafetyTab::~SafetyTab()
{
    if (m_server)
        m_server->changes.unlisten(m_serverListener);
}

QCoro::Task<void> SafetyTab::unlock()
{
    return m_lock->unlock();
}

// Requests often come from handlers of the very rows a rebuild replaces, so they go through the
// queue instead of calling rebuild() directly.
void SafetyTab::scheduleRebuild()
{
    m_rebuild.schedule();
}

// Replaces the content built before; the signal follows once the new rows are in place.
void SafetyTab::rebuild()
{
    rebuildScrolledRows(this, m_scroll, [this] { return buildContent(); });
    Q_EMIT rebuilt();
}

// Makes the whole content anew and points m_passwordHolder and m_changeIdHolder at the new
// holders. The lock bar stays outside the column because only the column is wrapped with the
// lock's flag, and the unlock button must remain usable.
QWidget *SafetyTab::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("safetyContent"));
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 15);
    outer->setSpacing(0);
    outer->addWidget(m_lock->bar(QStringLiteral("Unlock Security Settings")));
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("safetyColumn"));
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(0);
    cards->addWidget(permissionsCard());
    m_passwordHolder = safetyHolder(QStringLiteral("passwordCard"));
    cards->addWidget(m_passwordHolder);
    fillPasswordCard();
    cards->addWidget(tfaCard());
    // Reset first because the old pointer belongs to the content being replaced. If changing the
    // ID is disabled, no new holder is made and fillChangeId(), which the server listener also
    // calls, has to find null.
    m_changeIdHolder = nullptr;
    if (!shell::Options::instance(m_engine).isChangeIdDisabled()) {
        m_changeIdHolder = safetyHolder(QStringLiteral("changeIdHolder"));
        cards->addWidget(new Card(m_engine, QStringLiteral("ID"), {m_changeIdHolder}));
        fillChangeId();
    }
    cards->addWidget(securityCard());
    outer->addWidget(shell::preventMouseKeyBuilder(m_lock->flag(), column));
    outer->addStretch(1);
    return content;
}

// Every stored access mode other than "full" and "view" is treated as custom. The mode decides how
// all permission rows below the box are shown, so a new choice rebuilds the tab.
QWidget *SafetyTab::permissionsCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    shell::Options &options = shell::Options::instance(m_engine);
    const bool unlocked = !m_lock->isLocked();
    const QString stored = core.mainGetOptionSync(QStringLiteral("access-mode"));
    const QString mode = stored == QLatin1String("full") || stored == QLatin1String("view") ? stored : QString();
    QList<QWidget *> rows;
    const QStringList keys{options.defaultOptionAccessMode(), QStringLiteral("full"), QStringLiteral("view")};
    const QStringList labels{shell::translate(m_engine, QStringLiteral("Custom")), shell::translate(m_engine, QStringLiteral("Full Access")),
                             shell::translate(m_engine, QStringLiteral("Screen Share"))};
    QPointer<SafetyTab> self(this);
    engine::Engine *engine = &m_engine;
    auto *box = new shell::ComboBox(keys, labels, mode, [self, engine](const QString &key) {
        // The coroutine gets its values as parameters, not captures: parameters are copied into
        // its frame, while captures live in the lambda object, which is gone after this statement.
        // Turning them into captures would leave dangling reads after the first wait. The other
        // coroutine lambdas here follow the same pattern.
        [](QPointer<SafetyTab> self, engine::Engine *engine, QString key) -> QCoro::Task<void> {
            try {
                co_await PlatformFFI::instance(*engine).ffiBind().mainSetOption(QStringLiteral("access-mode"), key);
            } catch (const std::exception &error) {
                qCWarning(lcSettings) << "the access mode was not stored:" << error.what();
            }
            // Also runs after a failed store, so the box returns to the mode the core really
            // holds.
            if (self)
                self->scheduleRebuild();
        }(self, engine, key);
    }, unlocked && !options.isOptionFixed(QStringLiteral("access-mode")));
    box->setObjectName(QStringLiteral("accessMode"));
    new SafetyWheelGuard(box->comboBox(), m_scroll);
    box->comboBox()->setAccessibleName(shell::translate(m_engine, QStringLiteral("Permissions")));
    rows << safetyInset(box, 15);

    struct Permission
    {
        const char *label;
        const char *key;
    };
    static const Permission kPermissions[] = {
        {"Enable keyboard/mouse", "enable-keyboard"},
        {"Enable remote printer", "enable-remote-printer"},
        {"Enable clipboard", "enable-clipboard"},
        {"Enable file transfer", "enable-file-transfer"},
        {"Enable audio", "enable-audio"},
        {"Enable camera", "enable-camera"},
        {"Enable terminal", "enable-terminal"},
        {"Enable TCP tunneling", "enable-tunnel"},
        {"Enable remote restart", "enable-remote-restart"},
        {"Enable recording session", "enable-record-session"},
        {"Enable blocking user input", "enable-block-input"},
        {"Enable privacy mode", "enable-privacy-mode"},
        {"Enable remote configuration modification", "allow-remote-config-modification"},
    };
    // Only a reported empty list, "[]", drops the privacy mode row. If the query fails the text
    // differs from "[]" and the row stays.
    QString privacyImpls;
    try {
        privacyImpls = core.mainSupportedPrivacyModeImpls();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the privacy modes are unknown:" << error.what();
    }
    for (const Permission &permission : kPermissions) {
        const QString key = QLatin1String(permission.key);
        if (key == QLatin1String("enable-privacy-mode") && privacyImpls == QLatin1String("[]"))
            continue;
        OptionCheckBoxArgs args;
        args.enabled = unlocked;
        // Full access hands every row a fixed true and screen share a fixed false, in place of the
        // row's own option. In custom mode no such value is set. args is made anew for each row,
        // so nothing carries over.
        if (mode == QLatin1String("full"))
            args.fakeValue = true;
        else if (mode == QLatin1String("view"))
            args.fakeValue = false;
        rows << new OptionCheckBox(m_engine, QLatin1String(permission.label), key, args);
    }
    return new Card(m_engine, QStringLiteral("Permissions"), rows);
}

// Runs during a build and again on each server change, so it empties the holder first; otherwise
// cards would pile up. Without a holder or a model it leaves everything as it is.
void SafetyTab::fillPasswordCard()
{
    if (!m_passwordHolder || !m_server)
        return;
    clearRowHolder(m_passwordHolder);
    shell::Options &options = shell::Options::instance(m_engine);
    cm::ServerModel &model = *m_server;
    const bool unlocked = !m_lock->isLocked();
    const bool custom = options.isCustomClient();
    QList<QWidget *> rows;
    // Keys and labels are paired by position, so keep both lists in the same order. The key for
    // accepting both ways depends on whether this is a custom client.
    const QStringList approveKeys{QStringLiteral("password"), QStringLiteral("click"), custom ? QStringLiteral("password-click") : QString()};
    const QStringList approveLabels{shell::translate(m_engine, QStringLiteral("Accept sessions via password")),
                                    shell::translate(m_engine, QStringLiteral("Accept sessions via click")),
                                    shell::translate(m_engine, QStringLiteral("Accept sessions via both"))};
    const QString approve = model.approveMode();
    // A mode that is not among the keys shows as the default choice. The test further down uses
    // the raw mode, so such a value still gets the password rows.
    const QString initial = approveKeys.contains(approve) ? approve : options.defaultOptionApproveMode();
    // The box must not keep the model alive, so its callback holds a weak pointer. The coroutine
    // locks it once and keeps that reference through both waits. Storing comes before the update,
    // which would otherwise read the old mode.
    std::weak_ptr<cm::ServerModel> weakModel = m_server;
    auto *approveBox = new shell::ComboBox(approveKeys, approveLabels, initial, [weakModel](const QString &key) {
        [](std::weak_ptr<cm::ServerModel> weakModel, QString key) -> QCoro::Task<void> {
            auto model = weakModel.lock();
            if (!model)
                co_return;
            try {
                co_await model->setApproveMode(key);
                co_await model->updatePasswordModel();
            } catch (const std::exception &error) {
                qCWarning(lcSettings) << "the approve mode was not stored:" << error.what();
            }
        }(weakModel, key);
    }, unlocked && !options.isOptionFixed(QStringLiteral("approve-mode")));
    approveBox->setObjectName(QStringLiteral("approveMode"));
    new SafetyWheelGuard(approveBox->comboBox(), m_scroll);
    approveBox->comboBox()->setAccessibleName(shell::translate(m_engine, QStringLiteral("Password")));
    rows << safetyInset(approveBox, 15);

    // With click as the only way in, no password is used, so the method, length and permanent
    // password rows are left out.
    if (approve != QLatin1String("click")) {
        const QStringList methods{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                                  QStringLiteral("use-both-passwords")};
        const QStringList methodKeys{QStringLiteral("Use one-time password"), QStringLiteral("Use permanent password"),
                                     QStringLiteral("Use both passwords")};
        QStringList methodLabels;
        for (const QString &key : methodKeys)
            methodLabels << shell::translate(m_engine, key);
        const QString method = model.verificationMethod();
        // An unknown method has index -1, for which value() returns an empty string, so none of
        // the three labels is current.
        const QString current = methodLabels.value(int(methods.indexOf(method)));
        QPointer<SafetyTab> self(this);
        auto onMethod = [self](const QVariant &value) {
            if (self)
                self->chooseMethod(value.toString());
        };
        // The radio's value is the translated label, not the method's key; chooseMethod()
        // translates back. A locked tab passes no callback.
        auto methodRadio = [&](int index) {
            auto *radio = new Radio(m_engine, methodLabels.at(index), current, methodKeys.at(index),
                                    unlocked ? std::function<void(const QVariant &)>(onMethod) : nullptr);
            radio->setObjectName(QStringLiteral("method_") + methods.at(index));
            return radio;
        };
        const bool permanent = method == QLatin1String("use-permanent-password");
        rows << methodRadio(0);

        auto *lengths = new QWidget;
        auto *lengthRow = new QHBoxLayout(lengths);
        lengthRow->setContentsMargins(0, 0, 0, 0);
        // Length and digits concern the one-time password, so both are disabled when only the
        // permanent password is in use.
        const bool lengthEnabled = !permanent && unlocked;
        auto onLength = [self](const QVariant &value) {
            if (self)
                self->applyLength(value.toString());
        };
        for (const char *length : {"6", "8", "10"}) {
            auto *radio = new Radio(m_engine, QString::fromLatin1(length), model.temporaryPasswordLength(), QString::fromLatin1(length),
                                    lengthEnabled ? std::function<void(const QVariant &)>(onLength) : nullptr);
            radio->setObjectName(QStringLiteral("length_") + QLatin1String(length));
            lengthRow->addWidget(radio);
        }
        rows << new SubLabeledWidget(m_engine, QStringLiteral("One-time password length"), lengths, lengthEnabled);

        OptionCheckBoxArgs numeric;
        numeric.enabled = !permanent && unlocked;
        numeric.optGetter = [weakModel] {
            auto model = weakModel.lock();
            return model && model->allowNumericOneTimePassword();
        };
        // Ignores the key and the value it is given: the model switches its own setting. The
        // update then lets the card show the result.
        numeric.optSetter = [weakModel](QString, bool) -> QCoro::Task<void> {
            auto model = weakModel.lock();
            if (!model)
                co_return;
            co_await model->switchAllowNumericOneTimePassword();
            co_await model->updatePasswordModel();
        };
        rows << safetyInset(new OptionCheckBox(m_engine, QStringLiteral("Numeric one-time password"),
                                               QStringLiteral("allow-numeric-one-time-password"), numeric),
                            43);
        rows << methodRadio(1);
        if (!options.isChangePermanentPasswordDisabled())
            rows << new SubButton(m_engine, method != QLatin1String("use-temporary-password") && unlocked);
        rows << methodRadio(2);
    }
    m_passwordHolder->layout()->addWidget(new Card(m_engine, QStringLiteral("Password"), rows));
}

// Finds the method through the position of its translated label: the second label has index 1 and
// gives "use-permanent-password". A label that matches none, such as one from before a language
// change, is dropped. The lock is tested again here, independently of the radio's state.
void SafetyTab::chooseMethod(const QString &label)
{
    const QStringList methods{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                              QStringLiteral("use-both-passwords")};
    const QStringList labels{shell::translate(m_engine, QStringLiteral("Use one-time password")),
                             shell::translate(m_engine, QStringLiteral("Use permanent password")),
                             shell::translate(m_engine, QStringLiteral("Use both passwords"))};
    const int index = int(labels.indexOf(label));
    if (index < 0 || m_lock->isLocked())
        return;
    const QString method = methods.at(index);
    if (method != QLatin1String("use-permanent-password")) {
        applyMethod(method);
        return;
    }
    // The permanent method needs a password to exist, so the core is asked first. Any answer but
    // "true", a failed query included, leads to the password dialog, and the method changes only
    // through its callback. If changing the password is disabled, the method is applied directly.
    // If no dialog is registered, the method stays as it was.
    [](QPointer<SafetyTab> self, engine::Engine *engine, QString method) -> QCoro::Task<void> {
        QString set;
        try {
            set = co_await PlatformFFI::instance(*engine).ffiBind().mainGetCommon(QStringLiteral("permanent-password-set"));
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "whether a permanent password is set is unknown:" << error.what();
        }
        if (!self)
            co_return;
        if (set != QLatin1String("true") && !shell::Options::instance(*engine).isChangePermanentPasswordDisabled()) {
            // The method changes once a password that is not empty was stored.
            if (shell::appParts().setPasswordDialog) {
                co_await shell::appParts().setPasswordDialog(*engine, [self, method] {
                    if (self)
                        self->applyMethod(method);
                });
            }
            co_return;
        }
        co_await self->applyMethod(method);
    }(QPointer<SafetyTab>(this), &m_engine, method);
}

QCoro::Task<void> SafetyTab::applyMethod(QString method)
{
    co_await storeAndRefreshPasswords(&cm::ServerModel::setVerificationMethod, std::move(method), "the verification method");
}

QCoro::Task<void> SafetyTab::applyLength(QString length)
{
    co_await storeAndRefreshPasswords(&cm::ServerModel::setTemporaryPasswordLength, std::move(length), "the one-time password length");
}

// The card follows at once rather than at the next poll of the password model.
QCoro::Task<void> SafetyTab::storeAndRefreshPasswords(QCoro::Task<void> (cm::ServerModel::*store)(QString), QString value, const char *what)
{
    // This copy keeps the model alive through both waits even if the tab closes, and nothing after
    // it touches the tab. If storing throws, the update is skipped. The text in what must outlive
    // the waits too; the callers pass literals.
    std::shared_ptr<cm::ServerModel> model = m_server;
    if (!model)
        co_return;
    try {
        co_await ((*model).*store)(std::move(value));
        co_await model->updatePasswordModel();
    } catch (const std::exception &error) {
        qCWarning(lcSettings).noquote() << what << "was not stored:" << error.what();
    }
}

// The button works only when the tab is unlocked and the server's status is above 0; a status of
// 0, a negative one or a missing model disables it. As the server listener calls this again, the
// button follows the status without a rebuild.
void SafetyTab::fillChangeId()
{
    if (!m_changeIdHolder)
        return;
    clearRowHolder(m_changeIdHolder);
    const bool ready = m_server && m_server->statusNum() > 0;
    engine::Engine *engine = &m_engine;
    auto *button = new Button(m_engine, QStringLiteral("Change ID"), [engine] {
        if (shell::OverlayDialogManager *dialogs = safetyDialogs(*engine))
            dialogs::changeIdDialog(*dialogs);
    }, !m_lock->isLocked() && ready);
    button->setObjectName(QStringLiteral("changeId"));
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(button);
    layout->addStretch(1);
    m_changeIdHolder->layout()->addWidget(row);
}

// The bot and trusted device rows depend on two-factor and are built only while it is valid. The
// refresh passed to the dialogs rebuilds the tab, so these rows come and go with it.
QWidget *SafetyTab::tfaCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    const bool unlocked = !m_lock->isLocked();
    const bool tfa = core.mainHasValid2FaSync();
    QPointer<SafetyTab> self(this);
    engine::Engine *engine = &m_engine;
    auto refresh = [self] {
        if (self)
            self->scheduleRebuild();
    };
    QList<QWidget *> rows;
    // Both directions end in the same dialog; switching off asks for confirmation first. The row
    // itself changes nothing, so a cancelled dialog leaves it showing the state it was built with.
    auto *tfaRow = new SafetyActionRow(m_engine, QStringLiteral("twoFactor"), QStringLiteral("enable-2fa-title"), tfa, unlocked, unlocked,
                                       [engine, refresh](bool wanted) {
        shell::OverlayDialogManager *dialogs = safetyDialogs(*engine);
        if (!dialogs)
            return;
        if (wanted) {
            dialogs::change2fa(*dialogs, refresh);
            return;
        }
        dialogs::CommonConfirmDialog(*dialogs, shell::translate(*engine, QStringLiteral("cancel-2fa-confirm-tip")),
                                     [dialogs, refresh] { dialogs::change2fa(*dialogs, refresh); });
    });
    rows << safetyInset(tfaRow, 10);
    if (tfa) {
        auto *botRow = new SafetyActionRow(m_engine, QStringLiteral("telegramBot"), QStringLiteral("Telegram bot"), core.mainHasValidBotSync(),
                                           unlocked, unlocked, [engine, refresh](bool wanted) {
            shell::OverlayDialogManager *dialogs = safetyDialogs(*engine);
            if (!dialogs)
                return;
            if (wanted) {
                dialogs::changeBot(*dialogs, refresh);
                return;
            }
            dialogs::CommonConfirmDialog(*dialogs, shell::translate(*engine, QStringLiteral("cancel-bot-confirm-tip")),
                                         [dialogs, refresh] { dialogs::changeBot(*dialogs, refresh); });
        });
        botRow->setToolTip(shell::translate(m_engine, QStringLiteral("enable-bot-tip")));
        rows << safetyInset(botRow, 40);

        const QString trustedKey = QStringLiteral("enable-trusted-devices");
        const bool trusted = shell::Options::instance(m_engine).mainGetBoolOptionSync(trustedKey);
        OptionCheckBoxArgs args;
        args.enabled = unlocked;
        args.update = [refresh](bool) { refresh(); };
        // The toast tells the user, and the rethrow lets the check box's code see the failure too;
        // swallowing it here would make a failed store look like a success.
        args.optSetter = [engine](QString key, bool value) -> QCoro::Task<void> {
            try {
                co_await shell::Options::instance(*engine).mainSetBoolOption(key, value);
            } catch (const std::exception &error) {
                shell::showToast(*engine, QString::fromUtf8(error.what()));
                throw;
            }
        };
        // The manage button and the expiration row exist only while trusted devices are on. They
        // are decided at build time, which is why the row's update callback asks for a rebuild.
        if (trusted) {
            auto *manage = new Button(m_engine, QStringLiteral("Manage trusted devices"), [engine] {
                if (shell::OverlayDialogManager *dialogs = safetyDialogs(*engine))
                    dialogs::manageTrustedDeviceDialog(*dialogs);
            }, unlocked);
            manage->setObjectName(QStringLiteral("manageTrustedDevices"));
            args.trailing = manage;
        }
        auto *trustedRow = new OptionCheckBox(m_engine, QStringLiteral("Enable trusted devices"), trustedKey, args);
        trustedRow->setToolTip(shell::translate(m_engine, QStringLiteral("enable-trusted-devices-tip")));
        rows << safetyInset(trustedRow, 30);
        if (trusted) {
            QWidget *expiration = dialogs::trustedDeviceExpiration(m_engine, unlocked, refresh);
            expiration->setObjectName(QStringLiteral("trustDuration"));
            rows << safetyInset(expiration, 78, 15);
        }
    }
    return new Card(m_engine, QStringLiteral("2FA"), rows);
}

// If the installed state cannot be read, this card counts the copy as not installed and leaves out
// the RDP, connection window and PIN rows.
QWidget *SafetyTab::securityCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    shell::Options &options = shell::Options::instance(m_engine);
    const bool unlocked = !m_lock->isLocked();
    bool installed = false;
    try {
        installed = core.mainIsInstalled();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "whether this copy is installed is unknown:" << error.what();
    }
    QPointer<SafetyTab> self(this);
    engine::Engine *engine = &m_engine;
    auto refresh = [self] {
        if (self)
            self->scheduleRebuild();
    };
    QList<QWidget *> rows;
    if (installed) {
        rows << new SafetyActionRow(m_engine, QStringLiteral("shareRdp"), QStringLiteral("Enable RDP session sharing"), core.mainIsShareRdp(),
                                    unlocked, unlocked, [engine, refresh](bool wanted) {
            [](engine::Engine *engine, bool wanted, std::function<void()> refresh) -> QCoro::Task<void> {
                try {
                    co_await PlatformFFI::instance(*engine).ffiBind().mainSetShareRdp(wanted);
                } catch (const std::exception &error) {
                    qCWarning(lcSettings) << "RDP sharing was not changed:" << error.what();
                }
                // Runs after success and failure alike, so the row is rebuilt from what the core
                // holds and not from what was asked for.
                refresh();
            }(engine, wanted, refresh);
        });
    }
    // The label denies what the option enables, hence the reversal: a ticked box stands for
    // "enable-lan-discovery" being off.
    OptionCheckBoxArgs lan;
    lan.enabled = unlocked;
    lan.reverse = true;
    rows << new OptionCheckBox(m_engine, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), lan);

    // Adds a switch and the editor that depends on it. The editor takes its visibility and enabled
    // state at construction, so toggling the switch has to rebuild the tab to show or hide it.
    auto switchWithEditor = [&](const char *labelKey, const char *switchKey, const char *editorLabel, const char *valueKey, const char *hint,
                                const char *refused, int lowest) {
        OptionCheckBoxArgs args;
        args.enabled = unlocked;
        args.update = [refresh](bool) { refresh(); };
        rows << new OptionCheckBox(m_engine, QLatin1String(labelKey), QLatin1String(switchKey), args);
        rows << new SettingPortEditor(m_engine, QLatin1String(editorLabel), QLatin1String(valueKey), QLatin1String(hint),
                                      QLatin1String(refused), lowest, options.mainGetBoolOptionSync(QLatin1String(switchKey)), unlocked);
    };
    // Port 0 would have the system pick one: nobody could reach it.
    switchWithEditor("Enable direct IP access", "direct-server", "Port", "direct-access-port", "21118",
                     "Enter a whole number from 1 to 65535.", 1);

    // The tick only says whether the list has entries, so a press ignores the wanted value and
    // opens the dialog that edits the list; ids picks which of the two. The outer lambda may
    // capture by reference because it is used up before the function returns. The press handler
    // outlives the function and therefore copies.
    auto whitelistRow = [&](const QString &name, const char *labelKey, const char *tipKey, const QString &optionKey, bool ticked,
                            bool ids) {
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("whitelistWarning"));
        icon->setPixmap(safetyGlyph(kWarningGlyph, kAmber, 16));
        icon->setVisible(ticked);
        auto *row = new SafetyActionRow(m_engine, name, QLatin1String(labelKey), ticked, unlocked && !options.isOptionFixed(optionKey),
                                        unlocked, [engine, refresh, ids](bool) {
            if (shell::OverlayDialogManager *dialogs = safetyDialogs(*engine)) {
                if (ids)
                    dialogs::changeIdWhiteList(*dialogs, refresh);
                else
                    dialogs::changeWhiteList(*dialogs, refresh);
            }
        }, icon);
        row->setToolTip(shell::translate(m_engine, QLatin1String(tipKey)));
        return row;
    };
    rows << whitelistRow(QStringLiteral("ipWhitelist"), "Use IP Whitelisting", "whitelist_tip", QStringLiteral("whitelist"),
                         options.whitelistNotEmpty(), false);
    rows << whitelistRow(QStringLiteral("idWhitelist"), "Use ID whitelisting", "id_whitelist_tip", QStringLiteral("id-whitelist"),
                         options.idWhitelistNotEmpty(), true);

    switchWithEditor("auto_disconnect_option_tip", "allow-auto-disconnect", "Timeout in minutes", "auto-disconnect-timeout", "10",
                     "Enter a number of minutes from 0 to 65535.", 0);

    OptionCheckBoxArgs plain;
    plain.enabled = unlocked;
    rows << new OptionCheckBox(m_engine, QStringLiteral("keep-awake-during-incoming-sessions-label"),
                               QStringLiteral("keep-awake-during-incoming-sessions"), plain);
    if (installed) {
        rows << new OptionCheckBox(m_engine, QStringLiteral("allow-only-conn-window-open-tip"), QStringLiteral("allow-only-conn-window-open"),
                                   plain);
        if (!options.isUnlockPinDisabled()) {
            // Only whether a PIN is set stays with the row; the PIN itself is
            // read when its dialog opens and lives as long as the dialog.
            bool pinSet = true;
            // pinSet starts true, so a PIN that cannot be read shows as set and not as missing, in
            // line with unlockSettings().
            try {
                pinSet = !core.mainGetUnlockPin().isEmpty();
            } catch (const std::exception &error) {
                qCWarning(lcSettings) << "the unlock PIN cannot be read:" << error.what();
            }
            rows << new SafetyActionRow(m_engine, QStringLiteral("unlockPin"), QStringLiteral("Unlock with PIN"), pinSet, unlocked, unlocked,
                                        [engine, refresh](bool) {
                shell::OverlayDialogManager *dialogs = safetyDialogs(*engine);
                if (!dialogs)
                    return;
                // A failed read ends here with a toast. Going on would hand the dialog an empty
                // PIN, which elsewhere in this code means that none is set.
                QString pin;
                try {
                    pin = PlatformFFI::instance(*engine).ffiBind().mainGetUnlockPin();
                } catch (const std::exception &error) {
                    qCWarning(lcSettings) << "the unlock PIN cannot be read:" << error.what();
                    shell::showToast(*engine, QString::fromUtf8(error.what()));
                    return;
                }
                dialogs::changeUnlockPinDialog(*dialogs, pin, refresh);
            });
        }
    }
    return new Card(m_engine, QStringLiteral("Security"), rows);
}

} // namespace quillon::settings
