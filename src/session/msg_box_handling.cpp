// The session's message boxes, withdrawals and toasts: which dialog a box
// opens, the automatic reconnect with its growing delay, the restart of
// the peer, the relay hint and the wait for the first image.
#include "session/ffi_model.h"

#include "session/dialog_slots.h"
#include "session/ffi.h"
#include "session/model_slots.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "session/session_log.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace quillon::session {

namespace {

// Compared with the title as the event carries it, before translation.
const QString kConnectionError = QStringLiteral("Connection Error");
constexpr auto kRestartWait = std::chrono::seconds(5);
constexpr auto kPrivacyFailedDelay = std::chrono::seconds(3);
constexpr auto kWaitingForImage = std::chrono::milliseconds(1500);
// Counted from the first offline error of a series, not from the latest one.
constexpr auto kOfflineRetryWindow = std::chrono::seconds(30);
constexpr int kDefaultToastMs = 2000;

// Takes the member by reference and empties it, so a null pointer means that nothing is pending.
// Calling it with no timer does nothing.
void cancelTimer(std::shared_ptr<SessionTimer> &timer)
{
    if (timer)
        timer->cancel();
    timer.reset();
}

QCoro::Task<void> callDetached(QCoro::Task<void> task)
{
    return runDetachedTask(std::move(task), QStringLiteral("core call"));
}

void closeConnection(engine::Engine &engine)
{
    // The callable is copied before it runs and may be unset, in which case nothing is closed.
    if (const auto close = shell::msgBoxServices(engine).closeConnection)
        close();
}

// Opens the note in message mode, waits, then closes unless the user kept the session.
QCoro::Task<void> noteThenClose(std::shared_ptr<FFI> session, QString type, QString title, QString text, bool closeUnlessCancelled)
{
    const auto &show = sessionDialogs().showConnEndAuditDialogCloseCanceled;
    // Taken before the session is moved into the dialog call; afterwards the pointer here is
    // empty.
    engine::Engine *engine = &session->engine();
    bool cancelled = false;
    if (show)
        cancelled = co_await show(std::move(session), type, title, text);
    // With closeUnlessCancelled false the connection closes whatever the user chose; with true,
    // cancelling keeps it. If no note dialog is set, cancelled stays false and the connection
    // closes at once.
    if (!closeUnlessCancelled || !cancelled)
        closeConnection(*engine);
}

bool noteApplies(const std::shared_ptr<FFI> &session)
{
    // The hook is optional; without it, or without a session, no note is asked for.
    const auto &allow = sessionDialogs().allowAskForNoteAtEndOfConnection;
    return session && allow && allow(session, false);
}

// One toast at a time in the window's root overlay, on the window's clock.
class SessionToast : public QLabel
{
public:
    SessionToast(QWidget *overlay, const QString &text, bool closeOnClick) : QLabel(text, overlay), m_closeOnClick(closeOnClick)
    {
        // handleToast finds the toast to replace by this name.
        setObjectName(QStringLiteral("sessionToast"));
        setAlignment(Qt::AlignCenter);
    }
    // Owned by the toast, so deleting the toast also cancels its pending removal.
    std::shared_ptr<SessionTimer> timer;
    ~SessionToast() override
    {
        if (timer)
            timer->cancel();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Deferred, because the toast is still inside its own event handler.
        if (m_closeOnClick)
            deleteLater();
        // Accepted even when a click does not close the toast, so the press does not go on to the
        // widget underneath.
        event->accept();
    }

private:
    bool m_closeOnClick;
};

} // namespace

// Picks one dialog for a box event; the first match wins. The special types come first, then the
// waiting text, then the privacy title, and what is left becomes a plain message box through
// showMsgBox. Once the session is gone the event is dropped.
void FfiModel::handleMsgBox(const QJsonObject &event, const QString &sessionId)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    // A missing field, or one that is not a string, reads as empty.
    const QString type = event.value(QLatin1String("type")).toString();
    const QString title = event.value(QLatin1String("title")).toString();
    const QString text = event.value(QLatin1String("text")).toString();
    const QString link = event.value(QLatin1String("link")).toString();
    // The flag travels as the string "true"; a JSON boolean would read as empty and so as false.
    const bool hasRetry = event.value(QLatin1String("hasRetry")).toString() == QLatin1String("true");
    qCDebug(lcSession).noquote() << QStringLiteral("msgbox ") + type;
    // Relative mouse mode ends before a dialog opens for an error or a restart. The contains test
    // also catches types such as "elevation-error".
    if (title == kConnectionError || type == QLatin1String("error") || type == QLatin1String("restarting") || type.contains(QLatin1String("error")))
        session->inputModel->setRelativeMouseMode(false);

    shell::OverlayDialogManager &manager = session->dialogManager();
    const SessionDialogs &dialogs = sessionDialogs();
    // The dialogs are optional hooks: a box whose hook is not set opens nothing.
    auto open = [](const auto &dialog, auto &&...arguments) {
        if (dialog)
            dialog(std::forward<decltype(arguments)>(arguments)...);
    };
    if (type == QLatin1String("re-input-password")) {
        open(dialogs.wrongPasswordDialog, sessionId, manager, type, title, text);
    } else if (type == QLatin1String("input-2fa")) {
        open(dialogs.enter2FaDialog, sessionId, manager);
    } else if (type == QLatin1String("input-password")) {
        open(dialogs.enterPasswordDialog, sessionId, manager);
    } else if (type == QLatin1String("terminal-admin-login") || type == QLatin1String("terminal-admin-login-request-approval")) {
        open(dialogs.enterUserLoginDialog, sessionId, manager, type == QLatin1String("terminal-admin-login-request-approval"));
    } else if (type == QLatin1String("terminal-admin-login-password")) {
        open(dialogs.enterUserLoginAndPasswordDialog, sessionId, manager);
    } else if (type == QLatin1String("restarting")) {
        // A repeated "restarting" while the wait runs is ignored, so it neither prolongs the five
        // seconds nor sends another request.
        if (restartReconnectTimer && restartReconnectTimer->isActive())
            return;
        session->inputModel->setRelativeMouseMode(false);
        cancelPendingMonitorRestore();
        // One reconnect request goes out at once; the timer below makes a second one through
        // reconnect(), which also swaps the dialogs for the loading one.
        callDetached(session->core().sessionReconnect(sessionId, false));
        clearPermissions();
        // The timer holds the model weakly, so a pending restart does not keep a finished
        // session's model alive.
        std::weak_ptr<FfiModel> weak = weak_from_this();
        restartReconnectTimer = SessionClock::of(m_engine).singleShot(kRestartWait, [weak, sessionId] {
            auto self = weak.lock();
            if (!self)
                return;
            // Emptied before reconnecting, so a later "restarting" can start a new wait.
            self->restartReconnectTimer.reset();
            auto owner = self->m_parent.lock();
            if (owner && !owner->isClosed())
                self->reconnect(owner->dialogManager(), sessionId, false);
        });
    } else if (type == QLatin1String("restarting-show")) {
        // The wait is given up here and the reconnect happens immediately.
        resetRestartReconnectState();
        reconnect(manager, sessionId, false);
    } else if (type == QLatin1String("wait-remote-accept-nook")) {
        open(dialogs.showWaitAcceptDialog, type, title, text, manager);
    } else if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) {
        open(dialogs.showOnBlockDialog, sessionId, type, title, text, manager);
    } else if (type == QLatin1String("wait-uac")) {
        open(dialogs.showWaitUacDialog, sessionId, manager, type);
    } else if (type == QLatin1String("elevation-error")) {
        open(dialogs.showElevationError, sessionId, type, title, text, manager);
    } else if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) {
        // Matched on the English text of the event, so the wording must stay the same as the
        // sender's.
        showRelayHintDialog(sessionId, type, title, text, manager);
    } else if (text == QLatin1String("Connected, waiting for image...")) {
        showConnectedWaitingForImage(manager, sessionId, type, title, text);
    } else if (title == QLatin1String("Privacy mode")) {
        showPrivacyFailedDialog(sessionId, type, title, text, link, hasRetry, manager);
    } else {
        // The order matters: shouldAutoRetryOnOffline may start the offline window, and it is not
        // called when the event already asks for a retry.
        const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, text);
        showMsgBox(sessionId, type, title, text, link, retry, manager);
    }
}

// Decides whether an offline error is retried although the event did not ask for it. It applies to
// that one error, and only after the peer info has been set. The first such error opens the window
// and later ones are measured against it: 29 seconds after the first is still retried, 30 is not.
bool FfiModel::shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text)
{
    if (type != QLatin1String("error") || title != kConnectionError || text != QLatin1String("Remote desktop is offline") || !pi.isSet->value())
        return false;
    const SessionClock::Duration now = SessionClock::of(m_engine).now();
    if (!offlineRetryStart) {
        offlineRetryStart = now;
        return true;
    }
    // With delays of 1, 2, 4, 8 and 16 seconds, and leaving out the time the attempts take, the
    // errors fall at 0, 1, 3, 7, 15 and 31 seconds; the last is past the window and gets a box
    // without retry.
    return now - *offlineRetryStart < kOfflineRetryWindow;
}

// Shows a plain box and, when retry is set, arms the automatic reconnect beside it. The delay and
// the offline window are members, so they carry over from one box to the next.
void FfiModel::showMsgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text, const QString &link,
                          bool retry, shell::OverlayDialogManager &dialogManager)
{
    auto session = m_parent.lock();
    // A note is considered for a connection error or a restart, not for other boxes.
    const bool note = (title == kConnectionError || type == QLatin1String("restarting")) && noteApplies(session);
    // With no retry to offer, the note dialog takes the place of the box, and the connection
    // closes after it.
    if (note && !retry) {
        noteThenClose(session, type, title, text, false);
        return;
    }
    std::weak_ptr<FfiModel> weak = weak_from_this();
    shell::MsgBoxOptions options;
    if (retry) {
        // The button's reconnect replaces the pending automatic one.
        options.reconnect = [weak](shell::OverlayDialogManager &manager, const QString &id, bool forceRelay) {
            if (auto self = weak.lock()) {
                cancelTimer(self->reconnectTimer);
                self->reconnect(manager, id, forceRelay);
            }
        };
        // Read before the delay is doubled below, so the box is given the same number of seconds
        // as the timer.
        options.reconnectTimeout = reconnectDelaySeconds;
        if (note) {
            std::weak_ptr<FFI> parent = m_parent;
            // The pending reconnect is cancelled first, or it could fire while the user is still
            // writing the note.
            options.onSubmit = [weak, parent, type, title, text] {
                if (auto self = weak.lock())
                    cancelTimer(self->reconnectTimer);
                if (auto owner = parent.lock())
                    noteThenClose(owner, type, title, text, false);
            };
        }
    }
    shell::msgBox(sessionId, type, title, text, link, dialogManager, std::move(options));
    // The timer of an earlier box is dropped in both cases, so at most one automatic reconnect is
    // pending.
    cancelTimer(reconnectTimer);
    if (retry) {
        // The manager can be destroyed before the timer fires; the guarded pointer then reads null
        // and the reconnect is skipped.
        QPointer<shell::OverlayDialogManager> manager(&dialogManager);
        reconnectTimer = SessionClock::of(m_engine).singleShot(std::chrono::seconds(reconnectDelaySeconds), [weak, manager, sessionId] {
            auto self = weak.lock();
            if (!self || !manager)
                return;
            // Emptied first, because this timer has done its work and reconnecting may lead to a
            // new box that sets another.
            self->reconnectTimer.reset();
            self->reconnect(*manager, sessionId, false);
        });
        // Doubled without bound, but never past what an int holds.
        reconnectDelaySeconds = reconnectDelaySeconds > std::numeric_limits<int>::max() / 2 ? std::numeric_limits<int>::max()
                                                                                              : reconnectDelaySeconds * 2;
    } else {
        // A box without retry ends the series: the next retry starts from one second and with a
        // new offline window.
        reconnectDelaySeconds = 1;
        offlineRetryStart.reset();
    }
}

// Holds the box back for three seconds and then shows it through showMsgBox. A second failure
// within that time replaces the first, so one box appears, with the later text.
void FfiModel::showPrivacyFailedDialog(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                                       const QString &link, bool retry, shell::OverlayDialogManager &dialogManager)
{
    std::weak_ptr<FfiModel> weak = weak_from_this();
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    cancelTimer(privacyFailedTimer);
    // The lambda reaches the model through weak alone; its copy capture does not take this, so a
    // model destroyed in the meantime is simply not found.
    privacyFailedTimer = SessionClock::of(m_engine).singleShot(kPrivacyFailedDelay, [=] {
        auto self = weak.lock();
        if (self && manager)
            self->showMsgBox(sessionId, type, title, text, link, retry, *manager);
    });
}

void FfiModel::showRelayHintDialog(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                                   shell::OverlayDialogManager &dialogManager)
{
    // The dialog's callbacks capture the engine pointer and a weak model, so closing the
    // connection does not depend on the model still being there.
    engine::Engine *engine = &m_engine;
    QString shown = shell::translate(m_engine, text);
    // The check reads the untranslated text. Both numbers are needed, since "10054" does not
    // contain "104"; a text with either one gets no added tip.
    if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104")))
        shown += QStringLiteral("\n\n") + shell::translate(m_engine, QStringLiteral("relay_hint_tip"));
    auto session = m_parent.lock();
    // Once the peer info is set, the note can replace the hint. Passing true means that cancelling
    // the note keeps the connection, unlike the notes opened from showMsgBox.
    if (session && pi.isSet->value() && noteApplies(session)) {
        noteThenClose(session, type, title, shown, true);
        return;
    }
    std::weak_ptr<FfiModel> weak = weak_from_this();
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    auto build = [=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto closeDialog = controls.close;
        // Used by the Close button and as the cancel action below, so dismissing the hint also
        // ends the connection.
        auto close = [engine, closeDialog] {
            closeConnection(*engine);
            closeDialog(std::nullopt);
        };
        // Makes a click handler for the given relay choice. It does not close the dialog itself,
        // because reconnect() dismisses every dialog of the manager.
        auto reconnectWith = [weak, manager, sessionId](bool forceRelay) {
            return [weak, manager, sessionId, forceRelay] {
                auto self = weak.lock();
                if (self && manager)
                    self->reconnect(*manager, sessionId, forceRelay);
            };
        };
        shell::DialogButtonOptions outlined;
        outlined.isOutline = true;
        const QColor green = QColor(0x2e, 0x7d, 0x32);
        shell::DialogButtonOptions relayOutlined = outlined;
        relayOutlined.buttonStyle = QStringLiteral("color:%1;border-color:%1;").arg(green.name());
        shell::DialogButtonOptions relayFilled;
        relayFilled.buttonStyle = QStringLiteral("background:%1;border-color:%1;").arg(green.name());
        // The button order depends on the type: "relay-hint" gives Close, Connect via relay,
        // Retry, with the relay button outlined; "relay-hint2" gives Close, Retry, Connect via
        // relay, with it filled.
        QList<QWidget *> actions{shell::dialogButton(*engine, QStringLiteral("Close"), close, outlined)};
        if (type == QLatin1String("relay-hint"))
            actions << shell::dialogButton(*engine, QStringLiteral("Connect via relay"), reconnectWith(true), relayOutlined);
        actions << shell::dialogButton(*engine, QStringLiteral("Retry"), reconnectWith(false));
        if (type == QLatin1String("relay-hint2"))
            actions << shell::dialogButton(*engine, QStringLiteral("Connect via relay"), reconnectWith(true), relayFilled);
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, title, shown);
        setup.actions = actions;
        setup.maxContentWidth = 500;
        setup.onCancel = close;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("relayHintDialog"));
        return dialog;
    };
    shell::DialogShowOptions options;
    // cancelMsgBox builds its tag in the same way, so an event with the tag "relay-hint" withdraws
    // this dialog for the same session.
    options.tag = sessionId + QLatin1Char('-') + type;
    dialogManager.show(build, options);
}

void FfiModel::showConnectedWaitingForImage(shell::OverlayDialogManager &dialogManager, const QString &sessionId, const QString &type,
                                            const QString &title, const QString &text)
{
    // The box can arrive after the first image, and then there is nothing left to wait for.
    if (!waitingForFirstImage.value())
        return;
    engine::Engine *engine = &m_engine;
    auto build = [=](const shell::OverlayDialogManager::DialogControls &) -> QWidget * {
        auto cancel = [engine] { closeConnection(*engine); };
        shell::DialogButtonOptions outlined;
        outlined.isOutline = true;
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, title, text);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined)};
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("waitingForImageDialog"));
        return dialog;
    };
    shell::DialogShowOptions options;
    // A fixed suffix instead of the type: a withdrawal has to carry the tag "waiting-for-image" to
    // reach this dialog.
    options.tag = sessionId + QStringLiteral("-waiting-for-image");
    dialogManager.show(build, options);
    waitingDialogShown.set(true);
    // Showing the box again starts the 1.5 seconds anew instead of leaving two timers running.
    cancelTimer(waitingTimer);
    std::weak_ptr<FfiModel> weak = weak_from_this();
    waitingTimer = SessionClock::of(m_engine).singleShot(kWaitingForImage, [weak, sessionId] {
        auto self = weak.lock();
        // The state is read when the timer fires: an image that has come by then, or a render
        // switch being waited for, makes it do nothing.
        if (!self || !self->waitingForFirstImage.value() || self->waitingAfterRenderSwitch)
            return;
        if (auto owner = self->m_parent.lock())
            callDetached(owner->core().sessionInputOsPassword(sessionId, QString()));
    });
    // The core is told right away that the dialog is up, without waiting for the timer.
    if (auto owner = m_parent.lock())
        callDetached(owner->core().sessionOnWaitingForImageDialogShow(sessionId));
}

void FfiModel::cancelMsgBox(const QJsonObject &event, const QString &sessionId)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    // The tag in the event is the part after the session id and the dash, which for the relay hint
    // is the box type.
    session->dialogManager().dismissByTag(sessionId + QLatin1Char('-') + event.value(QLatin1String("tag")).toString());
}

// The common path of the retry buttons, the automatic timers and the restart. It leaves relative
// mouse mode, sends the request without waiting for its result, clears the permissions and puts
// the loading dialog in place of the open ones.
void FfiModel::reconnect(shell::OverlayDialogManager &dialogManager, const QString &sessionId, bool forceRelay)
{
    auto session = m_parent.lock();
    if (session)
        session->inputModel->setRelativeMouseMode(false);
    cancelPendingMonitorRestore();
    if (session)
        callDetached(session->core().sessionReconnect(sessionId, forceRelay));
    clearPermissions();
    // Has to come before showLoading, or it would take the new loading dialog away as well.
    dialogManager.dismissAll();
    engine::Engine *engine = &m_engine;
    dialogManager.showLoading(QStringLiteral("Connecting..."), [engine] { closeConnection(*engine); });
}

void FfiModel::handleToast(const QJsonObject &event)
{
    const QString type = event.value(QLatin1String("type")).toString(QStringLiteral("info"));
    const QString text = event.value(QLatin1String("text")).toString();
    const QJsonValue duration = event.value(QLatin1String("dur_msec"));
    // The duration may be a number or a string: 3000 and "3000" both give three seconds. A missing
    // value or a fractional number falls back to 2000, while a string that is not a whole number
    // gives 0.
    const int ms = duration.isDouble() ? duration.toInt(kDefaultToastMs)
                   : duration.isString() ? duration.toString().toInt() : kDefaultToastMs;
    // Without a root overlay there is nowhere to draw, and the toast is dropped.
    QWidget *overlay = shell::rootOverlay(m_engine);
    if (!overlay)
        return;
    // One at a time: a new toast replaces the shown one.
    for (auto *old : overlay->findChildren<QLabel *>(QStringLiteral("sessionToast"), Qt::FindDirectChildrenOnly))
        delete old;
    SessionToast *toast;
    const shell::ColorThemeExtension &colors = shell::MyTheme::color(overlay);
    const auto css = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    // An empty text means a loading toast: a bar without words that a click does not close.
    if (text.isEmpty()) {
        toast = new SessionToast(overlay, QString(), false);
        toast->setProperty("loading", true);
        auto *layout = new QVBoxLayout(toast);
        auto *spinner = new QProgressBar;
        // An equal minimum and maximum make QProgressBar show a busy animation instead of a
        // percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 6);
        layout->addWidget(spinner);
        toast->setFixedSize(160, 40);
    } else {
        toast = new SessionToast(overlay, shell::translate(m_engine, text), true);
        const QColor color = type.contains(QLatin1String("error")) ? QColor(Qt::red) : colors.toastText;
        toast->setProperty("error", type.contains(QLatin1String("error")));
        toast->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:20px;padding:5px 20px;}")
                                 .arg(css(colors.toastBackground), css(color)));
        toast->adjustSize();
    }
    // Computed from the final toast size, so it follows the sizing above. A 160 x 40 toast in a
    // 1000 x 800 overlay leaves 840 x 760 free and goes to 420, 684: centred, nine tenths down.
    const QSize free = overlay->size() - toast->size();
    toast->move(free.width() / 2, qRound(free.height() * 0.9));
    toast->show();
    toast->raise();
    QPointer<SessionToast> guard(toast);
    // A negative duration counts as 0. The guard covers a toast that a click or a newer toast has
    // already deleted.
    toast->timer = SessionClock::of(m_engine).singleShot(std::chrono::milliseconds(std::max(ms, 0)), [guard] {
        if (guard)
            guard->deleteLater();
    });
}

} // namespace quillon::session
