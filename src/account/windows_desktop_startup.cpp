/*
 * Reads and writes the launch-on-sign-in preference, starts the installed service and opens the
 * services console, all through the WindowsHost passed in. Preference calls, reads included, take
 * turns in one queue, while the service start and the console do not wait in it. The two script
 * operations ask the host for the program path anew each time and run nothing unless it names the
 * desktop app.
 */
#include "account/windows_desktop_startup.h"

#include "account/account_errors.h"
#include "account/account_log.h"

namespace quillon::account {

WindowsDesktopStartup::WindowsDesktopStartup(std::shared_ptr<WindowsHost> host, std::chrono::milliseconds timeout)
    : m_host(std::move(host))
    , m_timeout(timeout)
{
}

bool WindowsDesktopStartup::isDesktopExecutable(const QString &path)
{
    // Without a backslash lastIndexOf gives -1, so mid(0) takes the whole text.
    // "C:\Apps\Tavelin.EXE" is cut to "tavelin.exe" and matches; a path written with forward
    // slashes keeps its folders and does not.
    return path.mid(path.lastIndexOf(u'\\') + 1).toLower() == QLatin1String("tavelin.exe");
}

QString WindowsDesktopStartup::desktopExecutable() const
{
    const QString path = m_host ? m_host->executablePath() : QString();
    // An empty result means either no host or another program, so a caller that has checked it may
    // dereference m_host.
    return isDesktopExecutable(path) ? path : QString();
}

QCoro::Task<bool> WindowsDesktopStartup::loadWindowStartup()
{
    return queueWindowPreference(std::nullopt);
}

QCoro::Task<bool> WindowsDesktopStartup::queueWindowPreference(std::optional<bool> value)
{
    // Keeps the object and its queue alive across both awaits. The turn is declared later and so
    // is released first, while the queue still exists.
    const auto self = shared_from_this();
    const TurnQueue::Turn turn = co_await m_turns.next();
    co_return co_await registerWindow(value);
}

QCoro::Task<bool> WindowsDesktopStartup::registerWindow(std::optional<bool> value)
{
    const QString executable = desktopExecutable();
    if (executable.isEmpty())
        throw AccountFileError("Expected the Windows desktop application.");
    const std::shared_ptr<WindowsHost> host = m_host;
    // The wish travels as one text: no value gives an empty one for a read, true gives "1" and
    // false gives "0".
    const WindowsScriptResult result = co_await runWindowsPowerShell(
        *host, WindowsScript::launchPreference,
        {{QStringLiteral("TL_START_PREFS"), QLatin1String(kPreferenceKey)},
         {QStringLiteral("TL_START_RUN"), QLatin1String(kRunKey)},
         {QStringLiteral("TL_START_EXECUTABLE"), executable},
         {QStringLiteral("TL_START_ENABLED"), value ? (*value ? QStringLiteral("1") : QStringLiteral("0")) : QString()}},
        m_timeout);
    const QString output = result.standardOutput.trimmed();
    // Reads and writes share this test: exit code 0 alone is not enough, the trimmed output must
    // be exactly "1" or "0". The result is the state the script reports, not the value asked for.
    if (result.exitCode != 0 || (output != QLatin1String("1") && output != QLatin1String("0"))) {
        qCWarning(lcAccount) << "the launch preference script ended with" << result.exitCode;
        throw AccountFileError("Windows could not save the launch preference.");
    }
    co_return output == QLatin1String("1");
}

QCoro::Task<void> WindowsDesktopStartup::startInstalledDesktopService()
{
    const QString executable = desktopExecutable();
    // Another program or a missing host is a quiet no-op here, where registerWindow throws.
    if (executable.isEmpty())
        co_return;
    // The local pointer keeps the host alive while the script runs, even if this object goes
    // first; nothing after the await touches a member.
    const std::shared_ptr<WindowsHost> host = m_host;
    // The exit code is dropped, but a time-out or a PowerShell that cannot start still throws to
    // the awaiting caller.
    co_await runWindowsPowerShell(*host, WindowsScript::startDesktopService,
                                  {{QStringLiteral("TL_START_EXECUTABLE"), executable}}, m_timeout);
}

QCoro::Task<void> WindowsDesktopStartup::openWindowsServices()
{
    const std::shared_ptr<WindowsHost> host = m_host;
    if (!host)
        throw AccountProcessError("The services console cannot be started.");
    co_await host->openServicesConsole();
}

} // namespace quillon::account
