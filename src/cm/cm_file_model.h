// The connection manager's log of what each connected peer does to this
// computer's files: transfers with their progress and speed, removals, new
// folders and renames, one log per connection.
#pragma once

#include "cm/job_state.h"
#include "cm/session_parent.h"
#include "engine/object_registry.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon::cm {

// In this order.
enum class CmFileAction { none, localToRemote, remoteToLocal, remove, createDir, rename };

// One entry of a log.
struct CmFileLog
{
    JobState state = JobState::none;
    int64_t id = 0;
    // Bytes moved in the last sampling interval (about a second).
    double speed = 0;
    // Never above totalSize.
    int64_t finishedSize = 0;
    int64_t totalSize = 0;
    CmFileAction action = CmFileAction::none;
    // The path; for a rename the old path, " -> " and the new name.
    QString name;
    // The error's text, or "skipped".
    QString error;
    // The transferred count at the last sample.
    int64_t lastTransferred = 0;

    // The UI key of the state: "Skipped" for a skipped transfer; callers
    // translate it.
    QString display() const;
    bool isTransfer() const { return action == CmFileAction::localToRemote || action == CmFileAction::remoteToLocal; }
};

// The records of the core's "cm_file_transfer_log" event. Absent keys and
// null take the defaults; a value of another type throws std::runtime_error.
struct TransferJobSerdeData
{
    int64_t connId = 0;
    // Read through its text form: a number or a numeric text, else 0.
    int64_t id = 0;
    QString dataSource;
    bool isRemote = false;
    int64_t totalSize = 0;
    int64_t finishedSize = 0;
    int64_t transferred = 0;
    bool done = false;
    bool cancel = false;
    QString error;

    static TransferJobSerdeData fromJson(const QJsonObject &json);
};

struct FileActionLog
{
    int64_t id = 0;
    int64_t connId = 0;
    QString path;
    bool dir = false;

    static FileActionLog fromJson(const QJsonObject &json);
};

struct FileRenamenLog
{
    int64_t connId = 0;
    QString path;
    QString newName;

    static FileRenamenLog fromJson(const QJsonObject &json);
};

// One connection's log, oldest entry first. The first entry of each job id
// is indexed, so an event never scans the log.
class CmFileLogList
{
public:
    const QList<CmFileLog> &entries() const { return m_entries; }
    // Told after every change of the entries.
    engine::Observable<int> revision{0};

private:
    friend class CmFileModel;
    void append(CmFileLog entry);
    void reindex();
    void refresh() { revision.set(revision.value() + 1); }

    QList<CmFileLog> m_entries;
    QHash<int64_t, qsizetype> m_firstOfId;
};

class CmFileModel
{
public:
    using Clock = std::function<std::chrono::milliseconds()>;
    // now: the window's session clock; the stopwatch of the speed samples
    // runs on it.
    CmFileModel(std::weak_ptr<SessionParent> parent, Clock now);
    ~CmFileModel();
    CmFileModel(const CmFileModel &) = delete;
    CmFileModel &operator=(const CmFileModel &) = delete;

    static constexpr std::chrono::milliseconds kSampleInterval{1000};

    // One event as the core reports it: the first of "transfer", "remove",
    // "create_dir" and "rename" it holds, a JSON text.
    void onFileTransferLog(const QJsonObject &event);
    // The tab of a connection was selected: its log is shown from the next
    // turn of the event loop.
    void updateCurrentClientId(int64_t connId);
    // Makes the connection's log when it has none; a connection gets one as
    // soon as it is listed.
    void ensureLog(int64_t connId);

    // The log of a connection; none before it was listed or selected.
    std::shared_ptr<CmFileLogList> log(int64_t connId) const { return m_logs.value(connId); }
    // The log the page shows.
    engine::Observable<std::shared_ptr<CmFileLogList>> currentLog;

private:
    void onFileTransfer(const QString &text);
    // The log it changed; none when the connection has none.
    CmFileLogList *dealOneJob(const QJsonObject &record, bool sample);
    void onFileRemove(const QString &text);
    void onDirCreate(const QString &text);
    void onRename(const QString &text);
    bool showsLogOf(int64_t connId) const;
    void addUnread(int64_t connId);
    // A finished action (a new folder, a rename) joins its connection's log.
    void appendFinished(int64_t connId, CmFileLog entry);
    void followTabs();

    std::weak_ptr<SessionParent> m_parent;
    Clock m_now;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QHash<int64_t, std::shared_ptr<CmFileLogList>> m_logs;
    bool m_stopwatchStarted = false;
    std::chrono::milliseconds m_stopwatchStart{0};
    int64_t m_lastSampleTime = 0;
    int m_tabsListener = -1;
    // The tab list last looked through.
    const void *m_tabsSeen = nullptr;
    qsizetype m_tabsSeenCount = -1;
};

} // namespace quillon::cm
