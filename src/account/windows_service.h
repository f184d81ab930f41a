// The account agent service on this Windows computer, as the probe script
// reports it.
#pragma once

#include "account/windows_host.h"

#include <QByteArray>

#include <QUrl>

#include <chrono>
#include <optional>

namespace quillon::account {

// In this order; each value's name is the text the probe reports.
enum class WindowsServiceState {
    notInstalled,
    needsBinding,
    running,
    starting,
    stopped,
    disabled,
    needsPermission,
    unavailable,
};

QString windowsServiceStateName(WindowsServiceState state);

struct WindowsServiceStatus
{
    WindowsServiceState state = WindowsServiceState::unavailable;
    bool automatic = false;
    std::optional<QString> nodeKey;
    std::optional<QString> groupKey;

    bool operator==(const WindowsServiceStatus &) const = default;
};

// The short text of a status (a UI key, translated where it is shown).
QString windowsServiceLabel(const WindowsServiceStatus &status);

// Every probe whose result cannot be read.
extern const WindowsServiceStatus kWindowsServiceFallback;

inline constexpr std::chrono::milliseconds kWindowsProbeTimeout{16000};

// The probe's TL_ variables for an enrollment's marker and group, the account
// service's origin and the mode.
WindowsScriptEnvironment windowsProbeEnvironment(const std::optional<QString> &marker,
                                                 const std::optional<QString> &groupId, const QUrl &origin,
                                                 bool start, bool identifyExisting,
                                                 const std::optional<WindowsServiceStatus> &verifiedExisting);

// Exit code 0 with a report gives its status; AccountFormatError when the
// output is not JSON, AccountTypeError when a key is neither text nor null.
// Any other exit code, or an unknown state, gives the fallback.
WindowsServiceStatus readWindowsServiceStatus(const WindowsScriptResult &result);

// Runs the probe (AccountTimeoutError after the time-out, AccountProcessError
// when PowerShell does not start).
QCoro::Task<WindowsServiceStatus> checkWindowsAccountService(WindowsHost &host, std::optional<QString> marker,
                                                             std::optional<QString> groupId, QUrl origin, bool start,
                                                             bool identifyExisting = false,
                                                             std::optional<WindowsServiceStatus> verifiedExisting = {},
                                                             std::chrono::milliseconds timeout = kWindowsProbeTimeout);

class DesktopAgentPackage;

inline constexpr std::chrono::milliseconds kWindowsRegistrationTimeout{180000};

// The elevated script: one line that sets $settings from the base64 of the
// UTF-8 JSON {"exe","exeHash","policy","policyHash"} in a single-quoted
// literal, then the installation script as compiled in.
QString windowsRegistrationScript(const QString &executable, const QString &policy, const DesktopAgentPackage &package);
// That script as UTF-16LE in base64 (PowerShell's -EncodedCommand), the value
// of TL_DESKTOP_REGISTER_COMMAND.
QString windowsRegistrationCommand(const QString &executable, const QString &policy, const DesktopAgentPackage &package);

// Installs the verified package's two files (full paths) as the agent
// service through the elevation prompt. Completes for exit codes 0, 17 and
// 20; DesktopEnrollmentError cancelled (13) or blocked (16);
// WindowsServiceRegistrationFailure for any other code; AccountTimeoutError
// after the time-out (the elevated process is not stopped and may still
// finish); AccountProcessError when PowerShell does not start.
QCoro::Task<void> registerWindowsAccountService(WindowsHost &host, QString executable, QString policy,
                                                const DesktopAgentPackage &package,
                                                std::chrono::milliseconds timeout = kWindowsRegistrationTimeout);

} // namespace quillon::account
