// The account tab: restores the login saved on this computer, signs in
// through its form, publishes the account to the account center, lists the
// account's computers and opens cloud desktops. The workspace shows it.
#pragma once

#include "account/account_records.h"
#include "account/windows_binding_status.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillon::engine {
class Engine;
class MethodChannel;
} // namespace quillon::engine

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::account {

class AccountGateway;
class DesktopAccountWorkspace;
class WindowsAccountBinding;
class WindowsDesktopStartup;
class PlatformAccountSessionStore;

// The signed-in account as the account center sees it.
class AccountCenterSession
{
public:
    AccountGateway *gateway = nullptr;
    QString username;
    std::optional<QDateTime> rememberedUntil;
    std::function<QCoro::Task<void>(bool force)> signOut;
    std::function<QCoro::Task<void>()> expire;
    std::function<QCoro::Task<void>()> forceSignOut;
};

using AccountCenterHolder = engine::Observable<std::shared_ptr<AccountCenterSession>>;

// Binding this Windows computer to the account. Unset on a build without the
// binding: the tab then offers no binding at all.
struct AccountPageBinding
{
    // None when this computer is neither enrolled nor running an agent.
    std::function<QCoro::Task<std::optional<WindowsBindingStatus>>(AccountGateway &gateway,
                                                                   QList<AccountComputer> computers)>
        status;
    std::function<QCoro::Task<WindowsBindingStatus>(AccountGateway &gateway,
                                                    std::function<void(WindowsBindingStage)> onStage)>
        bind;
    QString computerName;
    // The card's text for a failed bind; unset gives the general message.
    std::function<QString(std::exception_ptr error)> failureMessage;
    // Probes the agent service after the checks asked before; knownService,
    // read when its turn comes, is the agent the last status identified.
    std::function<QCoro::Task<WindowsServiceStatus>(std::function<std::optional<WindowsServiceStatus>()> knownService,
                                                    bool start)>
        checkService;
};

// The tab's view of a binding; the binding must outlive the page.
AccountPageBinding accountPageBinding(std::shared_ptr<WindowsAccountBinding> binding);

// What the page reaches outside itself; the defaults are the program's.
struct NativeAccountPageServices
{
    // Default: an AccountGateway on accountPortal().
    std::function<std::unique_ptr<AccountGateway>()> makeGateway;
    // Default: the engine's account storage channel.
    engine::MethodChannel *storageChannel = nullptr;
    // Default: QDesktopServices::openUrl.
    std::function<bool(const QUrl &url)> launchUrl;
    // A one-shot timer; the returned function cancels it. Default: QTimer.
    std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> run)> startTimer;
    // Applied only when the gateway's origin is accountPortal's.
    std::optional<AccountPageBinding> binding;
    // The page of a cloud desktop; default: a stand-in naming the computer.
    std::function<QWidget *(AccountGateway &gateway, const AccountComputer &computer, std::function<void()> close)>
        desktopPage;
    // The start-up operations; default: over WindowsHost::platform().
    std::function<std::shared_ptr<WindowsDesktopStartup>()> makeStartup;
};

class NativeAccountPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                                  std::chrono::seconds(12)};

    NativeAccountPage(engine::Engine &engine, std::shared_ptr<AccountCenterHolder> accountCenter,
                      NativeAccountPageServices services = {}, QWidget *parent = nullptr);
    ~NativeAccountPage() override;

    // Read-only views for the checks and the tests.
    bool busy() const { return m_busy; }
    bool signedIn() const { return m_signedIn; }
    bool verificationRequired() const { return m_verificationRequired; }
    bool bindAfterSignIn() const { return m_bindAfterSignIn; }
    bool rememberLogin() const { return m_rememberLogin; }
    bool deviceStatusStale() const { return m_deviceStatusStale; }
    bool desktopOpen() const { return m_desktopOpen; }
    bool retryPending() const { return bool(m_retryTimer); }
    bool hasPendingLogin() const { return m_pendingLogin.has_value(); }
    std::optional<QString> message() const { return m_message; }
    std::optional<QString> bindingMessage() const { return m_bindingMessage; }
    std::optional<WindowsBindingStatus> bindingStatus() const { return m_bindingStatus; }
    std::optional<WindowsServiceStatus> serviceStatus() const { return m_serviceStatus; }
    const QList<AccountComputer> &computers() const { return m_computers; }
    AccountGateway *gateway() const { return m_gateway.get(); }
    DesktopAccountWorkspace *workspace() const { return m_workspace; }
    QLineEdit *usernameField() const { return m_usernameField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QLineEdit *codeField() const { return m_codeField; }
    QToolButton *eyeButton() const { return m_eye; }
    QCheckBox *rememberBox() const { return m_rememberBox; }
    QCheckBox *bindBox() const { return m_bindBox; }
    QPushButton *mainButton() const { return m_mainButton; }
    QPushButton *retryButton() const { return m_retryButton; }
    QPushButton *backButton() const { return m_backButton; }
    // The form's error line of a field, empty when it passed.
    QString fieldError(QLineEdit *field) const;
    // Done with the start-up read of the saved login.
    bool loaded() const { return m_loaded; }

    // The page's operations (also what the workspace's actions run).
    QCoro::Task<void> retrySavedLogin();
    QCoro::Task<void> signIn();
    QCoro::Task<void> refreshWorkspace();
    QCoro::Task<void> signOut(bool force = false);
    QCoro::Task<void> expireAccount();
    QCoro::Task<void> bindThisComputer();
    // Reads the agent service into serviceStatus(); unavailable without a binding.
    QCoro::Task<WindowsServiceStatus> checkWindowsService(bool start);
    QCoro::Task<void> openDesktop(AccountComputer computer);
    void openAccountManagement();
    // Opens the start-up settings dialog over the window.
    void openStartupSettings();
    // The launch preference, the product service and the agent service,
    // all started together; failures are ignored.
    QCoro::Task<void> initializeWindowsHost();
    // The window came back to the front.
    void resumed();

    std::optional<QString> rememberedLoginSummary() const;
    bool offerFirstBinding() const;

private:
    QCoro::Task<void> loadAccount();
    QCoro::Task<void> restoreLogin(AccountSession session);
    QCoro::Task<bool> saveAccount(std::optional<AccountSession> session);
    QCoro::Task<bool> clearSavedLogin();
    void publishAccount();
    QCoro::Task<void> refresh();
    QCoro::Task<void> completeBinding();
    void cancelRetry();
    void buildForm();
    bool validateForm();
    void applyState();
    std::shared_ptr<WindowsDesktopStartup> desktopStartup();

    engine::Engine &m_engine;
    std::shared_ptr<AccountCenterHolder> m_accountCenter;
    NativeAccountPageServices m_services;
    std::unique_ptr<AccountGateway> m_gateway;
    std::unique_ptr<PlatformAccountSessionStore> m_store;
    std::optional<AccountPageBinding> m_binding;
    std::shared_ptr<WindowsDesktopStartup> m_startup; // made at first use
    std::unique_ptr<shell::OverlayDialogManager> m_dialogs;

    QWidget *m_form = nullptr;
    QLineEdit *m_usernameField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLineEdit *m_codeField = nullptr;
    QLabel *m_usernameError = nullptr;
    QLabel *m_passwordError = nullptr;
    QLabel *m_codeError = nullptr;
    QWidget *m_credentials = nullptr;
    QWidget *m_codeRow = nullptr;
    QToolButton *m_eye = nullptr;
    QCheckBox *m_rememberBox = nullptr;
    QWidget *m_bindTile = nullptr;
    QCheckBox *m_bindBox = nullptr;
    QPushButton *m_mainButton = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_backButton = nullptr;
    DesktopAccountWorkspace *m_workspace = nullptr;

    bool m_loaded = false;
    bool m_busy = true;
    bool m_verificationRequired = false;
    bool m_signedIn = false;
    bool m_showPassword = false;
    bool m_bindAfterSignIn = false;
    bool m_rememberLogin = true;
    std::optional<QDateTime> m_rememberedUntil;
    std::function<void()> m_retryTimer; // cancels the pending retry
    int m_retryCount = 0;
    std::optional<WindowsBindingStatus> m_bindingStatus;
    std::optional<WindowsBindingStage> m_bindingStage;
    std::optional<QString> m_bindingMessage;
    bool m_deviceStatusStale = false;
    bool m_desktopOpen = false;
    std::optional<WindowsServiceStatus> m_serviceStatus;
    std::optional<QString> m_message;
    std::optional<std::pair<QString, AccountSession>> m_pendingLogin;
    QList<AccountComputer> m_computers;
};

} // namespace quillon::account
