/*
 * Shows the start-up settings dialog: a launch-on-sign-in switch backed by the desktop start-up
 * object, and the agent service's status with the buttons that fit it. User actions run as
 * coroutines that update members such as m_preference, m_service or m_error and then call
 * applyState(), which redraws the widgets from those members. The preference and the service check
 * run independently, each with its own busy flag. The dialog can close while a coroutine is
 * suspended, so a QPointer is tested before the widget is touched again.
 * showWindowsStartupSettings() builds the dialog and calls start() once the content is in place.
 */
#include "account/windows_startup_settings.h"

#include "account/account_log.h"
#include "ui/desktop_controls.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::account {

namespace {

// Plain text keeps markup characters in a translated text literal. Word wrap makes the label's
// height depend on its width, which sizeHint() has to allow for.
QLabel *wrappedLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Runs a button's action; a failure there has already been shown.
void runDetached(QCoro::Task<void> task)
{
    // The lambda captures nothing and takes the task as a parameter, so the coroutine frame owns
    // the task after runDetached() has returned and the closure is gone.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &error) {
            qCWarning(lcAccount) << "a start-up settings action failed:" << error.what();
        }
    }(std::move(task));
}

} // namespace

// Builds and connects the widgets but begins no read or check; that is left to start(). A status
// passed in is shown at once, while an empty one gives the checking text.
WindowsStartupSettings::WindowsStartupSettings(engine::Engine &engine, std::shared_ptr<WindowsDesktopStartup> startup,
                                               std::optional<WindowsServiceStatus> service,
                                               WindowsServiceCheck check, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_startup(std::move(startup))
    , m_checkService(std::move(check))
    , m_service(std::move(service))
{
    setObjectName(QStringLiteral("windowsStartupSettings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(16);
    auto *switchTexts = new QVBoxLayout;
    switchTexts->setSpacing(4);
    m_switchTitle = wrappedLabel(QStringLiteral("launchOnSignInTitle"), this);
    QFont bold = m_switchTitle->font();
    bold.setPixelSize(15);
    bold.setWeight(QFont::DemiBold);
    m_switchTitle->setFont(bold);
    m_switchLine = wrappedLabel(QStringLiteral("launchOnSignInLine"), this);
    switchTexts->addWidget(m_switchTitle);
    switchTexts->addWidget(m_switchLine);
    switchRow->addLayout(switchTexts, 1);
    m_switch = new shell::ToggleSwitch(this);
    m_switch->setFixedSize(m_switch->sizeHint());
    m_switch->setObjectName(QStringLiteral("launchOnSignInSwitch"));
    switchRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(switchRow);

    m_reread = shell::dialogButton(engine, QStringLiteral("重读启动设置"), {}, {.isOutline = true});
    m_reread->setParent(this);
    column->addWidget(m_reread, 0, Qt::AlignLeft);

    m_divider = new QWidget(this);
    m_divider->setObjectName(QStringLiteral("startupSettingsDivider"));
    m_divider->setFixedHeight(1);
    // Without this Qt would not paint the palette's Window colour, which applyState() sets as the
    // colour of the line.
    m_divider->setAutoFillBackground(true);
    column->addSpacing(4);
    column->addWidget(m_divider);
    column->addSpacing(4);

    m_heading = wrappedLabel(QStringLiteral("agentServiceHeading"), this);
    m_heading->setFont(bold);
    column->addWidget(m_heading);
    m_serviceLine = wrappedLabel(QStringLiteral("agentServiceLine"), this);
    column->addWidget(m_serviceLine);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("agentServiceProgress"));
    // A range of 0 to 0 makes Qt show a busy bar, as a check reports no percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    column->addWidget(m_progress);
    m_hint = wrappedLabel(QStringLiteral("agentServiceHint"), this);
    column->addWidget(m_hint);
    m_note = wrappedLabel(QStringLiteral("agentServiceNote"), this);
    column->addWidget(m_note);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_startButton = shell::dialogButton(engine, QStringLiteral("启动账号远控"), {});
    m_consoleButton = shell::dialogButton(engine, QStringLiteral("打开 Windows 服务"), {}, {.isOutline = true});
    m_refreshButton = shell::dialogButton(engine, QStringLiteral("刷新状态"), {}, {.isOutline = true});
    for (QPushButton *button : {m_startButton, m_consoleButton, m_refreshButton}) {
        button->setParent(this);
        // Compact, so the three fit side by side in the dialog's width.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 5px 10px; font-size: 13px; }"));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_errorLine = wrappedLabel(QStringLiteral("startupSettingsError"), this);
    column->addWidget(m_errorLine);
    column->addStretch(1);

    // clicked passes the new checked state and, unlike toggled, is not emitted by the setChecked()
    // in applyState(), so redrawing the switch does not save again.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        runDetached(readOrSaveWindowStartup(checked));
    });
    connect(m_reread, &QPushButton::clicked, this, [this] { runDetached(readOrSaveWindowStartup(std::nullopt)); });
    connect(m_startButton, &QPushButton::clicked, this, [this] { runDetached(checkService(true)); });
    connect(m_consoleButton, &QPushButton::clicked, this, [this] { runDetached(openServiceManager()); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { runDetached(checkService(false)); });
    // Has to come after the last widget is created, since applyState() uses them all without null
    // checks.
    applyState();
}

void WindowsStartupSettings::start()
{
    // Neither task is awaited, so a slow service check does not hold back the preference, and a
    // failure of one leaves the other running.
    runDetached(readOrSaveWindowStartup(std::nullopt));
    runDetached(checkService(false));
}

bool WindowsStartupSettings::offersServicesConsole(const std::optional<WindowsServiceStatus> &service)
{
    if (!service)
        return false;
    switch (service->state) {
    case WindowsServiceState::stopped:
    case WindowsServiceState::needsPermission:
    case WindowsServiceState::disabled:
        return true;
    case WindowsServiceState::running:
        // A running service gets the console only when it does not start automatically, because
        // its start type can be changed there.
        return !service->automatic;
    default:
        return false;
    }
}

// Saves the value when there is one, otherwise reads the stored setting. On failure m_preference
// keeps its last value: with false known and a failed save of true, the switch stays off and the
// error shows. There is no busy check here; the disabled switch and the hidden re-read button keep
// a second click out.
QCoro::Task<void> WindowsStartupSettings::readOrSaveWindowStartup(std::optional<bool> value)
{
    QPointer<WindowsStartupSettings> self(this);
    // A copy, so that the start-up object stays alive if the dialog closes during the wait.
    const std::shared_ptr<WindowsDesktopStartup> startup = m_startup;
    m_preferenceBusy = true;
    m_error.reset();
    // Also puts a clicked switch back to the last known value; it moves only once the save has
    // returned the new one.
    applyState();
    std::optional<bool> result;
    try {
        result = value ? co_await startup->queueWindowPreference(*value) : co_await startup->loadWindowStartup();
    } catch (const std::exception &error) {
        qCWarning(lcAccount) << "the launch preference failed:" << error.what();
    }
    if (!self)
        co_return;
    if (result)
        m_preference = result;
    else
        m_error = shell::translate(m_engine, QStringLiteral("Windows 未能保存或读取窗口启动设置，请重试。"));
    m_preferenceBusy = false;
    applyState();
}

QCoro::Task<void> WindowsStartupSettings::checkService(bool start)
{
    if (m_checking || !m_checkService)
        co_return;
    QPointer<WindowsStartupSettings> self(this);
    const WindowsServiceCheck check = m_checkService;
    // Set before the first suspension, so a second click during the wait returns at the check
    // above.
    m_checking = true;
    applyState();
    std::exception_ptr failure;
    try {
        const WindowsServiceStatus status = co_await check(start);
        if (self)
            m_service = status;
    } catch (...) {
        // Held until m_checking is cleared and the widget redrawn; leaving at once would keep the
        // buttons disabled. m_service still has the earlier status.
        failure = std::current_exception();
    }
    if (self) {
        m_checking = false;
        applyState();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> WindowsStartupSettings::openServiceManager()
{
    QPointer<WindowsStartupSettings> self(this);
    const std::shared_ptr<WindowsDesktopStartup> startup = m_startup;
    bool opened = true;
    try {
        co_await startup->openWindowsServices();
    } catch (const std::exception &error) {
        qCWarning(lcAccount) << "the services console did not start:" << error.what();
        opened = false;
    }
    // Success changes nothing here. A failure replaces whatever m_error held, as the preference's
    // errors use the same line.
    if (self && !opened) {
        m_error = shell::translate(m_engine, QStringLiteral("无法打开 Windows 服务，请从开始菜单搜索「服务」。"));
        applyState();
    }
}

QSize WindowsStartupSettings::sizeHint() const
{
    // The wrapped labels need more height the narrower they are, so the height is asked for the
    // dialog's fixed content width.
    return QSize(kContentWidth, layout()->heightForWidth(kContentWidth));
}

void WindowsStartupSettings::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // applyState() looks up both the translations and the theme, and the theme lookup starts from
    // this widget, so a new parent calls for a redraw too.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        applyState();
}

void WindowsStartupSettings::setServiceLine(const QString &text)
{
    // applyState() runs after many changes that leave this text alone; returning here keeps a
    // screen reader from hearing the same status again.
    if (text == m_serviceLine->text())
        return;
    m_serviceLine->setText(text);
    // Qt has no live regions: a changed line is announced by this event.
    m_serviceLine->setAccessibleName(text);
    QAccessibleEvent event(m_serviceLine, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    Q_EMIT serviceLineAnnounced(text);
}

// Derives texts, visibility and enabled states from the members and changes none of the state
// itself, so it can be called again at will. A change to a state member shows only after the next
// call.
void WindowsStartupSettings::applyState()
{
    const auto tr = [this](const char *key) { return shell::translate(m_engine, QString::fromUtf8(key)); };
    m_switchTitle->setText(tr("随 Windows 启动Tavelin"));
    m_switchLine->setText(tr("登录 Windows 后自动打开Tavelin窗口。"));
    m_switch->setAccessibleName(m_switchTitle->text());
    m_switch->setChecked(m_preference.value_or(false));
    m_switch->setEnabled(!m_preferenceBusy && m_preference.has_value());
    m_reread->setVisible(!m_preferenceBusy && !m_preference);
    m_heading->setText(tr("账号远控服务"));

    // During a repeated check m_service still holds the last status, so the line keeps it and the
    // progress bar alone shows the work.
    setServiceLine(m_service ? shell::translate(m_engine, windowsServiceLabel(*m_service)) : tr("正在检查本机服务。"));
    m_progress->setVisible(m_checking);

    const bool console = offersServicesConsole(m_service);
    const WindowsServiceState state = m_service ? m_service->state : WindowsServiceState::unavailable;
    QString hint;
    if (console) {
        // Inside this branch, running means a service that does not start automatically, and the
        // last text is left for stopped.
        hint = state == WindowsServiceState::needsPermission ? tr("请在 Windows 服务中用管理员权限启动 Mesh Agent。")
               : state == WindowsServiceState::disabled      ? tr("如需恢复远控，请在 Windows 服务中启用 Mesh Agent。")
               : state == WindowsServiceState::running
                   ? tr("可在 Windows 服务中把 Mesh Agent 的启动类型设为「自动」。")
                   : tr("可以在这里启动，或打开 Windows 服务管理。");
    }
    m_hint->setText(hint);
    m_hint->setVisible(console);
    QString note;
    if (m_service && state == WindowsServiceState::notInstalled)
        note = tr("绑定这台电脑并确认安装后，Windows 会负责启动服务。");
    else if (m_service && state == WindowsServiceState::needsBinding)
        note = tr("请先核对本机绑定，再由Tavelin管理这项服务。");
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());

    // needsPermission keeps the start button beside the console button, while a disabled service
    // gets the console button without it.
    m_startButton->setVisible(m_service
                              && (state == WindowsServiceState::stopped || state == WindowsServiceState::needsPermission));
    m_startButton->setEnabled(!m_checking);
    m_consoleButton->setVisible(console);
    m_refreshButton->setEnabled(!m_checking);

    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(m_error.has_value());

    const shell::ThemeData &theme = shell::MyTheme::of(this);
    setTextColor(m_errorLine, theme.error);
    for (QLabel *secondary : {m_switchLine, m_hint, m_note})
        setTextColor(secondary, theme.hintColor);
    QPalette line = m_divider->palette();
    line.setColor(QPalette::Window, theme.divider);
    m_divider->setPalette(line);
    // Texts and visibility may have changed the height, so the parent layout is told to ask
    // sizeHint() again.
    updateGeometry();
}

QCoro::Task<void> showWindowsStartupSettings(shell::OverlayDialogManager &manager,
                                             std::shared_ptr<WindowsDesktopStartup> startup,
                                             std::optional<WindowsServiceStatus> service,
                                             WindowsServiceCheck checkService)
{
    engine::Engine *engine = &manager.engine();
    // Captures by copy, with the engine as a pointer, so the builder does not refer to this
    // function's parameters.
    auto build = [=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("启动设置")));
        title->setObjectName(QStringLiteral("startupSettingsTitle"));
        QFont font = title->font();
        font.setPixelSize(21);
        title->setFont(font);
        auto *content = new WindowsStartupSettings(*engine, startup, service, checkService);
        // Copied out of controls because the handlers below run after the builder has returned.
        const auto close = controls.close;
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.maxContentWidth = WindowsStartupSettings::kContentWidth;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("完成"), [close] { close(std::nullopt); })};
        setup.onSubmit = [close] { close(std::nullopt); };
        setup.onCancel = [close] { close(std::nullopt); };
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        // Both tasks run at once up to their first suspension, so they are started after the
        // dialog has been given the content.
        content->start();
        return dialog;
    };
    co_await manager.show(build);
}

} // namespace quillon::account
