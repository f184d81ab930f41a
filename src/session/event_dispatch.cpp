// The dispatch of a session's JSON events by their "name": one table, in a
// fixed order, first match. Three rows are waited; every other handler is
// started and left running, so a later event can be dispatched meanwhile.
#include "session/ffi_model.h"

#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/session_flag_models.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "cm/cm_file_model.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "shell/launch.h"
#include "shell/multi_window_manager.h"

#include <QClipboard>
#include <QGuiApplication>

#include <iterator>
#include <stdexcept>

namespace quillon::session {

namespace {

// What one dispatcher was made for.
struct Dispatch
{
    // A strong reference: a listener holding this struct keeps the connection model alive, while
    // the session itself is reached through the model's weak parent and can go at any time.
    std::shared_ptr<FfiModel> model;
    // Both ids are copied when the listener is made, so a listener goes on reporting the peer it
    // was started for. The peer id is empty for the listener FFI::installEventFallback sets up.
    QString sessionId;
    QString peerId;

    // The session object; none once it is gone.
    std::shared_ptr<FFI> session() const { return model->parent().lock(); }
    engine::Engine &engine() const { return model->engine(); }
    QuillonImpl &core() const { return PlatformFFI::instance(engine()).ffiBind(); }
    // The window-wide session object.
    std::shared_ptr<FFI> windowSession() const { return engine().registry().find<FFI>(); }
    // Empty when the window has no type set, so a handler comparing it with a fixed type treats
    // such a window as not matching.
    std::optional<shell::DesktopType> desktopType() const { return shell::WindowGlobals::of(engine()).thisDesktopType; }
};

using Action = QCoro::Task<void> (*)(Dispatch d, QJsonObject e);

// The action is a plain function pointer, so a handler cannot capture anything. That matters for
// the handlers that are coroutines: their arguments are copied into the coroutine's frame and
// outlive the call, which a lambda's captures would not.
struct Row
{
    const char *name;
    // When set, the caller's task ends only after the handler has, and the handler's exception
    // reaches the caller. Otherwise runUnwaited catches and logs it.
    bool waited;
    Action action;
};

// A missing key gives an empty text, and so does a value of another JSON type: the number 5 is not
// turned into "5" here. Use anyText for fields that may come either way.
QString text(const QJsonObject &e, const char *key)
{
    return e.value(QLatin1String(key)).toString();
}

// Any JSON value as text: a text as it is, numbers and flags written out.
QString anyText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers are printed in full, so 123456789 stays "123456789". Others take the
        // default six significant digits: 2.5 gives "2.5", 1234567.5 gives "1.23457e+06".
        return number == double(qint64(number)) ? QString::number(qint64(number)) : QString::number(number);
    }
    // Null, a missing value, arrays and objects all become an empty text.
    default:
        return QString();
    }
}

// Expects the flag as the text "true". A JSON boolean reads as false, because text() yields an
// empty string for it.
bool flag(const QJsonObject &e, const char *key)
{
    return text(e, key) == QLatin1String("true");
}

// Lets a handler that does its work at once share the signature of those that wait. Its body has
// already run, and may already have thrown, before this finished task is returned.
QCoro::Task<void> done()
{
    co_return;
}

// The peer may write the local clipboard only into a remote-control
// session (or the window-wide object) that grants it and has it switched on.
bool clipboardAllowed(const Dispatch &d, const FFI &session, QString &reason)
{
    // The reason is written on refusal only; the caller logs it and must not read it after a true
    // result.
    if (session.connType() != ConnType::defaultConn) {
        reason = QStringLiteral("not a remote-control session");
        return false;
    }
    // A permission the peer has not mentioned counts as granted; only an explicit false withholds
    // the clipboard.
    if (!d.model->permissions().value(QStringLiteral("clipboard"), true)) {
        reason = QStringLiteral("the peer withholds the clipboard");
        return false;
    }
    // A setting that cannot be read refuses the write, so a failing core call never opens the
    // clipboard to the peer.
    try {
        if (d.core().sessionGetToggleOptionSync(d.sessionId, QStringLiteral("disable-clipboard"))) {
            reason = QStringLiteral("the clipboard is disabled for this session");
            return false;
        }
    } catch (const std::exception &e) {
        reason = QStringLiteral("the clipboard setting cannot be read: ") + QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Names and handlers in the order they are tried.
const Row kRows[] = {
    {"msgbox", false, [](Dispatch d, QJsonObject e) { d.model->handleMsgBox(e, d.sessionId); return done(); }},
    {"toast", false, [](Dispatch d, QJsonObject e) { d.model->handleToast(e); return done(); }},
    {"set_multiple_windows_session", false,
     [](Dispatch d, QJsonObject e) { d.model->handleMultipleWindowsSession(e, d.sessionId); return done(); }},
    {"peer_info", false, [](Dispatch d, QJsonObject e) { return d.model->handlePeerInfo(e, d.peerId, false); }},
    {"sync_peer_info", false, [](Dispatch d, QJsonObject e) { return d.model->handleSyncPeerInfo(e, d.sessionId, d.peerId); }},
    {"sync_platform_additions", false, [](Dispatch d, QJsonObject e) { return d.model->handlePlatformAdditions(e); }},
    {"connection_ready", false,
     [](Dispatch d, QJsonObject e) {
         d.model->setConnectionType(d.peerId, flag(e, "secure"), flag(e, "direct"), text(e, "stream_type"));
         d.model->resetRestartReconnectState();
         return done();
     }},
    {"switch_display", false, [](Dispatch d, QJsonObject e) { d.model->handleSwitchDisplay(e, d.sessionId, d.peerId); return done(); }},
    {"cursor_id", false,
     [](Dispatch d, QJsonObject e) {
         d.model->updateLastCursorId(e);
         d.model->handleCursorId(e);
         return done();
     }},
    {"cursor_position", true,
     [](Dispatch d, QJsonObject e) -> QCoro::Task<void> {
         // The cursor model is held on its own. The session pointer goes out of scope before the
         // wait, so a slow update does not keep a closed session alive.
         std::shared_ptr<CursorModel> cursor;
         if (auto session = d.session())
             cursor = session->cursorModel;
         if (cursor)
             co_await cursor->updateCursorPosition(std::move(e), d.peerId);
     }},
    {"clipboard", false,
     [](Dispatch d, QJsonObject e) {
         auto session = d.session();
         // Stays in place when there is no session, since the condition below then stops before
         // clipboardAllowed could replace it.
         QString reason = QStringLiteral("the session is gone");
         if (session && clipboardAllowed(d, *session, reason)) {
             if (QClipboard *clipboard = QGuiApplication::clipboard())
                 clipboard->setText(text(e, "content"));
         } else {
             qCInfo(lcSession).noquote() << QStringLiteral("the peer's clipboard was dropped: ") + reason;
         }
         return done();
     }},
    {"permission", false, [](Dispatch d, QJsonObject e) { d.model->updatePermission(e, d.peerId); return done(); }},
    {"chat_client_mode", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->chatModel->receive(cm::ChatModel::clientModeID, text(e, "text"));
         return done();
     }},
    {"chat_server_mode", false,
     [](Dispatch d, QJsonObject e) {
         bool ok = false;
         // An empty, missing or non-decimal id fails the conversion, and so does an id sent as a
         // JSON number. The exception ends in runUnwaited's log, and no chat message is delivered
         // under a made-up id 0.
         const qint64 id = text(e, "id").toLongLong(&ok);
         if (!ok)
             throw std::invalid_argument("chat_server_mode: \"id\" is not a decimal number");
         if (auto session = d.session())
             session->chatModel->receive(id, text(e, "text"));
         return done();
     }},
    {"terminal_response", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->routeTerminalResponse(e);
         return done();
     }},
    {"file_dir", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->receiveFileDir(e);
         return done();
     }},
    {"empty_dirs", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->receiveEmptyDirs(e);
         return done();
     }},
    {"job_progress", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->jobController().tryUpdateJobProgress(e);
         return done();
     }},
    {"job_done", true,
     [](Dispatch d, QJsonObject e) -> QCoro::Task<void> {
         // The model is held only while a call starts: a reload that waits on
         // the peer must not keep a closed session's model alive. Its tasks
         // end by themselves when it goes.
         std::shared_ptr<SessionFileModel> files;
         if (auto session = d.session())
             files = session->fileModel;
         if (!files)
             co_return;
         // Across each wait only this weak reference remains, and the model is looked up again
         // afterwards.
         const std::weak_ptr<SessionFileModel> weak = files;
         QCoro::Task<bool> done = files->jobController().jobDone(e);
         files.reset();
         const bool refresh = co_await std::move(done);
         files = weak.lock();
         // The session is checked besides the model, because something else may still hold the
         // model after the session has gone.
         if (!refresh || !files || !d.session())
             co_return;
         QCoro::Task<void> reload = files->refreshAll();
         files.reset();
         co_await std::move(reload);
     }},
    {"job_error", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->handleJobError(e);
         return done();
     }},
    {"override_file_confirm", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->postOverrideFileConfirm(e);
         return done();
     }},
    {"load_last_job", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->jobController().loadLastJob(e);
         return done();
     }},
    {"update_folder_files", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->fileModel->jobController().updateFolderFiles(e);
         return done();
     }},
    {"add_connection", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->serverModel->addConnection(e);
         return done();
     }},
    {"on_client_remove", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->serverModel->onClientRemove(e);
         return done();
     }},
    {"update_quality_status", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->qualityMonitorModel->updateQualityStatus(e);
         return done();
     }},
    {"update_block_input_state", false, [](Dispatch d, QJsonObject e) { d.model->updateBlockInputState(e, d.peerId); return done(); }},
    {"update_privacy_mode", false, [](Dispatch d, QJsonObject) { d.model->updatePrivacyMode(d.sessionId, d.peerId); return done(); }},
    {"show_elevation", false,
     [](Dispatch d, QJsonObject e) {
         // Read through anyText, so both the JSON boolean true and the text "true" switch it on;
         // anything else switches it off.
         if (auto session = d.session())
             session->serverModel->setShowElevation(anyText(e.value(QLatin1String("show"))) == QLatin1String("true"));
         return done();
     }},
    {"cancel_msgbox", false, [](Dispatch d, QJsonObject e) { d.model->cancelMsgBox(e, d.sessionId); return done(); }},
    {"switch_back", true,
     [](Dispatch d, QJsonObject e) -> QCoro::Task<void> {
         // The connection to close is named by the event, not by the peer id this listener was
         // made for.
         const QString peerId = anyText(e.value(QLatin1String("peer_id")));
         engine::Engine *engine = &d.engine();
         // The connection is closed after the core has finished switching sides. If the switch
         // throws, the close is skipped and the exception goes to whoever waits for the dispatch.
         co_await d.core().sessionSwitchSides(d.sessionId);
         shell::QuillonMultiWindowManager::instance(*engine).closeConnection(peerId);
     }},
    {"portable_service_running", false, [](Dispatch d, QJsonObject e) { d.model->handlePortableServiceRunning(e); return done(); }},
    {"on_url_scheme_received", false, [](Dispatch d, QJsonObject e) { d.model->onUrlSchemeReceived(e); return done(); }},
    {"on_voice_call_waiting", false,
     [](Dispatch d, QJsonObject) {
         if (auto session = d.session())
             session->chatModel->onVoiceCallWaiting();
         return done();
     }},
    {"on_voice_call_started", false,
     [](Dispatch d, QJsonObject) {
         if (auto session = d.session())
             session->chatModel->onVoiceCallStarted();
         return done();
     }},
    {"on_voice_call_closed", false,
     [](Dispatch d, QJsonObject) {
         if (auto session = d.session())
             session->chatModel->onVoiceCallClosed();
         return done();
     }},
    {"on_voice_call_incoming", false,
     [](Dispatch d, QJsonObject) {
         if (auto session = d.session())
             session->chatModel->onVoiceCallIncoming();
         return done();
     }},
    {"update_voice_call_state", false,
     [](Dispatch d, QJsonObject e) {
         if (auto session = d.session())
             session->serverModel->updateVoiceCallState(e);
         return done();
     }},
    {"fingerprint", false,
     [](Dispatch d, QJsonObject e) {
         // The value is looked up under a tag made from the peer id, such as "fingerprint_"
         // followed by that id. If nothing is registered under it, the event is dropped.
         if (auto state = d.engine().registry().findValue<QString>(QStringLiteral("fingerprint_") + d.peerId))
             state->set(text(e, "fingerprint"));
         return done();
     }},
    {"sync_peer_hash_password_to_personal_ab", false,
     [](Dispatch d, QJsonObject e) -> QCoro::Task<void> {
         // Other windows ignore the event, so the address book is changed from the main window
         // alone.
         if (d.desktopType() != shell::DesktopType::main)
             co_return;
         const QJsonValue id = e.value(QLatin1String("id"));
         const QJsonValue hash = e.value(QLatin1String("hash"));
         // A missing or null field ends the handler. An empty text is still passed on, since it is
         // a value like any other here.
         if (id.isUndefined() || id.isNull() || hash.isUndefined() || hash.isNull())
             co_return;
         // Holds the address book without the window's session object while the change is waited
         // for.
         std::shared_ptr<directory::AbModel> book;
         if (auto window = d.windowSession())
             book = window->abModel;
         if (book)
             co_await book->changePersonalHashPassword(anyText(id), anyText(hash));
     }},
    {"cm_file_transfer_log", false,
     [](Dispatch d, QJsonObject e) {
         if (auto window = d.windowSession())
             window->cmFileModel->onFileTransferLog(e);
         return done();
     }},
    {"sync_peer_option", false, [](Dispatch d, QJsonObject e) { d.model->handleSyncPeerOption(e, d.peerId); return done(); }},
    {"follow_current_display", false,
     [](Dispatch d, QJsonObject e) { d.model->handleFollowCurrentDisplay(e, d.sessionId, d.peerId); return done(); }},
    {"use_texture_render", false, [](Dispatch d, QJsonObject e) { d.model->handleUseTextureRender(e, d.sessionId); return done(); }},
    {"selected_files", false, [](Dispatch, QJsonObject) { return done(); }},
    // Spelt so by the core.
    {"send_emptry_dirs", false, [](Dispatch, QJsonObject) { return done(); }},
    {"record_status", false,
     [](Dispatch d, QJsonObject e) {
         // Windows of other types, and those with no type, leave the recording state as it is.
         const auto type = d.desktopType();
         if (type != shell::DesktopType::remote && type != shell::DesktopType::viewCamera)
             return done();
         if (auto session = d.session())
             session->recordingModel->updateStatus(flag(e, "start"));
         return done();
     }},
    {"printer_request", false, [](Dispatch d, QJsonObject e) { d.model->handlePrinterRequest(e, d.sessionId); return done(); }},
    {"screenshot", false, [](Dispatch d, QJsonObject e) { d.model->handleScreenshot(e, d.sessionId); return done(); }},
    {"exit_relative_mouse_mode", false,
     [](Dispatch d, QJsonObject) {
         if (auto session = d.session())
             session->inputModel->exitRelativeMouseModeWithKeyRelease();
         return done();
     }},
    {"shortcut_triggered", false,
     [](Dispatch d, QJsonObject e) {
         // An action that is not a text is ignored rather than passed on as an empty name.
         const QJsonValue action = e.value(QLatin1String("action"));
         if (!action.isString())
             return done();
         if (auto session = d.session())
             session->shortcutModel->onTriggered(action.toString());
         return done();
     }},
};
// Adding or removing a row stops the build until this count is changed too, so a row cannot slip
// out unnoticed.
static_assert(std::size(kRows) == 51);

// A handler nobody waits for: its failure is logged and goes no further.
QCoro::Task<void> runUnwaited(Action action, Dispatch d, QJsonObject event, QString name)
{
    // The call itself is inside the block because a plain handler throws before it returns a task.
    // All arguments are taken by value, as this coroutine can outlive the dispatch that started
    // it.
    try {
        co_await action(std::move(d), std::move(event));
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << name + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> dispatch(Dispatch d, QJsonObject event)
{
    // A missing name and one that is not a text both read as empty; the type check in the loop
    // keeps them from matching, and they end in the log line at the bottom.
    const QJsonValue nameValue = event.value(QLatin1String("name"));
    const QString name = nameValue.toString();
    // The search is linear and stops at the first equal name, so a second row with the same name
    // would never run.
    for (const Row &row : kRows) {
        if (!nameValue.isString() || name != QLatin1String(row.name))
            continue;
        if (row.waited) {
            // The arguments are moved away here, which is fine because the function returns right
            // after the one matching row.
            co_await row.action(std::move(d), std::move(event));
        } else {
            // The handler runs until its first wait and goes on by itself.
            const Action action = row.action;
            runUnwaited(action, std::move(d), std::move(event), name);
        }
        co_return;
    }
    qCInfo(lcSession).noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
}

} // namespace

// Each call of the listener works on its own copy of the dispatch data, so handlers that overlap
// share nothing but the model and what they reach through it.
EventListener FfiModel::startEventListener(const QString &sessionId, const QString &peerId)
{
    // Needs the model to be owned by a shared pointer already, so this cannot run from its
    // constructor.
    Dispatch d{shared_from_this(), sessionId, peerId};
    return [d](QJsonObject event) { return dispatch(d, std::move(event)); };
}

// Installs the same dispatch as the platform-wide callback, beside the session's own stream. The
// callback holds the model strongly for as long as the platform keeps it.
void FfiModel::updateEventListener(const QString &sessionId, const QString &peerId)
{
    const EventListener listener = startEventListener(sessionId, peerId);
    PlatformFFI::instance(m_engine).setEventCallback([listener](const QJsonObject &event) { return listener(event); });
}

} // namespace quillon::session
