// The file-transfer model of one session: the directory fetcher, the job
// list, this computer's pane and the peer's pane, and the queue of the
// core's overwrite questions. The session object makes it through the
// factory that src/app installs and reaches it as its SessionFileModel; the
// model reaches the session object only weakly.
//
// Its tasks hold the model weakly: one that goes while a task waits is left
// alone when the wait ends.
#pragma once

#include "files/file_controller.h"
#include "files/file_dialog_event_loop.h"
#include "files/file_directory.h"
#include "files/file_fetcher.h"
#include "files/job_controller.h"

#include "session/model_slots.h"

#include <QCoroTask>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

namespace quillon {
namespace engine {
class Engine;
}
namespace session {
class FFI;
}
namespace shell {
class OverlayDialogManager;
}
} // namespace quillon

namespace quillon::files {

class FileModel : public session::SessionFileModel, public std::enable_shared_from_this<FileModel>
{
public:
    // Made with its session object, which must be alive then.
    explicit FileModel(std::weak_ptr<session::FFI> parent);
    ~FileModel() override;
    FileModel(const FileModel &) = delete;
    FileModel &operator=(const FileModel &) = delete;

    // The file model of a session object, when it has one of ours.
    static std::shared_ptr<FileModel> of(const session::FFI &ffi);

    // Throws when the session object has gone.
    QString sessionId() const { return m_getSessionID(); }
    // None once the session object has gone.
    shell::OverlayDialogManager *dialogManager() const { return m_getDialogManager(); }

    FileFetcher &fileFetcher() { return m_fileFetcher; }
    JobController &jobController() override { return m_jobController; }
    FileController &localController() { return m_localController; }
    FileController &remoteController() { return m_remoteController; }
    FileDialogEventLoop &evtLoop() { return m_evtLoop; }

    // "Do this for all conflicts" of the overwrite dialog.
    bool overwriteRemember = false;

    // Every "peer_info" of the session: a new fetcher generation, the
    // question queue, then the local pane and then the remote pane.
    void onReady() override;
    QCoro::Task<void> ready();
    QCoro::Task<void> refreshAll() override;
    // The page goes: the queue stops, the session's dialogs close, and both
    // panes save their folders.
    QCoro::Task<void> close();

    // The session's events.
    void receiveFileDir(const QJsonObject &event) override;
    void receiveEmptyDirs(const QJsonObject &event) override;
    void handleJobError(const QJsonObject &event) override;
    // Queues an overwrite question of an open conflict batch; a stale one is logged.
    void postOverrideFileConfirm(const QJsonObject &event) override;

    // One question, as the queue hands it over: answered by the decision
    // carried (overrideConfirm, or skip), else by the user.
    QCoro::Task<void> overrideFileConfirm(QJsonObject event, std::optional<bool> overrideConfirm, bool skip);
    // The overwrite dialog: true overwrite, false cancel the batch, none
    // skip (also without a dialog manager).
    QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox, bool isIdentical);

private:
    QCoro::Task<void> receiveFileDirTask(QJsonObject event, qsizetype textSize);

    std::weak_ptr<session::FFI> m_parent;
    engine::Engine &m_engine;
    std::function<QString()> m_getSessionID;
    std::function<shell::OverlayDialogManager *()> m_getDialogManager;
    FileFetcher m_fileFetcher;
    JobController m_jobController;
    FileController m_localController;
    FileController m_remoteController;
    FileDialogEventLoop m_evtLoop;
    FileDirDecoder m_decoder;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// The factory of the session's file model.
std::shared_ptr<session::SessionFileModel> makeFileModel(std::weak_ptr<session::FFI> parent);

} // namespace quillon::files
