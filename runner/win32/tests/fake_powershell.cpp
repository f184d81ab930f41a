// Stands in for powershell.exe in the runner's tests: prints its argument
// vector and its TL_ variables as one JSON object (every character escaped
// as \uXXXX, so the bytes are ASCII whatever the code page), then does what
// its TL_FAKE_ variables ask:
//   TL_FAKE_GRANDCHILD  a file: start a copy of itself that sleeps a minute
//                       holding the pipes, and write its process id there
//   TL_FAKE_BYTES       write that many bytes of a known pattern to stdout and stderr
//   TL_FAKE_SLEEP_MS    sleep before exiting
//   TL_FAKE_EXIT        the exit code
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t *name)
{
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::string json(const std::wstring &text)
{
    std::string out = "\"";
    char unit[8];
    for (wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "\\u%04x", unsigned(c));
        out += unit;
    }
    return out + "\"";
}

void writeAll(HANDLE to, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(to, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr))
            return;
        done += written;
    }
}

} // namespace

int wmain()
{
    std::string report = "{\"argv\":[";
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i) {
        if (i)
            report += ',';
        report += json(argv[i]);
    }
    LocalFree(argv);
    report += "],\"env\":{";
    bool first = true;
    if (wchar_t *strings = GetEnvironmentStringsW()) {
        for (const wchar_t *entry = strings; *entry; entry += wcslen(entry) + 1) {
            const std::wstring line(entry);
            const size_t equals = line.find(L'=', 1);
            if (line.rfind(L"TL_", 0) != 0 || equals == std::wstring::npos)
                continue;
            if (!first)
                report += ',';
            report += json(line.substr(0, equals));
            report += ':';
            report += json(line.substr(equals + 1));
            first = false;
        }
        FreeEnvironmentStringsW(strings);
    }
    report += "}}\r\n";

    const long bytes = std::wcstol(variable(L"TL_FAKE_BYTES").c_str(), nullptr, 10);
    const long sleep = std::wcstol(variable(L"TL_FAKE_SLEEP_MS").c_str(), nullptr, 10);
    const int exitCode = int(std::wcstol(variable(L"TL_FAKE_EXIT").c_str(), nullptr, 10));
    const std::wstring pidFile = variable(L"TL_FAKE_GRANDCHILD");
    if (!pidFile.empty()) {
        // The grandchild inherits this environment, changed for it.
        SetEnvironmentVariableW(L"TL_FAKE_GRANDCHILD", nullptr);
        SetEnvironmentVariableW(L"TL_FAKE_BYTES", nullptr);
        SetEnvironmentVariableW(L"TL_FAKE_SLEEP_MS", L"60000");
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
            const std::string pid = std::to_string(started.dwProcessId);
            HANDLE file = CreateFileW(pidFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            writeAll(file, pid);
            CloseHandle(file);
            CloseHandle(started.hProcess);
            CloseHandle(started.hThread);
        }
    }

    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), report);
    if (bytes > 0) {
        std::string pattern(size_t(bytes), '\0');
        for (long i = 0; i < bytes; ++i)
            pattern[size_t(i)] = char('a' + i % 26);
        // Both at once would need two threads here; the runner must not
        // deadlock when stdout fills while stderr waits, so stderr goes first.
        writeAll(GetStdHandle(STD_ERROR_HANDLE), pattern);
        writeAll(GetStdHandle(STD_OUTPUT_HANDLE), pattern);
    }
    if (sleep > 0)
        Sleep(DWORD(sleep));
    return exitCode;
}
