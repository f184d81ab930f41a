// What the account layer does to Windows: a fixed set of hidden PowerShell
// scripts whose only inputs are TL_ environment variables, and the few facts
// of the host their callers need. The Win32 host runs the real scripts; on
// Linux a simulated host acts them out over a state file.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>

namespace quillon::account {

// The scripts, by name only: a caller can never hand script text to the runner.
enum class WindowsScript {
    serviceProbe,
    registerService, // starts the elevated installation of TL_DESKTOP_REGISTER_COMMAND
    agentPresence,   // exits 10 when an agent service exists, else 0
    launchPreference,    // prints the launch-on-sign-in state, "1" or "0"
    startDesktopService, // starts the product's own stopped service
};

struct WindowsScriptResult
{
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

using WindowsScriptEnvironment = QMap<QString, QString>;

class WindowsHost
{
public:
    virtual ~WindowsHost() = default;

    // Runs the script to its end. AccountTimeoutError when the time-out passes
    // (the script's process and its children are ended), AccountProcessError
    // when PowerShell cannot be started.
    virtual QCoro::Task<WindowsScriptResult> run(WindowsScript script, WindowsScriptEnvironment environment,
                                                 std::chrono::milliseconds timeout) = 0;

    // "PROCESSOR_ARCHITECTURE" and "PROCESSOR_ARCHITEW6432", empty when not set.
    virtual QString processorArchitecture() = 0;
    virtual QString processorArchitectureW6432() = 0;
    // The computer's own (NetBIOS) name, not its DNS name.
    virtual QString localHostName() = 0;
    // The running program's full path with links resolved, with backslashes.
    virtual QString executablePath() = 0;
    // Completes once the services console has been started.
    virtual QCoro::Task<void> openServicesConsole() = 0;

    // The host of this system: on Windows the real one; on Linux the simulated
    // host over TAVELIN_WINDOWS_HOST_FILE when it is set, else none.
    static std::shared_ptr<WindowsHost> platform();
};

// The one way to run a script. Every name must begin with "TL_" and no value
// may hold a NUL; anything else is a programming error (AccountArgumentError,
// thrown before anything runs).
QCoro::Task<WindowsScriptResult> runWindowsPowerShell(WindowsHost &host, WindowsScript script,
                                                      WindowsScriptEnvironment environment,
                                                      std::chrono::milliseconds timeout);

// The script's text as compiled into the program.
QString windowsScriptText(WindowsScript script);
// Its name in journals and faults ("serviceProbe").
QString windowsScriptName(WindowsScript script);
// The elevated installation script as compiled in; it runs only after the line
// that sets its settings, inside the command that registerService starts.
QString windowsInstallationScriptText();

} // namespace quillon::account
