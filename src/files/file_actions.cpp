// The pane's actions on files: sending either way with the empty folders
// inside, making folders, renaming and deleting after asking.
#include "files/file_controller.h"

#include "files/download_paths.h"
#include "files/event_values.h"
#include "files/file_dialogs.h"
#include "files/file_fetcher.h"
#include "files/files_log.h"
#include "files/job_controller.h"
#include "files/path_util.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/run_detached.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QJsonObject>

#include <limits>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace action_parts {

// Empty folders come along on a download only from peers this new.
const QString kEmptyDirsVersion = QStringLiteral("1.3.3");

// Ids are qint64 on this side while the core's calls take 32 bits. An id out of range throws
// instead of wrapping: 2147483648 would otherwise turn into -2147483648 and name another job.
int32_t actId(qint64 id)
{
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
        throw FileError(QStringLiteral("Invalid job id %1").arg(id));
    return static_cast<int32_t>(id);
}

// The object jobError takes, built here for a failure found on this side. The id goes in as text,
// and the error is put on file "0", as it concerns the job and not one file in it.
QJsonObject rowError(qint64 id, const QString &err)
{
    return QJsonObject{{"id", QString::number(id)}, {"file_num", "0"}, {"err", err}};
}

// Copies the rows themselves, not the pointers to them, so a task can go on using them over its
// waits while the panes replace or change theirs. Each pointer must be set.
QList<Entry> copyOf(const QList<EntryPtr> &entries)
{
    QList<Entry> out;
    out.reserve(entries.size());
    for (const EntryPtr &entry : entries)
        out.append(*entry);
    return out;
}

// Turns a task with a bool answer into one without, for running it detached. The wait still passes
// on an exception from the inner task.
QCoro::Task<void> ignoreResult(QCoro::Task<bool> task)
{
    co_await std::move(task);
}

} // namespace action_parts

QCoro::Task<void> FileController::sendFiles(const SelectedItems &items, DirectoryData other)
{
    // The pane clears its selection right after the press: a copy now.
    return sendEntries(action_parts::copyOf(items.items.value()), items.isLocal, std::move(other));
}

QCoro::Task<void> FileController::sendEntries(QList<Entry> entries, bool itemsAreLocal, DirectoryData other)
{
    namespace p = action_parts;
    // The direction below comes from this pane's isLocal and not from the selection, so a
    // selection of the other side would be sent the wrong way.
    if (itemsAreLocal != isLocal)
        co_return;
    // The controller may be destroyed during any wait. Its destructor resets m_alive, so after
    // each co_await this token is checked before a member is touched; the task's own locals stay
    // valid either way.
    const std::weak_ptr<char> alive = m_alive;
    // True on the pane that shows the peer, where sending means a download to this computer; false
    // means an upload.
    const bool isRemote = !isLocal;
    const QString toPath = other.directory.path;
    const bool toWindows = other.options.isWindows;
    const bool includeHidden = other.options.showHidden;
    // No folder chosen on the other side: a bare name would land wherever
    // the core resolves it.
    if (toPath.isEmpty()) {
        qCWarning(lcFiles).noquote() << QStringLiteral("Nothing sent: the other side shows no folder");
        co_return;
    }
    QString session;
    try {
        session = sessionId();
    } catch (...) {
        qCWarning(lcFiles).noquote() << QStringLiteral("Nothing sent: ") + errorText(std::current_exception());
        co_return;
    }
    JobController &jobs = jobController();
    QList<QPair<Entry, qint64>> accepted;
    for (const Entry &entry : entries) {
        const qint64 id = jobs.addTransferJob(entry, isRemote);
        // Only a download takes its names from the peer, so only there are they checked, against
        // the style of the receiving side. The row is added before the check so that the refusal
        // has a row to show on; the other entries still go.
        if (isRemote && !DownloadPaths::validName(entry.name, toWindows)) {
            jobs.jobError(p::rowError(id, QStringLiteral("Invalid file name: ") + entry.name));
            continue;
        }
        accepted.append({entry, id});
    }
    QList<qint64> ids;
    for (const auto &[entry, id] : accepted)
        ids.append(id);
    // The batch is registered before the first transfer starts and holds just the accepted ids,
    // since a refused entry never reaches the core.
    jobs.registerTransferConflictBatch(ids);
    QuillonImpl &core = this->core();
    for (const auto &[entry, id] : accepted) {
        const QString to = PathUtil::join(toPath, entry.name, toWindows);
        qCDebug(lcFiles).noquote() << QStringLiteral("path: %1, toPath: %2, to: %3").arg(entry.path, toPath, to);
        // Detached, so that the transfers start one after another without waiting for each other's
        // call to finish.
        session::runDetachedTask(core.sessionSendFiles(session, p::actId(id), entry.path, to, 0, includeHidden, isRemote, entry.isDirectory()),
                                 QStringLiteral("sessionSendFiles"));
    }

    try {
        if (isRemote) {
            const auto ffi = m_context.parent.lock();
            const QString version = ffi ? ffi->ffiModel->pi.version : QString();
            // The version is that of the peer, which has to list its empty folders for us: 1.3.2
            // stops here, 1.3.3 goes on. The transfers above are already under way and are not
            // affected.
            if (shell::versionCmp(core, version, p::kEmptyDirsVersion) < 0)
                co_return;
            for (const auto &[entry, id] : accepted) {
                if (!entry.isDirectory())
                    continue;
                co_await downloadEmptyDirs(entry, id, other);
                if (alive.expired())
                    co_return;
            }
        } else {
            const bool thisWindows = options.value().isWindows;
            for (const auto &[entry, id] : accepted) {
                if (!entry.isDirectory())
                    continue;
                // On an upload the folders are read from this computer, with the same choice about
                // hidden ones as the transfer itself.
                const QList<FileDirectory> empties = co_await fileFetcher().readEmptyDirs(entry.path, true, includeHidden);
                if (alive.expired())
                    co_return;
                // From the entry's own folder: a dropped entry need not lie in the one shown.
                const QString fromDir = PathUtil::dirname(entry.path, thisWindows);
                for (const FileDirectory &empty : empties) {
                    const std::optional<QString> mapped = PathUtil::getOtherSidePath(fromDir, empty.path, thisWindows, toPath, toWindows);
                    // A folder with no counterpart on the other side is passed over, and the rest
                    // are still made.
                    if (!mapped)
                        continue;
                    session::runDetachedTask(createDirWithRemote(*mapped, true), QStringLiteral("createDirWithRemote"));
                }
            }
        }
    } catch (...) {
        // The transfers already started go on.
        if (!alive.expired())
            qCWarning(lcFiles).noquote() << QStringLiteral("Failed to send the empty folders: ") + errorText(std::current_exception());
    }
}

// Works in two passes: every empty folder is mapped and checked first, and only then is the first
// one created. One bad path therefore cancels the job before this method has made any folder.
QCoro::Task<void> FileController::downloadEmptyDirs(Entry entry, qint64 id, DirectoryData other)
{
    const std::weak_ptr<char> alive = m_alive;
    const QList<FileDirectory> empties = co_await fileFetcher().readEmptyDirs(entry.path, false, other.options.showHidden);
    if (alive.expired())
        co_return;
    // The entry's own name belongs to the root, since paths are mapped relative to the entry: with
    // /srv/docs sent to /home/u, the root is /home/u/docs and /srv/docs/a lands at /home/u/docs/a.
    const QString targetRoot = PathUtil::join(other.directory.path, entry.name, other.options.isWindows);
    QStringList mapped;
    std::optional<QString> refused;
    try {
        for (const FileDirectory &empty : empties)
            mapped.append(DownloadPaths::mapDirectory(entry.path, empty.path, targetRoot, other.options.isWindows, options.value().isWindows));
        // The walk starts at the destination folder and not at targetRoot, so the entry's own
        // folder is checked for being a link as well.
        for (const QString &path : mapped)
            co_await DownloadPaths::ensureNoLinks(other.directory.path, path);
    } catch (const DownloadPathError &error) {
        // C++ allows no co_await inside a handler, so the text is kept and the cancelling waits
        // until after it. Other errors pass through to sendEntries, which logs them and leaves the
        // transfer running.
        refused = error.text();
    }
    if (alive.expired())
        co_return;
    // A folder that would leave the destination: the whole job stops.
    if (refused) {
        // The core is told to stop before the row is marked, so the row shows the error only once
        // the cancel call has returned.
        co_await core().sessionCancelJob(sessionId(), action_parts::actId(id));
        if (alive.expired())
            co_return;
        jobController().jobError(action_parts::rowError(id, *refused));
        co_return;
    }
    if (alive.expired())
        co_return;
    for (const QString &path : mapped) {
        co_await createDirWithRemote(path, false);
        if (alive.expired())
            co_return;
    }
}

QCoro::Task<void> FileController::createDir(QString path)
{
    return createDirWithRemote(std::move(path), !isLocal);
}

// The side is a parameter because it is not always the pane's own: sending creates folders on the
// opposite side, while createDir uses the side this pane shows.
QCoro::Task<void> FileController::createDirWithRemote(QString path, bool isRemote)
{
    // No row: the core's "job_done" for an id without one reloads both panes.
    const qint64 id = jobController().jobID().next();
    co_await core().sessionCreateDir(sessionId(), action_parts::actId(id), path, isRemote);
}

QCoro::Task<void> FileController::renameAction(Entry entry, bool entryIsLocal)
{
    shell::OverlayDialogManager *dialogs = dialogManager();
    if (!dialogs)
        co_return;
    const std::weak_ptr<char> alive = m_alive;
    // Gives the objection to a name, or nothing when it is acceptable. It reads the pane's rows at
    // each call, so a refresh during the dialog counts. An unchanged name is refused too, as the
    // entry itself is among the rows.
    const auto check = [this, alive, entry](const QString &name) -> std::optional<QString> {
        if (alive.expired())
            return std::nullopt;
        for (const EntryPtr &other : directory.value().entries) {
            if (other->name == name)
                return QStringLiteral("Already exists");
        }
        if (!PathUtil::validName(name, options.value().isWindows))
            return entry.isDirectory() ? QStringLiteral("Invalid folder name") : QStringLiteral("Invalid file name");
        return std::nullopt;
    };
    const std::optional<QString> name = co_await showRenameDialog(*dialogs, entry.name, check);
    // No name means the dialog ended without one, and nothing is renamed.
    if (!name || alive.expired())
        co_return;
    const qint64 id = jobController().jobID().next();
    co_await core().sessionRenameFile(sessionId(), action_parts::actId(id), entry.path, *name, !entryIsLocal);
}

QCoro::Task<void> FileController::removeAction(const SelectedItems &items)
{
    // Each answered removal refreshes the panes, which reconcile the live selection.
    return removeEntries(action_parts::copyOf(items.items.value()), items.isLocal);
}

QCoro::Task<void> FileController::removeEntries(QList<Entry> entries, bool itemsAreLocal)
{
    const std::weak_ptr<char> alive = m_alive;
    // The answer "for all" holds for one run of deleting; without this a tick from an earlier run
    // would delete the next files unasked.
    removeRemember = false;
    if (itemsAreLocal != isLocal) {
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to removeFile, wrong files");
        co_return;
    }
    for (const Entry &entry : entries) {
        // A drive is never deleted.
        if (entry.isDrive())
            continue;
        // One entry at a time, because each asks its own questions and shares the dialogs and
        // removeRemember with the others.
        co_await removeEntry(entry);
        if (alive.expired())
            co_return;
    }
    session::runDetachedTask(action_parts::ignoreResult(refresh()), QStringLiteral("refresh"));
}

QCoro::Task<void> FileController::removeEntry(Entry entry)
{
    const std::weak_ptr<char> alive = m_alive;
    engine::Engine &engine = *m_context.engine;
    JobController &jobs = jobController();
    const bool isDir = entry.isDirectory();
    QString title;
    QList<Entry> files;
    if (!isDir) {
        title = shell::translate(engine, QStringLiteral("Are you sure you want to delete this file?"));
        files = {entry};
    } else {
        title = shell::translate(engine, QStringLiteral("Not an empty directory"));
        // The listing has an id of its own. The job with a row is added only later, when the
        // number of files is known.
        const qint64 listingId = jobs.jobID().next();
        if (shell::OverlayDialogManager *dialogs = dialogManager())
            dialogs->showLoading(QStringLiteral("Waiting"));
        FileDirectory tree;
        try {
            tree = co_await fileFetcher().fetchDirectoryRecursiveToRemove(listingId, entry.path, isLocal);
        } catch (...) {
            if (alive.expired())
                co_return;
            // The loading dialog is still open here and must go before the error is shown. Showing
            // it may fail in turn, which is then only logged, and nothing of this entry is
            // deleted.
            const QString err = errorText(std::current_exception());
            shell::OverlayDialogManager *dialogs = dialogManager();
            if (dialogs) {
                dialogs->dismissAll();
                try {
                    shell::msgBox(sessionId(), QStringLiteral("custom-error-nook-nocancel-hasclose"), QStringLiteral("Error"), err, QString(), *dialogs);
                } catch (...) {
                    qCWarning(lcFiles).noquote() << QStringLiteral("removeAction error msgbox failed: ") + err;
                }
            } else {
                qCWarning(lcFiles).noquote() << QStringLiteral("removeAction error msgbox failed: ") + err;
            }
            co_return;
        }
        if (alive.expired())
            co_return;
        if (tree.path.isEmpty())
            tree.path = entry.path;
        tree.format(options.value().isWindows);
        if (shell::OverlayDialogManager *dialogs = dialogManager())
            dialogs->dismissAll();
        files = action_parts::copyOf(tree.entries);
        // The listing is recursive, so no files means there is nothing to ask about one by one.
        // The row exists before the question, hence a "no" has to settle it as done.
        if (files.isEmpty()) {
            const qint64 id = jobs.addDeleteDirJob(entry, !isLocal, 0);
            const bool ok = co_await showRemoveDialog(
                shell::translate(engine, QStringLiteral("Are you sure you want to delete this empty directory?")), entry.name, false);
            if (alive.expired())
                co_return;
            if (ok)
                co_await sendRemoveEmptyDir(entry.path, id);
            else
                jobs.updateJobStatus(id, std::nullopt, JobState::done);
            co_return;
        }
    }
    // A folder is one job for all its files, told apart by their index in the list; a single file
    // is a job with index 0 only.
    const qint64 jobId = isDir ? jobs.addDeleteDirJob(entry, !isLocal, files.size()) : jobs.addDeleteFileJob(entry, !isLocal);
    const qsizetype count = files.size();
    // One file's removal and the wait for the core's answer; the empty
    // folders go after the last file of a folder.
    const auto removeOne = [this, alive, &files, &entry, jobId, count, isDir](qsizetype i) -> QCoro::Task<void> {
        // files and entry are captured by reference, which holds because removeEntry waits for
        // each call and its frame keeps them. The send itself is detached: what is waited for is
        // the job's result.
        sendRemoveFile(files[i].path, i, jobId);
        const QJsonObject answer = co_await jobController().jobResultListener.start(jobId);
        if (alive.expired())
            co_return;
        // The number may come as 4 or "4", so it is compared as text; with five files, index 4 is
        // the last. If the user declines the last file, this is not reached and the folders stay.
        if (isDir && textForm(answer.value(QLatin1String("file_num"))) == QString::number(count - 1))
            co_await sendRemoveEmptyDir(entry.path, jobId);
    };
    for (qsizetype i = 0; i < count; ++i) {
        try {
            QString content = isDir ? shell::translate(engine, QStringLiteral("Are you sure you want to delete the file of this directory?")) + u'\n'
                                    : QString();
            // For a single file the first part is empty and trimming removes the leading line
            // breaks, leaving just the path. Trimming affects only the shown text; the removal
            // uses the path as listed.
            content = (content + QStringLiteral("\n\n") + files[i].path).trimmed();
            // The index counts from 0 and the title from 1: the first of three files shows
            // "(1/3)". A lone file gets the bare title.
            const QString header = count >= 2 ? QStringLiteral("%1 (%2/%3)").arg(title).arg(i + 1).arg(count) : title;
            const bool ok = co_await showRemoveDialog(header, content, isDir);
            if (alive.expired())
                co_return;
            if (ok)
                co_await removeOne(i);
            else
                jobs.updateJobStatus(jobId, i);
            if (alive.expired())
                co_return;
            if (removeRemember) {
                // "No" for all: the job is closed with the full count as its file number, and the
                // remaining files are neither asked about nor touched.
                if (!ok) {
                    jobs.updateJobStatus(jobId, count, JobState::done);
                    co_return;
                }
                for (qsizetype j = i + 1; j < count; ++j) {
                    // A handler for each file, so that one failed removal is logged and the
                    // remaining ones are still tried. The outer handler would go back to asking.
                    try {
                        co_await removeOne(j);
                    } catch (...) {
                        if (alive.expired())
                            co_return;
                        qCWarning(lcFiles).noquote() << QStringLiteral("remove error: ") + errorText(std::current_exception());
                    }
                    if (alive.expired())
                        co_return;
                }
                co_return;
            }
        } catch (...) {
            // Failing on one file does not end the job: the loop goes on and asks about the next.
            if (alive.expired())
                co_return;
            qCWarning(lcFiles).noquote() << QStringLiteral("remove error: ") + errorText(std::current_exception());
        }
    }
}

void FileController::sendRemoveFile(QString path, qint64 fileNum, qint64 jobId)
{
    session::runDetachedTask(core().sessionRemoveFile(sessionId(), action_parts::actId(jobId), path, static_cast<int32_t>(fileNum), !isLocal),
                             QStringLiteral("sessionRemoveFile"));
}

QCoro::Task<void> FileController::sendRemoveEmptyDir(QString path, qint64 jobId)
{
    // The folder and what lay in it leave Back; a sibling that merely
    // starts with the same letters stays.
    const bool isWindows = options.value().isWindows;
    // With /a/doc removed, /a/doc and /a/doc/x go and /a/docs stays. Empty entries are kept:
    // goBack treats them as the end of the list. The history is changed before the core is called,
    // whatever that call then brings.
    history.update([&](QStringList &list) {
        list.removeIf([&](const QString &visited) {
            return !visited.isEmpty() && (PathUtil::equals(path, visited, isWindows) || PathUtil::within(path, visited, isWindows));
        });
    });
    co_await core().sessionRemoveAllEmptyDirs(sessionId(), action_parts::actId(jobId), path, !isLocal);
}

QCoro::Task<bool> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox)
{
    shell::OverlayDialogManager *dialogs = dialogManager();
    // Without dialogs nothing is confirmed.
    if (!dialogs)
        co_return false;
    const std::weak_ptr<char> alive = m_alive;
    try {
        // The files:: prefix is needed, as the bare name would find this method. The box writes
        // removeRemember while the dialog is open, so removeEntry can read it right after the
        // answer.
        co_return co_await files::showRemoveDialog(*dialogs, std::move(title), std::move(content), showCheckbox, [this, alive](bool on) {
            if (!alive.expired())
                removeRemember = on;
        });
    } catch (...) {
        // Nowhere to draw it: nothing is confirmed.
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to ask about deleting: ") + errorText(std::current_exception());
    }
    co_return false;
}

} // namespace quillon::files
