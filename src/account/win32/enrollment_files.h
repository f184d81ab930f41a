// The enrollment record's file operations in plain Win32, without Qt, so that
// the cross-built tests check them under wine: an exclusive lock on a whole
// file taken without waiting, and a write that reaches the disk before it
// replaces the old file.
#pragma once

#include <stdexcept>
#include <string>

namespace quillon::win32 {

// A file call failed; code is GetLastError's value.
class FileCallError : public std::runtime_error
{
public:
    FileCallError(const std::string &what, unsigned long code)
        : std::runtime_error(what + " failed with error " + std::to_string(code))
        , code(code)
    {
    }
    unsigned long code;
};

// Opens path for appending (creating it, never truncating) and locks all of
// it exclusively; FileCallError at once when another handle holds the lock.
// Closing the handle releases it; the file stays.
class ExclusiveFileLock
{
public:
    explicit ExclusiveFileLock(const std::wstring &path);
    ExclusiveFileLock(const ExclusiveFileLock &) = delete;
    ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;
    ~ExclusiveFileLock();

private:
    void *m_handle = nullptr;
};

// Creates or truncates path, writes bytes and flushes them to the disk.
void writeFileFlushed(const std::wstring &path, const std::string &bytes);

// Writes bytes to pending, flushed, then moves pending over target (replacing
// it, through to the disk): a reader sees the old or the new file, never a part.
void replaceFileFlushed(const std::wstring &pending, const std::wstring &target, const std::string &bytes);

} // namespace quillon::win32
