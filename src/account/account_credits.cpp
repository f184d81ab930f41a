#include "account_credits.h"

#include "account_gateway.h"

#include "ui/overlay_dialog_manager.h"

#include <QVBoxLayout>

namespace quillon::account {

AccountCredits::AccountCredits(engine::Engine &engine, AccountGateway *gateway, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_gateway(gateway)
    , m_dialogs(std::make_unique<shell::OverlayDialogManager>(engine))
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    hide();
}

AccountCredits::~AccountCredits() = default;

void AccountCredits::refresh() {}

QCoro::Task<void> AccountCredits::order(QString) { co_return; }

QCoro::Task<void> AccountCredits::cancel(QString) { co_return; }

QCoro::Task<void> AccountCredits::loadBalance() { co_return; }

QCoro::Task<void> AccountCredits::change(std::function<QCoro::Task<void>()>, QString) { co_return; }

void AccountCredits::rebuild() {}

} // namespace quillon::account
