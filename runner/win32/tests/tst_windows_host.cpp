// The PowerShell runner under wine, with fake_powershell.exe standing in for
// PowerShell in a folder that plays the system folder; and what the simulated
// Windows host assumes about the registry and the service manager.
#include "win_test.h"

#include "windows_powershell.h"

#include <shellapi.h>

#include <chrono>
#include <string>
#include <vector>

using quillon::win32::PowerShellEnvironment;
using quillon::win32::PowerShellOutput;
using quillon::win32::PowerShellRunner;
using quillon::win32::PowerShellStartError;
using quillon::win32::PowerShellTimeout;
using quillon::win32::quoteWindowsArgument;

namespace {

// Writes what is outside printable ASCII as its hexadecimal code, so that a failure shows which
// character differed: a carriage return gives <d> and 中 gives <4e2d>.
std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text) {
        if (c >= 32 && c < 127) {
            out.push_back(char(c));
        } else {
            // The longest result, "<ffff>", takes six characters and the terminator, which fits in
            // eight.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "<%x>", unsigned(c));
            out += escaped;
        }
    }
    return out;
}

// The fake's report: its arguments and its TL_ variables.
struct Report
{
    std::vector<std::wstring> argv;
    std::vector<std::pair<std::wstring, std::wstring>> env;
    // Returns the first match. The marker for a missing name keeps it apart from a variable that
    // is present but empty.
    std::wstring value(const std::wstring &name) const
    {
        for (const auto &[n, v] : env) {
            if (n == name)
                return v;
        }
        return L"<absent>";
    }
};

// Reads the fake's JSON, whose strings hold only \uXXXX escapes.
class ReportReader
{
public:
    explicit ReportReader(const std::wstring &text)
        : m_text(text)
    {
    }
    // Walks the line once from left to right, with m_at as the shared position: the arguments
    // first, then the name and value pairs. Call it once per reader, and ask ok() afterwards.
    Report read()
    {
        Report report;
        expect(L"{\"argv\":[");
        while (peek() == L'"') {
            report.argv.push_back(string());
            if (peek() == L',')
                ++m_at;
        }
        expect(L"],\"env\":{");
        while (peek() == L'"') {
            std::wstring name = string();
            expect(L":");
            report.env.emplace_back(name, string());
            if (peek() == L',')
                ++m_at;
        }
        expect(L"}}");
        return report;
    }
    bool ok() const { return m_ok; }

private:
    wchar_t peek() const { return m_at < m_text.size() ? m_text[m_at] : L'\0'; }
    // A mismatch clears m_ok, and nothing sets it again, so a single look at ok() after read()
    // speaks for the whole line.
    void expect(const std::wstring &what)
    {
        if (m_text.compare(m_at, what.size(), what) != 0)
            m_ok = false;
        m_at += what.size();
    }
    std::wstring string()
    {
        std::wstring out;
        expect(L"\"");
        while (m_ok && m_at + 6 <= m_text.size() && m_text.compare(m_at, 2, L"\\u") == 0) {
            out.push_back(wchar_t(std::wcstoul(m_text.substr(m_at + 2, 4).c_str(), nullptr, 16)));
            m_at += 6;
        }
        expect(L"\"");
        return out;
    }
    std::wstring m_text;
    size_t m_at = 0;
    bool m_ok = true;
};

// The process id in the name keeps test programs that run at the same time out of each other's
// folder. GetTempPathW ends its path with a backslash, so none is added.
std::wstring testFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"tavelin-powershell-" + std::to_wstring(GetCurrentProcessId());
}

// Removes the test's folder when the tests end (every fake has ended by then).
struct TestFolderRemoval
{
    ~TestFolderRemoval()
    {
        // The path is worked out anew instead of taken from fakeSystemFolder(), whose static
        // string is built later than this object and so is already destroyed here.
        const std::wstring root = testFolder();
        for (const wchar_t *file : {L"\\WindowsPowerShell\\v1.0\\powershell.exe", L"\\grandchild-timeout.txt",
                                    L"\\grandchild-exit.txt"})
            DeleteFileW((root + file).c_str());
        // RemoveDirectoryW removes only empty folders, hence the files first and then the folders
        // from the innermost outwards. A new file written by a test must be added to the list
        // above.
        RemoveDirectoryW((root + L"\\WindowsPowerShell\\v1.0").c_str());
        RemoveDirectoryW((root + L"\\WindowsPowerShell").c_str());
        RemoveDirectoryW(root.c_str());
    }
};
const TestFolderRemoval s_testFolderRemoval;

// A folder standing for the system folder, with the fake as its PowerShell.
std::wstring fakeSystemFolder()
{
    // Built on the first call and reused by the later ones, so the copy is made once per test
    // program.
    static const std::wstring folder = [] {
        const std::wstring root = testFolder();
        // CreateDirectoryW makes one level at a time, so the parents come first.
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW((root + L"\\WindowsPowerShell").c_str(), nullptr);
        CreateDirectoryW((root + L"\\WindowsPowerShell\\v1.0").c_str(), nullptr);
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring fake(self);
        // The fake is expected in the same folder as the test program itself.
        fake = fake.substr(0, fake.rfind(L'\\')) + L"\\fake_powershell.exe";
        // FALSE lets the copy replace a file left there under the same process id.
        if (!CopyFileW(fake.c_str(), (root + L"\\WindowsPowerShell\\v1.0\\powershell.exe").c_str(), FALSE))
            tavelin::wintest::fail(__FILE__, __LINE__, "the fake PowerShell cannot be copied");
        return root;
    }();
    return folder;
}

// Lets the runner's exceptions through, for the tests that expect one. The default limit is one
// minute.
PowerShellOutput runFake(const std::wstring &script, const PowerShellEnvironment &environment,
                         unsigned long timeout = 60000)
{
    return PowerShellRunner::withSystemFolder(fakeSystemFolder()).run(script, environment, timeout);
}

// A run that must succeed; a failure is recorded instead of ending the test program.
PowerShellOutput runFakeChecked(const std::wstring &script, const PowerShellEnvironment &environment,
                                unsigned long timeout = 60000)
{
    try {
        return runFake(script, environment, timeout);
    } catch (const std::exception &error) {
        tavelin::wintest::fail(__FILE__, __LINE__, error.what());
    }
    // The empty output lets the caller go on to its own checks, which then fail too instead of
    // ending the program.
    return {};
}

Report reportOf(const PowerShellOutput &output)
{
    // The report is the first line of standard output; what follows it is left to the caller.
    // Without a line end the whole output is taken.
    const std::wstring line = output.standardOutput.substr(0, output.standardOutput.find(L"\r\n"));
    ReportReader reader(line);
    Report report = reader.read();
    if (!reader.ok())
        tavelin::wintest::fail(__FILE__, __LINE__, "unreadable report: " + narrow(line.substr(0, 200)));
    return report;
}

std::wstring readText(const std::wstring &path)
{
    // Sharing for writing lets the file be opened even while its writer still holds it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    char buffer[64] = {};
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(file);
    // Widens byte by byte, which suits the ASCII digits of a process id, and takes at most 63
    // bytes. A missing file gives an empty string, which the callers turn into id 0.
    return std::wstring(buffer, buffer + read);
}

// Whether the process has ended, waiting at most ten seconds for it.
bool processEnds(DWORD pid)
{
    // No handle is taken to mean that no such process is left. Id 0 cannot be opened either and
    // would pass as ended, which is why the tests check the id before they come here.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

std::string fromCommandLine(const std::wstring &quoted)
{
    // The first word of a command line is parsed by simpler rules than the rest, so a plain
    // program name stands there and the quoted text comes second.
    const std::wstring line = L"program.exe " + quoted;
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(line.c_str(), &count);
    // Text that was split or lost shows up as, say, "<3 arguments>" in the failure message.
    std::wstring back = count == 2 ? argv[1] : L"<" + std::to_wstring(count) + L" arguments>";
    LocalFree(argv);
    return narrow(back);
}

// Each script strains a different rule of argument quoting: spaces, quotes, backslashes before a
// quote or at the end, line breaks, and text outside ASCII. Backslashes count double only in front
// of a quote, so \" has to be written as \\\" to be read back unchanged.
const wchar_t *const kScripts[] = {
    L"Write-Output 'plain'",
    L"$a = \"quoted\"; Write-Output \"$a\"",
    L"C:\\path\\\\\"quoted\\\" tail\\",
    L"line one\r\nline two\n\ttabbed \\\\",
    L"\\\"",
    L"ends with a backslash\\",
    L"中文 \"\" ''",
};

} // namespace

WIN_TEST(argumentQuotingReadsBack)
{
    for (const wchar_t *script : kScripts)
        CHECK_EQ(fromCommandLine(quoteWindowsArgument(script)), narrow(script));
    // An empty argument needs a pair of quotes; without them the command line would hold one
    // argument instead of two.
    CHECK_EQ(fromCommandLine(quoteWindowsArgument(L"")), std::string());
}

WIN_TEST(powerShellGetsItsArgumentsInOrder)
{
    for (const wchar_t *script : kScripts) {
        const Report report = reportOf(runFakeChecked(script, {}));
        // The first entry is the full path of the program, and the script must arrive as one
        // argument after -Command, whatever spaces or line breaks it holds.
        const std::vector<std::wstring> expected = {
            fakeSystemFolder() + L"\\WindowsPowerShell\\v1.0\\powershell.exe",
            L"-NoProfile", L"-NonInteractive", L"-WindowStyle", L"Hidden", L"-Command", script};
        CHECK_EQ(report.argv.size(), expected.size());
        // Bounded by both lengths, so a report that is too short fails the size check above
        // without an index past its end.
        for (size_t i = 0; i < expected.size() && i < report.argv.size(); ++i)
            CHECK_EQ(narrow(report.argv[i]), narrow(expected[i]));
    }
}

// The agent's installation crosses as one variable of some ten thousand characters.
WIN_TEST(longEnvironmentValueArrivesWhole)
{
    std::wstring command;
    // The literal has 64 characters, so i % 64 goes round it without reaching the terminator. With
    // the two equals signs the value is 20002 characters long.
    for (int i = 0; command.size() < 20000; ++i)
        command += L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
    command += L"==";
    const Report report = reportOf(runFakeChecked(L"x", {{L"TL_DESKTOP_REGISTER_COMMAND", command}}));
    // The length is compared first because it gives a short message; the content goes through
    // CHECK, which does not print twenty thousand characters.
    CHECK_EQ(report.value(L"TL_DESKTOP_REGISTER_COMMAND").size(), command.size());
    CHECK(report.value(L"TL_DESKTOP_REGISTER_COMMAND") == command);
}

WIN_TEST(environmentValuesArriveUnexpanded)
{
    // Holds characters that a command shell, PowerShell or a careless quoting step would change:
    // quotes, a dollar sign, a %NAME% reference, a backtick and a final backslash.
    const std::wstring tricky = L"a\"b$c;d %PATH% e `f 中文 \\";
    // Set in this process to see both sides of the merge: one variable the run does not mention
    // must be inherited, and one it does mention must give way.
    SetEnvironmentVariableW(L"TL_INHERITED", L"from the app");
    SetEnvironmentVariableW(L"TL_REPLACED", L"old");
    const Report report = reportOf(runFakeChecked(L"x", {{L"TL_VALUE", tricky}, {L"TL_EMPTY", L""}, {L"TL_REPLACED", L"new"}}));
    // A null value removes the variable, so the runs of later tests do not inherit it.
    SetEnvironmentVariableW(L"TL_INHERITED", nullptr);
    SetEnvironmentVariableW(L"TL_REPLACED", nullptr);
    CHECK_EQ(narrow(report.value(L"TL_VALUE")), narrow(tricky));
    // A dropped variable would read as "<absent>" here, so this tells empty from missing.
    CHECK_EQ(narrow(report.value(L"TL_EMPTY")), std::string());
    CHECK_EQ(narrow(report.value(L"TL_INHERITED")), std::string("from the app"));
    CHECK_EQ(narrow(report.value(L"TL_REPLACED")), std::string("new"));
    // value() stops at the first match and would hide a second entry of the same name, so the
    // entries are counted.
    size_t replaced = 0;
    for (const auto &entry : report.env)
        replaced += entry.first == L"TL_REPLACED" ? 1 : 0;
    CHECK_EQ(replaced, size_t(1));
}

WIN_TEST(exitCodesComeBack)
{
    // 10005 does not fit in a byte: a code cut to eight bits would come back as 21.
    for (const wchar_t *code : {L"0", L"1", L"10005"}) {
        const PowerShellOutput output = runFakeChecked(L"x", {{L"TL_FAKE_EXIT", code}});
        CHECK_EQ(output.exitCode, std::wcstoul(code, nullptr, 10));
    }
}

WIN_TEST(aMebibyteOnEachPipeArrivesWhole)
{
    // Far more than a pipe buffers by default. A runner that read one pipe to its end before
    // turning to the other would leave the child blocked on the full one.
    const size_t size = 1024 * 1024;
    const PowerShellOutput output = runFakeChecked(L"x", {{L"TL_FAKE_BYTES", std::to_wstring(size)}});
    CHECK_EQ(output.exitCode, 0ul);
    std::wstring pattern(size, L'\0');
    // Repeats the alphabet: index 0 is 'a', 25 is 'z' and 26 is 'a' again.
    for (size_t i = 0; i < size; ++i)
        pattern[i] = wchar_t(L'a' + i % 26);
    CHECK_EQ(output.standardError.size(), size);
    CHECK(output.standardError == pattern);
    const size_t reportEnd = output.standardOutput.find(L"\r\n");
    CHECK(reportEnd != std::wstring::npos);
    // Without this guard npos + 2 would wrap round to 1 and compare the wrong text.
    if (reportEnd != std::wstring::npos)
        CHECK(output.standardOutput.substr(reportEnd + 2) == pattern);
}

WIN_TEST(aTimeOutEndsTheChildAndItsGrandchild)
{
    const std::wstring pidFile = testFolder() + L"\\grandchild-timeout.txt";
    const auto began = std::chrono::steady_clock::now();
    bool timedOut = false;
    try {
        // The child is asked to sleep for 60 seconds and the run may take 5, so a finish within 30
        // seconds means that the time limit ended it and not the sleep.
        runFake(L"x", {{L"TL_FAKE_GRANDCHILD", pidFile}, {L"TL_FAKE_SLEEP_MS", L"60000"}}, 5000);
    } catch (const PowerShellTimeout &) {
        timedOut = true;
    }
    CHECK(timedOut);
    CHECK(std::chrono::steady_clock::now() - began < std::chrono::seconds(30));
    // The file holds the grandchild's process id as decimal text. Each of the two tests has its
    // own file, so neither can read the id left by the other.
    const DWORD pid = std::wcstoul(readText(pidFile).c_str(), nullptr, 10);
    CHECK(pid != 0);
    CHECK(processEnds(pid));
}

// A grandchild holding the pipes does not keep the run waiting for it.
WIN_TEST(aGrandchildThatOutlivesTheChildEndsWithTheRun)
{
    const std::wstring pidFile = testFolder() + L"\\grandchild-exit.txt";
    const auto began = std::chrono::steady_clock::now();
    // The limit of 50 seconds lies above the 30 allowed below, so a run that hung on the
    // grandchild until its limit cannot pass the time check.
    const PowerShellOutput output = runFakeChecked(L"x", {{L"TL_FAKE_GRANDCHILD", pidFile}, {L"TL_FAKE_EXIT", L"3"}}, 50000);
    // The code is the child's own, although a grandchild was started.
    CHECK_EQ(output.exitCode, 3ul);
    CHECK(std::chrono::steady_clock::now() - began < std::chrono::seconds(30));
    const DWORD pid = std::wcstoul(readText(pidFile).c_str(), nullptr, 10);
    CHECK(pid != 0);
    CHECK(processEnds(pid));
}

WIN_TEST(aFolderWithoutPowerShellIsAProcessError)
{
    bool failed = false;
    try {
        // The folder does not exist, so the program cannot be started. That must come as its own
        // exception type, distinct from a time-out.
        PowerShellRunner::withSystemFolder(testFolder() + L"\\missing").run(L"x", {}, 10000);
    } catch (const PowerShellStartError &) {
        failed = true;
    }
    CHECK(failed);
}

// The environment does not choose which PowerShell runs.
WIN_TEST(powerShellComesFromTheSystemFolder)
{
    wchar_t system[MAX_PATH] = {};
    // Asked for before SystemRoot is changed, so the expected path cannot be affected by the
    // change.
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\elsewhere");
    // Built while the variable points elsewhere; a runner that trusted the environment would
    // answer with C:\elsewhere.
    const std::wstring path = PowerShellRunner().programPath();
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
    CHECK_EQ(narrow(path), narrow(std::wstring(system, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe"));
}

// A service's start type and path as the registry shows them, and a key
// under the services root that is no service.
WIN_TEST(servicesAsTheRegistryShowsThem)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    CHECK(manager != nullptr);
    if (!manager)
        return;
    const wchar_t *const root = L"SYSTEM\\CurrentControlSet\\Services\\";
    struct Kind
    {
        const wchar_t *name;
        DWORD start;
    } kinds[] = {{L"TavelinProbeAutomatic", SERVICE_AUTO_START},
                 {L"TavelinProbeManual", SERVICE_DEMAND_START},
                 {L"TavelinProbeDisabled", SERVICE_DISABLED}};
    // The path has a space and is quoted, with an argument after it, because ImagePath keeps the
    // whole command line and not just a file name.
    const std::wstring imagePath = L"\"C:\\Program Files\\Tavelin Probe\\agent.exe\" --run";
    for (const Kind &kind : kinds) {
        // A run that was cut short may have left the service behind, and creating it again under
        // the same name would then fail.
        if (SC_HANDLE old = OpenServiceW(manager, kind.name, DELETE)) {
            DeleteService(old);
            // DeleteService only marks the service; it goes when its last handle is closed, so the
            // handle must be closed before the new one is created.
            CloseServiceHandle(old);
        }
        SC_HANDLE service = CreateServiceW(manager, kind.name, kind.name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           kind.start, SERVICE_ERROR_IGNORE, imagePath.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        CHECK(service != nullptr);
        wchar_t path[512] = {};
        DWORD size = sizeof path;
        // Either string type is accepted, and RRF_NOEXPAND returns the text as stored, without
        // filling in %NAME% references.
        CHECK_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (root + std::wstring(kind.name)).c_str(), L"ImagePath",
                              RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, path, &size),
                 LONG(ERROR_SUCCESS));
        CHECK_EQ(narrow(path), narrow(imagePath));
        DWORD start = 0;
        // The previous call overwrote size with the bytes it returned, so it has to be set again.
        size = sizeof start;
        CHECK_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (root + std::wstring(kind.name)).c_str(), L"Start", RRF_RT_REG_DWORD,
                              nullptr, &start, &size),
                 LONG(ERROR_SUCCESS));
        CHECK_EQ(start, kind.start);
        if (service) {
            DeleteService(service);
            CloseServiceHandle(service);
        }
    }
    // The registry holds the start type as a bare number, so these pin the numbers behind the
    // names.
    CHECK_EQ(DWORD(SERVICE_AUTO_START), DWORD(2));
    CHECK_EQ(DWORD(SERVICE_DEMAND_START), DWORD(3));
    CHECK_EQ(DWORD(SERVICE_DISABLED), DWORD(4));

    // This key is written straight to the registry with a Start value, as a real service would
    // have, but is never created through the service manager.
    const std::wstring keyOnly = root + std::wstring(L"TavelinProbeKeyOnly");
    HKEY key = nullptr;
    CHECK_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyOnly.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             LONG(ERROR_SUCCESS));
    const DWORD start = SERVICE_AUTO_START;
    RegSetValueExW(key, L"Start", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&start), sizeof start);
    RegCloseKey(key);
    SC_HANDLE none = OpenServiceW(manager, L"TavelinProbeKeyOnly", SERVICE_QUERY_STATUS);
    CHECK(none == nullptr);
    // Still the error of OpenServiceW, because a CHECK that passes makes no call in between. Keep
    // other system calls out of this gap.
    CHECK_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    CHECK_EQ(DWORD(ERROR_SERVICE_DOES_NOT_EXIST), DWORD(1060));
    if (none)
        CloseServiceHandle(none);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyOnly.c_str());
    CloseServiceHandle(manager);
}

WIN_TEST_MAIN()
