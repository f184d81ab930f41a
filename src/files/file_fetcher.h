// Reads directory listings of one file-transfer session through the core:
// this computer's answered by the call, the peer's as a later session
// event, or never. Remote reads of one path are joined, time out, and fail
// when the session connects anew; answers are matched by their path (a
// plain read), by the folder asked about (empty folders) or by the job id
// (the tree of a removal).
//
// Every timer runs on the window's session clock. A read still pending
// when the fetcher goes fails.
#pragma once

#include "files/file_directory.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace session {
class SessionClock;
}
} // namespace quillon

namespace quillon::files {

class FileFetcher
{
public:
    // Sends one remote read (session id, path, show-hidden flag).
    using ReadRemoteDir = std::function<QCoro::Task<void>(QString sessionId, QString path, bool showHidden)>;

    static constexpr std::chrono::milliseconds kReadTimeout{30000};
    static constexpr std::chrono::milliseconds kShortTimeout{2000}; // empty folders and removal trees off document trees

    // core and clock are the window's and outlive the fetcher. getSessionID
    // may throw when the session is gone; readRemoteDir defaults to the core's.
    FileFetcher(QuillonImpl &core, session::SessionClock &clock, std::function<QString()> getSessionID,
                ReadRemoteDir readRemoteDir = {});
    ~FileFetcher();
    FileFetcher(const FileFetcher &) = delete;
    FileFetcher &operator=(const FileFetcher &) = delete;

    QString sessionId() const;

    QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
    bool hasPendingRemoteRead(const QString &path) const;
    // Whether a listing of path answers the request for the peer's home ("").
    bool isLikelyRemoteHomeResponse(const QString &path) const;

    // "file_dir", decoded once.
    void tryCompleteTask(const FileDirEvent &event);
    void tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal);
    // "empty_dirs".
    void tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal);
    // Fails the only pending plain remote read; false with none or several.
    bool tryCompleteRemoteTaskWithError(const QString &err);
    void tryCompleteRecursiveTaskWithError(qint64 jobId, const QString &err);
    // "job_error": id 0 fails the single pending plain read, another id that
    // job's removal tree; "Unknown error" without "err".
    void tryCompleteWithJobError(const QJsonObject &event);

    QCoro::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
    QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(qint64 jobId, QString path, bool isLocal);

    // The session (re)connected: plain remote reads and document-tree
    // empty-folder reads pending from before fail at once.
    void beginRemoteSession();
    int remoteSessionGeneration() const;

    // What the fetcher's coroutines hold, weakly.
    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace quillon::files
