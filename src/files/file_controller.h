// One pane of a file-transfer session: this computer's or the peer's. It
// holds the listing shown, the side's options (home, hidden files, path
// style), the folders left by navigation, the sort and the selection, and
// opens folders through the session's fetcher: only the newest open sets
// the listing. Every timer runs on the window's session clock.
//
// Its tasks hold the controller weakly: a controller that goes while one
// of them waits is left alone when the wait ends.
#pragma once

#include "files/file_directory.h"
#include "files/selected_items.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace session {
class FFI;
class SessionClock;
} // namespace session
namespace shell {
class OverlayDialogManager;
}
} // namespace quillon

namespace quillon::files {

class FileFetcher;
class JobController;

// One side's options.
struct DirectoryOptions
{
    QString home; // the peer's is "" until the peer told it
    bool showHidden = false;
    bool isWindows = false; // the side's paths are in the Windows style

    void clear() { *this = DirectoryOptions(); }
    bool operator==(const DirectoryOptions &) const = default;
};

// A pane's listing and options as they were when asked for: what one pane
// hands the other's actions.
struct DirectoryData
{
    FileDirectory directory;
    DirectoryOptions options;
};

class FileController
{
public:
    struct Context
    {
        engine::Engine *engine = nullptr; // the window's; outlives the controller
        std::weak_ptr<session::FFI> parent;
        std::function<QString()> getSessionID; // throws when the session object has gone
        FileFetcher *fileFetcher = nullptr; // shared with the other pane, outlives this one
        JobController *jobController = nullptr; // likewise
        std::function<DirectoryData()> getOtherSideDirectoryData;
    };

    FileController(bool isLocal, Context context);
    ~FileController();
    FileController(const FileController &) = delete;
    FileController &operator=(const FileController &) = delete;

    const bool isLocal;
    engine::Observable<DirectoryOptions> options;
    // The listing shown; changed in place, so observers hear every change.
    engine::Observable<FileDirectory> directory;
    // Folders left by navigation, oldest first.
    engine::Observable<QStringList> history;
    engine::Observable<SortBy> sortBy{SortBy::name};
    bool sortAscending = true;
    // "Do this for all conflicts" of the deletion dialogs.
    bool removeRemember = false;

    // Counts the opens of this pane; only the newest sets the listing.
    int openGeneration() const { return m_openGeneration; }
    QString homePath() const { return options.value().home; }
    void setHomePath(const QString &home);
    // The session object's, or none once it has gone.
    shell::OverlayDialogManager *dialogManager() const;
    SelectedItems &selectedItems();
    FileFetcher &fileFetcher() const { return *m_context.fileFetcher; }
    JobController &jobController() const { return *m_context.jobController; }
    QString sessionId() const { return m_context.getSessionID(); }

    // The peer's information arrived: reads the side's options, then opens
    // the first start folder that reads (the shown one, the saved one, the
    // home), trying all once more 1 s later when none did.
    QCoro::Task<void> onReady();
    // Saves the shown folder and the hidden flag for the next session with
    // the peer (only when the pane showed a listing in this session), then
    // empties the pane.
    QCoro::Task<void> close();

    // True when the folder was opened or another open overtook this one;
    // false when it could not be read (the pane keeps its listing). Unless
    // isBack, "." refreshes, ".." goes to the parent, and the folder left
    // is recorded in the history.
    QCoro::Task<bool> openDirectory(QString path, bool isBack = false);
    QCoro::Task<bool> refresh();
    // Navigation; callers need not wait.
    QCoro::Task<bool> goBack();
    QCoro::Task<bool> goToParentDirectory();
    QCoro::Task<bool> goToHomeDirectory();
    void pushHistory();
    QCoro::Task<bool> toggleShowHidden();
    void changeSortStyle(SortBy sort, bool ascending = true);
    // The same for a header click: a large listing is sorted on a worker and
    // shown sorted unless another listing or order came meanwhile.
    QCoro::Task<void> changeSortStyleLater(SortBy sort, bool ascending);
    DirectoryData directoryData() const;
    // The other pane's listing and options, as they are now.
    DirectoryData otherSideDirectoryData() const { return m_context.getOtherSideDirectoryData ? m_context.getOtherSideDirectoryData() : DirectoryData(); }

    // A "file_dir" of the peer, before the fetcher sees it: a job's file
    // list sets that job's totals; the answer to the home request sets the
    // home and is shown while nothing was opened yet.
    void initDirAndHome(const FileDirEvent &event);

    // Sends the selected entries of this pane to the other pane's folder,
    // with the empty folders inside them. Names from the peer that this
    // computer cannot take fail their rows; the rest form one batch.
    QCoro::Task<void> sendFiles(const SelectedItems &items, DirectoryData other);
    // A new folder on this pane's side, or on the given one; the core's
    // answer reloads both panes.
    QCoro::Task<void> createDir(QString path);
    QCoro::Task<void> createDirWithRemote(QString path, bool isRemote);
    // Asks for a new name, then has the core rename the entry.
    QCoro::Task<void> renameAction(Entry entry, bool isLocal);
    // Deletes the selected entries, asking for each file; drives are skipped.
    QCoro::Task<void> removeAction(const SelectedItems &items);
    void sendRemoveFile(QString path, qint64 fileNum, qint64 jobId);
    // Removes the folder's empty folders and itself; it leaves the history.
    QCoro::Task<void> sendRemoveEmptyDir(QString path, qint64 jobId);
    // True for OK; false for Cancel or without a dialog manager.
    QCoro::Task<bool> showRemoveDialog(QString title, QString content, bool showCheckbox);

private:
    QCoro::Task<void> sendEntries(QList<Entry> entries, bool itemsAreLocal, DirectoryData other);
    QCoro::Task<void> downloadEmptyDirs(Entry entry, qint64 id, DirectoryData other);
    QCoro::Task<void> removeEntries(QList<Entry> entries, bool itemsAreLocal);
    QCoro::Task<void> removeEntry(Entry entry);
    QCoro::Task<bool> open(QString path, bool isBack);
    QCoro::Task<bool> tryStartDirectories(QString saved);
    QuillonImpl &core() const;
    session::SessionClock &clock() const;
    void show(FileDirectory listing);
    QString optionKey(const char *what) const;

    Context m_context;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    std::unique_ptr<SelectedItems> m_selectedItems;
    int m_openGeneration = 0;
    // The folder the newest open reads, while it is under way.
    std::optional<QString> m_opening;
    // Counts the listings shown and the orders asked for.
    int m_shownVersion = 0;
    // A listing was shown in this session: only then close saves the folder.
    bool m_shownListing = false;
};

} // namespace quillon::files
