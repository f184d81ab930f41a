// Stands in for mmc.exe in the services console's tests: writes its process
// id and its argument vector, one per line in UTF-16, to the file that
// TL_FAKE_MMC_REPORT names (whole or not at all), then sleeps
// TL_FAKE_MMC_SLEEP_MS so the test can see it still running.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t *name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

} // namespace

int wmain()
{
    std::wstring report = std::to_wstring(GetCurrentProcessId()) + L"\n";
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i)
        report += std::wstring(argv[i]) + L"\n";
    LocalFree(argv);

    const std::wstring target = variable(L"TL_FAKE_MMC_REPORT");
    if (!target.empty()) {
        const std::wstring pending = target + L".pending";
        HANDLE file = CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, report.data(), DWORD(report.size() * sizeof(wchar_t)), &written, nullptr);
            CloseHandle(file);
            MoveFileExW(pending.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    const long sleep = std::wcstol(variable(L"TL_FAKE_MMC_SLEEP_MS").c_str(), nullptr, 10);
    if (sleep > 0)
        Sleep(DWORD(sleep));
    return 0;
}
