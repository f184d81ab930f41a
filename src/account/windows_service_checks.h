// The account tab's checks of the agent service: one after another in the
// order asked (the probes would otherwise race on the service), each ending
// in a status; any error gives the fallback.
#pragma once

#include "account/turn_queue.h"
#include "account/windows_service.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace quillon::account {

class WindowsAccountBinding;

class WindowsServiceChecks : public QObject
{
    Q_OBJECT

public:
    using BindingService = std::function<std::optional<WindowsServiceStatus>()>;

    explicit WindowsServiceChecks(QObject *parent = nullptr);

    // Waits for the checks asked before, then probes: without a binding the
    // status is unavailable; with bindingService() (read when its turn comes)
    // the agent it identified is checked again, else the enrolled one.
    QCoro::Task<WindowsServiceStatus> check(WindowsAccountBinding *binding, BindingService bindingService, bool start);

private:
    TurnQueue m_turns;
};

} // namespace quillon::account
