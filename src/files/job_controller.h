// The job list of one file-transfer session: every transfer and deletion
// started from the window and the last unfinished transfer the core offers
// to resume. The core runs the jobs and reports on them by session
// events; the controller finds each job's row by its id and updates it. It
// also hands out job ids, groups the transfers of one send into conflict
// batches (one overwrite decision may answer them all), lets a deletion
// wait for the core's answer, and shows the peer's one-way notice at most
// once in 3 s. Its timers run on the window's session clock.
#pragma once

#include "files/file_directory.h"

#include "cm/job_state.h"
#include "engine/object_registry.h"
#include "session/model_slots.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace session {
class SessionClock;
class SessionTimer;
} // namespace session
namespace shell {
class OverlayDialogManager;
}
} // namespace quillon

namespace quillon::files {

using cm::JobState;
using cm::JobStateDisplay;

enum class JobType { transfer, deleteFile, deleteDir };

// One row of the job list.
struct JobProgress
{
    JobType type = JobType::transfer;
    JobState state = JobState::none;
    // The core reported on it, or it was declined or cancelled here.
    bool reported = false;
    qint64 id = 0;
    qint64 fileNum = 0; // the file reported last, from 0
    double speed = 0; // bytes per second
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    qint64 numEntries = 0;
    bool isRemote = false; // the source is the peer: a download, or a deletion there
    QString path;
    QString err; // "cancel" when cancelled or declined here, "skipped" when the core skipped the file

    // The finished share as a whole percentage ("25%").
    QString percentText() const;
    // The state word, translated.
    QString display(engine::Engine &engine) const;
    // The row's status line; a finished job counts its whole size as finished.
    QString getStatus(engine::Engine &engine);

    bool operator==(const JobProgress &) const = default;
};

// What one notice of the job list changed, so that a view touches only
// those rows: one row's fields, one row appended at the end, or anything.
struct JobTableChange
{
    enum Kind { any, row, appended };
    Kind kind = any;
    int index = -1;
};

// Job ids: the core's common value "transfer-job-id"; when the core gives
// none, a counter of this window from 2^30 up, clear of the core's ids
// (ids below 1 mark browsing listings, and the wire's act id has 32 bits).
class JobID
{
public:
    static constexpr qint64 kFirstLocalId = qint64(1) << 30;

    // Reads the core's next id, throwing when it cannot.
    using CoreId = std::function<QString()>;
    explicit JobID(CoreId coreId) : m_coreId(std::move(coreId)) {}

    // The window's one JobID, made on first use over its core binding.
    static JobID &of(engine::Engine &engine);

    qint64 next();

private:
    CoreId m_coreId;
    qint64 m_local = kFirstLocalId - 1;
};

// Lets a deletion wait for the core's answer to its own job: only a
// "job_done" or "job_error" of that id completes the wait, anything else
// leaves it pending. It fails with "Time out" after 5 s.
class JobResultListener
{
public:
    static constexpr std::chrono::milliseconds kTimeout{5000};

    explicit JobResultListener(session::SessionClock &clock);
    ~JobResultListener();

    bool isListening() const;
    // Fails at once with "Already start listen" while a wait is pending.
    QCoro::Task<QJsonObject> start(qint64 jobId);
    // True when the event was the awaited one and completed the wait.
    bool complete(const QJsonObject &result);

private:
    struct Wait;
    session::SessionClock &m_clock;
    std::weak_ptr<void> m_clockAlive;
    std::shared_ptr<Wait> m_wait;
};

class JobController : public session::SessionJobController
{
public:
    static constexpr std::chrono::milliseconds kOneWayTipGap{3000};

    struct Context
    {
        QuillonImpl *core = nullptr; // the window's; outlives the controller
        session::SessionClock *clock = nullptr;
        JobID *jobID = nullptr;
        std::function<QString()> getSessionID; // may throw when the session is gone
        std::function<shell::OverlayDialogManager *()> getDialogManager;
    };
    explicit JobController(Context context);
    ~JobController() override;

    // The rows, in creation order; a changed row notifies the list.
    engine::Observable<QList<JobProgress>> jobTable;
    // While jobTable notifies: what changed. Changes made to jobTable from
    // outside the controller read as `any`.
    const JobTableChange &tableChange() const { return m_change; }
    JobResultListener jobResultListener;
    JobID &jobID() { return *m_context.jobID; }

    QString sessionId() const;
    shell::OverlayDialogManager *dialogManager() const;

    // The index of the first row with that id, or -1.
    int getJob(qint64 id) const;
    qint64 addTransferJob(const Entry &entry, bool isRemote);
    qint64 addDeleteFileJob(const Entry &entry, bool isRemote);
    qint64 addDeleteDirJob(const Entry &entry, bool isRemote, qint64 fileCount);
    // A job declined or cancelled here: err "cancel", the given state or error.
    void updateJobStatus(qint64 id, std::optional<qint64> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
    QCoro::Task<void> cancelJob(qint64 id);
    void resumeJob(qint64 id);
    // A transfer's own file list arrived: its totals.
    void setReceiveDetails(qint64 id, qint64 totalSize, qint64 numEntries);

    // Conflict batches.
    void registerTransferConflictBatch(const QList<qint64> &jobIds);
    void unregisterTransferConflictJob(qint64 jobId);
    std::optional<int> transferConflictBatchId(qint64 jobId) const;
    bool hasTransferConflictJob(qint64 jobId) const { return transferConflictBatchId(jobId).has_value(); }
    void rememberTransferConflictBatch(qint64 jobId, std::optional<bool> decision);
    std::optional<bool> transferConflictRememberOverrideConfirm(int batchId) const;
    QCoro::Task<void> cancelTransferConflictBatch(qint64 jobId);
    std::optional<int> rememberedBatchId() const { return m_rememberedBatchId; }

    // The core's events.
    void tryUpdateJobProgress(const QJsonObject &event) override;
    // True: the caller reloads both panes.
    QCoro::Task<bool> jobDone(const QJsonObject &event) override;
    void jobError(const QJsonObject &event);
    void loadLastJob(const QJsonObject &event) override;
    void updateFolderFiles(const QJsonObject &event) override;

private:
    qint64 addJob(JobType type, const Entry &entry, bool isRemote, JobState state, qint64 numEntries = 0);
    template<typename Change>
    void changeRow(int index, Change &&change);
    template<typename Change>
    void updateTable(JobTableChange what, Change &&change);
    // The row of an earlier run of that transfer that a resumable offer takes over, or -1.
    int resumableRow(const QString &path, bool isRemote) const;
    QCoro::Task<void> loadLastJobTask(QJsonObject value, qint64 id, bool autoStart, std::optional<qint64> staleId);

    Context m_context;
    JobTableChange m_change;
    // Where each id's first row is; rebuilt after changes it cannot follow.
    mutable QHash<qint64, int> m_rowOf;
    mutable bool m_rowsIndexed = false;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    int m_nextBatchId = 1;
    std::map<qint64, int> m_conflictBatches;
    std::optional<int> m_rememberedBatchId;
    std::optional<bool> m_rememberedOverrideConfirm;
    std::chrono::milliseconds m_lastOneWayTipTime{0};
};

} // namespace quillon::files
