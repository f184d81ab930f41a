/*
 * Keeps the job rows in step with what the core reports. A new job is appended with a fresh id,
 * the core's events then find its row through an id index, and a change to a row goes out with a
 * note of its kind so that the index and the views can follow. Conflict batches are kept beside
 * the rows, keyed by the same ids, and a job leaves its batch as it ends or is cancelled. A
 * deletion's wait is opened by JobResultListener::start and closed by jobDone, jobError, the
 * timeout or the listener's end. Coroutines here take what they need from the controller before
 * they first wait.
 */
#include "files/job_controller.h"

#include "files/event_values.h"
#include "files/files_log.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QJsonDocument>
#include <QScopeGuard>

#include <cmath>
#include <limits>

namespace quillon::files {

namespace {

// Compact form has no line breaks, so an event stays on one log line.
QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The events carry these objects as JSON text inside a string, so they need a second parse. Text
// that does not parse gives a null document, which is no object either, so it ends in the same
// empty result as an array or a value that is no string.
std::optional<QJsonObject> jsonObjectOf(const QJsonValue &text)
{
    if (!text.isString())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text.toString().toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// Throws instead of cutting the id down, since a cut id could name another job: 4294967301 would
// become 5. As it runs while the arguments are built, a bad id stops the core call from being
// made.
int32_t actId(qint64 id)
{
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
        throw FileError(QStringLiteral("Invalid job id %1").arg(id));
    return static_cast<int32_t>(id);
}

// "file_num" of an event: absent counts as 0; none when it is no number.
std::optional<qint64> fileNumOf(const QJsonObject &event)
{
    const QJsonValue value = event.value(QLatin1String("file_num"));
    if (value.isUndefined() || value.isNull())
        return 0;
    return wholeNumberOf(value);
}

// A paused job has not ended, so it keeps its place in its conflict batch.
bool ended(JobState state)
{
    return state == JobState::done || state == JobState::error;
}

} // namespace

QString JobProgress::percentText() const
{
    // A total below 1 gives 0% and avoids a division by zero. The result is rounded, so 299 of 300
    // bytes already reads "100%" while the job still runs.
    const double fraction = totalSize >= 1 ? double(finishedSize) / double(totalSize) : 0.0;
    return QString::number(fraction * 100, 'f', 0) + QLatin1Char('%');
}

// A cancelled or skipped transfer is stored as done with the reason in err, so err is looked at
// before the state's own word. For a single file's deletion "cancel" counts in whatever state,
// because updateJobStatus files it under error by default.
QString JobProgress::display(engine::Engine &engine) const
{
    if (type == JobType::transfer && state == JobState::done) {
        if (err == QLatin1String("cancel"))
            return shell::translate(engine, QStringLiteral("Cancel"));
        if (err == QLatin1String("skipped"))
            return shell::translate(engine, QStringLiteral("Skipped"));
    }
    if (type == JobType::deleteFile && err == QLatin1String("cancel"))
        return shell::translate(engine, QStringLiteral("Cancel"));
    const QString key = JobStateDisplay::display(state);
    return key.isEmpty() ? QString() : shell::translate(engine, key);
}

// Not a plain getter: for a done job it sets finishedSize on the object it is called on, and no
// notice goes out for that.
QString JobProgress::getStatus(engine::Engine &engine)
{
    // fileNum counts from 0, so a reported 2 is the third file and shows as "3/10 files". Before
    // the first report it is shown as it stands. The cap below keeps a job whose file count is
    // still 0 at "0/0 files".
    qint64 shown = reported ? fileNum + 1 : fileNum;
    if (state == JobState::done) {
        shown = numEntries;
        finishedSize = totalSize;
    } else {
        shown = std::min(shown, numEntries);
    }
    const QString count = QString::number(shown) + QLatin1Char('/') + QString::number(numEntries) + QStringLiteral(" files");
    const QString total = totalSize >= 1 ? shell::readableFileSize(double(totalSize)) : QString();
    const QString progress = finishedSize >= 1 && totalSize >= 1
        ? shell::readableFileSize(double(finishedSize)) + QStringLiteral(" / ") + shell::readableFileSize(double(totalSize))
        : QString();
    // The separator goes in only after existing text, so a state without a word leaves no leading
    // comma.
    auto append = [](QString &text, const QString &part, const QString &separator) {
        if (!text.isEmpty())
            text += separator;
        text += part;
    };
    QString text;
    switch (type) {
    case JobType::deleteFile:
        return display(engine);
    case JobType::deleteDir:
        if (state == JobState::done || state == JobState::error)
            text = display(engine);
        append(text, count, QStringLiteral(" "));
        if (!total.isEmpty())
            append(text, total, QStringLiteral(", "));
        return text;
    // A running transfer shows the count and then finished / total, without a state word. In other
    // states the total alone follows the count, after the state's word unless the state is none.
    case JobType::transfer:
        if (state != JobState::inProgress && state != JobState::none)
            text = display(engine);
        append(text, count, QStringLiteral(", "));
        if (!total.isEmpty() && state != JobState::inProgress)
            append(text, total, QStringLiteral(", "));
        if (!progress.isEmpty() && state == JobState::inProgress)
            append(text, progress, QStringLiteral(", "));
        return text;
    }
    return QString();
}

// The stored callback refers to the engine, so no id may be asked of this object once the engine
// is gone.
JobID &JobID::of(engine::Engine &engine)
{
    if (auto id = engine.registry().find<JobID>())
        return *id;
    auto id = std::make_shared<JobID>([&engine] {
        return PlatformFFI::instance(engine).ffiBind().mainGetCommonSync(QStringLiteral("transfer-job-id"));
    });
    return *engine.registry().put(id);
}

// Each way of failing is turned into an exception, so that a missing callback, a throwing one,
// text that is no number and a number out of range all meet in the one catch and fall back to the
// local counter. Ids returned here lie within 1 to 2147483647, which actId accepts. The first
// local id is 1073741824, and after 2147483647 the counter comes back to that value.
qint64 JobID::next()
{
    try {
        const QString text = m_coreId ? m_coreId() : throw FileError(QStringLiteral("no core"));
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        if (!ok)
            throw FileError(QStringLiteral("\"%1\" is not a number").arg(text));
        if (id < 1 || id > std::numeric_limits<int32_t>::max())
            throw FileError(QStringLiteral("%1 is no job id").arg(id));
        return id;
    } catch (...) {
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to get transfer job id: ") + errorText(std::current_exception());
    }
    // Past the 32-bit ids it starts over; ids that old are long gone.
    if (m_local >= std::numeric_limits<int32_t>::max())
        m_local = kFirstLocalId - 1;
    return ++m_local;
}

// One pending wait. It is held by shared pointer so that the timer's callback can tell by identity
// whether its own wait is still the current one.
struct JobResultListener::Wait
{
    qint64 jobId = 0;
    std::shared_ptr<SharedResult<QJsonObject>> result = SharedResult<QJsonObject>::make();
    std::shared_ptr<session::SessionTimer> timer;
};

// The lifetime token is kept beside the reference because the clock may go first; start looks at
// it before using the clock.
JobResultListener::JobResultListener(session::SessionClock &clock) : m_clock(clock), m_clockAlive(clock.lifetime()) {}

JobResultListener::~JobResultListener()
{
    // The timer's callback uses this listener, so it is cancelled before the listener goes. The
    // failure then releases the coroutine that still waits in start.
    if (auto wait = std::exchange(m_wait, nullptr)) {
        if (wait->timer)
            wait->timer->cancel();
        wait->result->fail(QStringLiteral("File transfer closed"));
    }
}

bool JobResultListener::isListening() const
{
    return m_wait != nullptr;
}

// A QCoro task runs at once up to its first suspension, so the wait is already registered when
// start returns, and an answer that comes before the caller awaits the task is not lost. For the
// same reason the "Already start listen" error is thrown into the task and surfaces when it is
// awaited.
QCoro::Task<QJsonObject> JobResultListener::start(qint64 jobId)
{
    if (m_wait)
        throw FileError(QStringLiteral("Already start listen"));
    auto wait = std::make_shared<Wait>();
    wait->jobId = jobId;
    m_wait = wait;
    // Without a live clock there is no timer, and the wait then ends only by an answer or the
    // listener's destruction.
    if (!m_clockAlive.expired()) {
        // The callback holds the wait weakly, so that the wait and its own timer cannot keep each
        // other alive. It also compares it with m_wait, so a late timeout cannot fail a newer
        // wait.
        std::weak_ptr<Wait> weak = wait;
        // The listener outlives its timer: it cancels it when it goes.
        wait->timer = m_clock.singleShot(kTimeout, [this, weak] {
            const auto timedOut = weak.lock();
            if (!timedOut || m_wait != timedOut)
                return;
            m_wait.reset();
            timedOut->result->fail(QStringLiteral("Time out"));
        });
    }
    // From here on only the shared result is used, so the listener may be destroyed while the
    // coroutine is suspended.
    const auto result = wait->result;
    co_return co_await result->wait();
}

bool JobResultListener::complete(const QJsonObject &result)
{
    // An id that does not read gives an empty optional, which equals no job id, so such an event
    // leaves the wait pending.
    if (!m_wait || wholeNumberOf(result.value(QLatin1String("id"))) != m_wait->jobId)
        return false;
    // m_wait is emptied before the result completes, so code that resumes on it can start the next
    // wait straight away.
    const auto wait = std::exchange(m_wait, nullptr);
    if (wait->timer)
        wait->timer->cancel();
    wait->result->complete(result);
    return true;
}

// Members are initialised in the order of their declaration: the listener takes the clock from the
// parameter before it is moved, and the tip time reads it from m_context afterwards. The clock
// must not be null. As the tip time starts at now, a one-way notice in the first 3 s is held back
// too.
JobController::JobController(Context context)
    : jobResultListener(*context.clock)
    , m_context(std::move(context))
    , m_lastOneWayTipTime(m_context.clock->now())
{
    // First of the listeners: the index follows before anyone reads it.
    jobTable.listen([this](const QList<JobProgress> &rows) {
        // An appended row shifts no other, so one insert keeps the index right. A change to one
        // row's fields leaves it as it is, and for anything else it is dropped and rebuilt by the
        // next getJob.
        if (m_change.kind == JobTableChange::appended && m_rowsIndexed) {
            // An id listed already keeps its first row.
            const qint64 id = rows.at(m_change.index).id;
            if (!m_rowOf.contains(id))
                m_rowOf.insert(id, m_change.index);
        } else if (m_change.kind != JobTableChange::row) {
            m_rowsIndexed = false;
        }
    });
}

JobController::~JobController() = default;

QString JobController::sessionId() const
{
    return m_context.getSessionID();
}

shell::OverlayDialogManager *JobController::dialogManager() const
{
    return m_context.getDialogManager ? m_context.getDialogManager() : nullptr;
}

// The rebuild walks from the last row to the first, so that for a repeated id the earliest row is
// written last and wins. With ids 5, 8, 5 the inserts for id 5 are index 2 and then 0, and 0
// stays.
int JobController::getJob(qint64 id) const
{
    if (!m_rowsIndexed) {
        const QList<JobProgress> &rows = jobTable.value();
        m_rowOf.clear();
        m_rowOf.reserve(rows.size());
        for (int i = int(rows.size()); i-- > 0;)
            m_rowOf.insert(rows[i].id, i);
        m_rowsIndexed = true;
    }
    return m_rowOf.value(id, -1);
}

// m_change must be set before the update, as listeners read it while the list notifies. The guard
// puts it back to `any` even when the change or a listener throws, so a later change made from
// outside is not taken for this one.
template<typename Change>
void JobController::updateTable(JobTableChange what, Change &&change)
{
    m_change = what;
    const auto done = qScopeGuard([this] { m_change = JobTableChange(); });
    jobTable.update(std::forward<Change>(change));
}

// The index must be a current one, as getJob returns it. A change to the row's id is not followed
// by the index; who makes one must clear m_rowsIndexed, as loadLastJob does.
template<typename Change>
void JobController::changeRow(int index, Change &&change)
{
    updateTable({JobTableChange::row, index}, [&](QList<JobProgress> &rows) { change(rows[index]); });
}

qint64 JobController::addJob(JobType type, const Entry &entry, bool isRemote, JobState state, qint64 numEntries)
{
    JobProgress row;
    row.type = type;
    row.state = state;
    row.id = jobID().next();
    row.totalSize = entry.size;
    row.isRemote = isRemote;
    row.path = entry.path;
    row.numEntries = numEntries;
    // The row is moved into the list below, so its id is copied out first.
    const qint64 id = row.id;
    updateTable({JobTableChange::appended, int(jobTable.value().size())}, [&](QList<JobProgress> &rows) { rows.append(std::move(row)); });
    return id;
}

// A transfer counts as running from the start, while deletions begin in state none. Its file count
// stays 0 until setReceiveDetails or updateFolderFiles brings it.
qint64 JobController::addTransferJob(const Entry &entry, bool isRemote)
{
    return addJob(JobType::transfer, entry, isRemote, JobState::inProgress);
}

qint64 JobController::addDeleteFileJob(const Entry &entry, bool isRemote)
{
    return addJob(JobType::deleteFile, entry, isRemote, JobState::none);
}

qint64 JobController::addDeleteDirJob(const Entry &entry, bool isRemote, qint64 fileCount)
{
    return addJob(JobType::deleteDir, entry, isRemote, JobState::none, fileCount);
}

// The state given decides what later events can do. A row set to done with err "cancel" is left
// alone by jobError, while one with the default error can still be overwritten. Without a fileNum
// the row keeps its old one.
void JobController::updateJobStatus(qint64 id, std::optional<qint64> fileNum, std::optional<JobState> state)
{
    const int index = getJob(id);
    if (index < 0)
        return;
    changeRow(index, [&](JobProgress &row) {
        row.reported = true;
        if (fileNum)
            row.fileNum = *fileNum;
        row.err = QStringLiteral("cancel");
        row.state = state.value_or(JobState::error);
    });
}

// The job leaves its batch before the core is asked, so that holds even when the call fails. The
// row's state is not touched here.
QCoro::Task<void> JobController::cancelJob(qint64 id)
{
    unregisterTransferConflictJob(id);
    QuillonImpl &core = *m_context.core;
    co_await core.sessionCancelJob(sessionId(), actId(id));
}

void JobController::resumeJob(qint64 id)
{
    const int index = getJob(id);
    if (index < 0) {
        qCDebug(lcFiles).noquote() << QStringLiteral("jobId %1 is not exists").arg(id);
        return;
    }
    const bool isRemote = jobTable.value()[index].isRemote;
    // The session and the id are read before the row changes, so an exception from either leaves
    // the row as it was. The core call runs detached, and the row shows the job as running without
    // waiting for its answer.
    session::runDetachedTask(m_context.core->sessionResumeJob(sessionId(), actId(id), isRemote), QStringLiteral("sessionResumeJob"));
    changeRow(index, [](JobProgress &row) { row.state = JobState::inProgress; });
}

void JobController::setReceiveDetails(qint64 id, qint64 totalSize, qint64 numEntries)
{
    const int index = getJob(id);
    if (index < 0)
        return;
    changeRow(index, [&](JobProgress &row) {
        row.totalSize = totalSize;
        row.numEntries = numEntries;
    });
}

// Jobs of one call share a number: {4, 5} and then {6} become batches 1 and 2. An id registered
// before moves to the new batch, and an empty list uses up no number.
void JobController::registerTransferConflictBatch(const QList<qint64> &jobIds)
{
    if (jobIds.isEmpty())
        return;
    const int batch = m_nextBatchId++;
    for (const qint64 id : jobIds)
        m_conflictBatches[id] = batch;
}

// The remembered decision lives as long as its batch has a job. With jobs 4 and 5 in batch 1,
// removing 4 keeps the decision and removing 5 drops it. An unknown id does nothing, so callers
// need not check first.
void JobController::unregisterTransferConflictJob(qint64 jobId)
{
    auto it = m_conflictBatches.find(jobId);
    if (it == m_conflictBatches.end())
        return;
    const int batch = it->second;
    m_conflictBatches.erase(it);
    for (const auto &[id, other] : m_conflictBatches) {
        if (other == batch)
            return;
    }
    if (m_rememberedBatchId == batch) {
        m_rememberedBatchId.reset();
        m_rememberedOverrideConfirm.reset();
    }
}

std::optional<int> JobController::transferConflictBatchId(qint64 jobId) const
{
    auto it = m_conflictBatches.find(jobId);
    return it == m_conflictBatches.end() ? std::nullopt : std::optional<int>(it->second);
}

// Only one batch is remembered at a time, so this replaces the decision of another one. A job
// without a batch clears the remembered number, and the decision then matches no batch.
void JobController::rememberTransferConflictBatch(qint64 jobId, std::optional<bool> decision)
{
    m_rememberedBatchId = transferConflictBatchId(jobId);
    m_rememberedOverrideConfirm = decision;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(int batchId) const
{
    return m_rememberedBatchId == batchId ? m_rememberedOverrideConfirm : std::nullopt;
}

// Cancels the job's whole batch, or the job alone when it has none. The rows are marked before the
// core is asked, so error events that the cancelling brings on find them done with "cancel" and
// are ignored by jobError.
QCoro::Task<void> JobController::cancelTransferConflictBatch(qint64 jobId)
{
    const std::optional<int> batch = transferConflictBatchId(jobId);
    QList<qint64> ids;
    if (batch) {
        for (const auto &[id, other] : m_conflictBatches) {
            if (other == *batch)
                ids.append(id);
        }
        // A second loop, because unregistering erases from the map that the loop above walks
        // through.
        for (const qint64 id : ids)
            unregisterTransferConflictJob(id);
    } else {
        ids.append(jobId);
    }
    // Several rows may change under one notice, so updateTable is passed by and the notice reads
    // as `any`. Rows already done keep their outcome; failed ones become cancelled.
    jobTable.update([&](QList<JobProgress> &rows) {
        for (JobProgress &row : rows) {
            if (ids.contains(row.id) && row.state != JobState::done) {
                row.state = JobState::done;
                row.err = QStringLiteral("cancel");
                row.reported = true;
            }
        }
    });
    // Nothing of this controller is touched past the first wait.
    QuillonImpl &core = *m_context.core;
    // Read once here, since sessionId() goes through the controller and must not be called after a
    // wait.
    QString session;
    try {
        session = sessionId();
    } catch (...) {
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to cancel transfer jobs: ") + errorText(std::current_exception());
        co_return;
    }
    // Each id has its own try, so one failed call, or an id that actId refuses, does not keep the
    // rest from being cancelled.
    for (const qint64 id : ids) {
        try {
            co_await core.sessionCancelJob(session, actId(id));
        } catch (...) {
            qCWarning(lcFiles).noquote() << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: ").arg(id)
                    + errorText(std::current_exception());
        }
    }
}

void JobController::tryUpdateJobProgress(const QJsonObject &event)
{
    const std::optional<qint64> id = wholeNumberOf(event.value(QLatin1String("id")));
    const int index = id ? getJob(*id) : -1;
    // Only an event that does not read is logged. A good id without a row passes silently. The
    // fields are taken in the order file_num, speed, finished_size, so with a bad speed the row
    // gets the new file number alone and is not marked as reported.
    bool failed = !id;
    if (index >= 0) {
        changeRow(index, [&](JobProgress &row) {
            // What was set before a field that does not read stays.
            const std::optional<qint64> fileNum = wholeNumberOf(event.value(QLatin1String("file_num")));
            if (!fileNum) {
                failed = true;
                return;
            }
            row.fileNum = *fileNum;
            const std::optional<double> speed = numberOf(event.value(QLatin1String("speed")));
            if (!speed) {
                failed = true;
                return;
            }
            row.speed = *speed;
            const std::optional<qint64> finished = wholeNumberOf(event.value(QLatin1String("finished_size")));
            if (!finished) {
                failed = true;
                return;
            }
            row.finishedSize = *finished;
            row.reported = true;
        });
    }
    if (failed)
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to tryUpdateJobProgress, evt: ") + jsonText(event);
}

// An event for a job without a row still answers true, so the panes are reloaded for it.
QCoro::Task<bool> JobController::jobDone(const QJsonObject &event)
{
    // Only the deletion's own job completes its wait.
    const bool waited = jobResultListener.complete(event);
    const qint64 id = wholeNumberOf(event.value(QLatin1String("id"))).value_or(-1);
    const int index = getJob(id);
    if (index < 0) {
        unregisterTransferConflictJob(id);
        co_return true;
    }
    const JobProgress before = jobTable.value()[index];
    // A download that has failed keeps its error; a late "job_done" does not turn it into done.
    if (before.type == JobType::transfer && before.isRemote && before.state == JobState::error)
        co_return true;
    const std::optional<qint64> fileNum = fileNumOf(event);
    if (before.type == JobType::deleteDir && fileNum && *fileNum < before.fileNum) {
        // An older file's answer: only the flag changes.
        changeRow(index, [](JobProgress &row) { row.reported = true; });
        co_return true;
    }
    changeRow(index, [&](JobProgress &row) {
        row.reported = true;
        switch (row.type) {
        case JobType::deleteFile:
            row.state = JobState::done;
            break;
        case JobType::deleteDir:
            // Files count from 0, so with 4 entries the answer for file 3 ends the job. An empty
            // folder ends with file 0, as 0 >= -1. A file_num that is present but no number leaves
            // the job open.
            if (fileNum) {
                row.fileNum = *fileNum;
                if (*fileNum >= row.numEntries - 1)
                    row.state = JobState::done;
            }
            break;
        case JobType::transfer:
            if (fileNum)
                row.fileNum = *fileNum;
            row.speed = numberOf(event.value(QLatin1String("speed"))).value_or(0);
            row.state = JobState::done;
            break;
        }
    });
    const JobProgress after = jobTable.value()[index];
    if (ended(after.state))
        unregisterTransferConflictJob(id);
    // A folder's deletion asks for a reload only once it is done, not after each file. A single
    // file's deletion asks for one only when nobody waited for its answer.
    switch (after.type) {
    case JobType::deleteDir:
        co_return after.state == JobState::done;
    case JobType::deleteFile:
        co_return !waited;
    case JobType::transfer:
        break;
    }
    co_return true;
}

void JobController::jobError(const QJsonObject &event)
{
    // A missing "err" becomes the text "null", so the row's err still holds something to show.
    const QJsonValue errValue = event.value(QLatin1String("err"));
    const QString err = errValue.isUndefined() ? QStringLiteral("null") : textForm(errValue);
    const std::optional<qint64> id = wholeNumberOf(event.value(QLatin1String("id")));
    if (!id) {
        qCWarning(lcFiles).noquote() << QStringLiteral("Ignore job error with invalid id: ") + jsonText(event);
        return;
    }
    const int index = getJob(*id);
    if (index < 0) {
        unregisterTransferConflictJob(*id);
    } else {
        const JobProgress before = jobTable.value()[index];
        // Cancelled here: nothing the core says about it counts any more.
        if (before.state == JobState::done && before.err == u"cancel")
            return;
        // Read without fileNumOf on purpose of the result: an absent number leaves the row's own
        // in place, where fileNumOf would put it back to 0.
        const std::optional<qint64> fileNum = wholeNumberOf(event.value(QLatin1String("file_num")));
        changeRow(index, [&](JobProgress &row) {
            row.state = JobState::error;
            row.err = err;
            row.reported = true;
            if (row.type != JobType::deleteFile && fileNum)
                row.fileNum = *fileNum;
            // A skipped file is no failure: the transfer ends as done and its whole size counts as
            // finished.
            if (row.type == JobType::transfer && err == u"skipped") {
                row.state = JobState::done;
                row.finishedSize = row.totalSize;
            }
        });
        // The waiting deletion receives the error event as an ordinary result, not as an
        // exception, so the waiter has to look into the event to tell the two apart.
        if (before.type != JobType::transfer)
            jobResultListener.complete(event);
        if (ended(jobTable.value()[index].state))
            unregisterTransferConflictJob(before.id);
    }
    // Reached for unknown jobs too, but not for cancelled ones, which returned above. The time is
    // noted only once the session id was read, so a lost session does not use up the gap. A notice
    // exactly 3 s after the last is still held back.
    if (err == u"one-way-file-transfer-tip") {
        const auto now = m_context.clock->now();
        shell::OverlayDialogManager *dialogs = dialogManager();
        if (now - m_lastOneWayTipTime > kOneWayTipGap && dialogs) {
            try {
                const QString session = sessionId();
                m_lastOneWayTipTime = now;
                shell::msgBox(session, QStringLiteral("custom-nocancel"), QStringLiteral("Error"), err, QString(), *dialogs);
            } catch (...) {
                qCWarning(lcFiles).noquote() << QStringLiteral("one-way notice not shown: ") + errorText(std::current_exception());
            }
        }
    }
    qCDebug(lcFiles).noquote() << QStringLiteral("jobError ") + jsonText(event);
}

// Searched from the end, so the newest fitting row is taken over. Finished transfers of the same
// path, and those that failed for another reason, stay in the list as they are.
int JobController::resumableRow(const QString &path, bool isRemote) const
{
    const QList<JobProgress> &rows = jobTable.value();
    for (int i = rows.size(); i-- > 0;) {
        const JobProgress &row = rows[i];
        if (row.type != JobType::transfer || row.isRemote != isRemote || row.path != path)
            continue;
        // Waiting for Resume, or a run the lost connection cut off.
        if (row.state == JobState::paused || (row.state == JobState::error && row.err == u"Connection lost"))
            return i;
    }
    return -1;
}

void JobController::loadLastJob(const QJsonObject &event)
{
    qCDebug(lcFiles).noquote() << QStringLiteral("load last job: ") + jsonText(event);
    const std::optional<QJsonObject> value = jsonObjectOf(event.value(QLatin1String("value")));
    if (!value) {
        qCWarning(lcFiles).noquote() << QStringLiteral("load last job: \"value\" is no JSON object");
        return;
    }
    bool autoStart = value->value(QLatin1String("auto_start")).toBool(false);
    std::optional<qint64> id;
    if (autoStart)
        id = wholeNumberOf(value->value(QLatin1String("id")));
    // Without auto-start the event's id is not used and the job gets a fresh one. An auto-start
    // whose id does not read is handled the same way and becomes a paused row.
    if (!id) {
        id = jobID().next();
        autoStart = false;
    }
    const bool isRemote = value->value(QLatin1String("is_remote")).toBool(false);
    const QString path = value->value(isRemote ? QLatin1String("remote") : QLatin1String("to")).toString();
    const qint64 fileNum = wholeNumberOf(value->value(QLatin1String("file_num"))).value_or(0);
    // The core offers the job again at every reconnection: one row per
    // resumable job, the core's stale copy of it cancelled once the new one
    // is filed.
    std::optional<qint64> staleId;
    const int earlier = autoStart ? -1 : resumableRow(path, isRemote);
    if (earlier >= 0) {
        const JobProgress before = jobTable.value()[earlier];
        unregisterTransferConflictJob(before.id);
        // Only a paused row leaves a stale job to cancel; a row cut off by the lost connection
        // does not. The id check keeps the new job from being cancelled in place of the old.
        if (before.state == JobState::paused && before.id != *id)
            staleId = before.id;
        changeRow(earlier, [&](JobProgress &row) {
            row.id = *id;
            row.state = JobState::paused;
            row.fileNum = fileNum;
            row.reported = false;
            row.speed = 0;
            row.err.clear();
        });
        // changeRow reports a change of fields, which leaves the index standing. With the old id
        // still in it, events for the new id would find no row.
        m_rowsIndexed = false; // its id changed
    } else if (!autoStart || getJob(*id) < 0) {
        // A job that starts at once has its row, unless no row has its id: then
        // it gets one, so that it can be seen and cancelled.
        JobProgress row;
        row.type = JobType::transfer;
        row.path = path;
        row.id = *id;
        row.isRemote = isRemote;
        row.fileNum = fileNum;
        row.state = autoStart ? JobState::inProgress : JobState::paused;
        updateTable({JobTableChange::appended, int(jobTable.value().size())}, [&](QList<JobProgress> &rows) { rows.append(row); });
    }
    // A batch of its own, so that a decision about this transfer can be remembered like that of a
    // fresh send.
    registerTransferConflictBatch({*id});
    session::runDetachedTask(loadLastJobTask(*value, *id, autoStart, staleId), QStringLiteral("load last job"));
}

// Parameters are taken by value because the coroutine outlives the locals of loadLastJob. Past the
// first wait it uses only these, the core and the session id read before it.
QCoro::Task<void> JobController::loadLastJobTask(QJsonObject value, qint64 id, bool autoStart, std::optional<qint64> staleId)
{
    QuillonImpl &core = *m_context.core;
    const QString session = sessionId();
    const bool isRemote = value.value(QLatin1String("is_remote")).toBool(false);
    const QString remote = value.value(QLatin1String("remote")).toString();
    const QString to = value.value(QLatin1String("to")).toString();
    const auto fileNum = static_cast<int32_t>(wholeNumberOf(value.value(QLatin1String("file_num"))).value_or(0));
    const bool showHidden = value.value(QLatin1String("show_hidden")).toBool(false);
    // The paths swap with the direction, so that the first one is the path its row shows. The job
    // is added before it is resumed, and if adding throws, neither the cancel nor the resume below
    // is sent.
    co_await core.sessionAddJob(session, actId(id), isRemote ? remote : to, isRemote ? to : remote, fileNum, showHidden, isRemote);
    if (staleId)
        co_await core.sessionCancelJob(session, actId(*staleId));
    if (autoStart)
        co_await core.sessionResumeJob(session, actId(id), isRemote);
}

void JobController::updateFolderFiles(const QJsonObject &event)
{
    const std::optional<QJsonObject> info = jsonObjectOf(event.value(QLatin1String("info")));
    if (!info) {
        qCWarning(lcFiles).noquote() << QStringLiteral("update folder files: \"info\" is no JSON object");
        return;
    }
    qCDebug(lcFiles).noquote() << QStringLiteral("update folder files: ") + jsonText(*info);
    const std::optional<qint64> id = wholeNumberOf(info->value(QLatin1String("id")));
    const std::optional<qint64> numEntries = wholeNumberOf(info->value(QLatin1String("num_entries")));
    // Any number, a whole one too, cut toward zero.
    const std::optional<double> total = numberOf(info->value(QLatin1String("total_size")));
    const int index = id ? getJob(*id) : -1;
    // The bound stays just under the largest qint64, about 9.22e18, because converting a larger
    // double is undefined. Count and size are taken together or not at all; a size of 1536.9 is
    // stored as 1536.
    if (index < 0 || !numEntries || !total || std::fabs(*total) >= 9.2e18)
        return;
    changeRow(index, [&](JobProgress &row) {
        row.numEntries = *numEntries;
        row.totalSize = static_cast<qint64>(std::trunc(*total));
    });
}

} // namespace quillon::files
