#include "account/windows_service_checks.h"

#include "account/account_log.h"
#include "account/windows_account_binding.h"

#include <QCoroSignal>
#include <QPointer>

namespace quillon::account {

WindowsServiceChecks::WindowsServiceChecks(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<WindowsServiceStatus> WindowsServiceChecks::check(WindowsAccountBinding *binding,
                                                               BindingService bindingService, bool start)
{
    QPointer<WindowsServiceChecks> self(this);
    const quint64 ticket = m_next++;
    while (self && m_serving != ticket)
        co_await qCoro(this, &WindowsServiceChecks::advanced);
    if (!self)
        co_return kWindowsServiceFallback;

    WindowsServiceStatus status = kWindowsServiceFallback;
    if (binding) {
        try {
            const std::optional<WindowsServiceStatus> known = bindingService ? bindingService() : std::nullopt;
            status = known ? co_await binding->recheckExistingService(*known, start) : co_await binding->serviceStatus(start);
        } catch (const std::exception &error) {
            qCWarning(lcAccount) << "the agent service check failed:" << error.what();
            status = kWindowsServiceFallback;
        }
    }
    if (self) {
        ++m_serving;
        // Told from the event loop: a waiter woken inside this emission could end its
        // turn and tell the next one while the awaiter that woke it is still running.
        QMetaObject::invokeMethod(this, &WindowsServiceChecks::advanced, Qt::QueuedConnection);
    }
    co_return status;
}

} // namespace quillon::account
