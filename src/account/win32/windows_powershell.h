// Runs one hidden Windows PowerShell with a script as its command, plain
// Win32 without Qt so that the cross-built tests check it under wine. The
// child runs in a job object that ends it and everything it started when the
// run ends, by time-out or otherwise.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillon::win32 {

struct PowerShellOutput
{
    unsigned long exitCode = 0;
    std::wstring standardOutput; // decoded with the ANSI code page
    std::wstring standardError;
};

// PowerShell could not be started (or put into its job).
class PowerShellStartError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class PowerShellTimeout : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using PowerShellEnvironment = std::vector<std::pair<std::wstring, std::wstring>>;

// One argument quoted so that CommandLineToArgvW reads it back unchanged.
std::wstring quoteWindowsArgument(const std::wstring &argument);

// The folder GetSystemDirectoryW reports; empty when it reports none.
std::wstring windowsSystemFolder();

class PowerShellRunner
{
public:
    // PowerShell under the system folder the system reports.
    PowerShellRunner();
    // Another folder standing for the system folder (the tests' fake PowerShell).
    static PowerShellRunner withSystemFolder(std::wstring systemFolder);

    std::wstring programPath() const;
    // The app's environment plus the given variables; blocks until the child
    // has exited and both pipes are drained, or the time-out has passed.
    PowerShellOutput run(const std::wstring &script, const PowerShellEnvironment &environment,
                         unsigned long timeoutMilliseconds) const;

private:
    explicit PowerShellRunner(std::wstring systemFolder, int);
    std::wstring m_systemFolder;
};

} // namespace quillon::win32
