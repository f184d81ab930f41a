// The small state of a running session that the peer reports one event at a
// time: its grants, privacy mode, blocked input, view-only, the renderer,
// the display it follows, the keyboard mode, links of the app's scheme and
// the elevation state. A per-peer state that no tab made is skipped.
#include "session/ffi_model.h"
#include "session/dialog_slots.h"

#include "session/ffi.h"
#include "session/image_model.h"
#include "session/run_detached.h"
#include "session/session_flag_models.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "shell/deep_links.h"
#include "shell/multi_window_manager.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QPointer>
#include <QTimer>

#include <stdexcept>

namespace quillon::session {

namespace {

// The name under which the keyboard grant sits in the permission map. updatePermission() looks it
// up before merging an event, to tell a grant that was withdrawn from one that was already off.
const QString kKeyboard = QStringLiteral("keyboard");
const QString kInputSourceUi = QStringLiteral("Input source 2");

// A field the core sends as a text or, from older peers, as a number.
QString textOf(const QJsonValue &value)
{
    // A text is passed on as it stands, even when it holds no number; the caller parses it and
    // decides.
    if (value.isString())
        return value.toString();
    // JSON numbers are doubles. With 'g' and 17 digits a whole number such as 2 prints as "2",
    // which toInt() accepts, while 1.5 prints as "1.5", which toInt() refuses.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    // A missing field, a boolean or an object ends here as a null text, so a later toInt() reports
    // failure instead of passing for display 0.
    return QString();
}

// A free coroutine with its arguments taken by value: its frame holds what it needs, so it never
// touches the model that started it, which may be gone when the core answers.
QCoro::Task<void> applyPrivacyMode(QPointer<engine::Engine> engine, QString sessionId, QString peerId)
{
    if (!engine)
        co_return;
    QuillonImpl &core = PlatformFFI::instance(*engine).ffiBind();
    QString implKey;
    // With the toggle off, the option is not read and implKey stays empty; that empty text is what
    // the shared state then receives. With it on, a missing or empty key is replaced by the
    // fallback below, so "on" is never stored as empty.
    if (core.sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode"))) {
        const QString option = QStringLiteral("privacy-mode-impl-key");
        const std::optional<QString> key = co_await core.sessionGetOption(sessionId, option);
        implKey = key && !key->isEmpty() ? *key : QStringLiteral("privacy_mode_impl_mag");
    }
    // The window may have closed while the option was awaited, and the registry used below belongs
    // to it.
    if (!engine)
        co_return;
    try {
        shell::PrivacyModeState::find(engine->registry(), peerId)->set(implKey);
    } catch (const shell::SharedStateMissing &) {
    }
}

// Closes the other windows first and this one last; the window may be gone
// once they are closed.
QCoro::Task<void> closeAllInstances(QPointer<engine::Engine> engine)
{
    if (!engine)
        co_return;
    co_await shell::QuillonMultiWindowManager::instance(*engine).closeAllSubWindows();
    if (!engine)
        co_return;
    // Without a multi-window object for this engine the sub windows are closed and this one stays
    // open.
    if (auto *multiWindow = engine::MultiWindow::of(*engine))
        multiWindow->close(engine->windowId());
}

} // namespace

// Merges the grants of one event into the map: a grant the event doesn't mention keeps its value.
// The shared keyboard state and the relative mouse mode follow from the merged map, and the
// listeners are told last, when all of it agrees.
void FfiModel::updatePermission(const QJsonObject &event, const QString &peerId)
{
    // Must be read before the loop overwrites it. It has three states: granted, refused, or not
    // reported yet (nullopt).
    const std::optional<bool> oldKeyboard =
        m_permissions->contains(kKeyboard) ? std::optional<bool>(m_permissions->value(kKeyboard)) : std::nullopt;
    for (auto it = event.begin(); it != event.end(); ++it) {
        if (it.key() == QLatin1String("name") || it.key().isEmpty())
            continue;
        // Grants arrive as texts. Anything but the text "true" is stored as refused, a JSON
        // boolean included, because toString() gives an empty text for it.
        m_permissions->insert(it.key(), it.value().toString() == QLatin1String("true"));
    }
    auto session = m_parent.lock();
    // Other connection types keep the grant in their own map and leave the shared state of the
    // peer alone.
    if (session && session->connType() == ConnType::defaultConn) {
        try {
            shell::KeyboardEnabledState::find(m_engine.registry(), peerId)->set(keyboard());
        } catch (const shell::SharedStateMissing &) {
        }
    }
    // An empty optional differs from false, so a grant not reported before counts as lost too.
    // Granted to refused, or unreported to refused, ends relative mouse mode and shows the toast;
    // refused to refused does nothing, so repeated events don't repeat the toast.
    if (oldKeyboard != false && !keyboard() && session && session->inputModel->relativeMouseModeOn()) {
        session->inputModel->setRelativeMouseMode(false);
        shell::showToast(m_engine, shell::translate(m_engine, QStringLiteral("rel-mouse-permission-lost-tip")));
    }
    QStringList grants;
    for (auto it = m_permissions->cbegin(); it != m_permissions->cend(); ++it)
        grants.append(it.key() + QLatin1Char(':') + (it.value() ? QStringLiteral("true") : QStringLiteral("false")));
    qCInfo(lcSession).noquote() << QStringLiteral("updatePermission: {") + grants.join(QStringLiteral(", ")) + QLatin1Char('}');
    notifyListeners();
}

// The listeners are called before the task starts, so what they read from PrivacyModeState may
// still be the old key; the state announces the new one when the task sets it.
void FfiModel::updatePrivacyMode(const QString &sessionId, const QString &peerId)
{
    notifyListeners();
    runDetachedTask(applyPrivacyMode(QPointer<engine::Engine>(&m_engine), sessionId, peerId), QStringLiteral("updatePrivacyMode"));
}

void FfiModel::updateBlockInputState(const QJsonObject &event, const QString &peerId)
{
    notifyListeners();
    try {
        // Only the text "on" blocks; any other value, or none, sets the state to false.
        shell::BlockInputState::find(m_engine.registry(), peerId)->set(event.value(QLatin1String("input_state")).toString() == QLatin1String("on"));
    } catch (const shell::SharedStateMissing &) {
    }
}

// Takes effect only for peers of version 1.2.0 or later; for an older one, or one whose version
// can't be compared, neither the cursor state nor the flag changes.
void FfiModel::setViewOnly(const QString &peerId, bool value)
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    try {
        if (shell::versionCmp(core, pi.version, QStringLiteral("1.2.0")) < 0)
            return;
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "the peer's version cannot be compared:" << e.what();
        return;
    }
    try {
        const auto cursor = shell::ShowRemoteCursorState::find(m_engine.registry(), peerId);
        // View-only forces the remote cursor to show. Leaving it falls back to the session's own
        // toggle, which is asked for only when value is false.
        cursor->set(value || core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("show-remote-cursor")));
    } catch (const std::exception &) {
        // No tab made the state, or the core cannot say: the cursor state stays.
    }
    // The cursor state above is refreshed on each call, but releasing keys and notifying happen
    // only on a real change.
    if (value != viewOnly) {
        viewOnly = value;
        // Nothing more goes to the peer: the keys it was told are down go up now.
        if (value) {
            if (auto session = m_parent.lock())
                session->inputModel->releaseHeldKeys();
        }
        notifyListeners();
    }
}

void FfiModel::setShowMyCursor(bool value)
{
    if (value == showMyCursor)
        return;
    showMyCursor = value;
    notifyListeners();
}

// Picks the option by the event's "k". Only view-only takes its value from "v"; the other two just
// prompt a fresh look at the setting. An unknown key is ignored.
void FfiModel::handleSyncPeerOption(const QJsonObject &event, const QString &peerId)
{
    const QString key = event.value(QLatin1String("k")).toString();
    if (key == QLatin1String("view-only")) {
        const QJsonValue v = event.value(QLatin1String("v"));
        // The value has to be a JSON boolean. The text "true", which updatePermission() accepts,
        // is refused here, since toBool() would quietly turn it into false and switch view-only
        // off.
        if (!v.isBool()) {
            qCWarning(lcSession) << "sync_peer_option view-only without a boolean was ignored";
            return;
        }
        setViewOnly(peerId, v.toBool());
    } else if (key == QLatin1String("keyboard_mode")) {
        if (auto session = m_parent.lock())
            runDetachedTask(session->inputModel->updateKeyboardMode(), QStringLiteral("updateKeyboardMode"));
    } else if (key == QLatin1String("input_source")) {
        try {
            shell::StateGlobal::instance(m_engine).getInputSource(true);
        } catch (const std::exception &e) {
            qCWarning(lcSession) << "the input source cannot be read:" << e.what();
        }
    }
}

void FfiModel::handleUseTextureRender(const QJsonObject &event, const QString &sessionId)
{
    // Only the text "Y" selects texture rendering; anything else turns it off.
    if (auto session = m_parent.lock())
        session->imageModel->setUseTextureRender(event.value(QLatin1String("v")).toString() == QLatin1String("Y"));
    // Both flags are up before the message is handled, so the model already counts as waiting for
    // an image when the "waiting for image" box is dealt with.
    waitingForFirstImage.set(true);
    waitingAfterRenderSwitch = true;
    handleMsgBox(QJsonObject{{QStringLiteral("type"), QStringLiteral("success")},
                             {QStringLiteral("title"), QStringLiteral("Successful")},
                             {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                             {QStringLiteral("link"), QString()}},
                 sessionId);
}

void FfiModel::handleFollowCurrentDisplay(const QJsonObject &event, const QString &sessionId, const QString &peerId)
{
    // An event without an index changes no display and only refreshes the listeners.
    if (!event.contains(QLatin1String("display_idx"))) {
        notifyListeners();
        return;
    }
    // With -1 no single display is current, so the peer's move to another display changes nothing
    // here.
    if (pi.currentDisplay == -1)
        return;
    // A display the peer does not list would leave the textures following nothing.
    const QString text = textOf(event.value(QLatin1String("display_idx")));
    // With two displays listed, "0" and "1" pass, while "2", "-1" and an empty text are logged and
    // dropped. The check on ok is needed because a failed toInt() returns 0, which would look like
    // the first display.
    bool ok = false;
    const int display = text.toInt(&ok);
    if (!ok || display < 0 || display >= pi.displays.size()) {
        qCWarning(lcSession).noquote() << QStringLiteral("follow_current_display for display \"%1\" of %2 was ignored").arg(text).arg(pi.displays.size());
        return;
    }
    // The model and the peer's shared state change first, then the core is told, and the listeners
    // come last so that they read the new display.
    pi.currentDisplay = display;
    setCurrentDisplayState(peerId, display);
    if (auto session = m_parent.lock())
        runDetachedTask(session->core().sessionSwitchDisplay(true, sessionId, QList<int32_t>{display}), QStringLiteral("sessionSwitchDisplay"));
    notifyListeners();
}

// Makes sure the session uses a keyboard mode it supports, and writes one only when needed.
// Whatever is used after a wait is a local copy in the coroutine frame, because the model may be
// destroyed meanwhile.
QCoro::Task<void> FfiModel::checkDesktopKeyboardMode()
{
    QPointer<engine::Engine> engine(&m_engine);
    const QString sessionId = m_sessionId;
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    // Returns the first supported mode in the order given, or an empty text. Its references point
    // to the core and to a local of this coroutine, so it stays usable after the wait.
    const auto firstSupported = [&core, &sessionId](const QStringList &modes) -> QString {
        for (const QString &mode : modes) {
            if (core.sessionIsKeyboardModeSupported(sessionId, mode))
                return mode;
        }
        return QString();
    };
    QString mode;
    // With this input source the current mode isn't consulted: "map", or else "legacy", replaces
    // it, and "translate" is not a candidate.
    if (shell::StateGlobal::instance(m_engine).getInputSource() == kInputSourceUi) {
        mode = firstSupported({QStringLiteral("map"), QStringLiteral("legacy")});
    } else {
        const std::optional<QString> current = co_await core.sessionGetKeyboardMode(sessionId);
        if (!engine)
            co_return;
        // A mode that is set and supported is the user's choice and stays. If it is "translate"
        // and unsupported, and "map" is unsupported too, the search below ends at "legacy".
        if (current && !current->isEmpty() && core.sessionIsKeyboardModeSupported(sessionId, *current))
            co_return;
        mode = firstSupported({QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")});
    }
    // When no candidate is supported, the mode stays as it is.
    if (!mode.isEmpty())
        co_await core.sessionSetKeyboardMode(sessionId, mode);
}

void FfiModel::handleMultipleWindowsSession(const QJsonObject &event, const QString &sessionId)
{
    auto session = m_parent.lock();
    // The dialog is a slot that may be empty; without it, or once the session is gone, the event
    // is dropped.
    const auto &open = sessionDialogs().showWindowsSessionsDialog;
    if (!session || !open)
        return;
    open(shell::translate(m_engine, QStringLiteral("Multiple Windows sessions found")),
         shell::translate(m_engine, QStringLiteral("Please select the session you want to connect to")), session->dialogManager(), sessionId,
         event.value(QLatin1String("windows_sessions")).toString());
}

// Tries three meanings in turn: a link of the app's scheme, the word "close", and otherwise a
// request to raise this window. A link that its handler turns down falls through to the last one.
void FfiModel::onUrlSchemeReceived(const QJsonObject &event)
{
    const QString url = event.value(QLatin1String("url")).toString().trimmed();
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    const QString prefix = core.mainUriPrefixSync();
    // An empty prefix has to be ruled out, because every text starts with it and each url would go
    // to the link handler.
    if (!prefix.isEmpty() && url.startsWith(prefix)) {
        try {
            if (shell::DeepLinks::instance(m_engine).handleUriLink(shell::UriLinkRequest{.uriString = url}))
                return;
        } catch (const std::logic_error &) {
            // This window takes no links.
        }
    }
    QPointer<engine::Engine> engine(&m_engine);
    if (url == QLatin1String("close")) {
        qCInfo(lcSession) << "closing all instances";
        // Not from inside the handler: closing this window ends the session that runs it.
        QTimer::singleShot(0, &m_engine, [engine] { runDetachedTask(closeAllInstances(engine), QStringLiteral("closing all instances")); });
        return;
    }
    // The main window is raised by its own path (no id).
    const std::optional<int> self = m_engine.windowId() > 0 ? std::optional<int>(int(m_engine.windowId())) : std::nullopt;
    runDetachedTask(shell::QuillonMultiWindowManager::instance(m_engine).windowOnTop(self), QStringLiteral("windowOnTop"));
}

void FfiModel::handlePortableServiceRunning(const QJsonObject &event)
{
    if (auto session = m_parent.lock())
        session->elevationModel->portableServiceRunning = event.value(QLatin1String("running")).toString() == QLatin1String("true");
}

void ElevationModel::onPeerInfo(const PeerInfo &pi)
{
    // Elevation is offered only for a Windows peer that reports sasEnabled as false.
    canElevate = pi.platform == QLatin1String("Windows") && !pi.sasEnabled;
    // New peer information starts from "not running"; handlePortableServiceRunning() raises the
    // flag when the peer says so.
    portableServiceRunning = false;
}

} // namespace quillon::session
