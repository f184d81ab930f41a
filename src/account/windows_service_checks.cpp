/*
 * Runs agent service checks one after another, each asking the binding either to recheck a service
 * already known or to read its own status. Without a binding, or when the check throws a
 * std::exception, the result is the fallback status, so callers see "unavailable" instead of an
 * error.
 */
#include "account/windows_service_checks.h"

#include "account/account_log.h"
#include "account/windows_account_binding.h"

namespace quillon::account {

WindowsServiceChecks::WindowsServiceChecks(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<WindowsServiceStatus> WindowsServiceChecks::check(WindowsAccountBinding *binding,
                                                               BindingService bindingService, bool start)
{
    // The binding is a raw pointer used after this wait, so it must still exist when the turn
    // comes.
    const TurnQueue::Turn turn = co_await m_turns.next();
    WindowsServiceStatus status = kWindowsServiceFallback;
    if (binding) {
        try {
            // Asked only once the turn has come, so it reflects what happened while waiting. An
            // empty function counts as no known service.
            const std::optional<WindowsServiceStatus> known = bindingService ? bindingService() : std::nullopt;
            status = known ? co_await binding->recheckExistingService(*known, start) : co_await binding->serviceStatus(start);
        } catch (const std::exception &error) {
            qCWarning(lcAccount) << "the agent service check failed:" << error.what();
            status = kWindowsServiceFallback;
        }
    }
    co_return status;
}

} // namespace quillon::account
