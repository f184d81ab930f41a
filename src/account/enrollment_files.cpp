/*
 * Holds an exclusive lock on a file and writes files through to the disk, with one implementation
 * for Windows and one for POSIX systems. Both report failures as AccountFileError. The lock lasts
 * as long as the Handle owned by EnrollmentLock, and replaceFileFlushed() completes a pending file
 * before it takes the target's name.
 */
#include "account/enrollment_files.h"

#include "account/account_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "account/win32/enrollment_files.h"
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quillon::account {

#ifdef Q_OS_WIN

struct EnrollmentLock::Handle
{
    explicit Handle(const std::wstring &path)
        : lock(path)
    {
    }
    win32::ExclusiveFileLock lock;
};

std::unique_ptr<EnrollmentLock> EnrollmentLock::acquire(const QString &path)
{
    // The native layer's FileCallError is translated here, so callers handle the same error type
    // on both platforms.
    try {
        return std::unique_ptr<EnrollmentLock>(
            new EnrollmentLock(std::make_unique<Handle>(QDir::toNativeSeparators(path).toStdWString())));
    } catch (const win32::FileCallError &error) {
        throw AccountFileError("The enrollment lock cannot be taken: " + std::string(error.what()));
    }
}

void writeFileFlushed(const QString &path, const QByteArray &bytes)
{
    try {
        win32::writeFileFlushed(QDir::toNativeSeparators(path).toStdWString(), bytes.toStdString());
    } catch (const win32::FileCallError &error) {
        throw AccountFileError("Cannot write " + path.toStdString() + ": " + error.what());
    }
}

void replaceFileFlushed(const QString &pending, const QString &target, const QByteArray &bytes)
{
    try {
        win32::replaceFileFlushed(QDir::toNativeSeparators(pending).toStdWString(),
                                  QDir::toNativeSeparators(target).toStdWString(), bytes.toStdString());
    } catch (const win32::FileCallError &error) {
        throw AccountFileError("Cannot write " + target.toStdString() + ": " + error.what());
    }
}

#else

namespace {

// Takes the error number as an argument because errno could change while the message is built.
[[noreturn]] void failFile(const QString &path, const char *what, int error)
{
    throw AccountFileError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

void syncFolder(const QString &folder)
{
    // A rename is lasting only once its folder is flushed too. Failures are ignored, as the target
    // has already been replaced by then.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

struct EnrollmentLock::Handle
{
    int fd = -1;
    ~Handle()
    {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
};

std::unique_ptr<EnrollmentLock> EnrollmentLock::acquire(const QString &path)
{
    auto handle = std::make_unique<Handle>();
    // No O_TRUNC, so existing content stays. O_NOFOLLOW refuses a symbolic link as the last path
    // part, and O_CLOEXEC keeps a started program from inheriting the descriptor and with it the
    // lock.
    handle->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle->fd < 0)
        failFile(path, "Cannot open the enrollment lock", errno);
    // Only an interrupted call is repeated. The lock belongs to this opening of the file, so a
    // second acquire() in the same process fails as well.
    while (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            failFile(path, "Cannot take the enrollment lock", errno);
    }
    return std::unique_ptr<EnrollmentLock>(new EnrollmentLock(std::move(handle)));
}

void writeFileFlushed(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        failFile(path, "Cannot write", errno);
    qsizetype done = 0;
    // write() may take only a part: after 4096 of 10000 bytes the next call starts at offset 4096.
    // Empty input skips the loop but still truncates and flushes.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved before close(), which may overwrite errno. A write of zero bytes sets no errno
            // and is reported as EIO.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            failFile(path, "Cannot write", error);
        }
        done += n;
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        failFile(path, "Cannot flush", error);
    }
    if (::close(fd) != 0)
        failFile(path, "Cannot write", errno);
}

void replaceFileFlushed(const QString &pending, const QString &target, const QByteArray &bytes)
{
    // The new content must be on the disk before the rename; otherwise a crash could leave the
    // target's name on incomplete data. Both paths must be on one file system, or rename() fails.
    writeFileFlushed(pending, bytes);
    if (::rename(QFile::encodeName(pending).constData(), QFile::encodeName(target).constData()) != 0)
        failFile(target, "Cannot replace", errno);
    syncFolder(QFileInfo(target).absolutePath());
}

#endif

EnrollmentLock::EnrollmentLock(std::unique_ptr<Handle> handle)
    : m_handle(std::move(handle))
{
}

// Defined here because unique_ptr needs the complete Handle type to destroy it.
EnrollmentLock::~EnrollmentLock() = default;

} // namespace quillon::account
