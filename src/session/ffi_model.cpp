/*
 * Takes in what the peer reports about itself and carries it to the session's canvas, cursor,
 * input and dialogs and to the core. A full description comes through handlePeerInfo, live or
 * replayed by handleCachedPeerData; later events amend parts of it in pi, and several of them also
 * update cachedPeerData so that a replay starts from newer values. Changes of the shown area go
 * through updateCurDisplay, which compares the new rectangle with rect and passes on only real
 * differences. The session is held weakly, so it is locked at each use, and steps that need it are
 * left out once it is gone.
 */
#include "session/ffi_model.h"

#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/dialog_slots.h"
#include "session/ffi.h"
#include "session/image_model.h"
#include "session/session_flag_models.h"
#include "session/run_detached.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "shell/connect.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "shell/window_frames.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <quillon/display_geometry.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace quillon::session {

namespace {

// A "displays" value: the JSON text of a list of display objects.
std::optional<QList<Display>> displaysOf(const QJsonValue &value)
{
    // No value and an empty list are different answers: text that is not a JSON array gives
    // nullopt, while "[]" gives a list without entries, which callers accept as a peer with no
    // displays.
    if (!value.isString())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!document.isArray())
        return std::nullopt;
    QList<Display> displays;
    for (const QJsonValue &entry : document.array()) {
        // One refused entry rejects the whole list. Displays are addressed by their position, so
        // leaving out entry 1 of three would turn display 2 into display 1.
        const std::optional<Display> display = Display::fromEvent(entry.toObject());
        if (!display) {
            qCWarning(lcSession).noquote() << QStringLiteral("a display of impossible geometry was refused: ")
                    + QString::fromUtf8(QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact));
            return std::nullopt;
        }
        displays.append(*display);
    }
    return displays;
}

// Core calls whose answer nobody waits for; a failure is logged.
QCoro::Task<void> runDetachedCallTask(QCoro::Task<void> task)
{
    return runDetachedTask(std::move(task), QStringLiteral("core call"));
}

// The returned task is dropped on purpose. A QCoro task starts at once and runs on without an
// awaiter, so the call still completes.
void runDetachedCall(QCoro::Task<void> task)
{
    runDetachedCallTask(std::move(task));
}

// Takes the pointer by reference so that the field itself ends up null. A null timer is accepted,
// which lets clear() and the destructor run over fields that were never set or are already
// cancelled.
void cancel(std::shared_ptr<SessionTimer> &timer)
{
    if (timer)
        timer->cancel();
    timer.reset();
}

} // namespace

FfiModel::FfiModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId)
    : m_engine(engine)
    , m_parent(std::move(parent))
    , m_sessionId(std::move(sessionId))
    , m_permissions(std::make_shared<Permissions>())
{
    // clear() reaches m_permissions through clearPermissions, so it has to run in the body, after
    // the initialisers have created that object.
    clear();
    // One map: the cached copy always shows the current grants.
    cachedPeerData.permissions = m_permissions;
}

FfiModel::~FfiModel()
{
    // Timers still pending find nothing to act on.
    for (auto *timer : {&pendingMonitorRestoreTimer, &reconnectTimer, &restartReconnectTimer, &waitingTimer, &screenshotTimer, &privacyFailedTimer})
        cancel(*timer);
}

// Forgets the peer and stops the timers, but not everything goes: rect, reconnectDelaySeconds,
// offlineRetryStart and most of cachedPeerData keep their values. The cached permissions are
// emptied too, because they are the same object as m_permissions.
void FfiModel::clear()
{
    pi = PeerInfo();
    selectedMonitor.reset();
    cancelPendingMonitorRestore();
    secure.reset();
    direct.reset();
    cancel(reconnectTimer);
    resetRestartReconnectState();
    clearPermissions();
    cancel(waitingTimer);
    cancel(screenshotTimer);
    cancel(privacyFailedTimer);
}

// Applies a complete description. With cached true it is a replay of stored data, so resolutions,
// the monitor restore, the audit query and the use of all local screens are skipped. The body has
// no co_await: slower work is started on the side and the description is applied without
// suspending in between.
QCoro::Task<void> FfiModel::handlePeerInfo(QJsonObject event, QString peerId, bool cached)
{
    auto session = m_parent.lock();
    const ConnType kind = session ? session->connType() : ConnType::defaultConn;
    const bool screen = kind == ConnType::defaultConn || kind == ConnType::viewCamera;
    // Checked before anything is applied: a bad event leaves the peer and its dialogs as they were.
    for (const char *key : {"version", "username", "hostname", "platform", "current_display"}) {
        if (!event.value(QLatin1String(key)).isString()) {
            qCWarning(lcSession).noquote() << QStringLiteral("peer_info without a text \"%1\" was ignored").arg(QLatin1String(key));
            co_return;
        }
    }
    // Displays and features are required only for the kinds that show a picture. A file transfer
    // or terminal session is accepted without them.
    std::optional<QList<Display>> displays;
    QJsonObject features;
    if (screen) {
        displays = displaysOf(event.value(QLatin1String("displays")));
        const QJsonDocument document = QJsonDocument::fromJson(event.value(QLatin1String("features")).toString().toUtf8());
        if (!displays || !document.isObject()) {
            qCWarning(lcSession).noquote() << QStringLiteral("peer_info without decodable \"%1\" was ignored")
                                                  .arg(displays ? QStringLiteral("features") : QStringLiteral("displays"));
            co_return;
        }
        features = document.object();
    }

    if (session)
        session->chatModel->voiceCallStatus.set(cm::VoiceCallStatus::notStarted);
    QJsonObject info = event;
    // Resolutions are kept out of the cached copy, which matches the replay: handlePeerInfo does
    // not read them when cached is true.
    info.remove(QStringLiteral("resolutions"));
    cachedPeerData.peerInfo = info;
    // The peer is one of the recent sessions now; not waited for.
    runDetachedTask(PlatformFFI::instance(m_engine).ffiBind().mainLoadRecentPeers(), QStringLiteral("mainLoadRecentPeers"));
    if (session)
        session->dialogManager().dismissAll();
    pi.version = event.value(QLatin1String("version")).toString();
    pi.isSupportMultiUiSession = session && session->core().isSupportMultiUiSession(pi.version);
    pi.username = event.value(QLatin1String("username")).toString();
    pi.hostname = event.value(QLatin1String("hostname")).toString();
    pi.platform = event.value(QLatin1String("platform")).toString();
    pi.sasEnabled = event.value(QLatin1String("sas_enabled")).toString() == QLatin1String("true");
    // A text that is not a number counts as display 0.
    const int current = event.value(QLatin1String("current_display")).toString().toInt();
    // The first reported display is kept as the primary one, with -1 meaning none is known yet.
    // Later descriptions do not change it until pi is replaced, and handleSyncPeerInfo uses it as
    // the fallback when the shown display disappears.
    if (pi.primaryDisplay == -1)
        pi.primaryDisplay = current;
    // With several sessions on one connection the reported display may be the choice of another
    // window. If this window shows 1 and the event says 0, it stays on 1; a session that is alone
    // takes over 0.
    if (!sharesConnection(peerId))
        pi.currentDisplay = current;
    setCurrentDisplayState(peerId, pi.currentDisplay);
    updateTouchMode();

    if (kind == ConnType::fileTransfer) {
        if (session)
            session->fileModel->onReady();
    } else if (kind == ConnType::terminal) {
        if (session) {
            for (const auto &[id, terminal] : session->terminalModels())
                terminal->onReady();
        }
    } else if (screen) {
        pi.setDisplays(*displays);
        if (pi.currentDisplay < displays->size())
            updateCurDisplay(m_sessionId);
        // Decides whether to go back to the display chosen earlier. With selectedMonitor 2, a
        // reported current display 0 and three displays, 2 becomes pending. Nothing is pending for
        // a replay, when the peer is already on that display, when the display is no longer valid,
        // or when all local screens are to be used.
        std::optional<int> restore = selectedMonitor.value_or(pi.currentDisplay);
        if (cached || *restore == current || !pi.isValidDisplay(*restore)
            || (session && session->core().sessionGetUseAllMyDisplaysForTheRemoteSession(m_sessionId) == QLatin1String("Y")))
            restore.reset();
        pendingMonitorRestore = restore;
        cancel(pendingMonitorRestoreTimer);
        if (pendingMonitorRestore) {
            std::weak_ptr<FFI> parent = m_parent;
            // The timer holds only a weak reference to the session, so it does not keep a closed
            // one alive. It applies the pending display after 1.5 s unless it is stopped before
            // that.
            pendingMonitorRestoreTimer = SessionClock::of(m_engine).singleShot(std::chrono::milliseconds(1500), [parent] {
                if (auto owner = parent.lock())
                    owner->applyPendingMonitorRestore();
            });
        }
        // A list with at least one display counts as a working connection: the reconnect delay
        // falls back to 1 s, the offline retry period is forgotten, and the wait for the first
        // image begins. An empty list leaves all of these alone.
        if (!displays->isEmpty()) {
            reconnectDelaySeconds = 1;
            offlineRetryStart.reset();
            resetRestartReconnectState();
            waitingForFirstImage.set(true);
            waitingAfterRenderSwitch = false;
        }
        // Only the JSON value true switches this on. The text "true" or the number 1 does not,
        // unlike sas_enabled above, which is compared as text.
        pi.features.privacyMode = features.value(QLatin1String("privacy_mode")) == QJsonValue(true);
        if (session)
            session->elevationModel->onPeerInfo(pi);
        if (!cached)
            handleResolutions(event.value(QLatin1String("resolutions")));
        // Here the additions replace the earlier ones as a whole, while handlePlatformAdditions
        // merges. Absent, empty or undecodable text keeps what pi already has.
        const QJsonValue additions = event.value(QLatin1String("platform_additions"));
        if (additions.isString() && !additions.toString().isEmpty()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(additions.toString().toUtf8(), &error);
            if (document.isObject())
                pi.platformAdditions = document.object();
            else
                qCWarning(lcSession).noquote() << QStringLiteral("Failed to decode platformAdditions ") + error.errorString();
        }
    }
    if (kind == ConnType::defaultConn && session) {
        setViewOnly(peerId, session->core().sessionGetToggleOptionSync(m_sessionId, QStringLiteral("view-only")));
        setShowMyCursor(session->core().sessionGetToggleOptionSync(m_sessionId, QStringLiteral("show-my-cursor")));
    }
    // Announced only after the fields of pi have been filled in, so that an observer of isSet does
    // not find a half-applied description.
    pi.isSet->set(true);
    shell::StateGlobal::instance(m_engine).resetLastResolutionGroupValues(peerId);
    // Not waited for: the peer's description is in place before the core answers.
    runDetachedTask(applyKeyboardMode(weak_from_this()), QStringLiteral("checkDesktopKeyboardMode"));
    notifyListeners();
    if (!cached) {
        queryAuditGuid(peerId);
        runDetachedTask(tryUseAllMyDisplaysForTheRemoteSession(peerId), QStringLiteral("tryUseAllMyDisplaysForTheRemoteSession"));
    }
    co_return;
}

// The first source that has an answer wins: an Android peer means touch mode, then a non-empty
// local option, which must be "Y" to turn it on, then the session's option, where any non-empty
// text turns it on. Until that last answer arrives touchMode keeps its former value.
void FfiModel::updateTouchMode()
{
    if (pi.platform == QLatin1String("Android")) {
        touchMode = true;
        return;
    }
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    const QString local = core.mainGetLocalOption(QStringLiteral("touch-mode"));
    if (!local.isEmpty()) {
        touchMode = local == QLatin1String("Y");
        return;
    }
    // The session's own choice comes later; the peer's description does not wait for it.
    std::weak_ptr<FfiModel> weak = weak_from_this();
    const QString sessionId = m_sessionId;
    // The values are passed as parameters and not captured. The lambda object is gone when this
    // statement ends, so captures would dangle after the co_await, while parameters are kept in
    // the coroutine's own frame.
    runDetachedTask([](std::weak_ptr<FfiModel> weak, QuillonImpl &core, QString sessionId) -> QCoro::Task<void> {
        const QString key = QStringLiteral("touch-mode");
        const std::optional<QString> option = co_await core.sessionGetOption(sessionId, key);
        if (auto self = weak.lock())
            self->touchMode = option && !option->isEmpty();
    }(weak, core, sessionId), QStringLiteral("touch-mode"));
}

// Static and given a weak pointer, so that nothing happens if the model is already gone. Once
// locked, self keeps the model alive across both waits.
QCoro::Task<void> FfiModel::applyKeyboardMode(std::weak_ptr<FfiModel> weak)
{
    auto self = weak.lock();
    if (!self)
        co_return;
    co_await self->checkDesktopKeyboardMode();
    if (auto session = self->m_parent.lock()) {
        // The input model is held on its own and the session let go before waiting, so a slow
        // answer does not prolong the life of a closing session.
        const std::shared_ptr<SessionInputModel> input = session->inputModel;
        session.reset();
        co_await input->updateKeyboardMode();
    }
}

QCoro::Task<void> FfiModel::handleSyncPeerInfo(QJsonObject event, QString sessionId, QString peerId)
{
    const QJsonValue value = event.value(QLatin1String("displays"));
    if (!value.isUndefined()) {
        cachedPeerData.peerInfo.insert(QStringLiteral("displays"), value);
        // A list that cannot be decoded leaves the old displays in place, and the checks below
        // then work on those.
        if (const auto displays = displaysOf(value))
            pi.setDisplays(*displays);
        auto session = m_parent.lock();
        if (pi.isValidDisplay(pi.currentDisplay)) {
            updateCurDisplay(sessionId);
        } else if (!pi.displays.isEmpty()) {
            // The shown display was unplugged: fall back to the first one the peer reported.
            if (session)
                shell::msgBox(sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                              QStringLiteral("display_is_plugged_out_msg"), QString(), session->dialogManager());
            // The primary display is used only if it still exists. With primary 1 and one display
            // left, 1 is out of range and the fallback is 0.
            const int fallback = pi.primaryDisplay != -1 && pi.primaryDisplay < pi.displays.size() ? pi.primaryDisplay : 0;
            if (session)
                runDetachedCall(session->core().sessionSwitchDisplay(true, sessionId, QList<int32_t>{fallback}));
            // For these peers handleSwitchDisplay does not change currentDisplay, so the window
            // has to move to the fallback here. For the others the switch event does it.
            if (pi.isSupportMultiUiSession)
                switchToNewDisplay(fallback, sessionId, peerId);
        } else if (session) {
            shell::msgBox(sessionId, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"), QStringLiteral("No Displays"), QString(),
                          session->dialogManager());
        }
    }
    // The scroll views take their new extents a moment later.
    if (auto session = m_parent.lock())
        runDetachedTask(session->canvasModel->tryUpdateScrollStyle(std::chrono::milliseconds(300), std::nullopt),
                        QStringLiteral("tryUpdateScrollStyle"));
    notifyListeners();
    co_return;
}

// Merges the event into the known additions. An event without the key changes nothing; undecodable
// text is logged and also changes nothing. Empty text is treated as an empty object, which still
// goes through the removal step below.
QCoro::Task<void> FfiModel::handlePlatformAdditions(QJsonObject event)
{
    const QJsonValue value = event.value(QLatin1String("platform_additions"));
    if (value.isUndefined())
        co_return;
    const QString text = value.toString();
    QJsonObject additions;
    if (!text.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (!document.isObject()) {
            qCWarning(lcSession).noquote() << QStringLiteral("Failed to decode platformAdditions ") + error.errorString();
            co_return;
        }
        additions = document.object();
    }
    for (auto it = additions.begin(); it != additions.end(); ++it)
        pi.platformAdditions.insert(it.key(), it.value());
    // For these two keys absence means that the entry no longer holds, so they are dropped when
    // the event does not carry them. Other keys stay until they are overwritten.
    for (const char *key : {"quillon_virtual_displays", "amyuni_virtual_displays"}) {
        if (!additions.contains(QLatin1String(key)))
            pi.platformAdditions.remove(QLatin1String(key));
    }
    // The merged result is cached, not the event, because a replay replaces the additions as a
    // whole and would otherwise lose the earlier keys.
    cachedPeerData.peerInfo.insert(QStringLiteral("platform_additions"),
                                   QString::fromUtf8(QJsonDocument(pi.platformAdditions).toJson(QJsonDocument::Compact)));
}

// Accepts either a bare array or an object with a "resolutions" array. Every failure is thrown and
// caught inside this function, and pi.resolutions is assigned only at the end, so a bad list
// leaves the former one untouched.
void FfiModel::handleResolutions(const QJsonValue &value)
{
    try {
        if (!value.isString())
            throw std::runtime_error("not a text");
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        QJsonArray list;
        if (document.isArray())
            list = document.array();
        else if (document.isObject() && document.object().value(QLatin1String("resolutions")).isArray())
            list = document.object().value(QLatin1String("resolutions")).toArray();
        else
            throw std::runtime_error("no list");
        QList<Resolution> out;
        for (const QJsonValue &entry : list) {
            if (!entry.isObject())
                throw std::runtime_error("an entry is not an object");
            const QJsonValue w = entry.toObject().value(QLatin1String("width"));
            const QJsonValue h = entry.toObject().value(QLatin1String("height"));
            // Only whole numbers above zero pass: for 1920.5 toInt gives 0, which differs from the
            // double. An entry with such a size is merely skipped, whereas an entry that is not an
            // object rejects the whole list.
            const auto positive = [](const QJsonValue &v) { return v.isDouble() && v.toDouble() == double(v.toInt()) && v.toInt() > 0; };
            if (positive(w) && positive(h))
                out.append(Resolution{w.toInt(), h.toInt()});
        }
        // Widest first, and the taller first among equal widths: 1920x1200, 1920x1080, 1280x1024.
        std::sort(out.begin(), out.end(), [](const Resolution &a, const Resolution &b) {
            return a.width != b.width ? a.width > b.width : a.height > b.height;
        });
        pi.resolutions = out;
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to parse resolutions:") + QString::fromUtf8(e.what());
    }
}

namespace {

// Gives the smallest rectangle around the displays, or nullopt for none. With scaled set, sizes
// are divided by a scale above 1 but positions are not. A 3840x2160 display of scale 2 at 0,0
// counts as 1920x1080; with a 1920x1080 one at 1920,0 the result is 3840x1080.
std::optional<QRect> boundsOf(const QList<Display> &displays, bool scaled)
{
    if (displays.isEmpty())
        return std::nullopt;
    double left = displays.first().x, top = displays.first().y, right = left, bottom = top;
    bool first = true;
    for (const Display &d : displays) {
        const double s = scaled && d.scale > 1 ? d.scale : 1.0;
        const int w = static_cast<int>(d.width / s);
        const int h = static_cast<int>(d.height / s);
        if (first) {
            left = d.x;
            top = d.y;
            right = d.x + w;
            bottom = d.y + h;
            first = false;
            continue;
        }
        left = std::min(left, d.x);
        top = std::min(top, d.y);
        right = std::max(right, d.x + w);
        bottom = std::max(bottom, d.y + h);
    }
    // Built from a size and not from two corners, because a QRect made from corners counts the
    // last pixel as inside and would come out one larger each way.
    return QRect(QPoint(int(left), int(top)), QSize(int(right - left), int(bottom - top)));
}

} // namespace

std::optional<QRect> FfiModel::displaysRect() const
{
    // The shown area is scaled only for a Linux peer, while globalDisplaysRect scales for every
    // platform. The two can therefore differ for the same displays.
    return boundsOf(pi.getCurDisplays(), pi.platform == QLatin1String("Linux"));
}

std::optional<QRect> FfiModel::globalDisplaysRect() const
{
    return boundsOf(pi.displays, true);
}

// Does nothing when no display is shown or the rectangle is unchanged, so it may be called freely
// after any event. The default of where is evaluated at the call, which lets the warning about a
// bad size name the caller and not this function.
void FfiModel::updateCurDisplay(const QString &sessionId, bool updateCursorPos, std::source_location where)
{
    const std::optional<QRect> r = displaysRect();
    if (!r || (rect && *rect == *r))
        return;
    auto session = m_parent.lock();
    // Compared with the old rect, so this must come before the assignment below. A display that
    // only changes its size keeps its origin, and the cursor model is not called.
    if (session && (!rect || rect->topLeft() != r->topLeft()))
        session->cursorModel->updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
    rect = r;
    if (session)
        runDetachedTask(session->canvasModel->updateViewStyle(updateCursorPos), QStringLiteral("updateViewStyle"));
    session.reset();
    updateSessionWidthHeight(sessionId, where);
    session = m_parent.lock();
    if (session && session->inputModel->relativeMouseModeOn())
        runDetachedTask(session->inputModel->updatePointerLockCenter(), QStringLiteral("updatePointerLockCenter"));
}

void FfiModel::updateSessionWidthHeight(const QString &sessionId, const std::source_location &where)
{
    if (!rect)
        return;
    if (rect->width() <= 0 || rect->height() <= 0) {
        qCWarning(lcSession).noquote() << QStringLiteral("invalid display size (%1,%2) at %3:%4 in %5")
                                              .arg(rect->width())
                                              .arg(rect->height())
                                              .arg(QString::fromUtf8(where.file_name()))
                                              .arg(where.line())
                                              .arg(QString::fromUtf8(where.function_name()));
        return;
    }
    auto session = m_parent.lock();
    if (!session)
        return;
    const QList<Display> shown = pi.getCurDisplays();
    // A single shown display is reported under its own number: if display 2 is shown, its size
    // goes out as display 2. The value -1 becomes 0, since converting it to an unsigned type would
    // give a huge index. Several shown displays are numbered by their place in the list.
    if (shown.size() == 1) {
        const uint64_t display = pi.currentDisplay == -1 ? 0 : uint64_t(pi.currentDisplay);
        runDetachedCall(session->core().sessionSetSize(sessionId, display, uint64_t(shown.first().width), uint64_t(shown.first().height)));
        return;
    }
    for (int i = 0; i < shown.size(); ++i)
        runDetachedCall(session->core().sessionSetSize(sessionId, uint64_t(i), uint64_t(shown[i].width), uint64_t(shown[i].height)));
}

QCoro::Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId)
{
    auto session = m_parent.lock();
    if (!session || session->core().sessionGetUseAllMyDisplaysForTheRemoteSession(m_sessionId) != QLatin1String("Y"))
        co_return;
    if (!pi.isSupportMultiUiSession || pi.displays.size() <= 1)
        co_return;
    // The screens as this window's size plug-in sees them.
    engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine);
    engine::WindowSize *size = plugin ? plugin->windowSize(m_engine.windowId()) : nullptr;
    if (!size)
        co_return;
    QList<QRect> screens;
    for (const engine::ScreenInfo &screen : size->screens())
        screens.append(screen.frame);
    if (screens.size() <= 1)
        co_return;
    // The core reference is taken before the session is released for the waits. self keeps this
    // model alive meanwhile, but m_engine is a plain reference, so the QPointer is checked after
    // each wait before the engine is used again.
    QuillonImpl &core = session->core();
    session.reset();
    const std::shared_ptr<FfiModel> self = shared_from_this();
    QPointer<engine::Engine> engine(&m_engine);
    const QList<int32_t> first{0};
    co_await core.sessionSwitchDisplay(true, m_sessionId, first);
    if (!engine)
        co_return;
    pi.currentDisplay = 0;
    setCurrentDisplayState(peerId, 0);
    if (shell::WindowFrames *frames = shell::WindowFrames::find(m_engine)) {
        co_await frames->tryMoveToScreenAndSetFullscreen(screens.first());
        if (!engine)
            co_return;
    }
    // Display 0 already fills this window, so the loop starts at 1 and stops at the shorter list.
    // With three displays and two screens only display 1 is opened, on the second screen.
    const int count = int(std::min<qsizetype>(pi.displays.size(), screens.size()));
    for (int i = 1; i < count; ++i)
        shell::openMonitorInNewTabOrWindow(m_engine, i, peerId, int(pi.displays.size()), QRectF(screens.at(i)));
}

// The number is stored first because the rectangle is computed from pi. The core is not told here;
// a caller that needs the peer to switch asks for it separately, as handleSyncPeerInfo does.
void FfiModel::switchToNewDisplay(int display, const QString &sessionId, const QString &peerId, bool updateCursorPos)
{
    pi.currentDisplay = display;
    updateCurDisplay(sessionId, updateCursorPos);
    setCurrentDisplayState(peerId, display);
}

void FfiModel::setCurrentDisplayState(const QString &peerId, int display)
{
    try {
        shell::CurrentDisplayState::find(m_engine.registry(), peerId)->set(display);
    } catch (const shell::SharedStateMissing &) {
        // Sessions without a tab have no display state.
    }
}

// The count includes this session, hence more than 1. Without a session the answer is false, so
// handlePeerInfo then takes the peer's display as its own.
bool FfiModel::sharesConnection(const QString &peerId) const
{
    auto session = m_parent.lock();
    return session && session->core().peerGetSessionsCount(peerId, int32_t(session->connType())) > 1;
}

QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId)
{
    handleMsgBox(QJsonObject{{QStringLiteral("type"), QStringLiteral("success")},
                             {QStringLiteral("title"), QStringLiteral("Successful")},
                             {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                             {QStringLiteral("link"), QString()}},
                 m_sessionId);
    updatePrivacyMode(m_sessionId, peerId);
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    // Keeps the model alive until the cursor has been restored after the wait.
    const std::shared_ptr<FfiModel> self = shared_from_this();
    co_await handlePeerInfo(data.peerInfo, peerId, true);
    if (!data.lastCursorId.isEmpty()) {
        // The order matters: the first call gives the cursor model its id, and the second asks it
        // to update without passing one.
        updateLastCursorId(data.lastCursorId);
        handleCursorId(data.lastCursorId);
    }
}

void FfiModel::handleSwitchDisplay(const QJsonObject &event, const QString &sessionId, const QString &peerId)
{
    // Checked before anything changes; the index must name an entry of the list.
    for (const char *key : {"display", "x", "y", "width", "height", "cursor_embedded"}) {
        if (!event.value(QLatin1String(key)).isString()) {
            qCWarning(lcSession).noquote() << QStringLiteral("switch_display without a text \"%1\" was ignored").arg(QLatin1String(key));
            return;
        }
    }
    bool ok = false;
    const int d = event.value(QLatin1String("display")).toString().toInt(&ok);
    if (!ok || d < 0 || d >= pi.displays.size()) {
        qCWarning(lcSession).noquote() << QStringLiteral("switch_display for display %1 of %2 was ignored")
                                              .arg(event.value(QLatin1String("display")).toString())
                                              .arg(pi.displays.size());
        return;
    }
    const auto text = [&event](const char *key) { return event.value(QLatin1String(key)).toString(); };
    // The same limits as a display of a peer info.
    const auto within = [&text](const char *key, double low, double high) {
        bool number = false;
        const double v = text(key).toDouble(&number);
        return !number || (v >= low && v <= high);
    };
    if (!within("x", -QUILLON_DISPLAY_MAX_OFFSET, QUILLON_DISPLAY_MAX_OFFSET) || !within("y", -QUILLON_DISPLAY_MAX_OFFSET, QUILLON_DISPLAY_MAX_OFFSET)
        || !within("width", 1, QUILLON_DISPLAY_MAX_SIDE) || !within("height", 1, QUILLON_DISPLAY_MAX_SIDE)) {
        qCWarning(lcSession) << "switch_display of a display of impossible geometry was ignored";
        return;
    }
    // On a shared connection a switch to another display belongs to another window and is dropped
    // before the list is touched. Otherwise currentDisplay follows only for peers without support
    // for several windows; -1 is left as it is.
    if (pi.currentDisplay != -1) {
        if (d != pi.currentDisplay && sharesConnection(peerId))
            return;
        if (!pi.isSupportMultiUiSession)
            pi.currentDisplay = d;
    }
    Display display;
    display.x = text("x").toDouble(&ok);
    if (!ok)
        display.x = 0;
    display.y = text("y").toDouble(&ok);
    if (!ok)
        display.y = 0;
    display.width = text("width").toInt(&ok);
    if (!ok)
        display.width = 1080;
    display.height = text("height").toInt(&ok);
    if (!ok)
        display.height = 720;
    display.cursorEmbedded = text("cursor_embedded").toInt() == 1;
    display.originalWidth = text("original_width").toInt(&ok);
    if (!ok)
        display.originalWidth = -1;
    display.originalHeight = text("original_height").toInt(&ok);
    if (!ok)
        display.originalHeight = -1;
    // The event carries no scale, so it is taken over from the known display. This has to happen
    // before the entry is overwritten on the next line.
    display.scale = pi.scaleOfDisplay(d);
    pi.displays[d] = display;
    // For a peer with support for several windows, an event about display 1 while 0 is shown
    // updates only the list entry; the view and the resolutions stay with display 0.
    const bool follows = !pi.isSupportMultiUiSession || d == pi.currentDisplay;
    if (follows)
        updateCurDisplay(sessionId);
    if (!pi.isSupportMultiUiSession)
        setCurrentDisplayState(peerId, d);
    if (follows)
        handleResolutions(event.value(QLatin1String("resolutions")));
    notifyListeners();
}

QCoro::Task<void> FfiModel::handleCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height, QByteArray colors)
{
    // Stored as an object with an "id", the same form handleCursorId reads, so a replay can use
    // either. It is recorded even when the session is gone.
    cachedPeerData.lastCursorId = QJsonObject{{QStringLiteral("id"), id}};
    auto session = m_parent.lock();
    if (!session)
        co_return;
    const std::shared_ptr<CursorModel> cursor = session->cursorModel;
    session.reset();
    // Must come before the next line, which moves id away.
    cursor->setId(id);
    co_await cursor->updateCursorData(std::move(id), hotx, hoty, width, height, std::move(colors));
}

void FfiModel::updateLastCursorId(const QJsonObject &event)
{
    if (auto session = m_parent.lock())
        session->cursorModel->setId(event.value(QLatin1String("id")).toString());
}

// Keeps the whole event for a replay, then has the cursor model update itself from the id it
// already holds. updateLastCursorId is the counterpart that sets the id and leaves the cache
// alone.
void FfiModel::handleCursorId(const QJsonObject &event)
{
    cachedPeerData.lastCursorId = event;
    if (auto session = m_parent.lock())
        session->cursorModel->updateCursorId();
}

void FfiModel::resetRestartReconnectState()
{
    cancel(restartReconnectTimer);
}

// Writes into the shared object and does not replace the pointer. A new pointer here would leave
// cachedPeerData.permissions with the old grants.
void FfiModel::setPermissions(const Permissions &permissions)
{
    *m_permissions = permissions;
}

void FfiModel::clearPermissions()
{
    m_permissions->clear();
}

void FfiModel::setConnectionType(const QString &peerId, bool isSecure, bool isDirect, const QString &streamType)
{
    try {
        const auto type = shell::ConnectionTypeState::find(m_engine.registry(), peerId);
        type->setSecure(isSecure);
        type->setDirect(isDirect);
        type->setStreamType(streamType);
    } catch (const shell::SharedStateMissing &) {
        // Sessions without a tab (file transfer and the like) have no connection kind to show.
    }
    // Set outside the try block, so the model and the cached copy are right even for a session
    // whose shared state is missing. handleCachedPeerData passes the cached values back to this
    // method.
    secure = isSecure;
    direct = isDirect;
    cachedPeerData.secure = isSecure;
    cachedPeerData.direct = isDirect;
    cachedPeerData.streamType = streamType;
}

void FfiModel::cancelPendingMonitorRestore()
{
    cancel(pendingMonitorRestoreTimer);
    pendingMonitorRestore.reset();
}

// Stops only the clock. pendingMonitorRestore stays set, so the target can still be fetched later,
// unlike after cancelPendingMonitorRestore.
void FfiModel::stopPendingMonitorRestoreTimer()
{
    cancel(pendingMonitorRestoreTimer);
}

// Hands the target out once: it is copied before the cancel clears it, so a second call returns
// nullopt, and the timer cannot fire for it afterwards.
std::optional<int> FfiModel::takePendingMonitorRestore()
{
    const std::optional<int> target = pendingMonitorRestore;
    cancelPendingMonitorRestore();
    return target;
}

} // namespace quillon::session
