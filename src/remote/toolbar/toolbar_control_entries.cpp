/*
 * Builds the control entries of a remote session's menu from the peer's platform, the permissions
 * and the connection type, and carries them out when pressed. Menu callbacks hold the session
 * weakly and lock it on the press, then make a core call, open a dialog or start a detached
 * coroutine. Typing the clipboard on a Linux Wayland peer first passes a consent check, whose
 * answer is kept as a peer option or, for one session, in the ControlActionsWindowState of the
 * engine's registry. The same state carries the flag by which the password edit icon holds back
 * the action of its own entry, so the icon's handler has to run first.
 */
#include "remote/toolbar/toolbar_control_entries.h"

#include "remote/remote_log.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/elevation_dialogs.h"
#include "dialogs/login_dialog.h"
#include "dialogs/session_action_dialogs.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "session/session_flag_models.h"
#include "shell/connect.h"
#include "shell/multi_window_manager.h"
#include "shell/options.h"
#include "shell/shared_states.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon::remote {

const char *const kWaylandKeyboardHelpUrl = "https://tavelin.org/help/wayland-keyboard-input";

namespace {

using Weak = std::weak_ptr<session::FFI>;

// Peer option that keeps the keyboard consent beyond one session. The check, the consent dialog
// and the reset entry have to use the same key, or a stored choice would be neither found nor
// forgotten.
const QString kAllowWaylandKeyboard = QStringLiteral("allow-wayland-keyboard");
// Longest time a requested screenshot counts as pending; meanwhile the menu entry has no action.
constexpr std::chrono::seconds kScreenshotPending{30};

// A peer that sends no is_wayland value counts as not running Wayland, so it never triggers the
// consent prompt.
bool controlsIsLinuxWayland(const session::PeerInfo &pi)
{
    return pi.platform == QLatin1String("Linux") && pi.platformAdditions.value(QLatin1String("is_wayland")).toBool();
}

// Reads the shared block state of the peer. When no page has registered one, find throws and the
// input counts as not blocked.
bool controlsBlockInputOn(const session::FFI &ffi, const QString &peerId)
{
    try {
        return shell::BlockInputState::find(ffi.engine().registry(), peerId)->value();
    } catch (const shell::SharedStateMissing &) {
        return false;
    }
}

// An entry's action on the session: nothing once the session is gone.
std::function<void()> onSession(Weak weak, std::function<void(session::FFI &)> run)
{
    // The closure stores a weak pointer, so an open menu or a registered shortcut does not keep a
    // closed session alive. The lock holds the session just for the duration of run.
    return [weak = std::move(weak), run = std::move(run)] {
        if (auto ffi = weak.lock())
            run(*ffi);
    };
}

// Like onSession, for actions that are coroutines. The strong pointer is moved into run, so the
// coroutine itself decides how long the session stays alive and can drop it before a long wait.
std::function<void()> detachedOnSession(Weak weak, std::function<QCoro::Task<void>(std::shared_ptr<session::FFI>)> run,
                                        QString what)
{
    return [weak = std::move(weak), run = std::move(run), what = std::move(what)] {
        if (auto ffi = weak.lock())
            session::runDetachedTask(run(std::move(ffi)), what);
    };
}

// Hands a core call to runDetachedTask together with a text that says what was being done. Callers
// here drop the returned task: a QCoro coroutine starts running when it is called, so the call is
// under way without being awaited.
QCoro::Task<void> controlsCoreCall(QCoro::Task<void> call, QString what)
{
    co_await session::runDetachedTask(std::move(call), std::move(what));
}

// Opens another connection to the same peer that carries this session's connection token and login
// method. Both are read before the session is released; a missing login method becomes an empty
// string.
QCoro::Task<void> connectWithToken(std::shared_ptr<session::FFI> ffi, QPointer<QWidget> page, QString peerId,
                                   shell::ConnectRequest request)
{
    QuillonImpl &core = ffi->core();
    engine::Engine &engine = ffi->engine();
    request.connToken = core.sessionGetConnToken(ffi->sessionId);
    request.loginMethod = core.sessionGetCommonSync(ffi->sessionId, QStringLiteral("login_method"), QString()).value_or(QString());
    // Released before the wait, so that a connection attempt in progress does not keep the old
    // session alive. From here on only core and engine are used, and both have to outlive the
    // session.
    ffi.reset();
    co_await shell::connect(engine, std::move(page), std::move(peerId), std::move(request));
}

// Opens the note dialog, after a sign-in when no access token is stored. A user who is signed in
// already goes straight to the last line.
QCoro::Task<void> controlsNote(std::shared_ptr<session::FFI> ffi)
{
    QuillonImpl &core = ffi->core();
    engine::Engine &engine = ffi->engine();
    if (core.mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
        // The login dialog can stay open for long, so the session is held weakly meanwhile and
        // just the user model is kept alive for it.
        const Weak weak = ffi;
        auto userModel = ffi->userModel;
        ffi.reset();
        const std::optional<bool> signedIn = co_await directory::loginDialog(userModel);
        // A cancelled dialog (no value) and a failed login (false) both end here without a note.
        if (signedIn != true)
            co_return;
        // Awaited before the note dialog opens, so the main window has been told about the new
        // user first.
        co_await shell::QuillonMultiWindowManager::instance(engine).call(shell::WindowType::Main,
                                                                          QStringLiteral("refresh_current_user"),
                                                                          QString());
        // The session may have been closed during the login or the refresh; without this second
        // lock the note dialog would get a null session.
        ffi = weak.lock();
        if (!ffi)
            co_return;
    }
    dialogs::showAuditDialog(ffi);
}

// Asks the peer for the opposite of the known block state, then flips that state. Example: with
// the state false it sends block-input and sets true, and the next press sends unblock-input.
void controlsToggleBlockInput(session::FFI &ffi, const QString &peerId)
{
    std::shared_ptr<engine::Observable<bool>> state;
    try {
        state = shell::BlockInputState::find(ffi.engine().registry(), peerId);
    } catch (const shell::SharedStateMissing &) {
        // No page keeps the state: counts as not blocked.
    }
    const bool on = state && state->value();
    controlsCoreCall(ffi.core().sessionToggleOption(ffi.sessionId, on ? QStringLiteral("unblock-input") : QStringLiteral("block-input")),
                     QStringLiteral("toggling the peer's input block"));
    // Set without waiting for the core's answer. The labels built in toolbarControls listen to
    // this value, so they change their text right away.
    if (state)
        state->set(!on);
}

// Requests a screenshot of the current display and marks it as pending through screenshotTimer.
// While that timer is set, further presses do nothing.
void controlsTakeScreenshot(session::FFI &ffi)
{
    session::FfiModel &model = *ffi.ffiModel;
    if (model.screenshotTimer)
        return;
    const int display = model.pi.currentDisplay;
    // The value -1 stands for the merged view of the displays, which cannot be captured. It has to
    // be caught before the cast below, where -1 would become 18446744073709551615.
    if (display == -1) {
        shell::msgBox(ffi.sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Take screenshot"),
                      QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString(), ffi.dialogManager());
        return;
    }
    controlsCoreCall(ffi.core().sessionTakeScreenshot(ffi.sessionId, static_cast<uint64_t>(display)),
                     QStringLiteral("taking a screenshot"));
    // The timer is stored in the model, so its callback holds the model weakly; a strong pointer
    // would make the two keep each other alive.
    const std::weak_ptr<session::FfiModel> weakModel = ffi.ffiModel;
    model.screenshotTimer = session::SessionClock::of(ffi.engine()).singleShot(kScreenshotPending, [weakModel] {
        if (auto model = weakModel.lock())
            model->screenshotTimer.reset();
    });
}

// Types the clipboard text on the peer, without any consent check; sendClipboardKeystrokesEntry
// does that first. A session that is gone or an empty text ends it quietly.
QCoro::Task<void> sendClipboardKeystrokes(Weak weak)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    // A reader set in the window state takes the place of the system clipboard.
    const auto &read = ControlActionsWindowState::of(ffi->engine()).clipboardText;
    const QString text = read ? read() : QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        co_return;
    co_await ffi->core().sessionInputString(ffi->sessionId, text);
}

// Forgets the keyboard consent of the peer and of this session.
QCoro::Task<void> controlsResetWaylandChoice(std::shared_ptr<session::FFI> ffi, QString peerId)
{
    // Everything needed after the wait is copied out here, so the session can be released before
    // the option is written.
    engine::Engine &engine = ffi->engine();
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    const QString off = shell::Options::instance(engine).bool2option(kAllowWaylandKeyboard, false);
    ffi.reset();
    bool stored = true;
    try {
        co_await core.mainSetPeerOption(peerId, kAllowWaylandKeyboard, off);
    } catch (...) {
        // A failed write does not stop the reset: the session's own consent is still forgotten
        // below, and the toast reports the failure. In that case a consent stored for the peer
        // remains, so the prompt stays away and the reset entry stays in the menu.
        stored = false;
        qCWarning(lcRemote).noquote() << QStringLiteral("Failed to clear persisted Wayland keyboard permission: ")
                + errorText(std::current_exception());
    }
    clearWaylandKeyboardPromptSuppressedForConnection(engine, sessionId);
    shell::showToast(engine, shell::translate(engine, stored ? QStringLiteral("Successful") : QStringLiteral("Failed")));
}

// Builds the small pencil shown behind the OS password entry. It takes no keyboard focus, so
// pressing it does not move the focus away from where it was.
QWidget *osPasswordEditButton(std::function<void()> onPressed)
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("osPasswordEdit"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // 24 * 0.8 is 19.2, cut to 19 pixels; the icon is drawn at the size it is shown in.
    const int size = static_cast<int>(24 * 0.8);
    button->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::Edit, size, QColor(0x8A, 0x8A, 0x8A))));
    button->setIconSize(QSize(size, size));
    QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

} // namespace

// Returns the one state object of this engine, creating it on first use. The registry owns it, so
// callers may use the reference but must not keep it beyond the engine.
ControlActionsWindowState &ControlActionsWindowState::of(engine::Engine &engine)
{
    auto &registry = engine.registry();
    if (auto state = registry.find<ControlActionsWindowState>())
        return *state;
    return *registry.put(std::make_shared<ControlActionsWindowState>());
}

bool isWaylandKeyboardPromptSuppressedForConnection(engine::Engine &engine, const QString &sessionIdText)
{
    return ControlActionsWindowState::of(engine).waylandKeyboardPromptSuppressed.contains(sessionIdText);
}

// Marks the session as having consented. The mark lives in memory and is keyed by session, so a
// new session to the same peer asks again unless the peer option was stored too.
void setWaylandKeyboardPromptSuppressedForConnection(engine::Engine &engine, const QString &sessionIdText)
{
    ControlActionsWindowState::of(engine).waylandKeyboardPromptSuppressed.insert(sessionIdText);
}

void clearWaylandKeyboardPromptSuppressedForConnection(engine::Engine &engine, const QString &sessionIdText)
{
    ControlActionsWindowState::of(engine).waylandKeyboardPromptSuppressed.remove(sessionIdText);
}

// Consent is asked for on Linux Wayland peers alone, and there only if neither the peer option nor
// this session's mark is set. Example: after OK without the remember box, consentStored is false
// but the mark exists, so the result is false.
bool shouldShowWaylandKeyboardPrompt(engine::Engine &engine, bool consentStored, const QString &sessionIdText,
                                     bool isLinuxWayland)
{
    if (!isLinuxWayland || consentStored)
        return false;
    return !isWaylandKeyboardPromptSuppressedForConnection(engine, sessionIdText);
}

// Opens the help page and returns whether that worked. An address that is malformed, has no host
// or is not https is refused before anything is launched.
bool openWaylandKeyboardIssueUrl(engine::Engine &engine)
{
    const QUrl url(QString::fromLatin1(kWaylandKeyboardHelpUrl), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    const auto &launch = ControlActionsWindowState::of(engine).launchUrl;
    // A launcher set in the window state replaces the desktop's own.
    return launch ? launch(url) : QDesktopServices::openUrl(url);
}

// Action of the OS password entry: sends the stored password to the peer, or asks for one when
// none is stored.
QCoro::Task<void> handleOsPasswordAction(QString sessionId, shell::OverlayDialogManager &dialogManager)
{
    engine::Engine &engine = dialogManager.engine();
    ControlActionsWindowState &state = ControlActionsWindowState::of(engine);
    // The edit icon sits inside this entry, so a press on it can also trigger the entry. The flag
    // set by handleOsPasswordEditIcon is used up here, and the stored password is not typed while
    // the user wants to change it.
    if (state.osPasswordEditing) {
        state.osPasswordEditing = false;
        co_return;
    }
    QuillonImpl &core = dialogs::coreOf(engine);
    // The dialog manager can be destroyed while the option is being read, so it is tracked here
    // and tested before the dialog is shown.
    const QPointer<shell::OverlayDialogManager> manager = &dialogManager;
    const QString password = (co_await core.sessionGetOption(sessionId, QStringLiteral("os-password"))).value_or(QString());
    if (!password.isEmpty()) {
        co_await core.sessionInputOsPassword(sessionId, password);
        co_return;
    }
    if (!manager)
        co_return;
    engine::Engine *e = &engine;
    co_await dialogs::showSetOSPassword(sessionId, true, *manager, QString(),
                                        [e] { ControlActionsWindowState::of(*e).osPasswordEditing = false; });
}

// Action of the pencil: opens the password dialog even when a password is stored.
QCoro::Task<void> handleOsPasswordEditIcon(QString sessionId, shell::OverlayDialogManager &dialogManager)
{
    engine::Engine *e = &dialogManager.engine();
    // Set before the first wait, so that the entry's own action already sees it. The callback
    // below clears it again in case that action never came to use it up.
    ControlActionsWindowState::of(*e).osPasswordEditing = true;
    co_await dialogs::showSetOSPassword(sessionId, false, dialogManager, std::nullopt,
                                        [e] { ControlActionsWindowState::of(*e).osPasswordEditing = false; });
}

// Entry point for typing the clipboard, which decides whether the consent dialog has to come
// first. It takes the weak pointer and locks it itself, so the menu entry needs no wrapper.
QCoro::Task<void> sendClipboardKeystrokesEntry(Weak weak)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    const QString peerId = ffi->peerId();
    const bool consentStored = shell::Options::instance(ffi->engine()).mainGetPeerBoolOptionSync(peerId, kAllowWaylandKeyboard);
    if (shouldShowWaylandKeyboardPrompt(ffi->engine(), consentStored, ffi->sessionId, controlsIsLinuxWayland(ffi->ffiModel->pi))) {
        // The dialog gets the typing as its continuation and runs it on OK. This coroutine ends
        // without waiting for the answer.
        showWaylandKeyboardInputWarningDialog(ffi->sessionId, ffi, peerId, [weak] { return sendClipboardKeystrokes(weak); });
        co_return;
    }
    // sendClipboardKeystrokes takes its own lock, so this reference is not needed any longer.
    ffi.reset();
    co_await sendClipboardKeystrokes(weak);
}

namespace {

// The consent dialog's state, shared by its builds and its actions.
struct WaylandConsentState
{
    // Whether OK also stores the consent for the peer.
    bool remember = false;
    // True from the press on OK until the continuation has failed or the dialog has closed. It
    // disables the controls and makes cancel and a second OK do nothing.
    bool busy = false;
    // Set once the dialog is closed or about to be; after that its controls are no longer
    // refreshed.
    bool closed = false;
    // Closes the dialog; empty until the manager has built it.
    std::function<void(shell::DialogValue)> close;
    // The built dialog's controls; the manager builds a dialog once, so a
    // change of state is shown on them here.
    QList<QPointer<QWidget>> busyControls;
    // Guarded pointers are used here because the widgets belong to the dialog and can be deleted
    // while a running continuation still holds this state.
    QPointer<QCheckBox> rememberBox;

    void refresh()
    {
        for (const auto &control : busyControls) {
            if (control)
                control->setEnabled(!busy);
        }
        // Toggling the box writes remember and calls refresh again. By then the two agree, so no
        // further toggle follows.
        if (rememberBox && rememberBox->isChecked() != remember)
            rememberBox->setChecked(remember);
    }
};

// Shows the current state on the controls, unless the dialog is closed. An exception from the
// refresh is logged and goes no further, so it cannot break off the consent sequence.
void waylandConsentSafeSetState(const std::shared_ptr<WaylandConsentState> &state)
{
    if (state->closed)
        return;
    try {
        state->refresh();
    } catch (...) {
        qCDebug(lcRemote).noquote() << QStringLiteral("Ignore setState after dialog disposal: ") + errorText(std::current_exception());
    }
}

void waylandConsentClose(const std::shared_ptr<WaylandConsentState> &state)
{
    if (state->closed)
        return;
    // Set before the callback runs, so that closing a second time from inside it ends at the check
    // above.
    state->closed = true;
    if (state->close)
        state->close(std::nullopt);
}

// Runs when OK is pressed: continues with the typing first and records the consent afterwards. If
// the typing throws, nothing is recorded.
QCoro::Task<void> waylandConsentContinue(std::shared_ptr<WaylandConsentState> state, engine::Engine *engine,
                                         QuillonImpl *core, QString sessionIdText, QString peerId,
                                         std::function<QCoro::Task<void>()> onContinue)
{
    if (state->busy || state->closed)
        co_return;
    state->busy = true;
    waylandConsentSafeSetState(state);
    try {
        co_await onContinue();
    } catch (...) {
        qCWarning(lcRemote).noquote() << QStringLiteral("Failed to enable Wayland keyboard input consent: ")
                + errorText(std::current_exception());
        // The dialog stays open with its controls enabled again, so the user can retry or cancel.
        state->busy = false;
        waylandConsentSafeSetState(state);
        co_return;
    }
    bool storeFailed = false;
    if (state->remember) {
        try {
            co_await core->mainSetPeerOption(peerId, kAllowWaylandKeyboard,
                                             shell::Options::instance(*engine).bool2option(kAllowWaylandKeyboard, true));
        } catch (...) {
            // A consent that could not be stored still counts for this session. The mark is set
            // and the dialog closes as usual, and a toast then reports the failed write.
            storeFailed = true;
            qCWarning(lcRemote).noquote() << QStringLiteral("Failed to persist Wayland keyboard input consent: ")
                    + errorText(std::current_exception());
        }
    }
    setWaylandKeyboardPromptSuppressedForConnection(*engine, sessionIdText);
    waylandConsentClose(state);
    if (storeFailed)
        shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Failed")));
}

void waylandConsentOpenHelp(engine::Engine &engine)
{
    try {
        if (!openWaylandKeyboardIssueUrl(engine))
            qCWarning(lcRemote).noquote() << QStringLiteral("Failed to open Wayland keyboard issue URL");
    } catch (...) {
        qCWarning(lcRemote).noquote() << QStringLiteral("Failed to open Wayland keyboard issue URL: ")
                + errorText(std::current_exception());
    }
}

} // namespace

// Shows the consent dialog and returns at once; onContinue runs if the user agrees. The actions
// keep raw pointers to the engine and the core but no session, so both have to outlive the dialog.
void showWaylandKeyboardInputWarningDialog(const QString &sessionIdText, const std::shared_ptr<session::FFI> &ffi,
                                           const QString &peerId, std::function<QCoro::Task<void>()> onContinue)
{
    auto state = std::make_shared<WaylandConsentState>();
    engine::Engine *engine = &ffi->engine();
    QuillonImpl *core = &ffi->core();
    auto enableAndContinue = [=] {
        session::runDetachedTask(waylandConsentContinue(state, engine, core, sessionIdText, peerId, onContinue),
                                 QStringLiteral("the keyboard consent"));
    };
    // Cancelling is ignored while the continuation runs, since its outcome decides whether the
    // dialog closes.
    auto cancel = [state] {
        if (!state->busy)
            waylandConsentClose(state);
    };
    auto build = [=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        // The manager supplies the close function with the build, so the actions made above reach
        // it through the shared state.
        state->close = controls.close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(shell::msgboxContent(*engine, QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                               QStringLiteral("wayland-keyboard-input-consent-tip")));
        column->addSpacing(6);
        auto *why = new QPushButton(shell::translate(*engine, QStringLiteral("Why this happens")));
        why->setObjectName(QStringLiteral("waylandKeyboardWhy"));
        why->setFlat(true);
        why->setCursor(Qt::PointingHandCursor);
        why->setStyleSheet(QStringLiteral("QPushButton { text-decoration: underline; color: palette(link); border: none; text-align: left; }"));
        QObject::connect(why, &QPushButton::clicked, why, [engine] { waylandConsentOpenHelp(*engine); });
        column->addWidget(why, 0, Qt::AlignLeft);
        auto *remember = new QCheckBox(shell::translate(*engine, QStringLiteral("remember-wayland-keyboard-choice-tip")));
        remember->setObjectName(QStringLiteral("waylandKeyboardRemember"));
        QObject::connect(remember, &QCheckBox::toggled, remember, [state](bool on) {
            state->remember = on;
            waylandConsentSafeSetState(state);
        });
        column->addWidget(remember);
        auto *cancelButton = shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, dialogs::outlined());
        cancelButton->setObjectName(QStringLiteral("waylandKeyboardCancel"));
        auto *okButton = shell::dialogButton(*engine, QStringLiteral("OK"), enableAndContinue);
        okButton->setObjectName(QStringLiteral("waylandKeyboardOk"));
        state->busyControls = {why, remember, cancelButton, okButton};
        state->rememberBox = remember;
        // Brings the new controls in line with the state before they are shown: enabled, with the
        // box unchecked on a first build.
        state->refresh();
        shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.actions = {cancelButton, okButton};
        // Submitting the dialog takes the same path as the OK button.
        setup.onSubmit = [state, enableAndContinue] {
            if (!state->busy)
                enableAndContinue();
        };
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("waylandKeyboardDialog"));
        return dialog;
    };
    shell::OverlayDialogManager::ShowOptions options;
    // Neither a click beside the dialog nor going back dismisses it, so the choice has to be made
    // on the dialog itself.
    options.clickMaskDismiss = false;
    options.backDismiss = false;
    // Waits for the dialog to end, however that happens, and marks the state closed so that late
    // actions leave it alone. The lambda takes the task and the state as parameters because a
    // coroutine keeps its parameters in its frame, while captures would die with the temporary
    // lambda.
    session::runDetachedTask(
        [](QCoro::Task<shell::DialogValue> shown, std::shared_ptr<WaylandConsentState> state) -> QCoro::Task<void> {
            co_await std::move(shown);
            state->closed = true;
        }(ffi->dialogManager().show(build, options), state),
        QStringLiteral("the keyboard consent dialog"));
}

// Builds the entries anew from the session's present state. The conditions are judged now, while
// the actions look up the session and its data when pressed. The order of the appends is the order
// in the menu.
QList<TTextMenu> toolbarControls(const ToolbarEntryContext &context, const QString &id,
                                 const std::shared_ptr<session::FFI> &ffi)
{
    const QStringList &ownIds = toolbarListActionIds(ToolbarList::controls);
    // The shortcuts of this list are dropped before the build and registered from the finished
    // list at the end, so an action whose entry is missing this time does not keep its old one.
    removeToolbarShortcuts(*ffi, ownIds);

    engine::Engine &engine = ffi->engine();
    QuillonImpl &core = ffi->core();
    const session::FfiModel &model = *ffi->ffiModel;
    const session::PeerInfo &pi = model.pi;
    const Weak weak = ffi;
    const QString sessionId = ffi->sessionId;
    const bool remote = ffi->connType() == ConnType::defaultConn;
    const bool camera = ffi->connType() == ConnType::viewCamera;
    const bool keyboard = model.keyboard();
    // A permission the peer has not mentioned counts as granted; just an explicit false hides the
    // entry.
    const auto granted = [&model](const char *key) { return model.permissions().value(QString::fromLatin1(key), true); };
    auto tr = [&engine](const QString &key) { return shell::translate(engine, key); };

    QList<TTextMenu> v;
    // Offered while the peer can still be elevated, that is, until its portable service runs.
    if (remote && keyboard && ffi->elevationModel->canElevate && !ffi->elevationModel->portableServiceRunning) {
        v.append({tr(QStringLiteral("Request Elevation")),
                  onSession(weak, [](session::FFI &f) { dialogs::showRequestElevationDialog(f.sessionId, f.dialogManager()); })});
    }
    if (remote && keyboard) {
        TTextMenu password{tr(QStringLiteral("OS Password")), detachedOnSession(weak, [](std::shared_ptr<session::FFI> f) {
                               return handleOsPasswordAction(f->sessionId, f->dialogManager());
                           }, QStringLiteral("the OS password"))};
        const auto edit = detachedOnSession(weak, [](std::shared_ptr<session::FFI> f) {
            return handleOsPasswordEditIcon(f->sessionId, f->dialogManager());
        }, QStringLiteral("editing the OS password"));
        // A factory rather than a widget, so every build of the menu can make its own button.
        password.trailingIcon = [edit] { return osPasswordEditButton(edit); };
        v.append(password);
    }
    if (remote && pi.platform != QLatin1String("Android") && keyboard) {
        v.append({tr(QStringLiteral("Send clipboard keystrokes")),
                  [weak] { session::runDetachedTask(sendClipboardKeystrokesEntry(weak), QStringLiteral("typing the clipboard")); },
                  {}, false, QStringLiteral("send_clipboard_keystrokes")});
    }
    // Shown when there is a choice to forget: a consent stored for the peer or the mark of this
    // session.
    if (remote && controlsIsLinuxWayland(pi)
        && (shell::Options::instance(engine).mainGetPeerBoolOptionSync(id, kAllowWaylandKeyboard)
            || isWaylandKeyboardPromptSuppressedForConnection(engine, sessionId))) {
        v.append({tr(QStringLiteral("wayland-keyboard-input-reset-choice-tip")),
                  detachedOnSession(weak, [id](std::shared_ptr<session::FFI> f) { return controlsResetWaylandChoice(std::move(f), id); },
                                    QStringLiteral("forgetting the keyboard consent"))});
    }
    if (remote) {
        // The page may be closed before the entry is pressed, so it is tracked with a guarded
        // pointer and copied into the action.
        const QPointer<QWidget> page = context.page;
        auto sibling = [&](const QString &label, shell::ConnectRequest request) {
            v.append({label, detachedOnSession(weak, [page, id, request](std::shared_ptr<session::FFI> f) {
                          return connectWithToken(std::move(f), page, id, request);
                      }, QStringLiteral("opening a connection"))});
        };
        sibling(tr(QStringLiteral("Transfer file")), shell::ConnectRequest{.isFileTransfer = true});
        sibling(tr(QStringLiteral("View camera")), shell::ConnectRequest{.isViewCamera = true});
        sibling(tr(QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), shell::ConnectRequest{.isTerminal = true});
        sibling(tr(QStringLiteral("TCP tunneling")), shell::ConnectRequest{.isTcpTunneling = true});
        if (!core.isDisableAccount())
            v.append({tr(QStringLiteral("Note")), detachedOnSession(weak, controlsNote, QStringLiteral("the note"))});
        TTextMenu divider;
        divider.divider = true;
        v.append(divider);
    }
    // Linux peers get this entry regardless of sasEnabled, others only with it. Example: a Windows
    // peer with sasEnabled false has no such entry.
    if (remote && !model.viewOnly && keyboard && (pi.platform == QLatin1String("Linux") || pi.sasEnabled)) {
        v.append({tr(QStringLiteral("Insert Ctrl + Alt + Del")), onSession(weak, [](session::FFI &f) {
                      controlsCoreCall(f.core().sessionCtrlAltDel(f.sessionId), QStringLiteral("sessionCtrlAltDel"));
                  }), {}, false, QStringLiteral("send_ctrl_alt_del")});
    }
    // Needs the restart permission but not the keyboard, so it is offered in a session without
    // input too.
    if (remote && granted("restart")
        && (pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS"))) {
        v.append({tr(QStringLiteral("Restart remote device")), detachedOnSession(weak, [id](std::shared_ptr<session::FFI> f) {
                      return dialogs::showRestartRemoteDevice(f->ffiModel->pi, id, f->sessionId, f->dialogManager());
                  }, QStringLiteral("restarting the peer")), {}, false, QStringLiteral("restart_remote")});
    }
    if (remote && !model.viewOnly && keyboard) {
        v.append({tr(QStringLiteral("Insert Lock")), onSession(weak, [](session::FFI &f) {
                      controlsCoreCall(f.core().sessionLockScreen(f.sessionId), QStringLiteral("sessionLockScreen"));
                  }), {}, false, QStringLiteral("insert_lock")});
    }
    if (remote && keyboard && granted("block_input") && pi.platform == QLatin1String("Windows")) {
        TMenuChild label(tr(controlsBlockInputOn(*ffi, id) ? QStringLiteral("Unblock user input") : QStringLiteral("Block user input")));
        // The label follows the peer's state while the menu shows it.
        engine::Engine *e = &engine;
        // Makes the label's widget when the menu is built, reading the state afresh, as it may
        // have changed since the text above was chosen. If no page keeps the state, the label is a
        // fixed text.
        label.make = [e, id](bool enabled, const QWidget *context) -> QWidget * {
            std::shared_ptr<engine::Observable<bool>> state;
            try {
                state = shell::BlockInputState::find(e->registry(), id);
            } catch (const shell::SharedStateMissing &) {
                return toolbarMenuLabel(shell::translate(*e, QStringLiteral("Block user input")), enabled, context);
            }
            auto text = [e](bool on) {
                return shell::translate(*e, on ? QStringLiteral("Unblock user input") : QStringLiteral("Block user input"));
            };
            QWidget *widget = toolbarMenuLabel(text(state->value()), enabled, context);
            if (auto *shown = qobject_cast<QLabel *>(widget)) {
                const QPointer<QLabel> guard = shown;
                const int listener = state->listen([guard, text](const bool &on) {
                    if (guard)
                        guard->setText(text(on));
                });
                // The label must not keep the shared state alive, so the cleanup holds it weakly.
                // Removing the listener when the label dies keeps listeners from piling up with
                // each menu that is opened.
                const std::weak_ptr<engine::Observable<bool>> watched = state;
                QObject::connect(shown, &QObject::destroyed, [watched, listener] {
                    if (auto value = watched.lock())
                        value->unlisten(listener);
                });
            }
            return widget;
        };
        v.append({label, onSession(weak, [id](session::FFI &f) { controlsToggleBlockInput(f, id); }), {}, false,
                  QStringLiteral("toggle_block_input")});
    }
    // Needs a peer of version 1.2.0 or later and exactly one session of this connection type to
    // it. A peer on 1.1.9 or a second session hides the entry.
    if (remote && keyboard && pi.platform != QLatin1String("Android")
        && shell::versionCmp(core, pi.version, QStringLiteral("1.2.0")) >= 0
        && core.peerGetSessionsCount(id, static_cast<int32_t>(ffi->connType())) == 1) {
        v.append({tr(QStringLiteral("Switch Sides")), onSession(weak, [id](session::FFI &f) {
                      dialogs::showConfirmSwitchSidesDialog(f.sessionId, id, f.dialogManager());
                  }), {}, false, QStringLiteral("switch_sides")});
    }
    // Offered for any connection type once the peer's version is known. The display and the number
    // of displays are read on the press, so a switch made after the build is respected.
    if (!pi.version.isEmpty()) {
        v.append({tr(QStringLiteral("Refresh")), detachedOnSession(weak, [](std::shared_ptr<session::FFI> f) {
                      const session::PeerInfo &info = f->ffiModel->pi;
                      return session::sessionRefreshVideo(f->core(), f->sessionId, info.currentDisplay,
                                                          static_cast<int>(info.displays.size()));
                  }, QStringLiteral("refreshing the video")), {}, false, QStringLiteral("refresh")});
    }
    if ((remote || camera)
        && core.sessionGetCommonSync(sessionId, QStringLiteral("is_screenshot_supported"), QString()) == QStringLiteral("true")) {
        // While a screenshot is pending the entry stays in its place under the same id but without
        // an action. The timer set by controlsTakeScreenshot ends this after 30 seconds at the
        // latest.
        if (model.screenshotTimer)
            v.append({tr(QStringLiteral("Taking screenshot")) + QStringLiteral(" ..."), {}, {}, false, QStringLiteral("screenshot")});
        else
            v.append({tr(QStringLiteral("Take screenshot")), onSession(weak, controlsTakeScreenshot), {}, false,
                      QStringLiteral("screenshot")});
    }
    return registerTextMenuShortcuts(*ffi, std::move(v), ownIds);
}

} // namespace quillon::remote
