// The services console under wine, with fake_mmc.exe as mmc.exe in a folder
// that plays the system folder: the one argument it gets, and a start that
// does not wait for the console.
#include "win_test.h"

#include "services_console.h"

#include <string>
#include <vector>

using quillon::win32::ServicesConsole;
using quillon::win32::ServicesConsoleError;

namespace {

std::string narrow(const std::wstring &text)
{
    std::string out;
    // Characters outside printable ASCII become '?', so both sides of a comparison have to go
    // through this function.
    for (wchar_t c : text)
        out.push_back(c >= 32 && c < 127 ? char(c) : '?');
    return out;
}

// A folder with a blank in its name, so the quoting shows.
std::wstring testFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"tavelin console " + std::to_wstring(GetCurrentProcessId());
}

std::wstring reportFile()
{
    // The suffix extends the folder's name, so the report lies next to the folder and not inside
    // it: "tavelin console 42-report.txt" beside "tavelin console 42".
    return testFolder() + L"-report.txt";
}

// Cleans up when the process ends, after the tests. The copied program goes first, because
// RemoveDirectoryW takes only an empty folder.
struct TestFolderRemoval
{
    ~TestFolderRemoval()
    {
        DeleteFileW((testFolder() + L"\\mmc.exe").c_str());
        DeleteFileW(reportFile().c_str());
        RemoveDirectoryW(testFolder().c_str());
    }
};
const TestFolderRemoval s_testFolderRemoval;

std::wstring fakeSystemFolder()
{
    // The folder is made and filled on the first call only. A failed copy is reported as a test
    // failure, and the folder is returned all the same.
    static const std::wstring folder = [] {
        const std::wstring root = testFolder();
        CreateDirectoryW(root.c_str(), nullptr);
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring fake(self);
        fake = fake.substr(0, fake.rfind(L'\\')) + L"\\fake_mmc.exe";
        if (!CopyFileW(fake.c_str(), (root + L"\\mmc.exe").c_str(), FALSE))
            tavelin::wintest::fail(__FILE__, __LINE__, "the fake console cannot be copied");
        return root;
    }();
    return folder;
}

// The fake's report lines, waiting up to twenty seconds for them.
std::vector<std::wstring> awaitReport()
{
    for (int i = 0; i < 400; ++i) {
        // Writing is not shared, so the open fails while the fake still has the report open for
        // writing. The loop then tries again, and a half-written report is not read.
        HANDLE file = CreateFileW(reportFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::wstring text(4096, L'\0');
            DWORD read = 0;
            ReadFile(file, text.data(), DWORD(text.size() * sizeof(wchar_t)), &read, nullptr);
            CloseHandle(file);
            // ReadFile counts bytes, the string counts wide characters.
            text.resize(read / sizeof(wchar_t));
            std::vector<std::wstring> lines;
            // Only text closed by a line feed becomes a line: "a\\nb\\n" gives two, and a rest
            // without one is dropped.
            for (size_t at = 0, end; (end = text.find(L'\n', at)) != std::wstring::npos; at = end + 1)
                lines.push_back(text.substr(at, end - at));
            return lines;
        }
        Sleep(50);
    }
    return {};
}

std::wstring systemFolder()
{
    // Asks Windows for the folder and not the environment, so it stays a valid expectation after
    // the test below has changed the variables.
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length);
}

} // namespace

WIN_TEST(consoleGetsTheServicesDocumentAndRunsOn)
{
    const std::wstring folder = fakeSystemFolder();
    // A report left from before would be taken for the new one.
    DeleteFileW(reportFile().c_str());
    // The started console inherits this environment, so both variables must be set before start().
    SetEnvironmentVariableW(L"TL_FAKE_MMC_REPORT", reportFile().c_str());
    SetEnvironmentVariableW(L"TL_FAKE_MMC_SLEEP_MS", L"30000");
    const ULONGLONG before = GetTickCount64();
    try {
        ServicesConsole::withSystemFolder(folder).start();
    } catch (const std::exception &error) {
        tavelin::wintest::fail(__FILE__, __LINE__, error.what());
    }
    // Back long before the console's thirty seconds are over.
    CHECK(GetTickCount64() - before < 10000);
    const std::vector<std::wstring> report = awaitReport();
    CHECK_EQ(report.size(), size_t(3));
    if (report.size() != 3)
        return;
    // The lines are the fake's process id in decimal, its own program path and the one argument it
    // got.
    CHECK_EQ(narrow(report[1]), narrow(folder + L"\\mmc.exe"));
    CHECK_EQ(narrow(report[2]), narrow(folder + L"\\services.msc"));
    HANDLE console = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, DWORD(std::wcstoul(report[0].c_str(), nullptr, 10)));
    CHECK(console != nullptr);
    if (console) {
        // A wait of zero only asks: WAIT_TIMEOUT means that the console is still running.
        CHECK_EQ(WaitForSingleObject(console, 0), DWORD(WAIT_TIMEOUT));
        TerminateProcess(console, 0);
        // Termination is only requested above. The copied mmc.exe cannot be deleted while it still
        // runs, so the end is awaited for the final cleanup.
        WaitForSingleObject(console, 10000);
        CloseHandle(console);
    }
}

WIN_TEST(missingConsoleFails)
{
    // A folder of its own without an mmc.exe, since the other one may already hold the fake.
    const std::wstring empty = testFolder() + L"-empty";
    CreateDirectoryW(empty.c_str(), nullptr);
    bool failed = false;
    try {
        ServicesConsole::withSystemFolder(empty).start();
    } catch (const ServicesConsoleError &) {
        failed = true;
    }
    RemoveDirectoryW(empty.c_str());
    CHECK(failed);
}

// The console comes from the system folder whatever the environment says.
WIN_TEST(systemFolderIsNotTakenFromTheEnvironment)
{
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\elsewhere");
    SetEnvironmentVariableW(L"windir", L"C:\\elsewhere");
    // Constructed after the variables have changed, so a path taken from them would show up as
    // C:\\elsewhere.
    const ServicesConsole console;
    CHECK_EQ(narrow(console.programPath()), narrow(systemFolder() + L"\\mmc.exe"));
    CHECK_EQ(narrow(console.documentPath()), narrow(systemFolder() + L"\\services.msc"));
}

WIN_TEST_MAIN()
