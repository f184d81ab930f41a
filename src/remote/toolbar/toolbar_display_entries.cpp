/*
 * Builds the entry lists for view style, image quality, codec, cursor, display, keyboard and
 * mouse, privacy mode and virtual displays from the session's present state. A builder reads
 * options, permissions and peer data, then gives each entry a translated label, its value and a
 * callback; an entry that is shown but may not be changed has no callback. The values are
 * snapshots, so a list must be built again to show later changes. Callbacks hold the session
 * weakly and start their core calls without waiting. Except for privacy mode and virtual displays,
 * the lists pass through shortcut registration, and displayToolbarListBuilder() runs the same
 * builders for that effect alone.
 */
#include "remote/toolbar/toolbar_display_entries.h"

#include "remote/remote_log.h"
#include "remote/session_shortcut_actions.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "dialogs/session_action_dialogs.h"
#include "engine/engine.h"
#include "input/input_model.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/quality_monitor_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "shell/shared_states.h"
#include "shell/window_frames.h"
#include "ui/msg_box.h"
#include "ui/popup_menu.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

namespace quillon::remote {

namespace {

// Yes/no options travel as strings: the setters here send this or "N", and a value other than this
// counts as off.
const QString kOn = QStringLiteral("Y");

QString uiText(const session::FFI &ffi, const QString &key)
{
    return shell::translate(ffi.engine(), key);
}

bool isRemoteControl(const session::FFI &ffi)
{
    return ffi.connType() == ConnType::defaultConn;
}

// A permission the peer has not mentioned counts as granted; only an explicit false hides or
// disables entries.
bool granted(const session::FFI &ffi, const QString &key)
{
    return ffi.ffiModel->permissions().value(key, true);
}

bool versionAtLeast(session::FFI &ffi, const QString &version)
{
    return shell::versionCmp(ffi.core(), ffi.ffiModel->pi.version, version) >= 0;
}

// Looks up a state registered for this peer. A missing one becomes null instead of an exception,
// so a menu can be built without it; callers must test the result.
template<typename State>
std::shared_ptr<typename State::Value> peerStateOf(const session::FFI &ffi, const QString &id)
{
    try {
        return State::find(ffi.engine().registry(), id);
    } catch (const shell::SharedStateMissing &) {
        return nullptr;
    }
}

// Empty when no state is registered as well as when its value is empty. The callers read both as
// privacy mode being off.
QString privacyTextOf(const session::FFI &ffi, const QString &id)
{
    auto state = peerStateOf<shell::PrivacyModeState>(ffi, id);
    return state ? state->value() : QString();
}

// Separate from peerStateOf() because this lookup needs the option's name besides the peer id.
std::shared_ptr<engine::Observable<bool>> zoomCursorOf(const session::FFI &ffi, const QString &id)
{
    try {
        return shell::PeerBoolOption::find(ffi.engine().registry(), QStringLiteral("zoom-cursor"), id);
    } catch (const shell::SharedStateMissing &) {
        return nullptr;
    }
}

// Runs an entry's action without waiting; a failure is logged.
void runEntryTask(QCoro::Task<void> task, const QString &what)
{
    session::runDetachedTask(std::move(task), what);
}

// Toggles a session option and answers its new value.
QCoro::Task<bool> toggleAndRead(std::weak_ptr<session::FFI> weak, QString option)
{
    // The arguments are taken by value because the coroutine outlives the caller's variables. The
    // session is released before the wait, so the core must outlive it. The option is read back
    // instead of inverted, so the caller gets what the core really holds; a session that is
    // already gone answers false.
    auto ffi = weak.lock();
    if (!ffi)
        co_return false;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    ffi.reset();
    co_await core.sessionToggleOption(sessionId, option);
    co_return core.sessionGetToggleOptionSync(sessionId, option);
}

// A check entry that toggles a session option (and then runs after).
TToggleMenu optionToggle(session::FFI &ffi, const QString &label, const QString &option, bool enabled,
                         std::optional<QString> actionId, std::function<void(session::FFI &)> after = {})
{
    // The check mark is the option's value at the time of building. With enabled false the entry
    // still shows that value but gets no callback.
    TToggleMenu toggle;
    toggle.child = TMenuChild(uiText(ffi, label));
    toggle.value = ffi.core().sessionGetToggleOptionSync(ffi.sessionId, option);
    toggle.actionId = std::move(actionId);
    if (enabled) {
        std::weak_ptr<session::FFI> weak = ffi.weak_from_this();
        // The new value offered by the menu is ignored: the core flips whatever it holds at the
        // time of the click.
        toggle.onChanged = [weak, option, after](bool) {
            // The inner lambda is a coroutine and captures nothing. Captures would vanish with the
            // temporary lambda at the first suspension, while parameters are copied into the
            // coroutine. The other entry actions follow the same pattern.
            runEntryTask(
                [](std::weak_ptr<session::FFI> weak, QString option, std::function<void(session::FFI &)> after) -> QCoro::Task<void> {
                    co_await toggleAndRead(weak, option);
                    // The session is locked again after the wait, so the follow-up runs once the
                    // toggle has finished and only if the session still exists.
                    if (auto ffi = weak.lock(); ffi && after)
                        after(*ffi);
                }(weak, option, after),
                QStringLiteral("toggle ") + option);
        };
    }
    return toggle;
}

// Stored in the engine's registry by its type, so all sessions of one engine share a single time.
struct PrivacyModeTime
{
    QDateTime time;
};

// One check row for each of the displays 1 to 4, which are plugged and unplugged by number: with 1
// and 3 plugged, rows 1 and 3 are checked. The callback given by the caller runs after every
// click, even if the session is gone.
QList<QWidget *> virtualDisplayRowsOwn(const std::shared_ptr<session::FFI> &ffi, bool enabled,
                                       std::function<void()> clickCallBack, const ToolbarMenuHooks &hooks)
{
    QList<QWidget *> rows;
    const QList<int> plugged = ffi->ffiModel->pi.QuillonVirtualDisplays();
    std::weak_ptr<session::FFI> weak = ffi;
    auto toggle = [weak, clickCallBack](int index, bool on) {
        if (auto ffi = weak.lock())
            runEntryTask(ffi->core().sessionToggleVirtualDisplay(ffi->sessionId, index, on),
                         QStringLiteral("sessionToggleVirtualDisplay"));
        if (clickCallBack)
            clickCallBack();
    };
    for (int n = 1; n <= 4; ++n) {
        std::function<void(bool)> changed;
        if (enabled)
            changed = [toggle, n](bool on) { toggle(n, on); };
        rows << new CkbMenuButton(plugged.contains(n), changed,
                                  toolbarMenuLabel(uiText(*ffi, QStringLiteral("Virtual display")) + QLatin1Char(' ')
                                                       + QString::number(n),
                                                   enabled),
                                  hooks);
    }
    rows << new shell::PopupMenuDivider(1);
    std::function<void()> plugOut;
    // Index -1 with false unplugs all displays at once. While disabled the row stays visible
    // without an action.
    if (enabled)
        plugOut = [toggle] { toggle(-1, false); };
    rows << new MenuButton(toolbarMenuLabel(uiText(*ffi, QStringLiteral("Plug out all")), enabled), hooks, plugOut);
    return rows;
}

// Here only the number of displays is known, not which ones, so a minus and a plus button replace
// the numbered rows. Index 0 adds or removes one display and -1 removes all of them.
QList<QWidget *> virtualDisplayRowsAmyuni(const std::shared_ptr<session::FFI> &ffi, bool enabled,
                                          std::function<void()> clickCallBack, const ToolbarMenuHooks &hooks)
{
    QList<QWidget *> rows;
    const int count = ffi->ffiModel->pi.amyuniVirtualDisplayCount();
    std::weak_ptr<session::FFI> weak = ffi;
    auto toggle = [weak, clickCallBack](int index, bool on) {
        if (auto ffi = weak.lock())
            runEntryTask(ffi->core().sessionToggleVirtualDisplay(ffi->sessionId, index, on),
                         QStringLiteral("sessionToggleVirtualDisplay"));
        if (clickCallBack)
            clickCallBack();
    };
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    auto *minus = new QToolButton(row);
    minus->setObjectName(QStringLiteral("virtualDisplayMinus"));
    minus->setText(QStringLiteral("\u2212"));
    // The count goes from 0 to 4, and the button that would leave this range is disabled. Both
    // limits and the label come from the count at building time; a click does not update them.
    minus->setEnabled(enabled && count != 0);
    auto *shown = new QLabel(QString::number(count), row);
    shown->setObjectName(QStringLiteral("virtualDisplayCount"));
    shown->setAlignment(Qt::AlignCenter);
    auto *plus = new QToolButton(row);
    plus->setObjectName(QStringLiteral("virtualDisplayPlus"));
    plus->setText(QStringLiteral("+"));
    plus->setEnabled(enabled && count != 4);
    // Connected even when disabled, since a disabled button emits no click. The row is the context
    // object, so the connections end with it.
    QObject::connect(minus, &QToolButton::clicked, row, [toggle] { toggle(0, false); });
    QObject::connect(plus, &QToolButton::clicked, row, [toggle] { toggle(0, true); });
    layout->addWidget(minus);
    layout->addWidget(shown, 1);
    layout->addWidget(plus);
    rows << new shell::PopupMenuWidgetRow(row);
    rows << new shell::PopupMenuDivider(1);
    std::function<void()> plugOut;
    if (enabled && count != 0)
        plugOut = [toggle] { toggle(-1, false); };
    rows << new MenuButton(toolbarMenuLabel(uiText(*ffi, QStringLiteral("Plug out all")), bool(plugOut)), hooks, plugOut);
    return rows;
}

} // namespace

// View style, image quality, codec

QCoro::Task<QList<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<session::FFI> ffi)
{
    // The session's present style is the group value that each radio carries beside its own. If
    // none is stored the group is empty and matches no radio.
    const std::optional<QString> style = co_await ffi->core().sessionGetViewStyle(ffi->sessionId);
    const QString group = style.value_or(QString());
    std::weak_ptr<session::FFI> weak = ffi;
    auto action = [weak](std::optional<QString> value) {
        if (!value)
            return;
        runEntryTask(
            [](std::weak_ptr<session::FFI> weak, QString value) -> QCoro::Task<void> {
                auto ffi = weak.lock();
                if (!ffi)
                    co_return;
                // The style is stored before the canvas updates its view, so the two calls must
                // stay in this order.
                co_await ffi->core().sessionSetViewStyle(ffi->sessionId, value);
                co_await ffi->canvasModel->updateViewStyle();
            }(weak, *value),
            QStringLiteral("set the view style"));
    };
    QList<TRadioMenu<QString>> radios;
    const QStringList &ids = toolbarListActionIds(ToolbarList::viewStyle);
    const QList<std::pair<QString, QString>> entries{{QStringLiteral("Scale original"), QStringLiteral("original")},
                                                     {QStringLiteral("Scale adaptive"), QStringLiteral("adaptive")},
                                                     {QStringLiteral("Scale custom"), QStringLiteral("custom")}};
    // Ids are assigned by position, so the entries must keep the order of the id list.
    for (qsizetype i = 0; i < entries.size(); ++i)
        radios << TRadioMenu<QString>{TMenuChild(uiText(*ffi, entries[i].first)), entries[i].second, group, action, ids[i]};
    co_return registerRadioMenuShortcuts(*ffi, radios, ids);
}

QCoro::Task<QList<TRadioMenu<QString>>> toolbarImageQuality(QString id, std::shared_ptr<session::FFI> ffi)
{
    const std::optional<QString> quality = co_await ffi->core().sessionGetImageQuality(ffi->sessionId);
    const QString group = quality.value_or(QString());
    std::weak_ptr<session::FFI> weak = ffi;
    auto set = [weak](std::optional<QString> value) {
        auto ffi = weak.lock();
        if (!value || !ffi)
            return;
        runEntryTask(ffi->core().sessionSetImageQuality(ffi->sessionId, *value), QStringLiteral("set the image quality"));
    };
    // Choosing "Custom" stores the plain word and also opens the dialog for the details. Both
    // tasks are only started here, so the dialog does not wait for the core to confirm the
    // quality.
    auto custom = [weak, id](std::optional<QString> value) {
        auto ffi = weak.lock();
        if (!value || !ffi)
            return;
        runEntryTask(ffi->core().sessionSetImageQuality(ffi->sessionId, QStringLiteral("custom")),
                     QStringLiteral("set the image quality"));
        runEntryTask(dialogs::customImageQualityDialog(ffi->sessionId, id, ffi), QStringLiteral("the custom quality dialog"));
    };
    const QStringList &ids = toolbarListActionIds(ToolbarList::imageQuality);
    // The custom entry has no shortcut id, because an action that opens a dialog differs from the
    // three presets that take effect directly.
    QList<TRadioMenu<QString>> radios{
        {TMenuChild(uiText(*ffi, QStringLiteral("Good image quality"))), QStringLiteral("best"), group, set, ids[0]},
        {TMenuChild(uiText(*ffi, QStringLiteral("Balanced"))), QStringLiteral("balanced"), group, set, ids[1]},
        {TMenuChild(uiText(*ffi, QStringLiteral("Optimize reaction time"))), QStringLiteral("low"), group, set, ids[2]},
        {TMenuChild(uiText(*ffi, QStringLiteral("Custom"))), QStringLiteral("custom"), group, custom, std::nullopt},
    };
    co_return registerRadioMenuShortcuts(*ffi, radios, ids);
}

// The core answers with a JSON object of flags for the optional codecs. For {"vp8": true, "h264":
// true} the menu offers Auto, VP8, VP9 and H264.
QCoro::Task<QList<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<session::FFI> ffi)
{
    const QString alternatives = co_await ffi->core().sessionAlternativeCodecs(ffi->sessionId);
    const std::optional<QString> preference = co_await ffi->core().sessionGetOption(ffi->sessionId, QStringLiteral("codec-preference"));
    const QString group = preference.value_or(QString());
    QList<bool> flags;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(alternatives.toUtf8(), &error);
    // Text that parses but is not an object has no parse error of its own, hence the separate
    // message.
    if (!document.isObject()) {
        qCDebug(lcRemote).noquote() << QStringLiteral("Show Codec Preference err=")
                                           + (error.error == QJsonParseError::NoError ? QStringLiteral("not an object")
                                                                                      : error.errorString());
    } else {
        // The order of the keys fixes the meaning of the flags by index further down. A missing
        // key counts as false; a value of another type ends the loop early, which leaves fewer
        // than four flags.
        for (const char *key : {"vp8", "av1", "h264", "h265"}) {
            const QJsonValue value = document.object().value(QLatin1String(key));
            if (!value.isUndefined() && !value.isBool()) {
                qCDebug(lcRemote).noquote() << QStringLiteral("Show Codec Preference err=%1 is not a bool").arg(QLatin1String(key));
                break;
            }
            flags << value.toBool(false);
        }
    }
    const QStringList &ids = toolbarListActionIds(ToolbarList::codec);
    // VP9 has no flag because it is offered along with the others. If none of the four is
    // available there is nothing to choose from, so the list is empty and its shortcuts are
    // removed; an unreadable answer ends the same way.
    if (flags.size() != 4 || !flags.contains(true)) {
        removeToolbarShortcuts(*ffi, ids);
        co_return {};
    }
    std::weak_ptr<session::FFI> weak = ffi;
    auto action = [weak](std::optional<QString> value) {
        if (!value)
            return;
        runEntryTask(
            [](std::weak_ptr<session::FFI> weak, QString value) -> QCoro::Task<void> {
                auto ffi = weak.lock();
                if (!ffi)
                    co_return;
                // The preference must be stored before the core is told to change the codec, so
                // only the first call is awaited.
                co_await ffi->core().sessionPeerOption(ffi->sessionId, QStringLiteral("codec-preference"), value);
                runEntryTask(ffi->core().sessionChangePreferCodec(ffi->sessionId), QStringLiteral("sessionChangePreferCodec"));
            }(weak, *value),
            QStringLiteral("set the codec preference"));
    };
    QString autoLabel = uiText(*ffi, QStringLiteral("Auto"));
    const std::optional<QString> codec = ffi->qualityMonitorModel->data().codecFormat;
    // Names the codec in use, as in "Auto (VP9)", but only while Auto is the stored preference;
    // under a fixed choice the label stays plain.
    if (group == QLatin1String("auto") && codec && !codec->isEmpty())
        autoLabel += QStringLiteral(" (") + *codec + QLatin1Char(')');
    QList<TRadioMenu<QString>> radios;
    // Each codec has a fixed place in the id list, so leaving out VP8 does not shift the shortcuts
    // of those after it.
    radios << TRadioMenu<QString>{TMenuChild(autoLabel), QStringLiteral("auto"), group, action, ids[0]};
    const bool vp8 = flags[0], av1 = flags[1], h264 = flags[2], h265 = flags[3];
    if (vp8)
        radios << TRadioMenu<QString>{TMenuChild(QStringLiteral("VP8")), QStringLiteral("vp8"), group, action, ids[1]};
    radios << TRadioMenu<QString>{TMenuChild(QStringLiteral("VP9")), QStringLiteral("vp9"), group, action, ids[2]};
    if (av1)
        radios << TRadioMenu<QString>{TMenuChild(QStringLiteral("AV1")), QStringLiteral("av1"), group, action, ids[3]};
    if (h264)
        radios << TRadioMenu<QString>{TMenuChild(QStringLiteral("H264")), QStringLiteral("h264"), group, action, ids[4]};
    if (h265)
        radios << TRadioMenu<QString>{TMenuChild(QStringLiteral("H265")), QStringLiteral("h265"), group, action, ids[5]};
    co_return registerRadioMenuShortcuts(*ffi, radios, ids);
}

// Cursor

QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString id, std::shared_ptr<session::FFI> ffi)
{
    // Building this list can change the session: it updates the lock on the remote cursor and may
    // switch the cursor on. The lock is set while the cursor is being followed, and keeps the show
    // entry from being changed.
    const QStringList &ids = toolbarListActionIds(ToolbarList::cursor);
    QList<TToggleMenu> toggles;
    const session::PeerInfo &pi = ffi->ffiModel->pi;
    const bool android = pi.platform == QLatin1String("Android");
    const bool viewOnly = ffi->ffiModel->viewOnly;
    const QString sessionId = ffi->sessionId;
    std::weak_ptr<session::FFI> weak = ffi;
    auto showState = peerStateOf<shell::ShowRemoteCursorState>(*ffi, id);
    auto lockState = peerStateOf<shell::ShowRemoteCursorLockState>(*ffi, id);
    // The show and follow entries are left out for Android and Wayland peers and when the cursor
    // is already part of the picture.
    const bool common = !android && !ffi->canvasModel->cursorEmbedded() && !pi.isWayland();
    if (common) {
        const bool multiUi = ffi->core().sessionIsMultiUiSession(sessionId);
        // The follow entries are not offered in these cases, so a lock set earlier is released;
        // otherwise the show entry would stay blocked with nothing left to unblock it.
        if ((pi.currentDisplay == -1 || multiUi) && lockState)
            lockState->set(false);
        QList<TToggleMenu> follow;
        // Following needs a peer of at least 1.2.4, a single current display and another one to
        // move to.
        if (versionAtLeast(*ffi, QStringLiteral("1.2.4")) && pi.displays.size() > 1 && pi.currentDisplay != -1 && !multiUi) {
            const bool following = ffi->core().sessionGetToggleOptionSync(sessionId, QStringLiteral("follow-remote-cursor"));
            if (lockState)
                lockState->set(following);
            const bool showBefore = ffi->core().sessionGetToggleOptionSync(sessionId, QStringLiteral("show-remote-cursor"));
            // Following requires a visible cursor. If the stored options disagree, the cursor is
            // switched on here, but showBefore keeps the earlier value for the click below.
            if (following && !showBefore) {
                const bool shown = co_await toggleAndRead(weak, QStringLiteral("show-remote-cursor"));
                if (showState)
                    showState->set(shown);
            }
            TToggleMenu followCursor;
            followCursor.child = TMenuChild(uiText(*ffi, QStringLiteral("Follow remote cursor")));
            followCursor.value = following;
            followCursor.actionId = ids[1];
            // A cursor that was hidden before is toggled together with following, so it appears
            // when following starts and is hidden again when following ends. One that was visible
            // already is left alone.
            followCursor.onChanged = [weak, showState, lockState, showBefore](bool) {
                runEntryTask(
                    [](std::weak_ptr<session::FFI> weak, auto showState, auto lockState, bool showBefore) -> QCoro::Task<void> {
                        const bool on = co_await toggleAndRead(weak, QStringLiteral("follow-remote-cursor"));
                        if (lockState)
                            lockState->set(on);
                        if (!showBefore) {
                            const bool shown = co_await toggleAndRead(weak, QStringLiteral("show-remote-cursor"));
                            if (showState)
                                showState->set(shown);
                        }
                    }(weak, showState, lockState, showBefore),
                    QStringLiteral("follow the remote cursor"));
            };
            follow << followCursor;
            follow << optionToggle(*ffi, QStringLiteral("Follow remote window focus"), QStringLiteral("follow-remote-window"),
                                   true, ids[2]);
        }
        // Comes first in the list but is built after the follow entries, because they settle the
        // two shared states it reads. Its value is the shared state, not the option, and false if
        // there is none.
        TToggleMenu show;
        show.child = TMenuChild(uiText(*ffi, QStringLiteral("Show remote cursor")));
        show.value = showState ? showState->value() : false;
        show.actionId = ids[0];
        // Blocked in view-only mode and while following holds the lock, since hiding the cursor
        // would contradict following it.
        if (!viewOnly && !(lockState && lockState->value())) {
            show.onChanged = [weak, showState](bool) {
                runEntryTask(
                    [](std::weak_ptr<session::FFI> weak, auto showState) -> QCoro::Task<void> {
                        const bool shown = co_await toggleAndRead(weak, QStringLiteral("show-remote-cursor"));
                        if (showState)
                            showState->set(shown);
                    }(weak, showState),
                    QStringLiteral("show the remote cursor"));
            };
        }
        toggles << show << follow;
    }
    if (!android) {
        const std::optional<QString> style = co_await ffi->core().sessionGetViewStyle(sessionId);
        // Zooming the cursor is offered only when the picture may be scaled; a missing style is
        // treated as scaled.
        if (style.value_or(QString()) != QLatin1String("original")) {
            auto zoom = zoomCursorOf(*ffi, id);
            TToggleMenu toggle;
            toggle.child = TMenuChild(uiText(*ffi, QStringLiteral("Zoom cursor")));
            toggle.value = zoom ? zoom->value() : false;
            toggle.actionId = ids[3];
            toggle.onChanged = [weak, zoom](bool) {
                runEntryTask(
                    [](std::weak_ptr<session::FFI> weak, auto zoom) -> QCoro::Task<void> {
                        const bool on = co_await toggleAndRead(weak, QStringLiteral("zoom-cursor"));
                        if (zoom)
                            zoom->set(on);
                    }(weak, zoom),
                    QStringLiteral("zoom the cursor"));
            };
            toggles << toggle;
        }
    }
    co_return registerToggleMenuShortcuts(*ffi, toggles, ids);
}

// Display options

QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString id, std::shared_ptr<session::FFI> ffi)
{
    // Most entries depend on the connection type, the keyboard permission and one permission of
    // their own. In view-only mode the entries that would affect the peer stay visible but cannot
    // be changed.
    const QStringList &ids = toolbarListActionIds(ToolbarList::displayToggle);
    QList<TToggleMenu> toggles;
    const session::PeerInfo &pi = ffi->ffiModel->pi;
    const bool remote = isRemoteControl(*ffi);
    const bool keyboard = ffi->ffiModel->keyboard();
    const bool viewOnly = ffi->ffiModel->viewOnly;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;

    // Offered for every connection. The model checks the option only after the toggle is finished,
    // so it sees the new value.
    toggles << optionToggle(*ffi, QStringLiteral("Show quality monitor"), QStringLiteral("show-quality-monitor"), true, ids[0],
                            [](session::FFI &ffi) { ffi.qualityMonitorModel->checkShowQualityMonitor(ffi.sessionId); });
    if (remote && granted(*ffi, QStringLiteral("audio")))
        toggles << optionToggle(*ffi, QStringLiteral("Mute"), QStringLiteral("disable-audio"), true, ids[1]);
    const bool newPeer = versionAtLeast(*ffi, QStringLiteral("1.2.4"));
    // Peers before 1.2.4 qualify by being Windows. Later ones must announce the feature
    // themselves, and this side must support it too. A Linux peer of 1.2.3 therefore gets no
    // entry, while one of 1.2.4 may.
    const bool fileClipboard = (!newPeer && pi.platform == QLatin1String("Windows"))
                               || (newPeer && core.mainHasFileClipboard()
                                   && pi.platformAdditions.contains(QLatin1String("has_file_clipboard")));
    if (remote && keyboard && granted(*ffi, QStringLiteral("file")) && fileClipboard)
        toggles << optionToggle(*ffi, QStringLiteral("Enable file copy and paste"), QStringLiteral("enable-file-copy-paste"),
                                !viewOnly, ids[2]);
    if (remote && keyboard && granted(*ffi, QStringLiteral("clipboard"))) {
        TToggleMenu clipboard = optionToggle(*ffi, QStringLiteral("Disable clipboard"), QStringLiteral("disable-clipboard"),
                                             !viewOnly, ids[3]);
        // View-only mode shows the clipboard as disabled whatever the stored option says; the
        // option itself is not touched.
        clipboard.value = clipboard.value || viewOnly;
        toggles << clipboard;
    }
    if (remote && keyboard && pi.platform != QLatin1String("Android"))
        toggles << optionToggle(*ffi, QStringLiteral("Lock after session end"), QStringLiteral("lock-after-session-end"),
                                !viewOnly, ids[4]);
    std::weak_ptr<session::FFI> weak = ffi;
    // Makes the callback for a yes/no setter of the core. Unlike optionToggle() it sends the value
    // chosen in the menu instead of flipping the stored one.
    auto setYesNo = [weak](QCoro::Task<void> (QuillonImpl::*set)(const QString &, const QString &)) {
        return [weak, set](bool on) {
            if (auto ffi = weak.lock())
                runEntryTask((ffi->core().*set)(ffi->sessionId, on ? kOn : QStringLiteral("N")), QStringLiteral("a display option"));
        };
    };
    if (pi.isSupportMultiUiSession) {
        const QString privacy = privacyTextOf(*ffi, id);
        // Separate windows make sense only with several remote displays, and the user's default
        // must show the monitors in the toolbar. An active privacy mode hides the entry unless it
        // permits switching displays.
        if ((privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(pi, privacy)) && pi.displays.size() > 1
            && core.mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == kOn) {
            toggles << TToggleMenu{TMenuChild(uiText(*ffi, QStringLiteral("Show displays as individual windows"))),
                                   core.sessionGetDisplaysAsIndividualWindows(sessionId) == kOn,
                                   setYesNo(&QuillonImpl::sessionSetDisplaysAsIndividualWindows), std::nullopt};
        }
        int screens = QGuiApplication::screens().size();
        // The engine's window helper, when there is one, replaces the count that Qt reports for
        // this process.
        if (auto *frames = shell::WindowFrames::find(ffi->engine()))
            screens = int((co_await frames->getScreenRectList()).size());
        if (screens > 1) {
            toggles << TToggleMenu{TMenuChild(uiText(*ffi, QStringLiteral("Use all my displays for the remote session"))),
                                   ffi->core().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId) == kOn,
                                   setYesNo(&QuillonImpl::sessionSetUseAllMyDisplaysForTheRemoteSession), std::nullopt};
        }
    }
    const std::optional<QString> codec = ffi->qualityMonitorModel->data().codecFormat;
    // Depends on the codec in use now, not on the preferred one. Before a codec is known the
    // optional is empty and matches neither name.
    if (newPeer && (codec == QStringLiteral("AV1") || codec == QStringLiteral("VP9"))) {
        toggles << optionToggle(*ffi, QStringLiteral("True color (4:4:4)"), QStringLiteral("i444"), true, ids[5],
                                [](session::FFI &ffi) {
                                    runEntryTask(ffi.core().sessionChangePreferCodec(ffi.sessionId),
                                                 QStringLiteral("sessionChangePreferCodec"));
                                });
    }
    co_return registerToggleMenuShortcuts(*ffi, toggles, ids);
}

// Keyboard and mouse options

QList<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<session::FFI> &ffi)
{
    // Needs no waiting, since everything it reads is available synchronously. All entries require
    // the keyboard permission.
    const QStringList &ids = toolbarListActionIds(ToolbarList::keyboardToggles);
    QList<TToggleMenu> toggles;
    const session::PeerInfo &pi = ffi->ffiModel->pi;
    const bool keyboard = ffi->ffiModel->keyboard();
    const bool viewOnly = ffi->ffiModel->viewOnly;
    QuillonImpl &core = ffi->core();
    std::weak_ptr<session::FFI> weak = ffi;
    if (keyboard && pi.platform == QLatin1String("Mac OS"))
        toggles << optionToggle(*ffi, QStringLiteral("Swap control-command key"), QStringLiteral("allow_swap_key"), !viewOnly,
                                ids[0]);
    // The session holds its input model under a more general type; if it is of another kind, the
    // entry for the relative mouse mode is left out.
    auto input = std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel);
    if (isRemoteControl(*ffi) && keyboard && !viewOnly && input && input->isRelativeMouseModeSupported()) {
        std::weak_ptr<input::InputModel> weakInput = input;
        toggles << TToggleMenu{TMenuChild(uiText(*ffi, QStringLiteral("Relative mouse mode"))), input->relativeMouseMode.value(),
                               [weakInput](bool on) {
                                   auto input = weakInput.lock();
                                   if (!input)
                                       return;
                                   // If the mode cannot be switched, the observable is put back to
                                   // its value from before the call, so the check mark does not
                                   // claim a mode that is not active.
                                   const bool before = input->relativeMouseMode.value();
                                   if (!input->setRelativeMouseMode(on))
                                       input->relativeMouseMode.set(before);
                               },
                               std::nullopt};
    }
    if (keyboard) {
        // A session without its own setting, whether missing or empty, shows the user's default. A
        // click then writes a value for this session only.
        std::optional<QString> reverse = core.sessionGetReverseMouseWheelSync(ffi->sessionId);
        if (!reverse || reverse->isEmpty())
            reverse = core.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
        std::function<void(bool)> changed;
        if (!viewOnly) {
            changed = [weak](bool on) {
                if (auto ffi = weak.lock())
                    runEntryTask(ffi->core().sessionSetReverseMouseWheel(ffi->sessionId, on ? kOn : QStringLiteral("N")),
                                 QStringLiteral("sessionSetReverseMouseWheel"));
            };
        }
        toggles << TToggleMenu{TMenuChild(uiText(*ffi, QStringLiteral("Reverse mouse wheel"))), reverse == kOn, changed,
                               std::nullopt};
        toggles << optionToggle(*ffi, QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse"),
                                !viewOnly, ids[1]);
    }
    return registerToggleMenuShortcuts(*ffi, toggles, ids);
}

// Privacy mode

QDateTime togglePrivacyModeTime(engine::Engine &engine)
{
    // The first call creates the time one hour in the past, so a privacy mode never toggled does
    // not look freshly toggled: created at 12:00, it reads 11:00.
    auto stamp = engine.registry().find<PrivacyModeTime>();
    if (!stamp) {
        stamp = std::make_shared<PrivacyModeTime>();
        stamp->time = session::SessionClock::of(engine).currentDateTime().toLocalTime().addSecs(-3600);
        engine.registry().put(stamp);
    }
    return stamp->time;
}

void touchTogglePrivacyModeTime(engine::Engine &engine)
{
    // Called for its side effect: it makes sure that the entry exists, so the lookup on the next
    // line cannot be null.
    togglePrivacyModeTime(engine);
    engine.registry().find<PrivacyModeTime>()->time = session::SessionClock::of(engine).currentDateTime().toLocalTime();
}

// Switching off is always allowed. Switching on needs an implementation that permits display
// switching, or else the first display as the only one shown; index 0 is "Display 1" in the
// message. With current display 1 the message appears and the caller must not go on.
bool checkDisplayAllowedForPrivacyMode(session::FFI &ffi, const QString &implKey, bool on)
{
    if (!on)
        return true;
    const session::PeerInfo &pi = ffi.ffiModel->pi;
    if (allowDisplaySwitchInPrivacyMode(pi, implKey))
        return true;
    if (pi.currentDisplay == 0 && !ffi.core().sessionIsMultiUiSession(ffi.sessionId))
        return true;
    shell::msgBox(ffi.sessionId, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                  QStringLiteral("Please switch to Display 1 first"), QString(), ffi.dialogManager());
    return false;
}

// privacyText is the key of the active implementation, or empty when privacy mode is off. If the
// permission is withdrawn while a mode is active, the entry remains so that it can still be
// switched off.
QList<TToggleMenu> toolbarPrivacyMode(const QString &privacyText, const std::shared_ptr<session::FFI> &ffi)
{
    const bool permission = granted(*ffi, QStringLiteral("privacy_mode"));
    if (!permission && privacyText.isEmpty())
        return {};
    const bool viewOnly = ffi->ffiModel->viewOnly;
    const QJsonObject &additions = ffi->ffiModel->pi.platformAdditions;
    std::weak_ptr<session::FFI> weak = ffi;

    // One entry named "Privacy mode" for the one implementation there is.
    auto defaultEntry = [&](const QString &implKey, std::function<void(session::FFI &)> toggleAction) {
        TToggleMenu entry;
        entry.child = TMenuChild(uiText(*ffi, QStringLiteral("Privacy mode")));
        entry.value = !privacyText.isEmpty();
        if (!viewOnly && (permission || !privacyText.isEmpty())) {
            entry.onChanged = [weak, implKey, toggleAction](bool on) {
                auto ffi = weak.lock();
                // Checked at the click and not while building, because the current display may
                // have changed in between.
                if (ffi && checkDisplayAllowedForPrivacyMode(*ffi, implKey, on))
                    toggleAction(*ffi);
            };
        }
        return entry;
    };

    const QJsonValue supported = additions.value(QLatin1String("supported_privacy_mode_impl"));
    // A peer that does not list its implementations gets one entry that flips the plain session
    // option instead of naming an implementation to the core.
    if (supported.isUndefined()) {
        return {defaultEntry(QStringLiteral("privacy_mode_impl_mag"), [](session::FFI &ffi) {
            runEntryTask(ffi.core().sessionToggleOption(ffi.sessionId, QStringLiteral("privacy-mode")),
                         QStringLiteral("toggle the privacy mode"));
            touchTogglePrivacyModeTime(ffi.engine());
        })};
    }
    QList<std::pair<QString, QString>> impls;
    // Each item is a pair of key and label. Malformed items are skipped, and a value that is not
    // an array yields no pairs and therefore no menu.
    for (const QJsonValue &pair : supported.toArray()) {
        const QJsonArray p = pair.toArray();
        if (p.size() >= 2 && p.at(0).isString() && p.at(1).isString())
            impls.append({p.at(0).toString(), p.at(1).toString()});
    }
    if (impls.isEmpty())
        return {};
    if (impls.size() == 1) {
        const QString key = impls.first().first;
        // The direction is fixed when the menu is built: an empty privacyText means that the click
        // switches the mode on, otherwise off.
        const bool on = privacyText.isEmpty();
        return {defaultEntry(key, [key, on](session::FFI &ffi) {
            runEntryTask(ffi.core().sessionTogglePrivacyMode(ffi.sessionId, key, on), QStringLiteral("sessionTogglePrivacyMode"));
            touchTogglePrivacyModeTime(ffi.engine());
        })};
    }
    // Without the permission only the active implementation stays in the list: with A and B
    // supported and B active, just B remains.
    if (!permission) {
        impls.erase(std::remove_if(impls.begin(), impls.end(), [&](const auto &p) { return p.first != privacyText; }),
                    impls.end());
    }
    QList<TToggleMenu> entries;
    for (const auto &[key, name] : impls) {
        TToggleMenu entry;
        entry.child = TMenuChild(uiText(*ffi, name));
        entry.value = privacyText == key;
        if (!viewOnly && (permission || privacyText == key)) {
            entry.onChanged = [weak, key, permission](bool on) {
                auto ffi = weak.lock();
                // Without the permission the entry may switch off but not on. The display check
                // comes last because it can open a message, which should not appear for a click
                // that is ignored anyway.
                if (!ffi || (on && !permission) || !checkDisplayAllowedForPrivacyMode(*ffi, key, on))
                    return;
                // Set before the request is sent, so the time is already current when the core's
                // reaction arrives.
                touchTogglePrivacyModeTime(ffi->engine());
                runEntryTask(ffi->core().sessionTogglePrivacyMode(ffi->sessionId, key, on),
                             QStringLiteral("sessionTogglePrivacyMode"));
            };
        }
        entries << entry;
    }
    return entries;
}

// Virtual displays

QList<QWidget *> getVirtualDisplayMenuChildren(const std::shared_ptr<session::FFI> &ffi, const QString &id,
                                               std::function<void()> clickCallBack, const ToolbarMenuHooks &hooks)
{
    if (!showVirtualDisplayMenu(*ffi))
        return {};
    // The rows stay visible while a privacy mode is active, but plugging is disabled until it
    // ends.
    const bool enabled = privacyTextOf(*ffi, id).isEmpty();
    if (ffi->ffiModel->pi.isQuillonIdd())
        return virtualDisplayRowsOwn(ffi, enabled, std::move(clickCallBack), hooks);
    return virtualDisplayRowsAmyuni(ffi, enabled, std::move(clickCallBack), hooks);
}

// The registration table

ToolbarListBuilder displayToolbarListBuilder(ToolbarList list)
{
    // The builders run here only to register shortcuts, so the lists they return are dropped. The
    // lambdas capture nothing and take their arguments by value, which keeps these valid across
    // the waits.
    switch (list) {
    case ToolbarList::keyboardToggles:
        return [](ToolbarEntryContext, QString, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
            toolbarKeyboardToggles(ffi);
            co_return;
        };
    case ToolbarList::cursor:
        return [](ToolbarEntryContext, QString id, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
            co_await toolbarCursor(id, ffi);
        };
    case ToolbarList::displayToggle:
        return [](ToolbarEntryContext, QString id, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
            co_await toolbarDisplayToggle(id, ffi);
        };
    case ToolbarList::viewStyle:
        return [](ToolbarEntryContext, QString, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
            co_await toolbarViewStyle(ffi);
        };
    case ToolbarList::imageQuality:
        return [](ToolbarEntryContext, QString id, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
            co_await toolbarImageQuality(id, ffi);
        };
    case ToolbarList::codec:
        return [](ToolbarEntryContext, QString, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
            co_await toolbarCodec(ffi);
        };
    // This list is not built here; the caller receives an empty builder and must test for it.
    // Without a default label, compilers can warn when a new list is not handled.
    case ToolbarList::controls:
        break;
    }
    return {};
}

} // namespace quillon::remote
