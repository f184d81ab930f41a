/*
 * Fills a session's shortcut model with the handlers behind its named actions, such as switching
 * displays or tabs, privacy mode, keyboard mode, chat and voice calls. Each handler holds the
 * session weakly and does nothing once it is gone. Short actions lock it and run at once, while
 * those that wait on the core copy what they need, let the session go, and lock it again after
 * each wait before touching its models. Privacy mode cuts across several actions: it can block
 * display switches and unplugging virtual displays, and what is allowed depends on the peer's
 * platform and version.
 */
#include "remote/session_shortcut_actions.h"

#include "remote/remote_log.h"
#include "remote/toolbar/tab_toolbar_state.h"

#include "bridge/quillon_impl.h"
#include "cm/chat_model.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "engine/engine.h"
#include "input/input_model.h"
#include "input/shortcut_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/recording_model.h"
#include "session/run_detached.h"
#include "shell/connect.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/desktop_tab_controller.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"

#include <QJsonArray>

namespace quillon::remote {

namespace {

using Weak = std::weak_ptr<session::FFI>;

// The privacy mode the peer has on; empty when it is off or unknown.
QString privacyModeOf(const session::FFI &ffi)
{
    // A state that was never filed throws; turning that into an empty text lets callers treat
    // unknown like off.
    try {
        return shell::PrivacyModeState::find(ffi.engine().registry(), ffi.peerId())->value();
    } catch (const shell::SharedStateMissing &) {
        return {};
    }
}

// Blocks only while a privacy mode is on and that mode, on this peer, cannot follow a display
// switch.
bool displaySwitchBlockedByPrivacy(const session::FFI &ffi)
{
    const QString privacy = privacyModeOf(ffi);
    return !privacy.isEmpty() && !allowDisplaySwitchInPrivacyMode(ffi.ffiModel->pi, privacy);
}

void openDisplay(session::FFI &ffi, int display, bool updateCursorPos)
{
    const session::PeerInfo &pi = ffi.ffiModel->pi;
    const int count = static_cast<int>(pi.displays.size());
    // Separate windows need both the peer's support and the session option set to "Y"; in all
    // other cases the display opens in the current tab. updateCursorPos matters only on that
    // second path.
    if (pi.isSupportMultiUiSession && ffi.core().sessionGetDisplaysAsIndividualWindows(ffi.sessionId).value_or(QString()) == QLatin1String("Y"))
        shell::openMonitorInNewTabOrWindow(ffi.engine(), display, ffi.peerId(), count);
    else
        session::openMonitorInTheSameTab(ffi, display, true, updateCursorPos);
}

void switchDisplayBy(session::FFI &ffi, int delta)
{
    if (displaySwitchBlockedByPrivacy(ffi))
        return;
    const int count = static_cast<int>(ffi.ffiModel->pi.displays.size());
    if (count <= 1)
        return;
    const int current = ffi.ffiModel->pi.currentDisplay;
    // Wraps at both ends; the extra + count is there because % keeps the sign in C++. With 3
    // displays, next from 2 gives 3 % 3 = 0, and previous from 0 gives -1, then 2. When current is
    // -1 there is no single display to count from, so next starts at 0 and previous at the last,
    // 2.
    const int target = current == -1 ? (delta <= 0 ? count - 1 : 0) : (((current + delta) % count) + count) % count;
    // The pointer stays where it is.
    openDisplay(ffi, target, false);
}

void switchTabBy(const shell::DesktopTabController &controller, const QString &peerId, int delta)
{
    const int count = controller.length();
    if (count <= 1)
        return;
    // Counts from this session's own tab, not from the selected one; a peer without a tab in this
    // controller changes nothing.
    const int index = controller.indexOf(peerId);
    if (index < 0)
        return;
    // Adding count once is enough because delta is 1 or -1: with 4 tabs, previous from 0 gives (0
    // - 1 + 4) % 4 = 3.
    const_cast<shell::DesktopTabController &>(controller).jumpTo((index + delta + count) % count);
}

// Common gate of the keyboard mode and wheel actions: the permission alone is not enough while the
// session is view-only.
bool controlsKeyboard(const session::FFI &ffi)
{
    return ffi.ffiModel->keyboard() && !ffi.ffiModel->viewOnly;
}

QCoro::Task<void> setKeyboardMode(Weak weak, QString mode)
{
    auto ffi = weak.lock();
    if (!ffi || !controlsKeyboard(*ffi))
        co_return;
    QuillonImpl &core = ffi->core();
    if (!core.sessionIsKeyboardModeSupported(ffi->sessionId, mode))
        co_return;
    // A Wayland peer is only ever given "map"; the other modes are dropped without a message.
    if (ffi->ffiModel->pi.isWayland() && mode != QLatin1String("map"))
        co_return;
    // This input source works with a single mode: "map" if the peer supports it, otherwise
    // "legacy". "translate" is therefore always refused here.
    if (shell::StateGlobal::instance(ffi->engine()).getInputSource() == QLatin1String("Input source 2")) {
        const QString only = core.sessionIsKeyboardModeSupported(ffi->sessionId, QStringLiteral("map")) ? QStringLiteral("map") : QStringLiteral("legacy");
        if (mode != only)
            co_return;
    }
    const QString sessionId = ffi->sessionId;
    auto input = std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel);
    // The strong pointer is dropped before the wait, so a slow answer does not keep the session of
    // a closed tab alive. The id was copied above for that reason.
    ffi.reset();
    co_await core.sessionSetKeyboardMode(sessionId, mode);
    // The input model is held separately and would still exist, so the session's own end has to be
    // tested before updating it.
    if (input && !weak.expired())
        co_await input->updateKeyboardMode();
}

QCoro::Task<void> toggleReverseMouseWheel(Weak weak)
{
    auto ffi = weak.lock();
    if (!ffi || !controlsKeyboard(*ffi))
        co_return;
    QuillonImpl &core = ffi->core();
    QString current = core.sessionGetReverseMouseWheelSync(ffi->sessionId).value_or(QString());
    // A session that never set the option follows the user's default, so the first toggle flips
    // what the user actually sees. Anything other than "Y" counts as off and turns into "Y".
    if (current.isEmpty())
        current = core.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    const QString sessionId = ffi->sessionId;
    const QString next = current == QLatin1String("Y") ? QStringLiteral("N") : QStringLiteral("Y");
    ffi.reset();
    co_await core.sessionSetReverseMouseWheel(sessionId, next);
}

void plugOutAllVirtualDisplays(const session::FFI &ffi)
{
    // Uses the same condition that shows the virtual display menu, so the shortcut cannot do what
    // the menu would not offer. It also stays idle while a privacy mode is on.
    if (ffi.connType() != ConnType::defaultConn || !showVirtualDisplayMenu(ffi) || !privacyModeOf(ffi).isEmpty())
        return;
    const session::PeerInfo &pi = ffi.ffiModel->pi;
    // With this driver the count is known, and at zero there is nothing to unplug.
    if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0)
        return;
    ffi.core().sessionToggleVirtualDisplay(ffi.sessionId, -1, false);
}

// Toggles a session option and reads it back; no answer counts as off.
QCoro::Task<bool> toggleSessionOption(QuillonImpl &core, QString sessionId, QString option)
{
    co_await core.sessionToggleOption(sessionId, option);
    const std::optional<bool> value = co_await core.sessionGetToggleOption(sessionId, option);
    co_return value.value_or(false);
}

QCoro::Task<void> toggleViewOnly(Weak weak)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    const QString peerId = ffi->peerId();
    ffi.reset();
    const bool viewOnly = co_await toggleSessionOption(core, sessionId, QStringLiteral("view-only"));
    // The session may have closed during the wait; then there is no model left to update and the
    // second query is pointless.
    if (auto session = weak.lock())
        session->ffiModel->setViewOnly(peerId, viewOnly);
    else
        co_return;
    // Read back after the view-only change, so the model takes the core's present value and not
    // one from before it.
    const std::optional<bool> showMyCursor = co_await core.sessionGetToggleOption(sessionId, QStringLiteral("show-my-cursor"));
    if (auto session = weak.lock())
        session->ffiModel->setShowMyCursor(showMyCursor.value_or(false));
}

// Showing one's own cursor on the peer implies view-only.
QCoro::Task<void> toggleShowMyCursor(Weak weak)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    const QString peerId = ffi->peerId();
    ffi.reset();
    const bool on = co_await toggleSessionOption(core, sessionId, QStringLiteral("show-my-cursor"));
    bool viewOnly = false;
    if (auto session = weak.lock()) {
        session->ffiModel->setShowMyCursor(on);
        // Read after the wait, because view-only may have changed while the option was being
        // toggled.
        viewOnly = session->ffiModel->viewOnly;
    } else {
        co_return;
    }
    // The step below is a toggle, not a set: running it while view-only is already on would switch
    // it off. Turning the cursor off leaves view-only as it is.
    if (!on || viewOnly)
        co_return;
    const bool nowViewOnly = co_await toggleSessionOption(core, sessionId, QStringLiteral("view-only"));
    if (auto session = weak.lock())
        session->ffiModel->setViewOnly(peerId, nowViewOnly);
}

// The implementation key the peer lists for a tip key.
std::optional<QString> findPrivacyImpl(const session::PeerInfo &pi, const QString &tipKey)
{
    // The peer sends pairs of implementation key and tip key. Malformed entries are skipped, the
    // first match wins, and a peer that sends no list yields none.
    for (const QJsonValue &item : pi.platformAdditions.value(QLatin1String("supported_privacy_mode_impl")).toArray()) {
        const QJsonArray pair = item.toArray();
        if (pair.size() >= 2 && pair[0].isString() && pair[1].toString() == tipKey)
            return pair[0].toString();
    }
    return std::nullopt;
}

// Decides whether a toggle of this implementation may go ahead, for switching on as well as off.
// The order of the tests matters: switching off the active mode is accepted before the permission
// and display rules, so these cannot trap the user in a mode.
bool checkPrivacyModeAllowed(session::FFI &ffi, const QString &implKey)
{
    const session::FfiModel &model = *ffi.ffiModel;
    if (ffi.connType() != ConnType::defaultConn || model.viewOnly)
        return false;
    const QString privacy = privacyModeOf(ffi);
    // Applies only when no mode is on yet; changing from one mode to another skips it and goes on
    // to the rules below.
    if (privacy.isEmpty() && (!model.pi.features.privacyMode || !model.keyboard()))
        return false;
    // Turning the mode that is on off needs no further check.
    if (privacy == implKey)
        return true;
    // The default is true, so a peer that does not report this permission counts as granting it.
    if (!model.permissions().value(QStringLiteral("privacy_mode"), true))
        return false;
    if (allowDisplaySwitchInPrivacyMode(model.pi, implKey))
        return true;
    // An implementation that cannot follow a display switch is accepted only on the first display,
    // index 0, which the message below calls Display 1, and only outside a multi-UI session.
    if (model.pi.currentDisplay == 0 && !ffi.core().sessionIsMultiUiSession(ffi.sessionId))
        return true;
    shell::msgBox(ffi.sessionId, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                  QStringLiteral("Please switch to Display 1 first"), QString(), ffi.dialogManager());
    return false;
}

void togglePrivacyImpl(session::FFI &ffi, const QString &tipKey)
{
    const std::optional<QString> implKey = findPrivacyImpl(ffi.ffiModel->pi, tipKey);
    if (!implKey || !checkPrivacyModeAllowed(ffi, *implKey))
        return;
    // Compares with this implementation, not with "any mode on": if another one is active, this
    // asks for the new one to be switched on.
    const bool on = privacyModeOf(ffi) != *implKey;
    session::runDetachedTask(ffi.core().sessionTogglePrivacyMode(ffi.sessionId, *implKey, on), QStringLiteral("sessionTogglePrivacyMode"));
}

void togglePrivacyMode1(session::FFI &ffi)
{
    // An older peer lists no implementations and knows only the one toggle.
    if (!ffi.ffiModel->pi.platformAdditions.contains(QLatin1String("supported_privacy_mode_impl"))) {
        // The check still needs an implementation key, so it uses the one this action stands for,
        // although the request itself is the plain session option.
        if (checkPrivacyModeAllowed(ffi, QStringLiteral("privacy_mode_impl_mag")))
            session::runDetachedTask(ffi.core().sessionToggleOption(ffi.sessionId, QStringLiteral("privacy-mode")),
                                     QStringLiteral("sessionToggleOption"));
        return;
    }
    togglePrivacyImpl(ffi, QStringLiteral("privacy_mode_impl_mag_tip"));
}

// The tab closes unless the user cancels its end-of-connection note.
QCoro::Task<void> closeTab(Weak weak, std::weak_ptr<shell::DesktopTabController> tabs)
{
    QString peerId;
    if (auto ffi = weak.lock())
        peerId = ffi->peerId();
    // Kept as a strong pointer across the dialog, which works on the controller by reference; the
    // tab is closed through it afterwards.
    const auto controller = tabs.lock();
    if (peerId.isEmpty() || !controller)
        co_return;
    const bool cancelled = co_await dialogs::desktopTryShowTabAuditDialogCloseCancelled(peerId, *controller);
    if (!cancelled)
        controller->closeBy(peerId);
}

} // namespace

// True for every macOS peer, and for Windows peers from 1.4.8 on with one of the two listed
// implementations; any other platform gets false.
bool allowDisplaySwitchInPrivacyMode(const session::PeerInfo &pi, const QString &implKey)
{
    if (pi.platform == QLatin1String("Mac OS"))
        return true;
    if (pi.platform != QLatin1String("Windows"))
        return false;
    if (implKey != QLatin1String("privacy_mode_impl_mag") && implKey != QLatin1String("privacy_mode_impl_exclude_from_capture"))
        return false;
    // Versions compare by their numbers: "1.4.10" is after "1.4.8".
    QList<int> version;
    for (const QString &part : pi.version.split(QLatin1Char('.'))) {
        bool ok = false;
        version.append(part.toInt(&ok));
        // A part that is not a plain number, as in "1.4.8-2", makes the whole version count as too
        // old.
        if (!ok)
            return false;
    }
    // Lists compare element by element and a shorter one sorts first: 1.5 passes because 5 is
    // greater than 4, while 1.4 fails.
    return version >= QList<int>{1, 4, 8};
}

bool showVirtualDisplayMenu(const session::FFI &ffi)
{
    const session::PeerInfo &pi = ffi.ffiModel->pi;
    return pi.platform == QLatin1String("Windows") && pi.isInstalled() && (pi.isQuillonIdd() || pi.isAmyuniIdd());
}

void registerSessionShortcutActions(const std::shared_ptr<session::FFI> &ffi, std::shared_ptr<shell::DesktopTabController> tabController,
                                    std::shared_ptr<ToolbarState> toolbarState)
{
    // Without a shortcut model of this type there is nowhere to register, and the call has no
    // effect.
    auto model = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
    if (!model)
        return;
    const Weak weak = ffi;
    // A handler of an action that runs at once and waits for nothing.
    auto now = [&model, weak](const char *action, std::function<void(session::FFI &)> run) {
        model->registerHandler(QString::fromLatin1(action), [weak, run]() -> QCoro::Task<void> {
            if (auto ffi = weak.lock())
                run(*ffi);
            co_return;
        });
    };

    now("toggle_fullscreen", [](session::FFI &ffi) {
        auto &state = shell::StateGlobal::instance(ffi.engine());
        state.setFullscreen(!state.fullscreen().value());
    });
    model->registerHandler(QStringLiteral("toggle_recording"), [weak]() -> QCoro::Task<void> {
        // Lives in the coroutine's own frame, so the recording model survives the wait in toggle()
        // without the whole session being held.
        std::shared_ptr<session::RecordingModel> recording;
        if (auto ffi = weak.lock())
            recording = ffi->recordingModel;
        if (recording)
            co_await recording->toggle();
    });
    now("switch_display_next", [](session::FFI &ffi) { switchDisplayBy(ffi, 1); });
    now("switch_display_prev", [](session::FFI &ffi) { switchDisplayBy(ffi, -1); });
    now("switch_display_all", [](session::FFI &ffi) {
        if (displaySwitchBlockedByPrivacy(ffi))
            return;
        const session::PeerInfo &pi = ffi.ffiModel->pi;
        // Display -1 stands for all of them; the action needs a peer that supports it, at least
        // two displays, and a view that is not already showing all.
        if (pi.isSupportMultiUiSession && pi.displays.size() > 1 && pi.currentDisplay != -1)
            openDisplay(ffi, -1, true);
    });
    // Without a controller the tab actions are not registered at all, rather than registered with
    // nothing to act on. The toolbar actions below follow the same rule.
    if (tabController) {
        const std::weak_ptr<shell::DesktopTabController> tabs = tabController;
        for (const auto &[action, delta] : {std::pair{"switch_tab_next", 1}, std::pair{"switch_tab_prev", -1}}) {
            // Before C++20 a lambda cannot capture a structured binding, hence the plain copy.
            const int step = delta;
            now(action, [tabs, step](session::FFI &ffi) {
                if (auto controller = tabs.lock())
                    switchTabBy(*controller, ffi.peerId(), step);
            });
        }
        model->registerHandler(QStringLiteral("close_tab"), [weak, tabs]() { return closeTab(weak, tabs); });
    }
    if (toolbarState) {
        const std::weak_ptr<ToolbarState> toolbar = toolbarState;
        now("pin_toolbar", [toolbar](session::FFI &) {
            if (auto state = toolbar.lock())
                state->switchPin();
        });
        now("toggle_toolbar", [toolbar](session::FFI &ffi) {
            if (auto state = toolbar.lock())
                state->switchHide(ffi.sessionId);
        });
    }
    now("toggle_chat", [](session::FFI &ffi) {
        // The conversation is selected first, so the overlay opens on this peer's chat and not on
        // the last one used.
        ffi.chatModel->changeCurrentKey(cm::MessageKey{ffi.peerId(), cm::ChatModel::clientModeID});
        ffi.chatModel->toggleChatOverlay();
    });
    now("toggle_voice_call", [](session::FFI &ffi) {
        const cm::VoiceCallStatus status = ffi.chatModel->voiceCallStatus.value();
        // A call still waiting for an answer counts as running, so a second press withdraws the
        // request instead of sending another.
        if (status == cm::VoiceCallStatus::connected || status == cm::VoiceCallStatus::waitingForResponse)
            ffi.core().sessionCloseVoiceCall(ffi.sessionId);
        else
            ffi.core().sessionRequestVoiceCall(ffi.sessionId);
    });
    model->registerHandler(QStringLiteral("toggle_show_my_cursor"), [weak]() { return toggleShowMyCursor(weak); });
    for (const char *mode : {"map", "translate", "legacy"}) {
        const QString name = QString::fromLatin1(mode);
        model->registerHandler(QStringLiteral("keyboard_mode_") + name, [weak, name]() { return setKeyboardMode(weak, name); });
    }
    now("plug_out_all_virtual_displays", [](session::FFI &ffi) { plugOutAllVirtualDisplays(ffi); });
    now("privacy_mode_1", [](session::FFI &ffi) { togglePrivacyMode1(ffi); });
    // Has no fallback like the first privacy action: if the peer does not list this
    // implementation, nothing happens.
    now("privacy_mode_2", [](session::FFI &ffi) { togglePrivacyImpl(ffi, QStringLiteral("privacy_mode_impl_virtual_display_tip")); });
    model->registerHandler(QStringLiteral("toggle_view_only"), [weak]() { return toggleViewOnly(weak); });
    model->registerHandler(QStringLiteral("toggle_reverse_mouse_wheel"), [weak]() { return toggleReverseMouseWheel(weak); });
    now("toggle_relative_mouse_mode", [](session::FFI &ffi) {
        if (auto input = std::dynamic_pointer_cast<input::InputModel>(ffi.inputModel))
            input->toggleRelativeMouseMode();
    });
}

} // namespace quillon::remote
