// The enrollment record's lock and flushed replace under wine: the lock held
// by a second process (this program started again as the holder) refuses at
// once, and a replace leaves the new bytes and no pending file.
#include "win_test.h"

#include "enrollment_files.h"

#include <shellapi.h>

#include <string>

using quillon::win32::ExclusiveFileLock;
using quillon::win32::FileCallError;
using quillon::win32::replaceFileFlushed;
using quillon::win32::writeFileFlushed;

namespace {

std::wstring ownPath()
{
    wchar_t path[MAX_PATH] = {};
    // A null module handle stands for the running executable, which the lock test starts again as
    // the holder.
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// A folder of its own under the user's temporary folder.
std::wstring scratchFolder()
{
    // Built on the first call and kept, so later calls in this process get the same folder. The
    // process id in the name keeps two test runs apart. The holder has a different process id,
    // which is why it gets the full lock path as an argument and does not build it here.
    static std::wstring folder;
    if (folder.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"tavelin-enrollment-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

std::string readAll(const std::wstring &path)
{
    // Sharing read, write and delete lets this open coexist with handles that others still have on
    // the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // The end of the file shows as a successful read of zero bytes, so the loop has to test both
    // the result and the count.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// 0 when the lock was taken (and released again), else the error code.
unsigned long tryLock(const std::wstring &path)
{
    // The constructor reports a refusal by throwing. On success the lock lives just until the
    // return, so a call that gives 0 leaves nothing locked behind.
    try {
        ExclusiveFileLock lock(path);
        return 0;
    } catch (const FileCallError &error) {
        // An error without a code becomes 1, because 0 would tell the caller that the lock was
        // taken.
        return error.code ? error.code : 1;
    }
}

// The holder: takes the lock, tells the test, and keeps it until released.
int holdLock(const std::wstring &path, const std::wstring &ready, const std::wstring &release)
{
    // Both events must already exist under these names, since the holder opens and does not create
    // them.
    HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    HANDLE releaseEvent = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
    // The exit codes tell the test what went wrong: 3 for the events, 4 for the lock, 0 for a
    // normal end.
    if (!readyEvent || !releaseEvent)
        return 3;
    try {
        ExclusiveFileLock lock(path);
        // Signalled only once the lock is held, so the test's own attempt cannot come too early
        // and succeed.
        SetEvent(readyEvent);
        // The time limit ends the holder, and with it the lock, even if the test dies without
        // signalling.
        WaitForSingleObject(releaseEvent, 60000);
    } catch (const FileCallError &) {
        return 4;
    }
    return 0;
}

} // namespace

WIN_TEST(lockHeldByAnotherProcessRefusesAtOnce)
{
    const std::wstring path = scratchFolder() + L"\\record.json.lock";
    const std::wstring ready = L"Local\\tavelin-lock-ready-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring release = L"Local\\tavelin-lock-release-" + std::to_wstring(GetCurrentProcessId());
    // Created before the holder starts, because it opens them by name. Both are manual-reset and
    // start unsignalled, so a signal set before the other side waits is not lost.
    HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    HANDLE releaseEvent = CreateEventW(nullptr, TRUE, FALSE, release.c_str());
    CHECK(readyEvent && releaseEvent);

    // The program and the lock path are quoted because they may contain blanks. With the program
    // itself this makes the five arguments that main looks for.
    std::wstring commandLine = L"\"" + ownPath() + L"\" hold \"" + path + L"\" " + ready + L" " + release;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION holder = {};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    CHECK(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &holder));
    CHECK_EQ(WaitForSingleObject(readyEvent, 60000), DWORD(WAIT_OBJECT_0));

    const DWORD started = GetTickCount();
    CHECK_EQ(tryLock(path), (unsigned long)ERROR_LOCK_VIOLATION);
    CHECK(GetTickCount() - started < 5000); // without waiting

    SetEvent(releaseEvent);
    // The exit code is final only after the process has ended; before that it would read as still
    // active.
    CHECK_EQ(WaitForSingleObject(holder.hProcess, 60000), DWORD(WAIT_OBJECT_0));
    DWORD exitCode = 99;
    GetExitCodeProcess(holder.hProcess, &exitCode);
    CHECK_EQ(exitCode, DWORD(0));
    CloseHandle(holder.hProcess);
    CloseHandle(holder.hThread);
    CloseHandle(readyEvent);
    CloseHandle(releaseEvent);

    // Released with the holder; the file stays, empty.
    CHECK_EQ(tryLock(path), 0ul);
    CHECK(exists(path));
    CHECK_EQ(readAll(path), std::string());
}

WIN_TEST(lockExcludesASecondHandleOfTheSameProcess)
{
    const std::wstring path = scratchFolder() + L"\\second.lock";
    ExclusiveFileLock first(path);
    CHECK_EQ(tryLock(path), (unsigned long)ERROR_LOCK_VIOLATION);
}

WIN_TEST(replaceLeavesTheNewBytesAndNoPendingFile)
{
    const std::wstring target = scratchFolder() + L"\\record.json";
    const std::wstring pending = target + L".pending";
    // 5000 bytes exceed the 4096-byte buffer of readAll, so reading them back takes two rounds,
    // 4096 and then 904.
    writeFileFlushed(target, std::string(5000, 'o'));
    CHECK_EQ(readAll(target).size(), size_t(5000));
    replaceFileFlushed(pending, target, "{\"account\":\"new\"}\n");
    CHECK_EQ(readAll(target), std::string("{\"account\":\"new\"}\n"));
    CHECK(!exists(pending));
    // A shorter file over a longer one: nothing of the old one is left.
    writeFileFlushed(target, "ab");
    CHECK_EQ(readAll(target), std::string("ab"));
}

WIN_TEST(failedWriteLeavesTheRecord)
{
    const std::wstring target = scratchFolder() + L"\\kept.json";
    writeFileFlushed(target, "old");
    unsigned long code = 0;
    try {
        // The pending file's folder does not exist, so the call fails while making that file and
        // the target keeps its old bytes.
        replaceFileFlushed(scratchFolder() + L"\\missing\\kept.json.pending", target, "new");
    } catch (const FileCallError &error) {
        code = error.code;
    }
    CHECK_EQ(code, (unsigned long)ERROR_PATH_NOT_FOUND);
    CHECK_EQ(readAll(target), std::string("old"));
}

int main()
{
    // Keeps system error boxes from appearing, which would hold up an unattended run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    // Must come before the tests: a process started as the holder would otherwise run them all and
    // start holders of its own.
    if (args && count == 5 && std::wstring(args[1]) == L"hold")
        return holdLock(args[2], args[3], args[4]);
    const int failed = tavelin::wintest::runAll();
    const std::wstring folder = scratchFolder();
    // RemoveDirectoryW removes only an empty folder, so a test that leaves another file there
    // needs its name added here.
    for (const wchar_t *name : {L"record.json.lock", L"second.lock", L"record.json", L"kept.json"})
        DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
    return failed;
}
