/*
 * Locks a file against other holders and writes files through to the disk, turning each failed
 * Win32 call into a FileCallError that names the call and carries its error code. The lock and the
 * two writers share no state, so a caller that wants a replacement guarded holds an
 * ExclusiveFileLock around the call itself. A replacement first writes a pending file in full and
 * then renames it over the target.
 */
#include "enrollment_files.h"

#include <windows.h>

#include <algorithm>

namespace quillon::win32 {

namespace {

// Called directly after the failing call, since a later Win32 call may overwrite the thread's last
// error.
[[noreturn]] void failCall(const char *call)
{
    throw FileCallError(call, GetLastError());
}

} // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::wstring &path)
{
    // Shared for reading and writing: the lock, not the sharing mode, is what excludes.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        failCall("CreateFileW");
    // A zeroed OVERLAPPED starts the range at byte 0, and MAXDWORD in both length halves makes it
    // cover bytes appended later too, so an empty file can be locked as well.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        // The error is kept before CloseHandle can change it. The handle is closed here because a
        // constructor that throws gets no destructor call.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        throw FileCallError("LockFileEx", error);
    }
    m_handle = handle;
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    if (m_handle) {
        // Unlocking has to name the same offset and length that were locked.
        OVERLAPPED whole{};
        UnlockFileEx(m_handle, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(m_handle);
    }
}

void writeFileFlushed(const std::wstring &path, const std::string &bytes)
{
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        failCall("CreateFileW");
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB goes into one call, so the size fits a DWORD: 2.5 MiB is written as 1, 1
        // and 0.5. Empty bytes skip the loop and leave an empty file.
        const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        // A success that wrote nothing counts as a failure, or the loop would never end.
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            throw FileCallError("WriteFile", error);
        }
        done += written;
    }
    if (!FlushFileBuffers(handle)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        throw FileCallError("FlushFileBuffers", error);
    }
    if (!CloseHandle(handle))
        failCall("CloseHandle");
}

void replaceFileFlushed(const std::wstring &pending, const std::wstring &target, const std::string &bytes)
{
    // If this throws, target is still untouched. The move has no leave to copy, so pending and
    // target must be on the same volume.
    writeFileFlushed(pending, bytes);
    if (!MoveFileExW(pending.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failCall("MoveFileExW");
}

} // namespace quillon::win32
