// The Windows host: the runner of win32/windows_powershell.cpp on a thread of
// its own, so the UI thread only awaits it. (Built on Windows only.)
#include "account/account_errors.h"
#include "account/run_on_own_thread.h"
#include "account/windows_host.h"
#include "account/win32/services_console.h"
#include "account/win32/windows_powershell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <memory>

namespace quillon::account {

namespace {

QString environmentText(const wchar_t *name)
{
    wchar_t value[256] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 256);
    // On success the call returns the length without the NUL, for an unset name 0, and for a short
    // buffer the size it needs with the NUL. A value of 255 characters therefore still fits, while
    // one of 256 returns 257 and reads as empty, like a name that is not set.
    return length > 0 && length < 256 ? QString::fromWCharArray(value, int(length)) : QString();
}

// Maps the host interface to Win32 and Qt calls. It has no fields, so overlapping runs share
// nothing through it; scripts run on another thread, the remaining methods on the caller's.
class Win32WindowsHost final : public WindowsHost
{
public:
    QCoro::Task<WindowsScriptResult> run(WindowsScript script, WindowsScriptEnvironment environment,
                                         std::chrono::milliseconds timeout) override
    {
        win32::PowerShellEnvironment variables;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            variables.emplace_back(it.key().toStdWString(), it.value().toStdWString());
        const std::wstring text = windowsScriptText(script).toStdWString();
        // DWORD is unsigned with 32 bits, so the time-out must lie between 0 and 4294967295 ms;
        // the registration's 180000 is well inside.
        const DWORD milliseconds = DWORD(timeout.count());
        // The run owns copies of its inputs: this coroutine may be gone before it ends.
        QCoro::Task<win32::PowerShellOutput> running =
            runOnOwnThread<win32::PowerShellOutput>([text, variables, milliseconds] {
                return win32::PowerShellRunner().run(text, variables, milliseconds);
            });
        win32::PowerShellOutput output;
        try {
            // What the runner throws on its thread surfaces at this await. The two win32 errors
            // become account errors, so callers need no win32 header; other exceptions pass
            // through unchanged.
            output = co_await running;
        } catch (const win32::PowerShellTimeout &error) {
            throw AccountTimeoutError(error.what());
        } catch (const win32::PowerShellStartError &error) {
            throw AccountProcessError(error.what());
        }
        co_return WindowsScriptResult{int(output.exitCode), QString::fromStdWString(output.standardOutput),
                                      QString::fromStdWString(output.standardError)};
    }

    QString processorArchitecture() override { return environmentText(L"PROCESSOR_ARCHITECTURE"); }
    QString processorArchitectureW6432() override { return environmentText(L"PROCESSOR_ARCHITEW6432"); }

    QString localHostName() override
    {
        // The extra element is for the NUL. The length goes in as the buffer size and comes back
        // as the character count without the NUL, so it can serve directly as the text's length.
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
        return GetComputerNameW(name, &length) ? QString::fromWCharArray(name, int(length)) : QString();
    }

    // Backslashes: the path goes into the Run key and is compared with a service's command line.
    QString executablePath() override
    {
        // canonicalFilePath resolves links but writes forward slashes, hence the conversion. It is
        // empty when the file no longer exists, and isDesktopExecutable then says no.
        return QDir::toNativeSeparators(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }

    QCoro::Task<void> openServicesConsole() override
    {
        // The console is started on the calling thread. The co_return below makes this a
        // coroutine, so a failure is kept in the task and thrown when it is awaited, not at the
        // call.
        try {
            win32::ServicesConsole().start();
        } catch (const win32::ServicesConsoleError &error) {
            throw AccountProcessError(error.what());
        }
        co_return;
    }
};

} // namespace

std::shared_ptr<WindowsHost> WindowsHost::platform()
{
    return std::make_shared<Win32WindowsHost>();
}

} // namespace quillon::account
