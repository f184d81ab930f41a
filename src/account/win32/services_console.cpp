/*
 * Starts mmc.exe on services.msc from one system folder, fixed when the object is built. It first
 * creates the process directly, and turns to the shell only when Windows answers that elevation is
 * required. Both ways use the same program path and quoted document path, and other failures end
 * in a ServicesConsoleError.
 */
#include "services_console.h"

#include "windows_powershell.h"

#include <windows.h>
#include <shellapi.h>

namespace quillon::win32 {

namespace {
// ERROR_ELEVATION_REQUIRED, which mingw's headers lack.
constexpr DWORD kElevationRequired = 740;
} // namespace

ServicesConsole::ServicesConsole(std::wstring systemFolder, int)
    : m_systemFolder(std::move(systemFolder))
{
}

ServicesConsole::ServicesConsole()
    : m_systemFolder(windowsSystemFolder())
{
}

ServicesConsole ServicesConsole::withSystemFolder(std::wstring systemFolder)
{
    return ServicesConsole(std::move(systemFolder), 0);
}

std::wstring ServicesConsole::programPath() const
{
    return m_systemFolder + L"\\mmc.exe";
}

std::wstring ServicesConsole::documentPath() const
{
    return m_systemFolder + L"\\services.msc";
}

void ServicesConsole::start() const
{
    // The folder is empty when windowsSystemFolder could not get it. Without this check the path
    // would be \mmc.exe, at the root of the current drive.
    if (m_systemFolder.empty())
        throw ServicesConsoleError("The system folder is not known.");
    const std::wstring program = programPath();
    const std::wstring argument = quoteWindowsArgument(documentPath());
    // CreateProcessW may write into its command line, so this is a modifiable string. It repeats
    // the program as the first argument.
    std::wstring commandLine = quoteWindowsArgument(program) + L" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No handles inherited and nothing waited for: the console lives on its own.
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE, nullptr, m_systemFolder.c_str(), &startup,
                       &started)) {
        // Closing these handles does not end the console; it only gives up this process's hold on
        // it.
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return;
    }
    const DWORD error = GetLastError();
    if (error != kElevationRequired)
        throw ServicesConsoleError("CreateProcessW failed with error " + std::to_string(error));
    // An administrator's console asks for elevation, which only the shell can raise.
    SHELLEXECUTEINFOW shell{};
    shell.cbSize = sizeof shell;
    // NOASYNC lets the launch finish before the call returns, so the calling thread needs no
    // message loop. NO_UI sends an error back here instead of showing a box, and NOCLOSEPROCESS
    // asks for the process handle.
    shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    shell.lpVerb = L"open";
    shell.lpFile = program.c_str();
    // Unlike the command line above, the parameters leave out the program.
    shell.lpParameters = argument.c_str();
    shell.lpDirectory = m_systemFolder.c_str();
    shell.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&shell))
        throw ServicesConsoleError("ShellExecuteExW failed with error " + std::to_string(GetLastError()));
    // The shell can succeed without handing back a process, so the handle may be null.
    if (shell.hProcess)
        CloseHandle(shell.hProcess);
}

} // namespace quillon::win32
