// Checks of names and folders that come from the peer on a download: they
// must stay inside the folder the user chose on this computer.
#pragma once

#include "files/pending_result.h"

#include <QCoroTask>
#include <QString>

namespace quillon::files {

// A name or folder from the peer that would leave the destination: the
// transfer it belongs to is cancelled.
class DownloadPathError : public FileError
{
public:
    using FileError::FileError;
};

struct DownloadPaths
{
    // A single plain name in the destination's style.
    static bool validName(const QString &name, bool isWindows);
    // The folder below targetRoot for sourceDir, which lies at or below
    // sourceRoot on the source side. Throws DownloadPathError "Invalid
    // download directory: <sourceDir>" for "..", a NUL, a folder outside
    // the root, or a component the target cannot name.
    static QString mapDirectory(const QString &sourceRoot, const QString &sourceDir, const QString &targetRoot,
                                bool targetIsWindows, bool sourceIsWindows);
    // Walks this computer's folders from root down to path without
    // following any link; throws DownloadPathError when path is not within
    // root or a step on the way is a link.
    static QCoro::Task<void> ensureNoLinks(QString root, QString path);
};

} // namespace quillon::files
