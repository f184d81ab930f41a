// The Settings page's view of the product account: it follows the session
// the account tab publishes and sends every request through its gateway.
// Without a session it asks the user to sign in on the account tab.
#pragma once

#include "account/account_records.h"
#include "account/native_account_page.h"
#include "ui/overlay_dialog_manager.h"

#include <QCoroTask>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
}

namespace quillon::account {

class AccountGateway;

// What the center reaches outside itself; the defaults are the program's.
struct AccountCenterServices
{
    // Default: QDesktopServices::openUrl.
    std::function<bool(const QUrl &url)> launchUrl;
    // Default: a manager of the center's own over the window's root overlay.
    QPointer<shell::OverlayDialogManager> dialogManager;
    // How long the notice after a password change shows.
    std::chrono::milliseconds passwordNotice{4000};
};

// The usage totals and the account's actions for one session.
class AccountDetails : public QWidget
{
    Q_OBJECT

public:
    AccountDetails(engine::Engine &engine, std::shared_ptr<AccountCenterSession> session, AccountCenterServices services,
                   QWidget *parent = nullptr);
    ~AccountDetails() override;

    // A new session of the same gateway: the usage figures stay.
    void setSession(std::shared_ptr<AccountCenterSession> session);
    const std::shared_ptr<AccountCenterSession> &session() const { return m_session; }
    AccountGateway *gateway() const { return m_session->gateway; }

    enum class UsageState { loading, failed, loaded };
    UsageState usageState() const { return m_usageState; }
    std::optional<AccountUsage> usage() const { return m_usage; }

    QLabel *nameLabel() const { return m_name; }
    QLabel *stateLabel() const { return m_state; }
    QLabel *rememberedLabel() const { return m_remembered; }
    QPushButton *passwordButton() const { return m_passwordButton; }
    QPushButton *usersButton() const { return m_usersButton; }
    QPushButton *signOutButton() const { return m_signOutButton; }
    QToolButton *refreshButton() const { return m_refresh; }
    // The four totals' values in order, and the failure text.
    QList<QLabel *> totals() const { return m_totals; }
    QLabel *usageFailure() const { return m_usageFailure; }
    QWidget *creditsPanel() const { return m_credits; }

    QCoro::Task<void> refreshUsage();
    QCoro::Task<void> signOut();
    QCoro::Task<void> showUsers();
    QCoro::Task<void> showPassword();

    // "45 秒", "2 分 30 秒", "1 小时 2 分".
    static QString duration(engine::Engine &engine, std::chrono::seconds value);
    // "本机保持登录至 3月5日 9:07" in local time.
    static QString rememberedText(engine::Engine &engine, const QDateTime &until);

    // No longer shown: awaited steps do nothing more.
    void retire() { m_retired = true; }
    bool retired() const { return m_retired; }

private:
    QCoro::Task<void> loadUsage();
    void applyAccount();
    void applyUsage();
    shell::OverlayDialogManager &dialogs();

    engine::Engine &m_engine;
    std::shared_ptr<AccountCenterSession> m_session;
    AccountCenterServices m_services;
    QPointer<shell::OverlayDialogManager> m_ownDialogs;
    bool m_retired = false;
    int m_usageRun = 0;
    UsageState m_usageState = UsageState::loading;
    std::optional<AccountUsage> m_usage;

    QLabel *m_name = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_remembered = nullptr;
    QPushButton *m_passwordButton = nullptr;
    QPushButton *m_usersButton = nullptr;
    QPushButton *m_signOutButton = nullptr;
    QToolButton *m_refresh = nullptr;
    QWidget *m_credits = nullptr;
    QProgressBar *m_usageProgress = nullptr;
    QLabel *m_usageFailure = nullptr;
    QWidget *m_totalsRow = nullptr;
    QList<QLabel *> m_totals;
};

// The managed users of a user administrator, and the web console's link.
class UserDirectory : public QWidget
{
    Q_OBJECT

public:
    UserDirectory(engine::Engine &engine, AccountGateway *gateway, std::function<bool(const QUrl &url)> launchUrl,
                  QWidget *parent = nullptr);

    enum class ListState { loading, failed, loaded };
    ListState listState() const { return m_state; }
    QList<AccountIdentity> users() const { return m_users; }
    std::optional<QString> message() const { return m_message; }
    // The text the list shows: a row's name, "没有可查看的用户。" or the failure.
    QStringList shownRows() const;

    QCoro::Task<void> refresh();
    void openAdmin();

    static constexpr int kContentWidth = 410;

private:
    void apply();

    engine::Engine &m_engine;
    QPointer<AccountGateway> m_gateway;
    std::function<bool(const QUrl &url)> m_launchUrl;
    int m_run = 0;
    ListState m_state = ListState::loading;
    QList<AccountIdentity> m_users;
    std::optional<QString> m_message;
    QLabel *m_messageLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};

// The own password's change; closes with true once the service took it.
class PasswordDialog : public QWidget
{
    Q_OBJECT

public:
    PasswordDialog(engine::Engine &engine, AccountGateway *gateway, std::function<void(bool changed)> close,
                   QWidget *parent = nullptr);
    ~PasswordDialog() override;

    bool busy() const { return m_busy; }
    std::optional<QString> message() const { return m_message; }
    QLineEdit *currentField() const { return m_current; }
    QLineEdit *newField() const { return m_new; }
    QLineEdit *confirmField() const { return m_confirm; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The form's error line of a field, empty when it passed.
    QString fieldError(QLineEdit *field) const;

    QCoro::Task<void> save();
    // Escape and the cancel button: nothing while busy.
    void cancel();
    // Empties the three fields (done when the dialog closes).
    void clearFields();

    static constexpr int kContentWidth = 390;

private:
    bool validate();
    void apply();

    engine::Engine &m_engine;
    QPointer<AccountGateway> m_gateway;
    std::function<void(bool)> m_close;
    bool m_busy = false;
    bool m_closed = false;
    std::optional<QString> m_message;
    QLineEdit *m_current = nullptr;
    QLineEdit *m_new = nullptr;
    QLineEdit *m_confirm = nullptr;
    QLabel *m_currentError = nullptr;
    QLabel *m_newError = nullptr;
    QLabel *m_confirmError = nullptr;
    QLabel *m_messageLabel = nullptr;
    // Placed in the dialog's button row; owned here until then.
    QPointer<QPushButton> m_save;
    QPointer<QPushButton> m_cancel;
};

class AccountCenter : public QWidget
{
    Q_OBJECT

public:
    AccountCenter(engine::Engine &engine, std::shared_ptr<AccountCenterHolder> holder, std::function<void()> onOpenAccountTab,
                  AccountCenterServices services = {}, QWidget *parent = nullptr);
    ~AccountCenter() override;

    // The details of the shown session; null while signed out.
    AccountDetails *details() const { return m_details; }
    // The sign-in prompt; null while a session shows.
    QWidget *signInPrompt() const { return m_prompt; }
    QPushButton *signInButton() const { return m_signInButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void follow(const std::shared_ptr<AccountCenterSession> &session);

    engine::Engine &m_engine;
    std::shared_ptr<AccountCenterHolder> m_holder;
    std::function<void()> m_onOpenAccountTab;
    AccountCenterServices m_services;
    int m_listener = -1;
    QVBoxLayout *m_layout = nullptr;
    QPointer<AccountDetails> m_details;
    QPointer<QWidget> m_prompt;
    QPushButton *m_signInButton = nullptr;
};

} // namespace quillon::account
