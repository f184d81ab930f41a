/*
 * Runs the account page: a sign-in form inside a workspace, and the coroutines that restore a
 * login, sign in, refresh, bind this computer and sign out. The members hold the state; the
 * coroutines change them and applyState() copies them to the widgets. m_busy keeps the user's
 * steps from overlapping. The page may be destroyed while a coroutine waits, so they hold a
 * QPointer to it and test it before touching members again. publishAccount() shares the signed-in
 * gateway through the account center, and the destructor takes it back.
 */
#include "native_account_page.h"

#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account/account_log.h"
#include "account/desktop_account_workspace.h"
#include "account/platform_account_session_store.h"
#include "account/windows_account_binding.h"
#include "account/windows_desktop_startup.h"
#include "account/windows_service_checks.h"
#include "account/windows_startup_settings.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "shell/app_entry.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/page_stack.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSslCertificate>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::account {

namespace {

const char *const kRequired = "请填写此项";
// Told apart from an outage: behind an intercepting proxy no retry helps.
const char *const kCertificateRefused = "账号服务的证书未通过验证，连接已停止。网络中的代理或安全软件可能在拦截连接。";
// The form's fields, as tall as its "Sign in" button.
constexpr int kFieldHeight = 38;

// The default for the startTimer service. It returns a function that cancels the timer; the timer
// has no parent, so nothing else here stops it early.
std::function<void()> qtTimer(std::chrono::milliseconds delay, std::function<void()> run)
{
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, run = std::move(run)] {
        // deleteLater() acts only once control is back in the event loop, so this lambda and the
        // run it holds stay alive during the call.
        timer->deleteLater();
        run();
    });
    timer->start(delay);
    // Cancelling after the timer has fired and been deleted finds an empty guard and does nothing.
    QPointer<QTimer> guard(timer);
    return [guard] {
        if (guard)
            guard->deleteLater();
    };
}

// How a bind stands, in words for the log (support and the end-to-end check read it).
const char *bindingStageName(WindowsBindingStage stage)
{
    switch (stage) {
    case WindowsBindingStage::preparing:
        return "preparing";
    case WindowsBindingStage::installing:
        return "installing";
    case WindowsBindingStage::checkingConnection:
        return "checking the connection";
    }
    return "?";
}

const char *bindingResultName(WindowsBindingResult result)
{
    switch (result) {
    case WindowsBindingResult::waiting:
        return "waiting";
    case WindowsBindingResult::online:
        return "online";
    case WindowsBindingResult::offline:
        return "offline";
    case WindowsBindingResult::otherAccount:
        return "bound to another account";
    case WindowsBindingResult::existingAgent:
        return "another agent";
    }
    return "?";
}

// An exception_ptr can be inspected only by throwing it again. The pointer must not be null, which
// loadAccount() tests first.
bool missingChannel(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const engine::MethodCallError &e) {
        return PlatformAccountSessionStore::isMissingChannel(e);
    } catch (...) {
        return false;
    }
}

// Shown by openDesktop() when the services supply no desktopPage. It carries only the computer's
// name and a button that calls close.
QWidget *standInDesktopPage(engine::Engine &engine, const AccountComputer &computer, std::function<void()> close)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("cloudDesktopStandIn"));
    auto *layout = new QVBoxLayout(page);
    auto *back = new QPushButton(shell::translate(engine, QStringLiteral("返回")), page);
    back->setObjectName(QStringLiteral("cloudDesktopBack"));
    QObject::connect(back, &QPushButton::clicked, page, [close = std::move(close)] { close(); });
    layout->addWidget(back, 0, Qt::AlignLeft);
    auto *name = new QLabel(computer.name, page);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name, 1);
    return page;
}

// An open eye while hidden, crossed out while shown.
QIcon eyeIcon(bool shown)
{
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                     "<path d='M2 12 C5 6 19 6 22 12 C19 18 5 18 2 12 Z' fill='none' stroke='#000' stroke-width='2'/>"
                     "<circle cx='12' cy='12' r='3' fill='#000'/>";
    if (shown)
        svg += "<path d='M4 20 L20 4' stroke='#000' stroke-width='2.2' stroke-linecap='round'/>";
    return QIcon(shell::renderSvg(svg + "</svg>", QSize(40, 40), QColor(0x60, 0x60, 0x70)));
}

// Free coroutines holding the binding, so it outlives a run the page left.
QCoro::Task<std::optional<WindowsBindingStatus>> bindingStatusOf(std::shared_ptr<WindowsAccountBinding> binding,
                                                                 AccountGateway &gateway,
                                                                 QList<AccountComputer> computers)
{
    co_return co_await binding->status(gateway, std::move(computers));
}

QCoro::Task<WindowsBindingStatus> bindWith(std::shared_ptr<WindowsAccountBinding> binding, AccountGateway &gateway,
                                           std::function<void(WindowsBindingStage)> onStage)
{
    co_return co_await binding->bind(gateway, std::move(onStage));
}

// Lets a task fail without stopping its caller: the error is logged with what in front of it.
// Exceptions not derived from std::exception still pass through.
template<typename T>
QCoro::Task<void> ignoringFailure(QCoro::Task<T> task, const char *what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << what << error.what();
    }
}

QCoro::Task<WindowsServiceStatus> checkServiceWith(std::shared_ptr<WindowsAccountBinding> binding,
                                                   std::shared_ptr<WindowsServiceChecks> checks,
                                                   std::function<std::optional<WindowsServiceStatus>()> knownService,
                                                   bool start)
{
    co_return co_await checks->check(binding.get(), std::move(knownService), start);
}

} // namespace

// The lambdas are not coroutines themselves. A coroutine lambda would reach its captures through
// the closure, which may be destroyed with the page during a wait; the free functions keep their
// own copies in the coroutine frame.
AccountPageBinding accountPageBinding(std::shared_ptr<WindowsAccountBinding> binding)
{
    AccountPageBinding page;
    page.status = [binding](AccountGateway &gateway, QList<AccountComputer> computers) {
        return bindingStatusOf(binding, gateway, std::move(computers));
    };
    page.bind = [binding](AccountGateway &gateway, std::function<void(WindowsBindingStage)> onStage) {
        return bindWith(binding, gateway, std::move(onStage));
    };
    page.computerName = binding->computerName();
    page.failureMessage = bindingFailureMessage;
    // One checks object is shared by all service checks made through this page binding.
    auto checks = std::make_shared<WindowsServiceChecks>();
    page.checkService = [binding, checks](std::function<std::optional<WindowsServiceStatus>()> knownService, bool start) {
        return checkServiceWith(binding, checks, std::move(knownService), start);
    };
    return page;
}

// Order matters here: the service defaults come before their first use, the form before the
// workspace that takes it, and applyState() after both because it writes to both.
NativeAccountPage::NativeAccountPage(engine::Engine &engine, std::shared_ptr<AccountCenterHolder> accountCenter,
                                     NativeAccountPageServices services, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_accountCenter(std::move(accountCenter))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("nativeAccountPage"));
    // Only callables the caller left empty get a default.
    if (!m_services.makeGateway)
        m_services.makeGateway = [] { return std::make_unique<AccountGateway>(accountPortal(), accountExtraCertificates()); };
    if (!m_services.storageChannel)
        m_services.storageChannel = &engine.methodChannel(QLatin1String(tavelin::kAccountStorageChannelName));
    if (!m_services.launchUrl)
        m_services.launchUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_services.startTimer)
        m_services.startTimer = qtTimer;
    m_gateway = m_services.makeGateway();
    m_store = std::make_unique<PlatformAccountSessionStore>(*m_services.storageChannel);
    // The binding is taken only when the gateway uses the same origin as the account portal.
    // Otherwise m_binding stays empty, and the offer to bind, the bind action and the service
    // check are all off.
    if (m_services.binding && m_gateway->originText() == accountOriginText(accountPortal()))
        m_binding = m_services.binding;

    buildForm();
    DesktopAccountWorkspaceActions actions;
    // The workspace's callbacks hold a guarded pointer, so one that runs after the page is gone
    // does nothing.
    QPointer<NativeAccountPage> self(this);
    actions.onRefresh = [self] { if (self) self->refreshWorkspace(); };
    actions.onSignOut = [self] { if (self) self->signOut(); };
    actions.onOpenAccountManagement = [self] { if (self) self->openAccountManagement(); };
    actions.onConnect = [self](const AccountComputer &computer) { if (self) self->openDesktop(computer); };
    if (m_binding)
        actions.onBindThisComputer = [self] { if (self) self->bindThisComputer(); };
    actions.onOpenStartupSettings = [self] { if (self) self->openStartupSettings(); };
    m_workspace = new DesktopAccountWorkspace(engine, m_form, std::move(actions));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_workspace);

    // Passing this as the context disconnects the handler when the page is destroyed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            resumed();
    });
    applyState();
    // Neither coroutine is awaited: each runs to its first wait, and the constructor then goes on.
    loadAccount();
    initializeWindowsHost();
}

NativeAccountPage::~NativeAccountPage()
{
    cancelRetry();
    if (m_gateway)
        m_gateway->dispose();
    // The published session holds a plain pointer to this page's gateway, so it must be withdrawn
    // before the gateway is destroyed. The comparison leaves alone a session that belongs to
    // another gateway.
    if (m_signedIn && m_accountCenter && m_accountCenter->value() && m_accountCenter->value()->gateway == m_gateway.get())
        m_accountCenter->set(nullptr);
}

void NativeAccountPage::cancelRetry()
{
    if (m_retryTimer) {
        // Moved out and cleared before the call, so the cancel function runs at most once, even if
        // it leads back here.
        auto cancel = std::move(m_retryTimer);
        m_retryTimer = nullptr;
        cancel();
    }
}

std::optional<QString> NativeAccountPage::rememberedLoginSummary() const
{
    if (!m_rememberedUntil)
        return std::nullopt;
    // The expiry is shown in local time. Only the minute is padded: 7 March, 9:05 gives month 3,
    // day 7, hour 9 and minute "05".
    const QDateTime local = m_rememberedUntil->toLocalTime();
    return shell::translate(m_engine, QStringLiteral("登录已保存在此设备，有效至 "))
           + shell::translate(m_engine, QStringLiteral("%1月%2日 %3:%4"))
                 .arg(local.date().month())
                 .arg(local.date().day())
                 .arg(local.time().hour())
                 .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

// While the service's state is still unknown the offer is made; once a check reports anything
// other than notInstalled or unavailable it goes away.
bool NativeAccountPage::offerFirstBinding() const
{
    return m_binding
           && (!m_serviceStatus || m_serviceStatus->state == WindowsServiceState::notInstalled
               || m_serviceStatus->state == WindowsServiceState::unavailable);
}

QString NativeAccountPage::fieldError(QLineEdit *field) const
{
    QLabel *label = field == m_usernameField ? m_usernameError
                    : field == m_passwordField ? m_passwordError
                    : field == m_codeField     ? m_codeError
                                               : nullptr;
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false
    // whenever the page is not on screen. A field not of this form gives an empty string.
    return label && !label->isHidden() ? label->text() : QString();
}

// Builds the code row and the credentials together; applyState() shows one of them at a time. The
// labels for missing input start hidden and are switched by validateForm().
void NativeAccountPage::buildForm()
{
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("loginForm"));
    auto *layout = new QVBoxLayout(m_form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(8);
    const auto errorLabel = [this](QWidget *parent) {
        auto *label = new QLabel(shell::translate(m_engine, QString::fromUtf8(kRequired)), parent);
        label->setStyleSheet(QStringLiteral("color:#c62828;"));
        label->hide();
        return label;
    };
    const auto fieldLabel = [this](const char *text, QWidget *parent) {
        return new QLabel(shell::translate(m_engine, QString::fromUtf8(text)), parent);
    };

    m_codeRow = new QWidget(m_form);
    auto *codeLayout = new QVBoxLayout(m_codeRow);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->addWidget(fieldLabel("身份验证器或备用验证码", m_codeRow));
    m_codeField = new QLineEdit(m_codeRow);
    m_codeField->setObjectName(QStringLiteral("codeField"));
    m_codeField->setMinimumHeight(kFieldHeight);
    m_codeField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    codeLayout->addWidget(m_codeField);
    m_codeError = errorLabel(m_codeRow);
    codeLayout->addWidget(m_codeError);
    layout->addWidget(m_codeRow);

    m_credentials = new QWidget(m_form);
    auto *credentials = new QVBoxLayout(m_credentials);
    credentials->setContentsMargins(0, 0, 0, 0);
    credentials->addWidget(fieldLabel("Tavelin账号", m_credentials));
    m_usernameField = new QLineEdit(m_credentials);
    m_usernameField->setObjectName(QStringLiteral("usernameField"));
    m_usernameField->setMinimumHeight(kFieldHeight);
    m_usernameField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_usernameField->addAction(QIcon(shell::shellIcon(shell::ShellIcon::Account, 40, QColor(0x60, 0x60, 0x70))),
                               QLineEdit::LeadingPosition);
    credentials->addWidget(m_usernameField);
    m_usernameError = errorLabel(m_credentials);
    credentials->addWidget(m_usernameError);
    credentials->addWidget(fieldLabel("密码", m_credentials));
    auto *passwordRow = new QHBoxLayout;
    m_passwordField = new QLineEdit(m_credentials);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setMinimumHeight(kFieldHeight);
    m_passwordField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_passwordField->addAction(QIcon(shell::shellIcon(shell::ShellIcon::Key, 40, QColor(0x60, 0x60, 0x70))),
                               QLineEdit::LeadingPosition);
    passwordRow->addWidget(m_passwordField, 1);
    m_eye = new QToolButton(m_credentials);
    m_eye->setObjectName(QStringLiteral("showPassword"));
    m_eye->setAutoRaise(true);
    passwordRow->addWidget(m_eye);
    credentials->addLayout(passwordRow);
    m_passwordError = errorLabel(m_credentials);
    credentials->addWidget(m_passwordError);
    m_rememberBox = new QCheckBox(shell::translate(m_engine, QStringLiteral("在这台电脑保持登录")), m_credentials);
    m_rememberBox->setObjectName(QStringLiteral("rememberLogin"));
    credentials->addWidget(m_rememberBox);
    m_bindTile = new QWidget(m_credentials);
    m_bindTile->setObjectName(QStringLiteral("bindTile"));
    m_bindTile->setAttribute(Qt::WA_StyledBackground);
    m_bindTile->setStyleSheet(QStringLiteral("#bindTile{background:rgba(25,118,210,0.08);border-radius:8px;}"));
    auto *tile = new QVBoxLayout(m_bindTile);
    m_bindBox = new QCheckBox(shell::translate(m_engine, QStringLiteral("登录后绑定这台电脑")), m_bindTile);
    m_bindBox->setObjectName(QStringLiteral("bindAfterSignIn"));
    QFont bold = m_bindBox->font();
    bold.setBold(true);
    m_bindBox->setFont(bold);
    tile->addWidget(m_bindBox);
    tile->addWidget(new QLabel(shell::translate(m_engine, QStringLiteral("首次安装需要在这台电脑上确认。")), m_bindTile));
    credentials->addWidget(m_bindTile);
    layout->addWidget(m_credentials);

    layout->addSpacing(12);
    m_mainButton = new QPushButton(m_form);
    m_mainButton->setObjectName(QStringLiteral("signInButton"));
    m_mainButton->setDefault(true);
    layout->addWidget(m_mainButton);
    m_retryButton = new QPushButton(shell::translate(m_engine, QStringLiteral("重试恢复登录")), m_form);
    m_retryButton->setObjectName(QStringLiteral("retrySavedLogin"));
    m_retryButton->setFlat(true);
    layout->addWidget(m_retryButton);
    m_backButton = new QPushButton(shell::translate(m_engine, QStringLiteral("返回登录")), m_form);
    m_backButton->setObjectName(QStringLiteral("backToSignIn"));
    m_backButton->setFlat(true);
    layout->addWidget(m_backButton);

    connect(m_usernameField, &QLineEdit::returnPressed, this, [this] { m_passwordField->setFocus(); });
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] { signIn(); });
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] { signIn(); });
    connect(m_mainButton, &QPushButton::clicked, this, [this] { signIn(); });
    connect(m_retryButton, &QPushButton::clicked, this, [this] { retrySavedLogin(); });
    // Leaving the code step is a full sign-out: signOut() resets the step and also ends the
    // attempt at the gateway.
    connect(m_backButton, &QPushButton::clicked, this, [this] { signOut(); });
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_showPassword = !m_showPassword;
        applyState();
    });
    connect(m_rememberBox, &QCheckBox::toggled, this, [this](bool on) { m_rememberLogin = on; });
    // Unlike the remember box, this one changes the main button's text, so the form is updated at
    // once.
    connect(m_bindBox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_bindAfterSignIn != on) {
            m_bindAfterSignIn = on;
            applyState();
        }
    });
}

bool NativeAccountPage::validateForm()
{
    // Only the fields shown; spaces count as text here.
    bool ok = true;
    // All three checks run even after one has failed, so every missing field is marked together. A
    // field that is not shown passes and loses its old error.
    const auto check = [&ok](QLineEdit *field, QLabel *error, bool shown) {
        const bool failed = shown && field->text().isEmpty();
        error->setVisible(failed);
        ok = ok && !failed;
    };
    check(m_codeField, m_codeError, m_verificationRequired);
    check(m_usernameField, m_usernameError, !m_verificationRequired);
    check(m_passwordField, m_passwordError, !m_verificationRequired);
    return ok;
}

// The one place where state reaches the widgets and the workspace. Code that changes a member
// shown on the page has to call it afterwards; calling it without a change is harmless.
void NativeAccountPage::applyState()
{
    // Read before the visibility changes below. Asked relative to the form, so the answer holds
    // even while the page is not on screen.
    const bool wasCode = m_codeRow->isVisibleTo(m_form);
    m_codeRow->setVisible(m_verificationRequired);
    m_credentials->setVisible(!m_verificationRequired);
    m_codeField->setReadOnly(m_busy);
    m_usernameField->setReadOnly(m_busy);
    m_passwordField->setReadOnly(m_busy);
    m_passwordField->setEchoMode(m_showPassword ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setEnabled(!m_busy);
    m_eye->setToolTip(shell::translate(m_engine, m_showPassword ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码")));
    m_eye->setIcon(eyeIcon(m_showPassword));
    m_rememberBox->setEnabled(!m_busy);
    {
        // Without the blocker setChecked() would emit toggled and run the handler as if the user
        // had clicked.
        const QSignalBlocker block(m_rememberBox);
        m_rememberBox->setChecked(m_rememberLogin);
    }
    m_bindTile->setVisible(offerFirstBinding());
    m_bindBox->setEnabled(!m_busy);
    {
        const QSignalBlocker block(m_bindBox);
        m_bindBox->setChecked(m_bindAfterSignIn);
    }
    const QString text = m_verificationRequired ? (m_bindAfterSignIn ? QStringLiteral("验证并绑定") : QStringLiteral("验证并登录"))
                                                : (m_bindAfterSignIn ? QStringLiteral("登录并绑定") : QStringLiteral("登录"));
    m_mainButton->setText(shell::translate(m_engine, text));
    m_mainButton->setEnabled(!m_busy);
    // Offered only while a saved login waits for another attempt; restoreLogin() drops
    // m_pendingLogin once the service has answered.
    m_retryButton->setVisible(!m_verificationRequired && m_pendingLogin.has_value());
    m_retryButton->setEnabled(!m_busy);
    m_backButton->setVisible(m_verificationRequired);
    m_backButton->setEnabled(!m_busy);
    // Only on the change to the code step; otherwise every update would pull the focus back to
    // this field.
    if (m_verificationRequired && !wasCode)
        m_codeField->setFocus();

    // Filled anew on each call, so a value not set here, such as a message that was reset, does
    // not linger from the previous update.
    DesktopAccountWorkspaceValues v;
    v.signedIn = m_signedIn;
    v.verificationRequired = m_verificationRequired;
    v.busy = m_busy;
    v.username = m_usernameField->text().trimmed();
    v.computers = m_computers;
    if (m_message)
        v.message = shell::translate(m_engine, *m_message);
    if (m_signedIn)
        v.rememberedLoginSummary = rememberedLoginSummary();
    v.bindingStatus = m_bindingStatus;
    v.bindingStage = m_bindingStage;
    v.bindingMessage = m_bindingMessage;
    if (m_binding)
        v.computerName = m_binding->computerName;
    v.deviceStatusStale = m_deviceStatusStale;
    v.serviceStatus = m_serviceStatus;
    m_workspace->setValues(std::move(v));
}

// Reads the saved account, fills in the user name and, if a session was kept, tries to restore it.
// Failures of the restore are handled inside restoreLogin(), so the message below is about reading
// the store.
QCoro::Task<void> NativeAccountPage::loadAccount()
{
    QPointer<NativeAccountPage> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<SavedAccount> saved = co_await m_store->read();
        if (!self)
            co_return;
        if (saved) {
            m_usernameField->setText(saved->username);
            if (saved->session) {
                // Set before the attempt, so a restore that fails on the network can be repeated
                // from it.
                m_pendingLogin = std::make_pair(saved->username, *saved->session);
                co_await restoreLogin(*saved->session);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A platform without the storage channel simply has no saved account, so no error is shown.
    if (failure && !missingChannel(failure))
        m_message = QStringLiteral("无法读取本机账号，请重新登录。");
    m_busy = false;
    m_loaded = true;
    applyState();
}

// Has three outcomes: restored, rejected as expired, or failed with an exception. Only the last
// keeps m_pendingLogin for a retry. The session is passed by value because resetting
// m_pendingLogin during the run would destroy the stored one.
QCoro::Task<void> NativeAccountPage::restoreLogin(AccountSession session)
{
    QPointer<NativeAccountPage> self(this);
    bool failed = false;
    bool certificate = false;
    try {
        const bool restored = co_await m_gateway->restore(session);
        if (!self)
            co_return;
        m_pendingLogin.reset();
        if (!restored) {
            co_await clearSavedLogin();
            if (self) {
                m_message = QStringLiteral("登录已过期，请重新登录。");
                applyState();
            }
            co_return;
        }
        m_signedIn = true;
        m_rememberedUntil = session.expiresAt;
        publishAccount();
        applyState();
        // Not awaited, so the service check runs beside the saving and the refresh.
        checkWindowsService(true);
        // Stays true when the gateway has no session to store, since then nothing failed to be
        // saved.
        bool saved = true;
        if (const std::optional<AccountSession> renewed = m_gateway->sessionForStorage())
            saved = co_await saveAccount(renewed);
        if (!self)
            co_return;
        co_await refresh();
        // Set after refresh(), which clears m_message when it succeeds and would wipe an earlier
        // warning.
        if (self && !saved) {
            m_message = QStringLiteral("当前已登录，本机未能保存更新的登录状态。");
            applyState();
        }
    } catch (const AccountCertificateError &error) {
        qCInfo(lcAccount) << "restoring the saved login failed:" << error.what();
        failed = true;
        certificate = true;
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "restoring the saved login failed:" << error.what();
        failed = true;
    }
    if (!failed || !self)
        co_return;
    // m_retryCount picks the next delay: the first failure uses entry 0, the second entry 1. Once
    // the entries are used up no timer is started and the user has to retry. Failed manual
    // attempts use up entries too.
    if (m_retryCount >= int(std::size(kRetryDelays))) {
        m_message = QStringLiteral("暂时无法恢复登录，请检查网络后重试。");
    } else {
        const std::chrono::milliseconds delay = kRetryDelays[m_retryCount];
        ++m_retryCount;
        cancelRetry();
        m_retryTimer = m_services.startTimer(delay, [self] {
            if (!self)
                return;
            // The timer has fired, so its cancel function is dropped before the retry instead of
            // being called by cancelRetry().
            self->m_retryTimer = nullptr;
            self->retrySavedLogin();
        });
        m_message = QStringLiteral("正在等待网络恢复，将自动重试登录。");
    }
    // Replaces only the text; a retry scheduled above stays scheduled.
    if (certificate)
        m_message = QString::fromUtf8(kCertificateRefused);
    applyState();
}

// Used by the button, the timer and resumed(). It does nothing while another step runs or when no
// login is pending, so a late timer is harmless.
QCoro::Task<void> NativeAccountPage::retrySavedLogin()
{
    if (m_busy || !m_pendingLogin)
        co_return;
    QPointer<NativeAccountPage> self(this);
    cancelRetry();
    // Copied, because restoreLogin() resets m_pendingLogin while the session is still in use.
    const auto [username, session] = *m_pendingLogin;
    m_usernameField->setText(username);
    m_busy = true;
    m_message.reset();
    applyState();
    co_await restoreLogin(session);
    if (!self)
        co_return;
    m_busy = false;
    applyState();
}

// Tells whether the login is stored as wanted. If the storage channel is missing, the result is
// true without a session, as nothing was to be kept, and false with one. Errors other than
// MethodCallError pass to the caller.
QCoro::Task<bool> NativeAccountPage::saveAccount(std::optional<AccountSession> session)
{
    QPointer<NativeAccountPage> self(this);
    try {
        co_await m_store->save(m_usernameField->text().trimmed(), session);
    } catch (const engine::MethodCallError &error) {
        co_return PlatformAccountSessionStore::isMissingChannel(error) && !session;
    }
    // The user may have signed out during the save; the expiry is then not brought back.
    if (self && m_signedIn) {
        m_rememberedUntil = session ? std::optional<QDateTime>(session->expiresAt) : std::nullopt;
        publishAccount();
        applyState();
    }
    co_return true;
}

// A missing channel counts as success, as there is no stored login to remove. Any other channel
// error gives false and keeps m_pendingLogin, so signIn() can stop before it starts a new session.
QCoro::Task<bool> NativeAccountPage::clearSavedLogin()
{
    QPointer<NativeAccountPage> self(this);
    try {
        co_await m_store->clearSession();
    } catch (const engine::MethodCallError &error) {
        if (!PlatformAccountSessionStore::isMissingChannel(error))
            co_return false;
    }
    if (self)
        m_pendingLogin.reset();
    co_return true;
}

// Puts the current account into the shared holder, or empties the holder when signed out. Has to
// be called after m_signedIn or the remembered expiry changes, because the session holds copies of
// the name and the expiry.
void NativeAccountPage::publishAccount()
{
    if (!m_accountCenter)
        return;
    if (!m_signedIn) {
        m_accountCenter->set(nullptr);
        return;
    }
    auto session = std::make_shared<AccountCenterSession>();
    session->gateway = m_gateway.get();
    session->username = m_usernameField->text().trimmed();
    session->rememberedUntil = m_rememberedUntil;
    // Whoever holds the session may keep it longer than the page lives; its callables then do
    // nothing.
    QPointer<NativeAccountPage> self(this);
    session->signOut = [self](bool force) -> QCoro::Task<void> {
        if (self)
            co_await self->signOut(force);
    };
    session->expire = [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->expireAccount();
    };
    session->forceSignOut = [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->signOut(true);
    };
    m_accountCenter->set(std::move(session));
}

// The refresh a user or a resume asks for. It sets m_busy around refresh(), which leaves the flag
// alone because it also runs inside steps that already hold it.
QCoro::Task<void> NativeAccountPage::refreshWorkspace()
{
    if (m_busy || !m_signedIn)
        co_return;
    QPointer<NativeAccountPage> self(this);
    m_busy = true;
    applyState();
    checkWindowsService(false);
    co_await refresh();
    if (!self)
        co_return;
    m_busy = false;
    applyState();
}

QCoro::Task<void> NativeAccountPage::refresh()
{
    QPointer<NativeAccountPage> self(this);
    QList<AccountComputer> computers;
    // A catch block cannot contain co_await, so the expiry is noted here and handled after it.
    bool expired = false;
    try {
        computers = co_await m_gateway->computers();
    } catch (const AccountAuthenticationExpired &) {
        expired = true;
    } catch (const std::exception &error) {
        // The old list stays visible but is marked stale, and openDesktop() refuses to connect
        // from a stale list.
        if (self && m_signedIn) {
            qCInfo(lcAccount) << "the computers request failed:" << error.what();
            m_deviceStatusStale = true;
            m_message = QStringLiteral("暂时无法更新设备状态，请检查网络后刷新。");
            applyState();
        }
        co_return;
    }
    if (!self)
        co_return;
    if (expired) {
        co_await expireAccount();
        co_return;
    }
    // A sign-out may have happened during the request; its answer must not fill the cleared list
    // again.
    if (!m_signedIn)
        co_return;
    // Online first, then by name in code-unit order ("Zeta" before "alpha").
    std::stable_sort(computers.begin(), computers.end(), [](const AccountComputer &a, const AccountComputer &b) {
        if (a.online != b.online)
            return a.online;
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    m_computers = computers;
    m_deviceStatusStale = false;
    m_message.reset();
    applyState();
    // A second request, made after the list is already on screen. If it fails, the previous
    // binding status stays.
    if (!m_binding || !m_binding->status)
        co_return;
    try {
        const std::optional<WindowsBindingStatus> status = co_await m_binding->status(*m_gateway, computers);
        if (self && m_signedIn) {
            m_bindingStatus = status;
            // A status without service details leaves the last known service state in place.
            if (status && status->service)
                m_serviceStatus = status->service;
            applyState();
        }
    } catch (const std::exception &) {
    }
}

// The guard makes a second report of the same expiry do nothing. The state is cleared and
// withdrawn from the account center before the wait, so other parts stop using the session at
// once.
QCoro::Task<void> NativeAccountPage::expireAccount()
{
    if (!m_signedIn)
        co_return;
    m_signedIn = false;
    m_rememberedUntil.reset();
    m_verificationRequired = false;
    m_computers.clear();
    m_bindingStatus.reset();
    m_bindingMessage.reset();
    m_deviceStatusStale = false;
    m_message = QStringLiteral("登录已过期，请重新登录。");
    publishAccount();
    applyState();
    co_await clearSavedLogin();
}

// With force the sign-out goes ahead even while another step is running; that step finds
// m_signedIn false when it resumes. All state is reset before the first wait.
QCoro::Task<void> NativeAccountPage::signOut(bool force)
{
    if (m_busy && !force)
        co_return;
    QPointer<NativeAccountPage> self(this);
    m_busy = true;
    m_computers.clear();
    m_signedIn = false;
    m_rememberedUntil.reset();
    m_verificationRequired = false;
    m_message.reset();
    // A retry timer that is still running finds no pending login and returns.
    m_pendingLogin.reset();
    m_bindAfterSignIn = false;
    m_bindingStatus.reset();
    m_bindingStage.reset();
    m_bindingMessage.reset();
    m_deviceStatusStale = false;
    publishAccount();
    applyState();
    // The local record goes first, so its removal does not depend on the network. An error from
    // the gateway's own sign-out is ignored, as the page is already signed out.
    const bool cleared = co_await clearSavedLogin();
    if (!self)
        co_return;
    try {
        co_await m_gateway->signOut();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    m_busy = false;
    if (!cleared)
        m_message = QStringLiteral("本机登录记录清除失败，请重新打开后重试。");
    applyState();
}

// Holds m_busy for the whole bind, so a refresh, a normal sign-out or a connection cannot start in
// between.
QCoro::Task<void> NativeAccountPage::bindThisComputer()
{
    if (m_busy || !m_signedIn)
        co_return;
    QPointer<NativeAccountPage> self(this);
    m_busy = true;
    m_message.reset();
    applyState();
    co_await completeBinding();
    if (!self)
        co_return;
    m_busy = false;
    applyState();
}

// Some callers await the result, others only start the check; either way the status is stored and
// shown here. The flag start is passed on unchanged.
QCoro::Task<WindowsServiceStatus> NativeAccountPage::checkWindowsService(bool start)
{
    // Without a binding there is no service to show.
    if (!m_binding || !m_binding->checkService)
        co_return kWindowsServiceFallback;
    QPointer<NativeAccountPage> self(this);
    // Handed over as a function, so the binding status is read when the check asks for it and not
    // when it starts.
    const WindowsServiceStatus status = co_await m_binding->checkService(
        [self]() -> std::optional<WindowsServiceStatus> {
            return self && self->m_bindingStatus ? self->m_bindingStatus->service : std::nullopt;
        },
        start);
    if (self) {
        m_serviceStatus = status;
        // A service that is now there takes the form's offer to bind away.
        if (!m_signedIn && !m_busy && !m_verificationRequired && !offerFirstBinding())
            m_bindAfterSignIn = false;
        applyState();
    }
    co_return status;
}

// Runs inside steps that already hold m_busy. It shows the stages while the bind runs, then
// refreshes and decides which status to keep.
QCoro::Task<void> NativeAccountPage::completeBinding()
{
    if (!m_binding || !m_binding->bind || !m_signedIn)
        co_return;
    QPointer<NativeAccountPage> self(this);
    m_bindingMessage.reset();
    m_bindingStage = WindowsBindingStage::preparing;
    qCInfo(lcAccount) << "binding this computer:" << bindingStageName(WindowsBindingStage::preparing);
    applyState();
    try {
        const WindowsBindingStatus result = co_await m_binding->bind(*m_gateway, [self](WindowsBindingStage stage) {
            if (self) {
                // A stage reported twice is logged once.
                if (self->m_bindingStage != stage)
                    qCInfo(lcAccount) << "binding this computer:" << bindingStageName(stage);
                self->m_bindingStage = stage;
                self->applyState();
            }
        });
        if (!self)
            co_return;
        checkWindowsService(true);
        co_await refresh();
        if (!self)
            co_return;
        // Applied after refresh(), so the bind's own service state replaces what the refresh may
        // have set.
        if (result.service)
            m_serviceStatus = result.service;
        // The status left by refresh() is kept if the list is up to date and the bind met no
        // conflict: a bind that ended waiting and a refresh that read online show online. A result
        // of existingAgent or otherAccount always replaces it.
        const bool keepRead = m_bindingStatus && !m_deviceStatusStale && result.result != WindowsBindingResult::existingAgent
                              && result.result != WindowsBindingResult::otherAccount;
        if (!keepRead)
            m_bindingStatus = result;
        qCInfo(lcAccount) << "binding this computer ended:"
                          << bindingResultName(m_bindingStatus ? m_bindingStatus->result : result.result);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        qCInfo(lcAccount) << "binding this computer failed:" << error.what();
        checkWindowsService(false);
        m_bindingMessage = m_binding->failureMessage ? m_binding->failureMessage(std::current_exception())
                                                     : QStringLiteral("连接服务失败，请检查网络后重试绑定。");
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so the progress display ends in both cases.
    m_bindingStage.reset();
    applyState();
}

// Connects only to a computer that a current list shows as online, and only one at a time.
// m_desktopOpen also keeps resumed() from refreshing behind the open page.
QCoro::Task<void> NativeAccountPage::openDesktop(AccountComputer computer)
{
    if (!m_signedIn || m_busy || m_deviceStatusStale || !computer.online || m_desktopOpen)
        co_return;
    // A full page over the whole window, not inside this tab: the rail and
    // the other tabs are out of reach while it shows.
    QPointer<ui::PageStack> navigator(ui::PageStack::of(this));
    if (!navigator) {
        qCWarning(lcAccount) << "no window navigator for the cloud desktop";
        co_return;
    }
    QPointer<NativeAccountPage> self(this);
    m_desktopOpen = true;
    // close is needed to create the page and must also know the page, so it reads it from this
    // shared slot, filled once the page exists.
    auto shown = std::make_shared<QPointer<QWidget>>();
    const auto close = [navigator, shown] {
        // Pops only while this page is on top, so a second call cannot remove another one.
        if (navigator && *shown && navigator->top() == *shown)
            navigator->pop();
    };
    QWidget *page = m_services.desktopPage ? m_services.desktopPage(*m_gateway, computer, close)
                                           : standInDesktopPage(m_engine, computer, close);
    *shown = page;
    co_await navigator->push(page);
    if (!self)
        co_return;
    m_desktopOpen = false;
    // The device list may have aged while the desktop was open.
    co_await refreshWorkspace();
}

// Made on first use and then shared by the start-up work and the settings dialog.
std::shared_ptr<WindowsDesktopStartup> NativeAccountPage::desktopStartup()
{
    if (!m_startup)
        m_startup = m_services.makeStartup ? m_services.makeStartup()
                                           : std::make_shared<WindowsDesktopStartup>(WindowsHost::platform());
    return m_startup;
}

QCoro::Task<void> NativeAccountPage::initializeWindowsHost()
{
    // The local shared pointer keeps the object alive for these tasks even if the page is
    // destroyed meanwhile.
    const std::shared_ptr<WindowsDesktopStartup> startup = desktopStartup();
    // Tasks start when made: the three run together.
    QCoro::Task<void> preference = ignoringFailure(startup->loadWindowStartup(), "the launch preference was not applied:");
    QCoro::Task<void> product =
        ignoringFailure(startup->startInstalledDesktopService(), "the product service was not started:");
    QCoro::Task<void> agent = ignoringFailure(checkWindowsService(true), "the agent service check failed:");
    // The order of these waits does not matter; each task catches its own errors, so one failure
    // does not cut off the others.
    co_await std::move(preference);
    co_await std::move(product);
    co_await std::move(agent);
}

void NativeAccountPage::openStartupSettings()
{
    if (!m_dialogs)
        m_dialogs = std::make_unique<shell::OverlayDialogManager>(m_engine);
    QPointer<NativeAccountPage> self(this);
    // The dialog may ask after the page is gone and then gets the fallback status.
    WindowsServiceCheck check = [self](bool start) -> QCoro::Task<WindowsServiceStatus> {
        if (!self)
            co_return kWindowsServiceFallback;
        co_return co_await self->checkWindowsService(start);
    };
    // The task is not awaited; the dialog goes on by itself, and a failure is only logged.
    ignoringFailure(showWindowsStartupSettings(*m_dialogs, desktopStartup(), m_serviceStatus, std::move(check)),
                    "the start-up settings could not be shown:");
}

void NativeAccountPage::openAccountManagement()
{
    const QUrl portal = accountPortal();
    if (m_services.launchUrl(portal))
        return;
    // If no browser opens, the message names the portal's host so the user can go there by hand.
    m_message = shell::translate(m_engine, QStringLiteral("无法打开浏览器，请访问 {}。"))
                    .replace(QStringLiteral("{}"), portal.host());
    applyState();
}

void NativeAccountPage::resumed()
{
    if (!isVisible() || m_desktopOpen)
        return;
    // A pending login is retried only while the password and code fields are empty, so text being
    // typed is not disturbed. In the other case refreshWorkspace() returns at once unless the user
    // is signed in.
    if (!m_pendingLogin || !m_passwordField->text().isEmpty() || !m_codeField->text().isEmpty())
        refreshWorkspace();
    else
        retrySavedLogin();
}

// Serves both steps, name with password and then the code. Saving, refreshing and binding follow
// only when the gateway reports signedIn.
QCoro::Task<void> NativeAccountPage::signIn()
{
    if (m_busy || !validateForm())
        co_return;
    QPointer<NativeAccountPage> self(this);
    cancelRetry();
    // Kept in a local, because the member is overwritten with the result before the messages below
    // are chosen.
    const bool verification = m_verificationRequired;
    m_busy = true;
    m_message.reset();
    applyState();
    try {
        bool proceed = true;
        // The old saved session is removed before a new login starts; if that fails, no login is
        // sent.
        if (!verification && m_pendingLogin) {
            const bool cleared = co_await clearSavedLogin();
            if (!self)
                co_return;
            if (!cleared) {
                m_message = QStringLiteral("无法清除本机旧会话，请重试。");
                proceed = false;
            }
        }
        if (proceed) {
            m_gateway->setRemember(m_rememberLogin);
            const AccountLogin result = verification
                                            ? co_await m_gateway->verify(m_codeField->text().trimmed())
                                            : co_await m_gateway->login(m_usernameField->text().trimmed(),
                                                                        m_passwordField->text());
            if (!self)
                co_return;
            m_passwordField->clear();
            m_codeField->clear();
            // Both flags come from the one result: verificationRequired opens the code step or
            // keeps it open, and invalid returns to the credentials.
            m_verificationRequired = result == AccountLogin::verificationRequired;
            m_signedIn = result == AccountLogin::signedIn;
            m_showPassword = false;
            if (result == AccountLogin::invalid) {
                m_message = verification ? QStringLiteral("验证已结束，请重新登录后再输入验证码。")
                                         : QStringLiteral("登录未通过，请重新输入账号密码。");
                // A rejected login drops the wish to bind, while a request for a code keeps it for
                // the next step.
                m_bindAfterSignIn = false;
            } else if (result == AccountLogin::verificationRequired && verification) {
                m_message = QStringLiteral("验证码未通过，请输入新的验证码。");
            }
            applyState();
            if (m_signedIn) {
                publishAccount();
                checkWindowsService(true);
                // Without "remember" the session is empty, and saveAccount() then stores the user
                // name alone.
                const std::optional<AccountSession> session =
                    m_rememberLogin ? m_gateway->sessionForStorage() : std::nullopt;
                const bool saved = co_await saveAccount(session);
                if (!self)
                    co_return;
                co_await refresh();
                if (!self)
                    co_return;
                if (m_bindAfterSignIn) {
                    // Cleared before the bind, so it is tried once per sign-in, whatever its
                    // result.
                    m_bindAfterSignIn = false;
                    co_await completeBinding();
                    if (!self)
                        co_return;
                }
                // These come last because a successful refresh() clears m_message. A failed save
                // is reported before a missing session.
                if (!saved)
                    m_message = QStringLiteral("当前已登录，本机未能保存登录状态。");
                else if (m_rememberLogin && !session)
                    m_message = QStringLiteral("当前已登录，服务器未提供可恢复的登录会话。");
            }
        }
    } catch (const AccountCertificateError &error) {
        qCInfo(lcAccount) << "the sign-in step failed:" << error.what();
        if (!self)
            co_return;
        m_message = QString::fromUtf8(kCertificateRefused);
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "the sign-in step failed:" << error.what();
        if (!self)
            co_return;
        m_message = QStringLiteral("账号服务连接失败，请检查网络后重试。");
    }
    if (!self)
        co_return;
    // Never left behind, whatever the result.
    m_passwordField->clear();
    m_codeField->clear();
    m_busy = false;
    applyState();
}

} // namespace quillon::account
