// The desktop app's start-up on Windows: the launch-on-sign-in preference
// (kept under HKCU and mirrored in the Run key), the start of the product's
// own service "Tavelin" when it is installed for this program and stopped,
// and the services console. Without a Windows host every preference
// operation fails as it does under another program name.
#pragma once

#include "account/turn_queue.h"
#include "account/windows_host.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace quillon::account {

inline constexpr std::chrono::milliseconds kWindowsStartupTimeout{12000};

class WindowsDesktopStartup : public QObject, public std::enable_shared_from_this<WindowsDesktopStartup>
{
    Q_OBJECT

public:
    static constexpr const char *kPreferenceKey = "HKCU:\\Software\\Tavelin\\Desktop";
    static constexpr const char *kRunKey = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

    // Made only through std::make_shared: a running operation keeps it alive.
    explicit WindowsDesktopStartup(std::shared_ptr<WindowsHost> host,
                                   std::chrono::milliseconds timeout = kWindowsStartupTimeout);

    // Whether the program's file name is the desktop app's ("tavelin.exe" in
    // any letter case, after the last backslash).
    static bool isDesktopExecutable(const QString &path);

    // Reads the preference (which also brings the Run value in line with
    // it): true for on.
    QCoro::Task<bool> loadWindowStartup();
    // Queues a read (none) or a write after the operations asked before; a
    // failed one does not hold up the next. AccountFileError when the
    // preference cannot be read or saved, AccountTimeoutError after the
    // time-out (the script is ended).
    QCoro::Task<bool> queueWindowPreference(std::optional<bool> value);
    // Starts the product service when it is installed for this program and
    // stopped; completes when the script has ended, whatever it found.
    QCoro::Task<void> startInstalledDesktopService();
    // Completes once the services console has been started
    // (AccountProcessError when it cannot be).
    QCoro::Task<void> openWindowsServices();

private:
    QCoro::Task<bool> registerWindow(std::optional<bool> value);
    QString desktopExecutable() const;

    std::shared_ptr<WindowsHost> m_host;
    std::chrono::milliseconds m_timeout;
    TurnQueue m_turns;
};

} // namespace quillon::account
