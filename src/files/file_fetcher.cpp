/*
 * Turns answers that the core delivers later, as separate events, into results a caller can await.
 * A request registers a pending result with a timer in FileFetcher::State, under its path or job
 * id, and only then calls the core; the tryComplete methods look the entry up, take it out and
 * settle it. Event, timeout, failed call, session change and destruction compete for the same
 * entry: whichever takes it out settles it. Plain local listings and local empty folders skip
 * these tables, because the core's reply already holds their text. Coroutines hold the state only
 * weakly while they wait.
 */
#include "files/file_fetcher.h"

#include "files/event_values.h"
#include "files/files_log.h"
#include "files/path_util.h"

#include "bridge/quillon_impl.h"
#include "session/session_clock.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <map>
#include <utility>

namespace quillon::files {

namespace {

const QString kSessionChanged = QStringLiteral("Remote directory read cancelled because the session changed");
const QString kClosed = QStringLiteral("File transfer closed");

using Listing = SharedResult<FileDirectory>;
using Listings = SharedResult<QList<FileDirectory>>;

} // namespace

// The pending reads and what is needed to start them. It lives in a shared_ptr so that timers and
// coroutines can watch it through weak pointers and notice when the fetcher has gone. The take and
// remove methods cancel the timer and drop the entry but leave the result open, so their caller
// must settle it or throw to its own waiter.
struct FileFetcher::State : std::enable_shared_from_this<State>
{
    State(QuillonImpl &core, session::SessionClock &clock) : core(core), clock(clock), clockAlive(clock.lifetime()) {}

    struct RemoteReadTask
    {
        bool showHidden = false;
        std::shared_ptr<Listing> result = Listing::make();
        std::shared_ptr<SharedResult<>> done = SharedResult<>::make(); // it left the map
        std::shared_ptr<session::SessionTimer> timer;
    };
    // A pending result with its timeout. The result is made together with the entry, so operator[]
    // on the maps below yields one that can be awaited at once.
    template<typename R>
    struct Timed
    {
        std::shared_ptr<R> result = R::make();
        std::shared_ptr<session::SessionTimer> timer;
    };

    QuillonImpl &core;
    session::SessionClock &clock;
    // Expires with the clock; arm checks it before touching the clock reference, which would
    // dangle by then.
    std::weak_ptr<void> clockAlive;
    std::function<QString()> getSessionID;
    ReadRemoteDir readRemoteDir;
    bool closed = false;
    // Raised by beginRemoteSession. A coroutine notes it before waiting and compares afterwards,
    // to tell whether the session changed meanwhile.
    int generation = 0;
    // Insertion-ordered, one per path.
    QList<std::pair<QString, std::shared_ptr<RemoteReadTask>>> remoteReadTasks;
    std::map<QString, Timed<Listings>> readEmptyDirsTasks;
    // Keyed by job id, not path, so two jobs may read the same tree at once.
    std::map<qint64, Timed<Listing>> readRecursiveTasks;

    // Starts a one-shot timeout. Returns null when the clock has gone, in which case the read has
    // no timeout; this is why timers are tested before cancel. The callback locks the state first,
    // so a timer firing after the fetcher's end does nothing.
    std::shared_ptr<session::SessionTimer> arm(std::chrono::milliseconds delay, std::function<void(State &)> onTimeout)
    {
        if (clockAlive.expired())
            return nullptr;
        return clock.singleShot(delay, [weak = weak_from_this(), onTimeout = std::move(onTimeout)] {
            if (auto self = weak.lock())
                onTimeout(*self);
        });
    }

    std::shared_ptr<RemoteReadTask> taskFor(const QString &path) const
    {
        for (const auto &[p, task] : remoteReadTasks) {
            if (p == path)
                return task;
        }
        return nullptr;
    }

    // Adds the read and starts its timeout, but sends nothing. Throws when the path already has a
    // read, whatever its showHidden flag, so callers look with taskFor first.
    std::shared_ptr<RemoteReadTask> registerRemoteReadTask(const QString &path, bool showHidden)
    {
        if (closed)
            throw FileError(kClosed);
        if (taskFor(path))
            throw FileError(QStringLiteral("Failed to registerReadTask, already have same read job"));
        auto task = std::make_shared<RemoteReadTask>();
        task->showHidden = showHidden;
        remoteReadTasks.append({path, task});
        // Weak, so that the timeout callback does not itself keep the task alive.
        std::weak_ptr<RemoteReadTask> weakTask = task;
        task->timer = arm(kReadTimeout, [path, weakTask](State &self) {
            const auto task = weakTask.lock();
            // Passing the task as well as the path keeps a late timeout from ending a newer read
            // of the same path.
            if (task && self.removeRemoteReadTask(path, task))
                task->result->fail(QStringLiteral("Failed to read dir, timeout"));
        });
        return task;
    }

    // Only the task registered for the path is taken out.
    bool removeRemoteReadTask(const QString &path, const std::shared_ptr<RemoteReadTask> &task)
    {
        for (qsizetype i = 0; i < remoteReadTasks.size(); ++i) {
            if (remoteReadTasks[i].first != path)
                continue;
            if (remoteReadTasks[i].second != task)
                return false;
            remoteReadTasks.removeAt(i);
            if (task->timer)
                task->timer->cancel();
            // Completed only after the entry is removed: a waiter that resumes here calls taskFor
            // again and must not find this task.
            task->done->complete();
            return true;
        }
        return false;
    }

    bool completeRemoteReadTask(const QString &path, const FileDirectory &listing)
    {
        const auto task = taskFor(path);
        if (!task || !removeRemoteReadTask(path, task))
            return false;
        task->result->complete(listing);
        return true;
    }

    // Tells whether a listing whose path matches no read may be the answer to the home request,
    // which is registered under the empty path. With only "" pending, "/home/u" gives true; with
    // "" and "/tmp" pending it gives false, since the listing can't be assigned with confidence.
    // With nothing pending it is true as well.
    bool isLikelyRemoteHomeResponse(const QString &path) const
    {
        if (remoteReadTasks.isEmpty())
            return true;
        return remoteReadTasks.size() == 1 && remoteReadTasks.front().first.isEmpty() && !taskFor(path);
    }

    std::shared_ptr<Listings> registerEmptyDirs(const QString &path)
    {
        if (closed)
            throw FileError(kClosed);
        if (readEmptyDirsTasks.count(path))
            throw FileError(QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job"));
        Timed<Listings> &entry = readEmptyDirsTasks[path];
        std::weak_ptr<Listings> weakResult = entry.result;
        // Android document paths get kReadTimeout, other paths kShortTimeout.
        entry.timer = arm(AndroidDocuments::isPath(path) ? kReadTimeout : kShortTimeout, [path, weakResult](State &self) {
            const auto result = weakResult.lock();
            if (result && self.takeEmptyDirs(path, result))
                result->fail(QStringLiteral("Failed to read empty dirs, timeout"));
        });
        return entry.result;
    }

    // Takes the path's entry out; with result given, only when it is that one.
    std::shared_ptr<Listings> takeEmptyDirs(const QString &path, const std::shared_ptr<Listings> &result = nullptr)
    {
        auto it = readEmptyDirsTasks.find(path);
        // The identity check lets a timeout or a failed call withdraw only its own entry, not a
        // later one registered under the same path. Event handlers pass no result and take
        // whatever is there.
        if (it == readEmptyDirsTasks.end() || (result && it->second.result != result))
            return nullptr;
        if (it->second.timer)
            it->second.timer->cancel();
        auto taken = it->second.result;
        readEmptyDirsTasks.erase(it);
        return taken;
    }

    std::shared_ptr<Listing> registerRecursive(qint64 jobId, const QString &path)
    {
        if (closed)
            throw FileError(kClosed);
        if (readRecursiveTasks.count(jobId))
            throw FileError(QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"));
        Timed<Listing> &entry = readRecursiveTasks[jobId];
        std::weak_ptr<Listing> weakResult = entry.result;
        entry.timer = arm(AndroidDocuments::isPath(path) ? kReadTimeout : kShortTimeout, [jobId, weakResult](State &self) {
            const auto result = weakResult.lock();
            if (result && self.takeRecursive(jobId, result))
                result->fail(QStringLiteral("Failed to read dir, timeout"));
        });
        return entry.result;
    }

    std::shared_ptr<Listing> takeRecursive(qint64 jobId, const std::shared_ptr<Listing> &result = nullptr)
    {
        auto it = readRecursiveTasks.find(jobId);
        if (it == readRecursiveTasks.end() || (result && it->second.result != result))
            return nullptr;
        if (it->second.timer)
            it->second.timer->cancel();
        auto taken = it->second.result;
        readRecursiveTasks.erase(it);
        return taken;
    }
};

// The coroutines hold the state weakly: a fetcher that goes fails its
// pending reads, and nothing touches it afterwards.
namespace fetcher_tasks {

using StatePtr = std::shared_ptr<FileFetcher::State>;
using WeakState = std::weak_ptr<FileFetcher::State>;
using RemoteReadTask = FileFetcher::State::RemoteReadTask;

// Run at the start and again after a wait that leads to more work: the fetcher may have been
// destroyed while the coroutine was suspended.
StatePtr lockOrThrow(const WeakState &weak)
{
    auto d = weak.lock();
    if (!d || d->closed)
        throw FileError(kClosed);
    return d;
}

// Sends one remote read; a read that cannot be sent fails its task.
QCoro::Task<void> sendRemoteRead(WeakState weak, QString path, bool showHidden, std::shared_ptr<RemoteReadTask> task)
{
    std::exception_ptr error;
    try {
        auto d = lockOrThrow(weak);
        // Copied into the coroutine, so the function outlives the state if the fetcher goes during
        // the call.
        const FileFetcher::ReadRemoteDir read = d->readRemoteDir;
        const QString sessionId = d->getSessionID();
        d.reset();
        co_await read(sessionId, path, showHidden);
    } catch (...) {
        error = std::current_exception();
    }
    // A call that succeeds settles nothing: the listing comes later through tryCompleteTask.
    if (!error)
        co_return;
    // If the read was already answered, timed out or cancelled, the removal returns false and this
    // error is dropped, so the result is not settled twice.
    if (auto d = weak.lock(); d && d->removeRemoteReadTask(path, task))
        task->result->fail(error);
}

// Allows one read per path at a time. Callers with the same showHidden share its result. A caller
// with the other flag waits for it to leave the table, then loops: if two such callers wait on
// "/a", the first to resume registers a new read and the second finds it and shares it.
QCoro::Task<FileDirectory> fetchRemote(WeakState weak, QString path, bool showHidden)
{
    const int generation = lockOrThrow(weak)->generation;
    for (;;) {
        auto d = lockOrThrow(weak);
        auto task = d->taskFor(path);
        if (!task) {
            task = d->registerRemoteReadTask(path, showHidden);
            d.reset();
            // Not awaited: the answer may come before the call returns, and a failure to send
            // reaches this caller through the task's result.
            sendRemoteRead(weak, path, showHidden, task);
            co_return co_await task->result->wait();
        }
        d.reset();
        if (task->showHidden == showHidden)
            co_return co_await task->result->wait();
        // The other flag's read goes first; this one follows unless the session changed.
        co_await task->done->wait();
        if (lockOrThrow(weak)->generation != generation)
            throw FileError(kSessionChanged);
    }
}

// Needs no registration, timeout or generation check: the reply itself is the listing's text.
QCoro::Task<FileDirectory> fetchLocal(WeakState weak, QString path, bool showHidden)
{
    auto d = lockOrThrow(weak);
    QuillonImpl &core = d->core;
    const QString sessionId = d->getSessionID();
    d.reset();
    QString text = co_await core.sessionReadLocalDirSync(sessionId, path, showHidden);
    co_return co_await decodeListing(std::move(text));
}

QCoro::Task<QList<FileDirectory>> readEmptyDirs(WeakState weak, QString path, bool isLocal, bool showHidden)
{
    auto d = lockOrThrow(weak);
    QuillonImpl &core = d->core;
    const QString sessionId = d->getSessionID();
    if (isLocal) {
        d.reset();
        const QString text = co_await core.sessionReadLocalEmptyDirsRecursiveSync(sessionId, path, showHidden);
        co_return FileDirectory::listFromJsonText(text);
    }
    const int generation = d->generation;
    // Registered before the call: the answer may come before its reply.
    const auto result = d->registerEmptyDirs(path);
    d.reset();
    std::exception_ptr error;
    try {
        co_await core.sessionReadRemoteEmptyDirsRecursiveSync(sessionId, path, showHidden);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Withdraws the entry so that a retry for this path is not refused as a duplicate; the
        // caller gets the call's own error.
        if (auto again = weak.lock())
            again->takeEmptyDirs(path, result);
        std::rethrow_exception(error);
    }
    // beginRemoteSession cancels only Android document reads, so only they are checked here.
    // Passing result leaves alone an entry that a newer session registered for the same path.
    if (AndroidDocuments::isPath(path)) {
        auto again = weak.lock();
        if (!again || again->generation != generation) {
            if (again)
                again->takeEmptyDirs(path, result);
            throw FileError(kSessionChanged);
        }
    }
    co_return co_await result->wait();
}

// Local and remote trees both go through the table, and their answers are matched by job id.
QCoro::Task<FileDirectory> readTreeToRemove(WeakState weak, qint64 jobId, QString path, bool isLocal)
{
    // The id must fit the int32_t passed to the core, so 2147483647 is the largest accepted. Ids
    // below 1 are refused because tryCompleteTask treats such listings as browsing answers.
    if (jobId < 1 || jobId > std::numeric_limits<int32_t>::max())
        throw FileError(QStringLiteral("Invalid job id %1").arg(jobId));
    auto d = lockOrThrow(weak);
    QuillonImpl &core = d->core;
    const QString sessionId = d->getSessionID();
    // Registered before the call: the answer may come before its reply.
    const auto result = d->registerRecursive(jobId, path);
    d.reset();
    std::exception_ptr error;
    try {
        co_await core.sessionReadDirToRemoveRecursive(sessionId, static_cast<int32_t>(jobId), path, !isLocal, true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (auto again = weak.lock())
            again->takeRecursive(jobId, result);
        std::rethrow_exception(error);
    }
    co_return co_await result->wait();
}

} // namespace fetcher_tasks

FileFetcher::FileFetcher(QuillonImpl &core, session::SessionClock &clock, std::function<QString()> getSessionID,
                         ReadRemoteDir readRemoteDir)
    : d(std::make_shared<State>(core, clock))
{
    d->getSessionID = std::move(getSessionID);
    // The default captures the core by reference and not the state, which would then own a
    // function that owns the state. The core must outlive the reads started here.
    d->readRemoteDir = readRemoteDir ? std::move(readRemoteDir) : ReadRemoteDir([&core](QString sessionId, QString path, bool showHidden) {
        return core.sessionReadRemoteDir(sessionId, path, showHidden);
    });
}

FileFetcher::~FileFetcher()
{
    // Waiters resume here: closed keeps them from starting anything new.
    d->closed = true;
    // The tables are emptied before anything is settled, so code resumed by a result can't change
    // a container being walked. Timers are cancelled by hand, as the remove and take methods are
    // bypassed.
    const auto reads = std::exchange(d->remoteReadTasks, {});
    auto emptyDirs = std::exchange(d->readEmptyDirsTasks, {});
    auto trees = std::exchange(d->readRecursiveTasks, {});
    const auto keep = d;
    for (const auto &[path, task] : reads) {
        if (task->timer)
            task->timer->cancel();
        task->done->complete();
        task->result->fail(kClosed);
    }
    for (auto &[path, entry] : emptyDirs) {
        if (entry.timer)
            entry.timer->cancel();
        entry.result->fail(kClosed);
    }
    for (auto &[id, entry] : trees) {
        if (entry.timer)
            entry.timer->cancel();
        entry.result->fail(kClosed);
    }
}

QString FileFetcher::sessionId() const
{
    return d->getSessionID();
}

// The shared state turns into a weak pointer as it is passed, so a running read does not keep it
// alive.
QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden)
{
    if (isLocal)
        return fetcher_tasks::fetchLocal(d, std::move(path), showHidden);
    return fetcher_tasks::fetchRemote(d, std::move(path), showHidden);
}

bool FileFetcher::hasPendingRemoteRead(const QString &path) const
{
    return d->taskFor(path) != nullptr;
}

bool FileFetcher::isLikelyRemoteHomeResponse(const QString &path) const
{
    return d->isLikelyRemoteHomeResponse(path);
}

// Decodes the text on the calling thread, whatever its size. A bad text is kept as the event's
// error, which the overload below logs.
void FileFetcher::tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal)
{
    FileDirEvent event;
    event.value = value;
    event.isLocal = isLocal;
    if (value) {
        try {
            event.listing = std::make_shared<const FileDirectory>(FileDirectory::fromJsonText(*value));
        } catch (const FileError &error) {
            event.error = error.text();
        }
    }
    tryCompleteTask(event);
}

void FileFetcher::tryCompleteTask(const FileDirEvent &event)
{
    if (!event.value || !event.isLocal)
        return;
    if (!event.listing) {
        qCWarning(lcFiles).noquote() << QStringLiteral("tryCompleteJob err: ") + event.error;
        return;
    }
    const FileDirectory &listing = *event.listing;
    // Checked before isLocal, because trees to remove are answered here for the local side too. A
    // listing of id 7 settles job 7 or, when no such job waits, is dropped.
    if (listing.id >= 1) {
        if (const auto result = d->takeRecursive(listing.id))
            result->complete(listing);
        return;
    }
    // Browsing answers count only from the remote side. An empty path is ignored, as it would
    // match the home request's key.
    if (*event.isLocal != u"false" || listing.path.isEmpty())
        return;
    if (d->completeRemoteReadTask(listing.path, listing))
        return;
    // The answer to the home request carries the home's real path.
    if (d->isLikelyRemoteHomeResponse(listing.path))
        d->completeRemoteReadTask(QString(), listing);
}

// Settles the read registered for the answer's path. One malformed folder rejects the whole answer
// and leaves the read registered. An empty "empty_dirs" list is a valid answer and completes with
// no listings.
void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal)
{
    if (!value || !isLocal)
        return;
    QString path;
    QList<FileDirectory> listings;
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(value->toUtf8(), &error);
        // Also catches text that does not parse, since fromJson then returns a null document.
        if (!document.isObject())
            throw FileError(QStringLiteral("empty folders that are not an object"));
        const QJsonObject object = document.object();
        if (!object.value(QLatin1String("path")).isString() || !object.value(QLatin1String("empty_dirs")).isArray())
            throw FileError(QStringLiteral("empty folders without \"path\" or \"empty_dirs\""));
        path = object.value(QLatin1String("path")).toString();
        for (const QJsonValue &listing : object.value(QLatin1String("empty_dirs")).toArray()) {
            if (!listing.isObject())
                throw FileError(QStringLiteral("an empty folder is not an object"));
            listings.append(FileDirectory::fromJson(listing.toObject()));
        }
    } catch (const FileError &error) {
        qCWarning(lcFiles).noquote() << QStringLiteral("tryCompleteJob err: ") + error.text();
        return;
    }
    if (const auto result = d->takeEmptyDirs(path))
        result->complete(listings);
}

// The error names no path, so it is assigned only when exactly one remote read is pending. With
// none or several it returns false and changes nothing.
bool FileFetcher::tryCompleteRemoteTaskWithError(const QString &err)
{
    if (d->remoteReadTasks.size() != 1)
        return false;
    const auto [path, task] = d->remoteReadTasks.front();
    if (!d->removeRemoteReadTask(path, task))
        return false;
    task->result->fail(err);
    return true;
}

void FileFetcher::tryCompleteRecursiveTaskWithError(qint64 jobId, const QString &err)
{
    if (const auto result = d->takeRecursive(jobId))
        result->fail(err);
}

// Routes by id: 0 goes to the single pending remote read, a positive id to that job's tree read,
// and a negative or unreadable id is ignored.
void FileFetcher::tryCompleteWithJobError(const QJsonObject &event)
{
    const std::optional<qint64> id = wholeNumberOf(event.value(QLatin1String("id")));
    if (!id)
        return;
    const QJsonValue err = event.value(QLatin1String("err"));
    const QString text = err.isUndefined() || err.isNull() ? QStringLiteral("Unknown error") : textForm(err);
    if (*id == 0)
        tryCompleteRemoteTaskWithError(text);
    else if (*id > 0)
        tryCompleteRecursiveTaskWithError(*id, text);
}

QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden)
{
    return fetcher_tasks::readEmptyDirs(d, std::move(path), isLocal, showHidden);
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(qint64 jobId, QString path, bool isLocal)
{
    return fetcher_tasks::readTreeToRemove(d, jobId, std::move(path), isLocal);
}

// Cancels pending remote directory reads and Android empty-folder reads; tree reads and other
// empty-folder reads stay pending. The generation is raised first: a caller in fetchRemote that
// noted 3 and wakes to find 4 throws instead of sending its read to the new session.
void FileFetcher::beginRemoteSession()
{
    ++d->generation;
    // A copy, because removeRemoteReadTask shortens the list during the loop.
    const auto reads = d->remoteReadTasks;
    for (const auto &[path, task] : reads) {
        if (d->removeRemoteReadTask(path, task))
            task->result->fail(kSessionChanged);
    }
    // Paths are gathered first, since erasing from the map while walking it would invalidate the
    // iterator.
    QList<QString> trees;
    for (const auto &[path, entry] : d->readEmptyDirsTasks) {
        if (AndroidDocuments::isPath(path))
            trees.append(path);
    }
    for (const QString &path : trees) {
        if (const auto result = d->takeEmptyDirs(path))
            result->fail(kSessionChanged);
    }
}

int FileFetcher::remoteSessionGeneration() const
{
    return d->generation;
}

} // namespace quillon::files
