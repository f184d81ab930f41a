// The credits panel of the account center: the balance of free and paid
// time, the top-up packs and the account's orders, with ordering a pack and
// cancelling a pending order.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::account {

class AccountGateway;

// Below an hour "m 分 s 秒", from an hour on "h 小时 m 分" (m within the hour).
QString creditTime(engine::Engine &engine, qint64 seconds);
// Fen as yuan with two decimals: "¥9.90".
QString creditMoney(double fen);
// The notice of a failed order or cancellation.
QString creditFailureText(engine::Engine &engine, std::exception_ptr error);

class AccountCredits : public QWidget
{
    Q_OBJECT

public:
    // The engine gives the window's texts, dialogs and toasts; the gateway
    // belongs to the account tab and may go before the panel. The first
    // balance is asked for at once; until it is there the panel is hidden.
    AccountCredits(engine::Engine &engine, AccountGateway *gateway, QWidget *parent = nullptr);
    ~AccountCredits() override;

    // Read-only views for the checks and the tests.
    bool busy() const { return m_busy; }
    bool loading() const { return m_loading; }
    const std::optional<QJsonObject> &balance() const { return m_balance; }

    // Starts a new balance request; the last balance stays shown meanwhile,
    // its actions disabled.
    void refresh();
    // The change procedures behind a pack's button and an order's cancel
    // button (after its confirmation); each ends with a new balance request
    // and a notice.
    QCoro::Task<void> order(QString packId);
    QCoro::Task<void> cancel(QString orderId);
    // Asks before cancelling.
    QCoro::Task<void> confirmCancel(QString orderId);

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<void> loadBalance();
    QCoro::Task<void> change(std::function<QCoro::Task<void>()> action, QString success);
    // Lays the balance out anew (or hides the panel without one).
    void rebuild();
    // Enables the actions for the current loading and busy state.
    void applyEnabled();

    engine::Engine &m_engine;
    QPointer<AccountGateway> m_gateway;
    std::unique_ptr<shell::OverlayDialogManager> m_dialogs;
    std::optional<QJsonObject> m_balance;
    bool m_loading = false;
    bool m_busy = false;
    bool m_building = false;
    int m_request = 0; // the latest balance request; earlier answers are dropped
    QWidget *m_panel = nullptr;
    QPushButton *m_refresh = nullptr;
    QList<QPushButton *> m_packs;
    QList<QPushButton *> m_cancels;
};

} // namespace quillon::account
