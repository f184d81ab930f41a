// The service-control tool mode: its decisions over a scripted service
// manager for the paths wine cannot produce, and the program itself against
// wine's real service control manager.
#include "win_test.h"

#include "service_control.h"

#include <map>

using namespace tavelin::win32;

namespace {

// A scripted service manager: answers from tables, records the calls.
class FakeServiceManager : public ServiceManager
{
public:
    DWORD openManager(DWORD) override { return answer("openManager"); }
    DWORD createService(const std::wstring &name, const std::wstring &display, const std::wstring &binary, DWORD) override
    {
        // The arguments are kept even when the scripted answer is an error, so a test can look at
        // what was asked for.
        createdName = name;
        createdDisplay = display;
        createdBinary = binary;
        return answer("createService");
    }
    DWORD openService(const std::wstring &, DWORD) override { return answer("openService"); }
    DWORD binaryPath(std::wstring &path) override
    {
        path = existingBinary;
        return answer("binaryPath");
    }
    DWORD startService() override { return answer("startService"); }
    DWORD queryState(DWORD &state) override
    {
        // Hands out the states in order and then repeats the last one. With {RUNNING,
        // STOP_PENDING} the first query gives RUNNING and later ones STOP_PENDING for good; an
        // empty list means stopped.
        state = states.empty() ? SERVICE_STOPPED : states.front();
        if (states.size() > 1)
            states.erase(states.begin());
        return answer("queryState");
    }
    DWORD stopService() override { return answer("stopService"); }
    DWORD deleteService() override { return answer("deleteService"); }
    // The two close calls have no result to script, so they are recorded without a look at the
    // error table.
    void closeService() override { calls.push_back("closeService"); }
    void closeManager() override { calls.push_back("closeManager"); }
    ULONGLONG tickCount() override { return now; }
    // Sleeping only moves the scripted clock, so a wait of thirty seconds passes at once and its
    // length can be read from the clock afterwards.
    void sleep(DWORD ms) override { now += ms; }

    bool called(const std::string &name) const
    {
        for (const auto &call : calls) {
            if (call == name)
                return true;
        }
        return false;
    }

    // Keyed by the method's name as passed to answer(). A method without an entry succeeds, so a
    // test lists just the failures it wants.
    std::map<std::string, DWORD> errors;
    std::vector<DWORD> states;
    std::vector<std::string> calls;
    std::wstring createdName, createdDisplay, createdBinary, existingBinary;
    // Clock checks have to count from this start value, not from zero.
    ULONGLONG now = 1000;

private:
    DWORD answer(const char *call)
    {
        // Recorded before the lookup, so called() is also true for calls that fail.
        calls.emplace_back(call);
        const auto it = errors.find(call);
        return it == errors.end() ? ERROR_SUCCESS : it->second;
    }
};

// What one run gave: the returned Windows error, 0 for success, and the lines it reported, in
// order.
struct Outcome
{
    DWORD result;
    std::vector<std::string> lines;
};

Outcome control(FakeServiceManager &scm, std::vector<std::wstring> args)
{
    // Puts the program name and the mode switch in front, so the tests write just the words that
    // follow the switch.
    args.insert(args.begin(), {L"tavelin.exe", L"--service-control"});
    Outcome outcome;
    outcome.result = serviceControl(args, scm, [&](const std::string &line) { outcome.lines.push_back(line); });
    return outcome;
}

std::wstring ownPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring besideMe(const wchar_t *name)
{
    std::wstring path = ownPath();
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + name;
}

struct ProgramRun
{
    DWORD exitCode = 0;
    std::string errors;
};

// Runs the program with a command line and gathers its standard error.
ProgramRun runProgram(const std::wstring &arguments)
{
    // The third member makes both pipe handles inheritable, which the child needs to write into
    // the pipe.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // The read end is for this process alone, so it is taken out of the inheritance again.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = writeEnd;
    // Standard output goes into the same pipe, so the gathered text holds both streams.
    startup.hStdOutput = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine = L"\"" + besideMe(L"tavelin.exe") + L"\" " + arguments;
    PROCESS_INFORMATION process = {};
    ProgramRun run;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // Marks a program that could not be started at all, so it cannot pass for a run that ended
        // with 0.
        run.exitCode = 0xFFFFFFFF;
        return run;
    }
    // Has to be closed before the reading starts. The pipe ends only when its last write handle is
    // gone, and with this copy open the loop below would wait forever.
    CloseHandle(writeEnd);
    char buffer[512];
    DWORD got = 0;
    // Reads until the pipe ends and only then waits for the process. The other way round, a child
    // that fills the pipe would block on its write while this side waits for it to exit.
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        run.errors.append(buffer, got);
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    return run;
}

// A service's settings as the service manager stores them. The defaults stay in place when the
// service cannot be opened, so exists is then false.
struct ServiceConfig
{
    bool exists = false;
    std::wstring displayName, binaryPath;
    DWORD startType = 0, serviceType = 0;
};

ServiceConfig serviceConfig(const wchar_t *name)
{
    ServiceConfig config;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // Without a manager handle there is nothing to open, and the null result falls through to the
    // same defaults.
    SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_QUERY_CONFIG) : nullptr;
    if (service) {
        config.exists = true;
        DWORD needed = 0;
        // The first call passes no buffer and is expected to fail; it is made for the size it puts
        // into needed.
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        auto *info = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
        if (needed && QueryServiceConfigW(service, info, needed, &needed)) {
            // The strings in info point into the buffer, so they are copied out before it goes
            // away.
            config.displayName = info->lpDisplayName ? info->lpDisplayName : L"";
            config.binaryPath = info->lpBinaryPathName;
            config.startType = info->dwStartType;
            config.serviceType = info->dwServiceType;
        }
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
    return config;
}

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

WIN_TEST(argumentErrors)
{
    const std::wstring exe = ownPath();
    struct Row
    {
        std::vector<std::wstring> args;
        DWORD result;
    };
    // A wrong number of words or an unknown command gives ERROR_BAD_ARGUMENTS, and commands are
    // matched with case, as the Remove row shows. With the right words but an unusable value the
    // result is ERROR_INVALID_PARAMETER: an empty name, an empty program, a quote in the path, a
    // relative path, a file that does not exist, or a folder in place of a file.
    const Row rows[] = {
        {{}, ERROR_BAD_ARGUMENTS},
        {{L"remove"}, ERROR_BAD_ARGUMENTS},
        {{L"remove", L""}, ERROR_INVALID_PARAMETER},
        {{L"create-service", L"T"}, ERROR_BAD_ARGUMENTS},
        {{L"remove", L"T", L"x"}, ERROR_BAD_ARGUMENTS},
        {{L"Remove", L"T"}, ERROR_BAD_ARGUMENTS},
        {{L"create-service", L"T", L""}, ERROR_INVALID_PARAMETER},
        {{L"create-service", L"T", L"C:\\x\\\"tavelin.exe"}, ERROR_INVALID_PARAMETER},
        {{L"create-service", L"T", L"tavelin.exe"}, ERROR_INVALID_PARAMETER},
        {{L"create-service", L"T", L"C:\\no\\such\\tavelin.exe"}, ERROR_INVALID_PARAMETER},
        {{L"create-service-with-rollback", L"T", besideMe(L"")}, ERROR_INVALID_PARAMETER},
    };
    for (const Row &row : rows) {
        // A fresh fake for each row, so the check for no calls speaks about that row alone.
        FakeServiceManager scm;
        const Outcome outcome = control(scm, row.args);
        CHECK_EQ(outcome.result, row.result);
        CHECK(scm.calls.empty()); // no contact with the service manager
        CHECK_EQ(outcome.lines.size(), 1u);
        if (!outcome.lines.empty())
            CHECK_EQ(outcome.lines.back(), "Quillon service control failed with Windows error " + std::to_string(row.result));
    }
}

WIN_TEST(createsWithTheServiceSettings)
{
    FakeServiceManager scm;
    // The test's own executable serves as the program because the path must be absolute and name
    // an existing file.
    const std::wstring exe = ownPath();
    const Outcome outcome = control(scm, {L"create-service", L"T", exe});
    CHECK_EQ(outcome.result, DWORD(0));
    CHECK(outcome.lines.empty());
    CHECK(scm.createdName == L"T");
    CHECK(scm.createdDisplay == L"T Service");
    // The stored command is the quoted program path followed by the switch. The quotes keep a path
    // with blanks in one piece.
    CHECK(scm.createdBinary == L"\"" + exe + L"\" --service");
    CHECK(scm.called("closeService") && scm.called("closeManager"));
}

WIN_TEST(startFailureWithAndWithoutRollback)
{
    // The same start failure under both commands: the result is the start's error either way, and
    // only the rollback command deletes the new service.
    for (bool rollback : {false, true}) {
        FakeServiceManager scm;
        scm.errors["startService"] = ERROR_SERVICE_DISABLED;
        const Outcome outcome = control(scm, {rollback ? L"create-service-with-rollback" : L"create-service", L"T", ownPath()});
        CHECK_EQ(outcome.result, DWORD(ERROR_SERVICE_DISABLED));
        CHECK_EQ(scm.called("deleteService"), rollback);
    }
    FakeServiceManager failing;
    failing.errors["startService"] = ERROR_SERVICE_DISABLED;
    // Now the rollback fails as well. The result stays the start's error, 1058 and not 5, and the
    // failed deletion is reported on a line of its own before the closing one.
    failing.errors["deleteService"] = ERROR_ACCESS_DENIED;
    const Outcome outcome = control(failing, {L"create-service-with-rollback", L"T", ownPath()});
    CHECK_EQ(outcome.result, DWORD(ERROR_SERVICE_DISABLED));
    CHECK_EQ(outcome.lines.size(), 2u);
    if (outcome.lines.size() == 2)
        CHECK_EQ(outcome.lines[0], std::string("Failed to roll back newly created service: Windows error 5"));
}

WIN_TEST(alreadyRunningCountsAsSuccess)
{
    FakeServiceManager scm;
    scm.errors["startService"] = ERROR_SERVICE_ALREADY_RUNNING;
    const Outcome outcome = control(scm, {L"create-service-with-rollback", L"T", ownPath()});
    CHECK_EQ(outcome.result, DWORD(0));
    // Rollback was asked for, but a service that is already running is no failure, so nothing is
    // deleted.
    CHECK(!scm.called("deleteService"));
}

WIN_TEST(existingServiceStartsOnlyWhenItRunsThisProgram)
{
    const std::wstring exe = ownPath();
    // The service exists and its stored command equals the one this program would write, so it is
    // started as if just created. The start is made to fail to show that rollback leaves it alone.
    FakeServiceManager same;
    same.errors["createService"] = ERROR_SERVICE_EXISTS;
    same.errors["startService"] = ERROR_SERVICE_DISABLED;
    // Built by the same function as the command for a new service, so the comparison meets the
    // exact form with quotes and switch.
    same.existingBinary = serviceBinaryPath(exe);
    Outcome outcome = control(same, {L"create-service-with-rollback", L"T", exe});
    CHECK_EQ(outcome.result, DWORD(ERROR_SERVICE_DISABLED));
    CHECK(same.called("startService"));
    CHECK(!same.called("deleteService")); // an existing service is never rolled back

    // The same name with another program behind it: the service is not started, and the caller
    // gets the error of the creation.
    FakeServiceManager other;
    other.errors["createService"] = ERROR_SERVICE_EXISTS;
    other.existingBinary = L"\"C:\\elsewhere\\other.exe\" --service";
    outcome = control(other, {L"create-service", L"T", exe});
    CHECK_EQ(outcome.result, DWORD(ERROR_SERVICE_EXISTS));
    CHECK(!other.called("startService"));
    CHECK_EQ(outcome.lines.size(), 2u);
    // The first line gives the reason; the second is the closing line with the error number.
    if (!outcome.lines.empty())
        CHECK(contains(outcome.lines[0], "runs another program"));

    FakeServiceManager unopened;
    unopened.errors["createService"] = ERROR_SERVICE_EXISTS;
    // When the existing service cannot be opened, its program cannot be compared, and the error of
    // the opening replaces ERROR_SERVICE_EXISTS.
    unopened.errors["openService"] = ERROR_ACCESS_DENIED;
    CHECK_EQ(control(unopened, {L"create-service", L"T", exe}).result, DWORD(ERROR_ACCESS_DENIED));
}

WIN_TEST(removePaths)
{
    {
        FakeServiceManager missing;
        // Removing a service that is not there counts as done and reports nothing, so a removal
        // can be repeated.
        missing.errors["openService"] = ERROR_SERVICE_DOES_NOT_EXIST;
        const Outcome outcome = control(missing, {L"remove", L"T"});
        CHECK_EQ(outcome.result, DWORD(0));
        CHECK(outcome.lines.empty());
    }
    {
        FakeServiceManager stopped;
        // A service already stopped goes straight to the deletion, without a stop request.
        stopped.states = {SERVICE_STOPPED};
        CHECK_EQ(control(stopped, {L"remove", L"T"}).result, DWORD(0));
        CHECK(!stopped.called("stopService"));
        CHECK(stopped.called("deleteService"));
    }
    {
        // Stop pending: the wait starts at once, without a stop request.
        FakeServiceManager pending;
        pending.states = {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED};
        const Outcome outcome = control(pending, {L"remove", L"T"});
        CHECK_EQ(outcome.result, DWORD(0));
        CHECK(!pending.called("stopService"));
        CHECK(outcome.lines.empty());
    }
    {
        FakeServiceManager notActive;
        // The state stays RUNNING for good, yet the stop request answers that the service is not
        // active. That answer counts as stopped; waiting for the state to change would run into
        // the timeout and its warning.
        notActive.states = {SERVICE_RUNNING};
        notActive.errors["stopService"] = ERROR_SERVICE_NOT_ACTIVE;
        const Outcome outcome = control(notActive, {L"remove", L"T"});
        CHECK_EQ(outcome.result, DWORD(0));
        CHECK(outcome.lines.empty());
    }
    {
        // Never stops: a warning after 30 s, then the deletion, which is
        // already marked.
        FakeServiceManager stuck;
        // The first query sees RUNNING, so a stop is requested; the later ones see STOP_PENDING
        // without end. The warning carries 1460, the timeout error, but does not change the
        // result.
        stuck.states = {SERVICE_RUNNING, SERVICE_STOP_PENDING};
        stuck.errors["deleteService"] = ERROR_SERVICE_MARKED_FOR_DELETE;
        const Outcome outcome = control(stuck, {L"remove", L"T"});
        CHECK_EQ(outcome.result, DWORD(0));
        CHECK_EQ(outcome.lines.size(), 1u);
        if (!outcome.lines.empty())
            CHECK_EQ(outcome.lines[0], std::string("Service did not stop cleanly: Windows error 1460"));
        CHECK(stuck.now >= 1000 + 30000);
        // The clock starts at 1000, so the wait must end from 31000 up to just below 31200: thirty
        // seconds plus less than 200 ms of overshoot from the last sleep.
        CHECK(stuck.now < 1000 + 30000 + 200);
    }
    {
        FakeServiceManager denied;
        denied.states = {SERVICE_STOPPED};
        // Unlike a service already marked for deletion, a refused deletion is a failure and its
        // error is the result.
        denied.errors["deleteService"] = ERROR_ACCESS_DENIED;
        const Outcome outcome = control(denied, {L"remove", L"T"});
        CHECK_EQ(outcome.result, DWORD(ERROR_ACCESS_DENIED));
    }
}

// Against wine's service control manager, through the program.
WIN_TEST(programCreatesStartsAndRemovesServices)
{
    const wchar_t *name = L"TavelinToolTest";
    // Clears away a service left by an earlier run that broke off. The result does not matter,
    // since a missing service is fine too.
    runProgram(std::wstring(L"--service-control remove ") + name);

    ProgramRun alone = runProgram(L"--service-control");
    // 160 is ERROR_BAD_ARGUMENTS: the program's exit code is the Windows error itself, and the
    // printed line repeats it.
    CHECK_EQ(alone.exitCode, DWORD(160));
    CHECK(contains(alone.errors, "Quillon service control failed with Windows error 160"));

    // A program that cannot run as a service: the start fails with its code.
    CreateDirectoryW(L"C:\\x", nullptr);
    // A library under the program's name is an existing file, so it passes the argument checks,
    // and the failure comes only when the service is started.
    CopyFileW(besideMe(L"core_null_answer.dll").c_str(), L"C:\\x\\tavelin.exe", FALSE);
    ProgramRun create = runProgram(std::wstring(L"--service-control create-service ") + name + L" C:\\x\\tavelin.exe");
    // The exact code is left to the service manager; what counts is that it is not 0 and that the
    // printed line names the same number.
    CHECK(create.exitCode != 0);
    CHECK(contains(create.errors, ("Windows error " + std::to_string(create.exitCode)).c_str()));
    ServiceConfig config = serviceConfig(name);
    // Created without rollback, so the service outlives the failed start and its settings can be
    // read here.
    CHECK(config.exists);
    CHECK(config.displayName == std::wstring(name) + L" Service");
    CHECK(config.binaryPath == L"\"C:\\x\\tavelin.exe\" --service");
    CHECK_EQ(config.startType, DWORD(SERVICE_AUTO_START));
    // The type is a set of flags, so the check masks out the one it is about.
    CHECK_EQ(config.serviceType & SERVICE_WIN32_OWN_PROCESS, DWORD(SERVICE_WIN32_OWN_PROCESS));

    ProgramRun removal = runProgram(std::wstring(L"--service-control remove ") + name);
    CHECK_EQ(removal.exitCode, DWORD(0));
    CHECK(!serviceConfig(name).exists);
    // A second removal finds no service and still ends with 0.
    CHECK_EQ(runProgram(std::wstring(L"--service-control remove ") + name).exitCode, DWORD(0));

    ProgramRun rollback =
        runProgram(std::wstring(L"--service-control create-service-with-rollback ") + name + L" C:\\x\\tavelin.exe");
    CHECK(rollback.exitCode != 0);
    // The rollback must not hide the reason: the exit code equals that of the same failure without
    // rollback, while the service is gone.
    CHECK_EQ(rollback.exitCode, create.exitCode);
    CHECK(!serviceConfig(name).exists);

    ProgramRun relative = runProgram(std::wstring(L"--service-control create-service ") + name + L" tavelin.exe");
    // 87 is ERROR_INVALID_PARAMETER. The relative path is refused before a service is created.
    CHECK_EQ(relative.exitCode, DWORD(87));
    CHECK(!serviceConfig(name).exists);
}

WIN_TEST(programStartsARealServiceAndStopsItOnRemoval)
{
    const wchar_t *name = L"TavelinToolTestRunning";
    const std::wstring service = besideMe(L"test_service.exe");
    runProgram(std::wstring(L"--service-control remove ") + name);
    // The path is quoted because the folder of the test programs may contain blanks, and the
    // command takes exactly one word for the program.
    ProgramRun create = runProgram(std::wstring(L"--service-control create-service ") + name + L" \"" + service + L"\"");
    CHECK_EQ(create.exitCode, DWORD(0));
    // Created again while it runs: already running counts as success.
    ProgramRun again = runProgram(std::wstring(L"--service-control create-service ") + name + L" \"" + service + L"\"");
    CHECK_EQ(again.exitCode, DWORD(0));
    ProgramRun removal = runProgram(std::wstring(L"--service-control remove ") + name);
    CHECK_EQ(removal.exitCode, DWORD(0));
    // Looks for the wording of the timeout warning: the service was running, so the removal had to
    // stop it in time before deleting it.
    CHECK(!contains(removal.errors, "did not stop"));
    CHECK(!serviceConfig(name).exists);
}

WIN_TEST_MAIN()
