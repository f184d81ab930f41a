// Where this Windows computer's binding to the account stands, as the
// binding reports it and the account workspace shows it.
#pragma once

#include "account/windows_service.h"

#include <QString>

#include <optional>

namespace quillon::account {

enum class WindowsBindingResult {
    waiting,       // enrolled for this account, not listed (or its agent not running) yet
    online,        // one of the account's computers, online
    offline,       // one of the account's computers, offline
    otherAccount,  // the enrollment belongs to another account or service
    existingAgent, // an agent is installed that this enrollment cannot claim
};

struct WindowsBindingStatus
{
    WindowsBindingResult result = WindowsBindingResult::waiting;
    std::optional<QString> computerId; // "node/...", with online and offline
    std::optional<WindowsServiceStatus> service; // the probe that decided, when one ran

    bool operator==(const WindowsBindingStatus &) const = default;
};

// The stages of a running bind.
enum class WindowsBindingStage { preparing, installing, checkingConnection };

} // namespace quillon::account
