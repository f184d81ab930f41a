/*
 * Ties one session's file transfer together and routes the session's events into it. Directory
 * listings are decoded, offered to the remote pane and then to the fetcher; job errors go to the
 * fetcher and then to the job list. Overwrite questions are checked against their conflict batch,
 * queued in the event loop and answered in overrideFileConfirm. The session is held weakly and
 * locked again at each use. A coroutine that touches the model after a wait first tests m_alive,
 * the token the destructor drops.
 */
#include "files/file_model.h"

#include "files/event_values.h"
#include "files/file_dialogs.h"
#include "files/files_log.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QJsonDocument>

#include <stdexcept>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace model_parts {

// Runs in the constructor's initialiser list, so a session object that is already gone makes the
// construction throw before any other part is built.
engine::Engine &engineOf(const std::weak_ptr<session::FFI> &parent)
{
    auto ffi = parent.lock();
    if (!ffi)
        throw std::logic_error("a file model needs its session object");
    return ffi->engine();
}

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Tells a missing or non-string value (none) from an empty text. The event's flags are compared as
// text, so a JSON boolean true also reads as none and not as "true".
std::optional<QString> textOf(const QJsonObject &event, const char *key)
{
    const QJsonValue value = event.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Locks at each call, so the id is read fresh. A session that has gone throws here, while
// dialogManagerOf gives null for the same case.
std::function<QString()> sessionIdOf(std::weak_ptr<session::FFI> parent)
{
    return [parent] {
        auto ffi = parent.lock();
        if (!ffi)
            throw FileError(QStringLiteral("The session has closed"));
        return ffi->sessionId;
    };
}

std::function<shell::OverlayDialogManager *()> dialogManagerOf(std::weak_ptr<session::FFI> parent)
{
    return [parent]() -> shell::OverlayDialogManager * {
        auto ffi = parent.lock();
        return ffi ? &ffi->dialogManager() : nullptr;
    };
}

JobController::Context jobContext(engine::Engine &engine, std::function<QString()> getSessionID,
                                  std::function<shell::OverlayDialogManager *()> getDialogManager)
{
    JobController::Context context;
    context.core = &PlatformFFI::instance(engine).ffiBind();
    context.clock = &session::SessionClock::of(engine);
    context.jobID = &JobID::of(engine);
    context.getSessionID = std::move(getSessionID);
    context.getDialogManager = std::move(getDialogManager);
    return context;
}

} // namespace model_parts

// Members are built in the header's order: the callbacks before the fetcher, the fetcher and jobs
// before the panes that take their addresses. The local pane's last lambda names
// m_remoteController, which is built after it, so it must not be called during construction.
FileModel::FileModel(std::weak_ptr<session::FFI> parent)
    : m_parent(parent)
    , m_engine(model_parts::engineOf(parent))
    , m_getSessionID(model_parts::sessionIdOf(parent))
    , m_getDialogManager(model_parts::dialogManagerOf(parent))
    , m_fileFetcher(PlatformFFI::instance(m_engine).ffiBind(), session::SessionClock::of(m_engine), m_getSessionID)
    , m_jobController(model_parts::jobContext(m_engine, m_getSessionID, m_getDialogManager))
    , m_localController(true, FileController::Context{&m_engine, parent, m_getSessionID, &m_fileFetcher, &m_jobController,
                                                      [this] { return m_remoteController.directoryData(); }})
    , m_remoteController(false, FileController::Context{&m_engine, parent, m_getSessionID, &m_fileFetcher, &m_jobController,
                                                       [this] { return m_localController.directoryData(); }})
    , m_evtLoop(session::SessionClock::of(m_engine))
{
}

FileModel::~FileModel()
{
    // Dropped before the members are destroyed, so a callback that fires during their teardown
    // already finds the token expired.
    m_alive.reset();
}

std::shared_ptr<FileModel> FileModel::of(const session::FFI &ffi)
{
    return std::dynamic_pointer_cast<FileModel>(ffi.fileModel);
}

void FileModel::onReady()
{
    session::runDetachedTask(ready(), QStringLiteral("file model ready"));
}

QCoro::Task<void> FileModel::ready()
{
    // This copy lives in the coroutine's frame and can be tested after the model has gone; reading
    // m_alive itself would touch the dead model.
    const std::weak_ptr<char> alive = m_alive;
    // Comes before the first wait, so the new generation is in place when the panes ask for their
    // folders.
    m_fileFetcher.beginRemoteSession();
    co_await m_evtLoop.onReady();
    if (alive.expired())
        co_return;
    co_await m_localController.onReady();
    if (alive.expired())
        co_return;
    co_await m_remoteController.onReady();
}

QCoro::Task<void> FileModel::refreshAll()
{
    const std::weak_ptr<char> alive = m_alive;
    co_await m_localController.refresh();
    if (alive.expired())
        co_return;
    co_await m_remoteController.refresh();
}

QCoro::Task<void> FileModel::close()
{
    const std::weak_ptr<char> alive = m_alive;
    // The queue stops before the dialogs close; the other way round, it could bring up the next
    // question after dismissAll.
    co_await m_evtLoop.close();
    if (alive.expired())
        co_return;
    if (shell::OverlayDialogManager *dialogs = dialogManager())
        dialogs->dismissAll();
    // There is no wait since the last test, but closing dialogs can run their callbacks, and one
    // of these may release the model.
    if (alive.expired())
        co_return;
    co_await m_localController.close();
    if (alive.expired())
        co_return;
    co_await m_remoteController.close();
}

void FileModel::receiveFileDir(const QJsonObject &event)
{
    // The size is read while the event is being dispatched and passed on by value, since another
    // event may be current once the task has waited.
    session::runDetachedTask(receiveFileDirTask(event, session::FFI::dispatchedTextSize()), QStringLiteral("file_dir"));
}

QCoro::Task<void> FileModel::receiveFileDirTask(QJsonObject event, qsizetype textSize)
{
    const std::weak_ptr<char> alive = m_alive;
    // Decoded once for both readers, in the order the events came.
    FileDirEvent decoded = co_await m_decoder.decode(std::move(event), textSize);
    if (alive.expired())
        co_return;
    // Only the text "false" sets up the remote pane; a listing without the flag goes to the
    // fetcher alone. The pane comes first, so its home is known when the waiting caller resumes.
    if (decoded.isLocal == QStringLiteral("false"))
        m_remoteController.initDirAndHome(decoded);
    m_fileFetcher.tryCompleteTask(decoded);
    // Whoever asked has its own rows or a reference by now.
    releaseListing(std::move(decoded.listing));
}

void FileModel::receiveEmptyDirs(const QJsonObject &event)
{
    m_fileFetcher.tryCompleteEmptyDirsTask(model_parts::textOf(event, "value"), model_parts::textOf(event, "is_local"));
}

void FileModel::handleJobError(const QJsonObject &event)
{
    m_fileFetcher.tryCompleteWithJobError(event);
    m_jobController.jobError(event);
}

void FileModel::postOverrideFileConfirm(const QJsonObject &event)
{
    const std::optional<qint64> id = wholeNumberOf(event.value(QLatin1String("id")));
    if (!id || !m_jobController.hasTransferConflictJob(*id)) {
        qCDebug(lcFiles).noquote() << QStringLiteral("Ignore stale override confirm event: ") + model_parts::jsonText(event);
        return;
    }
    // weak_from_this needs a shared owner, which makeFileModel provides; a queued question does
    // not keep the model alive.
    m_evtLoop.pushEvent(std::make_shared<FileDialogEvent>(FileDialogType::overwrite, event, weak_from_this()));
}

QCoro::Task<void> FileModel::overrideFileConfirm(QJsonObject event, std::optional<bool> overrideConfirm, bool skip)
{
    const std::weak_ptr<char> alive = m_alive;
    // Zero stands for a missing or unreadable id and is turned away with the inactive jobs.
    const qint64 jobId = wholeNumberOf(event.value(QLatin1String("id"))).value_or(0);
    if (jobId == 0 || !m_jobController.hasTransferConflictJob(jobId)) {
        qCDebug(lcFiles).noquote() << QStringLiteral("Ignore override confirm for inactive job: ") + model_parts::jsonText(event);
        co_return;
    }
    std::optional<bool> decision = overrideConfirm;
    // A carried true or false needs no dialog, and neither does skip, which leaves the decision
    // empty. Only no decision together with skip false asks the user.
    if (!decision && !skip) {
        decision = co_await showFileConfirmDialog(shell::translate(m_engine, QStringLiteral("Overwrite")),
                                                  textForm(event.value(QLatin1String("read_path"))), true,
                                                  model_parts::textOf(event, "is_identical") == QStringLiteral("true"));
        if (alive.expired())
            co_return;
    }
    // Asked again because the job may have ended while the dialog was open.
    if (!m_jobController.hasTransferConflictJob(jobId)) {
        qCDebug(lcFiles).noquote() << QStringLiteral("Ignore override confirm result for inactive job: ") + model_parts::jsonText(event);
        co_return;
    }
    if (decision == false) {
        co_await m_jobController.cancelTransferConflictBatch(jobId);
        if (alive.expired())
            co_return;
    } else {
        const bool needOverride = decision == true;
        // False was handled above, so the decision is true or empty here. Remembering an overwrite
        // sets the queue's skip to false; remembering a skip sets it to true.
        if (overwriteRemember) {
            m_jobController.rememberTransferConflictBatch(jobId, decision);
            m_evtLoop.skip = !needOverride;
        }
        const auto fileNum = static_cast<int32_t>(wholeNumberOf(event.value(QLatin1String("file_num"))).value_or(0));
        const bool isUpload = model_parts::textOf(event, "is_upload") == QStringLiteral("true");
        const bool remember = overwriteRemember;
        // sessionId() can throw here too. A failure is logged and the method goes on, so a
        // remembered choice still reaches the queue.
        try {
            QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
            co_await core.sessionSetConfirmOverrideFile(sessionId(), static_cast<int32_t>(jobId), fileNum, needOverride, remember, isUpload);
        } catch (...) {
            if (alive.expired())
                co_return;
            qCWarning(lcFiles).noquote() << QStringLiteral("Failed to answer the overwrite question: ") + errorText(std::current_exception());
        }
        if (alive.expired())
            co_return;
    }
    if (overwriteRemember)
        m_evtLoop.overrideConfirm = decision;
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox, bool isIdentical)
{
    // Each dialog starts with the box unticked. A question answered by a carried decision does not
    // pass here and keeps the last tick.
    overwriteRemember = false;
    shell::OverlayDialogManager *dialogs = dialogManager();
    // Without dialogs the file is skipped.
    if (!dialogs)
        co_return std::nullopt;
    const std::weak_ptr<char> alive = m_alive;
    try {
        // Awaited inside the try: handing the task back unawaited would let its exception pass the
        // catch below.
        co_return co_await showOverwriteDialog(*dialogs, std::move(title), std::move(content), showCheckbox, isIdentical, [this, alive](bool on) {
            if (!alive.expired())
                overwriteRemember = on;
        });
    } catch (...) {
        // Nowhere to draw it: the file is skipped, as without dialogs.
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to ask about overwriting: ") + errorText(std::current_exception());
    }
    co_return std::nullopt;
}

std::shared_ptr<session::SessionFileModel> makeFileModel(std::weak_ptr<session::FFI> parent)
{
    return std::make_shared<FileModel>(std::move(parent));
}

} // namespace quillon::files
