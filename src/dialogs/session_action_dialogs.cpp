/*
 * Runs four dialogs of a remote session: the OS password, the confirmations for switching sides
 * and for a restart, and the custom image quality. The password and quality dialogs first await
 * stored values from the core, and check afterwards that the manager or the session is still there
 * before they show anything. What the user chooses goes back to the core in coroutines that log a
 * failure instead of passing it on. State that several handlers of one dialog need is held in a
 * shared_ptr captured by their lambdas, so it outlasts the function that opened the dialog.
 */
#include "dialogs/session_action_dialogs.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_icons.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/password_widget.h"
#include "ui/text_controller.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "shell/server_config.h"
#include "shell/shared_states.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using Manager = shell::OverlayDialogManager;

void closeConnection(engine::Engine &engine)
{
    // The callback is optional, and without one nothing is closed.
    if (const auto close = shell::msgBoxServices(engine).closeConnection)
        close();
}

// Runs a core call nobody waits for; a failure is logged by what was asked, never with its arguments.
QCoro::Task<void> detached(QCoro::Task<void> call, QString what)
{
    // The task and its description are parameters by value, so they live in the coroutine's frame
    // and the callers here can drop the returned task.
    try {
        co_await std::move(call);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << what + QStringLiteral(" failed: ") + QString::fromUtf8(error.what());
    }
}

// A failed read gives nullopt, just like an option without a value, so callers need one fallback
// for both.
QCoro::Task<std::optional<QString>> sessionOption(QuillonImpl &core, QString sessionId, QString key)
{
    try {
        const std::optional<QString> value = co_await core.sessionGetOption(sessionId, key);
        co_return value;
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Reading the session option %1 failed: ").arg(key) + QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

QWidget *iconTitle(engine::Engine &engine, const QPixmap &icon, const QString &key)
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(icon);
    row->addWidget(iconLabel);
    row->addSpacing(8);
    row->addWidget(dialogTitle(shell::translate(engine, key)), 1);
    return title;
}

// The connection is closed after a failed call too: the exception is logged and control goes on to
// closeConnection().
QCoro::Task<void> switchSides(engine::Engine *engine, QString sessionId)
{
    try {
        co_await coreOf(*engine).sessionSwitchSides(sessionId);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Switching sides failed: ") + QString::fromUtf8(error.what());
    }
    // The page goes with its dialogs.
    closeConnection(*engine);
}

// The custom quality dialog's state: what it opened with and what went out.
struct CustomValues
{
    engine::Engine *engine = nullptr;
    QString sessionId;
    // This and the frame rate are the fallbacks when the stored value cannot be read or is out of
    // range.
    double quality = 50;
    double fps = 30;
    bool hideFps = false;
    // These flags record that a value has been handed to the core at least once, by a slider or by
    // the fill-in at the end of setCustomValues().
    bool qualitySent = false;
    bool fpsSent = false;
};

// Sends the given values, then, once each, what was not sent yet as the
// dialog opened with it: the peer gets both even when only one slider moved.
QCoro::Task<void> setCustomValues(std::shared_ptr<CustomValues> state, std::optional<double> quality, std::optional<double> fps)
{
    qCDebug(lcDialogs).noquote() << QStringLiteral("setCustomValues quality:%1, fps:%2")
                                        .arg(quality ? QString::number(*quality) : QStringLiteral("null"),
                                             fps ? QString::number(*fps) : QStringLiteral("null"));
    QuillonImpl &core = coreOf(*state->engine);
    try {
        if (quality) {
            // Set before the await, because another call can run while this one is suspended. It
            // would otherwise find the flag unset and send the opening value after the newer one.
            state->qualitySent = true;
            // The cast drops the fraction, so 75.9 is sent as 75.
            co_await core.sessionSetCustomImageQuality(state->sessionId, static_cast<int32_t>(*quality));
        }
        if (fps) {
            state->fpsSent = true;
            co_await core.sessionSetCustomFps(state->sessionId, static_cast<int32_t>(*fps));
        }
        // If the first move sets the quality to 80, this step is skipped and the next one sends
        // the opening frame rate once. Later quality moves then send the quality alone. A call
        // without values sends whatever is still outstanding.
        if (!state->qualitySent) {
            state->qualitySent = true;
            co_await core.sessionSetCustomImageQuality(state->sessionId, static_cast<int32_t>(state->quality));
        }
        // With the frame rate slider hidden, no opening frame rate is sent.
        if (!state->hideFps && !state->fpsSent) {
            state->fpsSent = true;
            co_await core.sessionSetCustomFps(state->sessionId, static_cast<int32_t>(state->fps));
        }
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Setting the custom image quality failed: ") + QString::fromUtf8(error.what());
    }
}

} // namespace

QCoro::Task<void> showSetOSPassword(QString sessionId, bool typeNow, Manager &dialogManager, std::optional<QString> password,
                                    std::function<void()> onClosed)
{
    engine::Engine *engine = &dialogManager.engine();
    // The awaits below give the manager time to be destroyed, so it is checked through this guard
    // before the dialog is shown.
    QPointer<Manager> manager(&dialogManager);
    QuillonImpl &core = coreOf(*engine);
    // Only a missing password is looked up. One that was passed in is used as it is, even if it is
    // empty.
    if (!password) {
        const std::optional<QString> stored = co_await sessionOption(core, sessionId, QStringLiteral("os-password"));
        password = stored.value_or(QString());
    }
    const std::optional<QString> autoLogin = co_await sessionOption(core, sessionId, QStringLiteral("auto-login"));
    if (!manager)
        co_return;
    // Shared by the builder, the check box and the OK handler. The password field gets only a
    // plain pointer to the controller in it, so the lambdas' references have to keep it alive.
    struct State
    {
        TextController password;
        bool autoLogin = false;
    };
    auto state = std::make_shared<State>();
    state->password.setText(*password);
    // Any stored text that is not empty counts as on. A missing option or a failed read counts as
    // off.
    state->autoLogin = autoLogin.value_or(QString()) != QString();
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new PasswordWidget(*engine, &state->password);
        field->setObjectName(QStringLiteral("osPassword"));
        column->addWidget(field);
        auto *box = new QCheckBox;
        box->setObjectName(QStringLiteral("autoLogin"));
        shell::bindTranslatedText(*engine, box, QStringLiteral("Auto Login"));
        box->setChecked(state->autoLogin);
        QObject::connect(box, &QCheckBox::toggled, box, [state](bool on) { state->autoLogin = on; });
        column->addWidget(box);

        auto cancel = [close, onClosed] {
            close(std::nullopt);
            if (onClosed)
                onClosed();
        };
        auto submit = [=] {
            // Spaces at both ends are dropped, so a text of spaces alone counts as empty and is
            // stored as such.
            const QString text = state->password.text().trimmed();
            QuillonImpl &bound = coreOf(*engine);
            // An empty text clears the stored password.
            detached(bound.sessionPeerOption(sessionId, QStringLiteral("os-password"), text), QStringLiteral("Storing the OS password"));
            // Off is stored as an empty text, which matches the test made when the dialog opens.
            detached(bound.sessionPeerOption(sessionId, QStringLiteral("auto-login"), state->autoLogin ? QStringLiteral("Y") : QString()),
                     QStringLiteral("Storing the auto login"));
            // typeNow alone is not enough: an empty password is never sent to be typed.
            if (!text.isEmpty() && typeNow)
                detached(bound.sessionInputOsPassword(sessionId, text), QStringLiteral("Typing the OS password"));
            // Closes without waiting for the calls started above, so their failures appear only in
            // the log.
            close(std::nullopt);
            if (onClosed)
                onClosed();
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = iconTitle(*engine, fieldIcon(FieldIcon::lock).pixmap(24, 24), QStringLiteral("OS Password"));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.maxContentWidth = 500;
        // The button and the dialog's own submit action share one lambda, as do the two ways to
        // cancel, so onClosed runs whichever is used.
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("osPasswordDialog"));
        return dialog;
    };
    manager->show(build);
}

void showConfirmSwitchSidesDialog(const QString &sessionId, const QString &peerId, Manager &dialogManager)
{
    Q_UNUSED(peerId) // the session's tab is the one that closes
    engine::Engine *engine = &dialogManager.engine();
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        // Does not close the dialog itself, unlike cancel. switchSides() waits for the core and
        // then closes the whole connection.
        auto submit = [engine, sessionId] { switchSides(engine, sessionId); };
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                             QStringLiteral("Please confirm if you want to share your desktop?"));
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.maxContentWidth = 500;
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("switchSidesDialog"));
        return dialog;
    };
    dialogManager.show(build);
}

// The parameters other than the manager are copies, because the coroutine waits for as long as the
// dialog is open and needs the session id afterwards.
QCoro::Task<void> showRestartRemoteDevice(session::PeerInfo peerInfo, QString peerId, QString sessionId, Manager &dialogManager)
{
    engine::Engine *engine = &dialogManager.engine();
    // The second line reads like user@host(123) ?, so the user can see which device is meant.
    const QString text = shell::translate(*engine, QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n")
                         + peerInfo.username + QLatin1Char('@') + peerInfo.hostname + QLatin1Char('(') + peerId + QStringLiteral(") ?");
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        // The handler only reports the answer. The restart itself is started below, once the
        // awaited result is in.
        auto submit = [close] { close(QVariant(true)); };
        auto *body = plainText(text, 16);
        body->setObjectName(QStringLiteral("restartText"));
        shell::CustomAlertDialog::Setup setup;
        setup.title = iconTitle(*engine, shell::shellIcon(shell::ShellIcon::Warning, 24, Qt::red), QStringLiteral("Restart remote device"));
        setup.content = body;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.maxContentWidth = 500;
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("restartDialog"));
        return dialog;
    };
    shell::DialogValue result;
    try {
        result = co_await dialogManager.show(build);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("The restart dialog could not be shown: ") + QString::fromUtf8(error.what());
        co_return;
    }
    // Cancel closes with nullopt, so only the true from submit gets as far as the restart.
    if (result && result->toBool())
        co_await detached(coreOf(*engine).sessionRestartRemoteDevice(sessionId), QStringLiteral("Restarting the remote device"));
}

QCoro::Task<void> customImageQualityDialog(QString sessionId, QString peerId, std::shared_ptr<session::FFI> session)
{
    if (!session)
        co_return;
    engine::Engine *engine = &session->engine();
    QuillonImpl &core = coreOf(*engine);
    auto state = std::make_shared<CustomValues>();
    state->engine = engine;
    state->sessionId = sessionId;

    // Stays false unless a connection state is found whose direct value is empty.
    bool direct = false;
    try {
        const auto connection = shell::ConnectionTypeState::find(engine->registry(), peerId);
        direct = connection && connection->direct.value().isEmpty();
    } catch (const shell::SharedStateMissing &) {
        // No tab keeps the connection kind: counted as relayed.
    }
    // If the query fails this stays false, and the limits for a relayed connection are not
    // applied.
    bool publicServer = false;
    try {
        publicServer = co_await core.mainIsUsingPublicServer();
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("mainIsUsingPublicServer failed: ") + QString::fromUtf8(error.what());
    }
    const QString version = session->ffiModel->pi.version;
    // Both conditions are needed: a direct connection, or a relayed one without the public server,
    // is limited by the peer's version alone.
    const bool overRelay = publicServer && !direct;
    // A peer at 1.2.1 that is not held back by overRelay gets the frame rate slider but not the
    // extended quality range, which starts at 1.2.2.
    state->hideFps = overRelay || shell::versionCmp(core, version, QStringLiteral("1.2.0")) < 0;
    const bool hideMoreQuality = overRelay || shell::versionCmp(core, version, QStringLiteral("1.2.2")) < 0;

    std::optional<QList<int32_t>> qualities;
    try {
        qualities = co_await core.sessionGetCustomImageQuality(sessionId);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("sessionGetCustomImageQuality failed: ") + QString::fromUtf8(error.what());
    }
    // The core may return no list or an empty one, and first() must not be called on an empty
    // list. The default of 50 stays in both cases.
    if (qualities && !qualities->isEmpty())
        state->quality = qualities->first();
    // A stored 500 is kept where the extended range is offered. Otherwise it is above 100 and
    // falls back to 50, not to the nearest limit.
    if (state->quality < 10 || state->quality > (hideMoreQuality ? 100 : 2000))
        state->quality = 50;

    const std::optional<QString> fpsText = co_await sessionOption(core, sessionId, QStringLiteral("custom-fps"));
    bool isNumber = false;
    const double fps = fpsText ? fpsText->toDouble(&isNumber) : 0;
    // Text that is not a number, such as abc, leaves the default of 30 in place.
    if (isNumber)
        state->fps = fps;
    // 5 and 120 themselves are allowed. A value outside, such as 200, becomes 30 and is not
    // clamped to 120.
    if (state->fps < 5 || state->fps > 120)
        state->fps = 30;

    // The session may have closed during the awaits above, so this comes before its dialog manager
    // is used.
    if (session->isClosed())
        co_return;
    Manager &manager = session->dialogManager();
    QPointer<Manager> managerGuard(&manager);
    // Each slider passes only its own value and nullopt for the other, and setCustomValues() adds
    // the other's opening value if it has not gone out yet.
    auto *content = new shell::CustomImageQualityWidget(
        *engine, state->quality, state->fps, [state](double quality) { setCustomValues(state, quality, std::nullopt); },
        [state](double fps) { setCustomValues(state, std::nullopt, fps); }, !state->hideFps, !hideMoreQuality);
    content->setObjectName(QStringLiteral("customImageQuality"));
    auto *close = shell::dialogButton(*engine, QStringLiteral("Close"), [state, managerGuard] {
        // Closing without having moved a slider still sends the opening values, except a hidden
        // frame rate. After earlier moves there is usually nothing left to send.
        setCustomValues(state, std::nullopt, std::nullopt);
        // The button holds the manager only through the guard, so nothing is dismissed once the
        // manager is gone.
        if (managerGuard)
            managerGuard->dismissAll();
    });
    shell::msgBoxCommon(manager, QStringLiteral("Custom Image Quality"), content, {close});
}

} // namespace quillon::dialogs
