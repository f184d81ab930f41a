/*
 * Runs a script in a hidden Windows PowerShell and returns its exit code and both output streams
 * as text. The script travels on the command line, and its inputs are added to a copy of the app's
 * environment. The child is created suspended, put into a job and only then resumed, while two
 * threads collect its output. Once the wait ends, the job is terminated before the threads are
 * joined, so a child that hangs cannot hold the caller past the timeout.
 */
#include "windows_powershell.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

namespace quillon::win32 {

namespace {

// Reads the thread's last error, so it has to run before other Win32 calls, including those that
// clean up.
std::string lastErrorText(const char *call)
{
    return std::string(call) + " failed with error " + std::to_string(GetLastError());
}

// Closes its handle when it goes out of scope, so each throw in run releases what was opened so
// far. Null and INVALID_HANDLE_VALUE both count as holding nothing, because Win32 calls differ in
// which one they return on failure.
class OwnedHandle
{
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle)
        : m_handle(handle)
    {
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    ~OwnedHandle() { reset(); }
    HANDLE get() const { return m_handle; }
    // For calls that fill in a handle. The object must be empty then, as a handle already held
    // would be overwritten without being closed.
    HANDLE *out() { return &m_handle; }
    void reset()
    {
        if (m_handle && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// Takes the whole stream at once: in a double-byte code page, a character split between two reads
// would decode wrongly.
std::wstring decodeAnsi(const std::string &bytes)
{
    if (bytes.empty())
        return {};
    // The first call only measures, since the number of wide characters can be smaller than the
    // number of bytes.
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring text(size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), text.data(), length);
    return text;
}

std::wstring upper(std::wstring text)
{
    CharUpperBuffW(text.data(), DWORD(text.size()));
    return text;
}

// The app's environment with the given variables set, sorted by name without
// regard to case as Windows expects, as one block of NUL-ended entries.
std::wstring environmentBlock(const PowerShellEnvironment &added)
{
    std::vector<std::wstring> entries;
    if (wchar_t *strings = GetEnvironmentStringsW()) {
        for (const wchar_t *entry = strings; *entry; entry += wcslen(entry) + 1)
            entries.emplace_back(entry);
        FreeEnvironmentStringsW(strings);
    }
    const auto nameOf = [](const std::wstring &entry) {
        // Searching from index 1 passes over a leading equals sign: "=C:=C:\x" gives "=C:", and
        // "Path=C:\x" gives "PATH".
        const size_t equals = entry.find(L'=', 1); // "=C:=C:\x" names a drive's folder
        return upper(entry.substr(0, equals));
    };
    for (const auto &[name, value] : added) {
        const std::wstring key = upper(name);
        // Names differ only by case for Windows, so adding "PATH" drops an inherited "Path" rather
        // than leaving two entries. Of two added names that match this way, the later one stays.
        std::erase_if(entries, [&](const std::wstring &entry) { return nameOf(entry) == key; });
        entries.push_back(name + L"=" + value);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::wstring &a, const std::wstring &b) { return nameOf(a) < nameOf(b); });
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    // An empty entry, a second NUL in a row, marks the end of the block.
    block.push_back(L'\0');
    return block;
}

// Runs on its own thread until the last write end of the pipe is closed, which makes ReadFile
// fail. The caller must not touch the string before joining that thread.
void drain(HANDLE pipe, std::string *into)
{
    char buffer[16384];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
        into->append(buffer, read);
}

} // namespace

std::wstring quoteWindowsArgument(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing quote too.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

PowerShellRunner::PowerShellRunner(std::wstring systemFolder, int)
    : m_systemFolder(std::move(systemFolder))
{
}

std::wstring windowsSystemFolder()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length leaves out the closing NUL. A folder that does not fit gives the size
    // needed instead, so a length of MAX_PATH or more means the buffer holds no path, and the
    // result is empty as for a failure.
    if (length > 0 && length < MAX_PATH)
        return std::wstring(folder, length);
    return {};
}

PowerShellRunner::PowerShellRunner()
    : m_systemFolder(windowsSystemFolder())
{
}

PowerShellRunner PowerShellRunner::withSystemFolder(std::wstring systemFolder)
{
    return PowerShellRunner(std::move(systemFolder), 0);
}

std::wstring PowerShellRunner::programPath() const
{
    return m_systemFolder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// Blocks the calling thread for up to the timeout. Failures before the script gets to run throw
// PowerShellStartError, and a wait that does not see the process end throws PowerShellTimeout and
// drops the output collected. A script that fails by itself is no exception: its exit code is
// returned.
PowerShellOutput PowerShellRunner::run(const std::wstring &script, const PowerShellEnvironment &environment,
                                       unsigned long timeoutMilliseconds) const
{
    if (m_systemFolder.empty())
        throw PowerShellStartError("The system folder is unknown.");
    const std::wstring program = programPath();

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.out(), outWrite.out(), &inheritable, 0)
        || !CreatePipe(errRead.out(), errWrite.out(), &inheritable, 0))
        throw PowerShellStartError(lastErrorText("CreatePipe"));
    // Both ends of a pipe are created inheritable, so the reading ends, which stay in this
    // process, are taken out again.
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    OwnedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                  0, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE)
        throw PowerShellStartError(lastErrorText("CreateFileW(NUL)"));

    // Only the three pipe ends go to the child: a pipe of another run inherited
    // here would keep that run's reader waiting for this child.
    HANDLE inherited[] = {input.get(), outWrite.get(), errWrite.get()};
    SIZE_T attributeSize = 0;
    // This call is expected to fail; it only reports how many bytes a list with one attribute
    // needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeBuffer(attributeSize);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize))
        throw PowerShellStartError(lastErrorText("InitializeProcThreadAttributeList"));
    // Declared after the buffer and the handle array, so it is destroyed before them: the list
    // points into both. It also comes after the initialization succeeded, as only then is there a
    // list to delete.
    struct AttributeListEnd
    {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListEnd() { DeleteProcThreadAttributeList(list); }
    } attributeListEnd{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
        throw PowerShellStartError(lastErrorText("UpdateProcThreadAttribute"));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = outWrite.get();
    startup.StartupInfo.hStdError = errWrite.get();
    startup.lpAttributeList = attributes;

    std::wstring commandLine = quoteWindowsArgument(program);
    for (const wchar_t *argument : {L"-NoProfile", L"-NonInteractive", L"-WindowStyle", L"Hidden", L"-Command"})
        commandLine += std::wstring(L" ") + argument;
    // Quoted as a whole, the script reaches PowerShell as one argument even with spaces, quotes or
    // line breaks in it.
    commandLine += L" " + quoteWindowsArgument(script);
    std::wstring block = environmentBlock(environment);

    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job kills its processes, so an early throw leaves no child
    // behind.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job.get() || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw PowerShellStartError(lastErrorText("CreateJobObjectW"));

    PROCESS_INFORMATION started{};
    // Inheritance has to be on for the handle list to work, and the list then narrows it. Starting
    // suspended keeps the child from launching processes of its own before it is in the job.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                        block.data(), nullptr, &startup.StartupInfo, &started))
        throw PowerShellStartError(lastErrorText("CreateProcessW"));
    OwnedHandle process(started.hProcess);
    OwnedHandle thread(started.hThread);
    // A child that cannot be put into the job is never let run.
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        // The text is taken first because TerminateProcess can change the last error.
        const std::string failure = lastErrorText("AssignProcessToJobObject");
        TerminateProcess(process.get(), 1);
        throw PowerShellStartError(failure);
    }
    // The child has its own copies now. If this process kept its write ends open, the readers
    // would never see the end of the pipes.
    outWrite.reset();
    errWrite.reset();
    input.reset();

    PowerShellOutput output;
    std::string outBytes, errBytes;
    // Each stream has its own reader: with one thread reading them in turn, a child that filled
    // the other pipe would block until the timeout.
    std::thread outReader(drain, outRead.get(), &outBytes);
    std::thread errReader(drain, errRead.get(), &errBytes);
    ResumeThread(thread.get());

    const DWORD waited = WaitForSingleObject(process.get(), timeoutMilliseconds);
    // Whatever the child left running ends with it, so the pipes close.
    TerminateJobObject(job.get(), 1);
    // The 1 given to the job does not replace the exit code of a process that had already
    // finished, so the code read below is the script's own.
    job.reset();
    outReader.join();
    errReader.join();
    if (waited != WAIT_OBJECT_0)
        throw PowerShellTimeout("PowerShell did not finish in time.");
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    output.exitCode = exitCode;
    output.standardOutput = decodeAnsi(outBytes);
    output.standardError = decodeAnsi(errBytes);
    return output;
}

} // namespace quillon::win32
