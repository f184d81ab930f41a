// The credits panel of the account center: the balance of free and paid
// time, the top-up packs and the account's orders, with ordering a pack and
// cancelling a pending order.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::account {

class AccountGateway;

// Free time (and hours from an hour on): "0 分 59 秒", "1 小时 30 分".
QString creditTime(qint64 seconds);
// Fen as yuan with two decimals: "¥9.90".
QString creditMoney(double fen);
// The notice for a failed order or cancellation.
QString creditFailureText(std::exception_ptr error);

class AccountCredits : public QWidget
{
    Q_OBJECT

public:
    // The engine gives the window's texts, dialogs and toasts; the gateway
    // (owned by the account tab) may go before the panel.
    AccountCredits(engine::Engine &engine, AccountGateway *gateway, QWidget *parent = nullptr);
    ~AccountCredits() override;

    // Read-only views for the checks and the tests.
    bool busy() const { return m_busy; }
    bool loading() const { return m_loading; }
    std::optional<QJsonObject> balance() const { return m_balance; }

    // Starts a new balance request; the last balance stays shown meanwhile.
    void refresh();
    // The change procedures behind the pack and cancel buttons.
    QCoro::Task<void> order(QString packId);
    QCoro::Task<void> cancel(QString orderId);

Q_SIGNALS:
    // A balance request completed (with a balance or none).
    void balanceLoaded();
    // A change procedure ended; message is the notice shown.
    void changeFinished(const QString &message);

private:
    QCoro::Task<void> loadBalance();
    QCoro::Task<void> change(std::function<QCoro::Task<void>()> action, QString success);
    void rebuild();

    engine::Engine &m_engine;
    QPointer<AccountGateway> m_gateway;
    std::unique_ptr<shell::OverlayDialogManager> m_dialogs;
    std::optional<QJsonObject> m_balance;
    bool m_loading = false;
    bool m_busy = false;
    int m_generation = 0;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace quillon::account
