// A Windows host for Linux builds that acts out each script's contract over
// a JSON state file, so that what the scripts' callers do is tested and can
// be shown here. The file holds:
//   "services":    {name: {"ImagePath", "Start" (2, 3, 4), "state" ("running",
//                   "stopped", "startPending", "paused"), "onStart" ("runs",
//                   "startPending", "denied", "fails")}}
//   "serviceKeys": names of keys under the services root without a service
//   "software":    {name: {"NodeId"}} under HKLM:\SOFTWARE\Open Source
//   "drives":      the folder beside the file that stands for the drives
//                  ("C:\a\b" is <drives>/C/a/b; "drives" when not given)
//   "environment": variables expanded in an ImagePath
//   "host":        {"name", "executable", "PROCESSOR_ARCHITECTURE",
//                   "PROCESSOR_ARCHITEW6432", "servicesConsoleFails"}
//   "faults":      {script name: {"exitCode", "output", "neverEnds",
//                   "finishesLate" (acted out once the caller's wait is over),
//                   "takesMs" (acted out after that long; a list gives one
//                   wait per run, in the order the runs start)}}
//   "registry":    {key: {value name: a number (DWORD) or a text (string)}},
//                  the current user's keys as the launch-preference script
//                  names them; keys and value names ignore letter case
//   The service "Tavelin" in "services" is the product's own: the script that
//   starts it reads its "ImagePath", "Start" and "state".
//   The agent-presence script exits 10 while "services" holds "Mesh Agent" or
//   "MeshAgent", else 0.
//   "elevation":   the registration's prompt: "accepted" (the default),
//                  "declined", "blocked577", "blocked1260" or "failed"
//   "registration": {"error" (a Windows error, 0 for none), "registeredAnyway",
//                  "onStart" of the new service: "runs" (the default),
//                  "startPending" or "stays" (stopped)}
// The registration runs the installation over the services and the folder
// that "environment"'s "ProgramFiles" names on the drives (a symbolic link
// there stands for a reparse point).
// and every run is appended to its "journal" with its TL_ variables and what
// it changed.
#pragma once

#include "account/windows_host.h"

namespace quillon::account {

class SimulatedWindowsHost final : public WindowsHost
{
public:
    explicit SimulatedWindowsHost(QString stateFile);

    QCoro::Task<WindowsScriptResult> run(WindowsScript script, WindowsScriptEnvironment environment,
                                         std::chrono::milliseconds timeout) override;
    QString processorArchitecture() override;
    QString processorArchitectureW6432() override;
    QString localHostName() override;
    QString executablePath() override;
    QCoro::Task<void> openServicesConsole() override;

private:
    QString m_stateFile;
};

} // namespace quillon::account
