// The enrollment record's files: the lock that keeps binds of this user
// apart, also across processes, and writes that reach the disk before they
// replace what was there. Not QLockFile (it writes into its file and deletes
// it) and not QSaveFile (its temporary name is its own).
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillon::account {

class EnrollmentLock
{
public:
    // Opens path for appending (creating it empty) and locks it whole, without
    // waiting: AccountFileError at once when another process holds it. The
    // file is never deleted; destroying the lock releases it.
    static std::unique_ptr<EnrollmentLock> acquire(const QString &path);
    ~EnrollmentLock();

    struct Handle;

private:
    explicit EnrollmentLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

// Creates or truncates path and writes bytes, flushed to the disk.
// AccountFileError on failure.
void writeFileFlushed(const QString &path, const QByteArray &bytes);

// Writes bytes to pending, flushed, and renames it over target.
void replaceFileFlushed(const QString &pending, const QString &target, const QByteArray &bytes);

} // namespace quillon::account
