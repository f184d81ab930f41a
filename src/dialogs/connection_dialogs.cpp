/*
 * Shows the dialogs of a connection that is being set up or closed. enterPasswordDialog and the
 * two user login functions differ in the ConnectFields they give to connectDialog, which passes
 * the input to login and then shows a waiting dialog; the other dialogs build themselves. Input
 * lives in state shared by the closures, not in the widgets, and a manager needed after a wait or
 * a click is held by QPointer, since it may be gone by then. Giving up a login step closes its
 * dialog and then the connection. connectionDialogSlots bundles the functions as callbacks for the
 * session code.
 */
#include "dialogs/connection_dialogs.h"

#include "bridge/quillon_impl.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_icons.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/elevation_dialogs.h"
#include "dialogs/password_widget.h"
#include "ui/text_controller.h"
#include "dialogs/validation_field.h"
#include "engine/engine.h"
#include "session/dialog_slots.h"
#include "session/ffi.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/shared_controls.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using Manager = shell::OverlayDialogManager;

// Does nothing when the window's services carry no close function. The call goes through a local
// copy, which stays valid even if closing replaces the stored one.
void closeConnection(engine::Engine &engine)
{
    if (const auto close = shell::msgBoxServices(engine).closeConnection)
        close();
}

// The window-wide session object logs in for the session it names.
void login(engine::Engine &engine, const QString &osUsername, const QString &osPassword, const QString &sessionId,
           const QString &password, bool remember)
{
    // The session is looked up at the moment of use and may be absent; then the input goes nowhere
    // and only the warning remains.
    if (auto windowSession = engine.registry().find<session::FFI>()) {
        windowSession->login(osUsername, osPassword, sessionId, password, remember);
        return;
    }
    qCWarning(lcDialogs) << "No window session to log in with";
}

// Cancelling the loading box ends the connection, because the login dialog is already closed and
// cannot be returned to.
void showLoggingIn(engine::Engine *engine, Manager &manager)
{
    manager.showLoading(QStringLiteral("Logging in..."), [engine] { closeConnection(*engine); });
}

// Takes the ids by value, as the coroutine can outlive the button that started it. Errors end here
// because the caller drops the task and would not see them.
QCoro::Task<void> sendSelected(engine::Engine *engine, QString sessionId, QString selected)
{
    try {
        co_await coreOf(*engine).sessionSendSelectedSessionId(sessionId, selected);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Sending the chosen Windows session failed: ") + QString::fromUtf8(error.what());
    }
}

QWidget *passwordTitle(engine::Engine &engine)
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel;
    icon->setPixmap(fieldIcon(FieldIcon::lock).pixmap(24, 24));
    row->addWidget(icon);
    row->addSpacing(8);
    // The stretch of 1 gives the spare width to the text, so the icon stays beside it.
    row->addWidget(dialogTitle(shell::translate(engine, QStringLiteral("Password Required"))), 1);
    return title;
}

QLabel *description(engine::Engine &engine, const QString &key)
{
    auto *label = plainText(shell::translate(engine, key), 16);
    label->setAlignment(Qt::AlignLeft);
    // At most three lines.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3);
    return label;
}

// Says which fields the dialog has and what follows it. The enter functions fill it by position,
// so the member order matters: {false, false, true, {}, false} is a password alone.
struct ConnectFields
{
    bool userName = false;
    bool osPassword = false;
    bool password = false;
    // A translation key, not the text itself; it is shown only together with the user login
    // fields.
    QString description;
    // Chooses what appears after the login: the wait for acceptance when true, "Logging in..."
    // when false.
    bool waitForAcceptance = false;
};

// What the user typed, kept apart from the widgets so that the submit handler can read it through
// shared ownership.
struct ConnectState
{
    TextController userName;
    TextController osPassword;
    TextController password;
    // Empty means no error; this also decides whether the error label is visible when the dialog
    // is built.
    QString error;
    // Read from the core only when a password is asked for; otherwise it stays false and goes to
    // login as such.
    bool remember = false;
};

// Holds copies and a guarded manager because it may wait for the core before it shows anything.
QCoro::Task<void> connectDialog(engine::Engine *engine, QPointer<Manager> manager, QString sessionId, ConnectFields fields)
{
    auto state = std::make_shared<ConnectState>();
    // Only a password dialog has the checkbox, so only it asks the core. Without a password there
    // is no co_await, and as QCoro tasks start when called, the dialog is shown before the caller
    // continues.
    if (fields.password) {
        try {
            const std::optional<bool> remembered = co_await coreOf(*engine).sessionGetRemember(sessionId);
            // No answer from the core counts as "do not remember"; a failed call leaves the same
            // default.
            state->remember = remembered.value_or(false);
        } catch (const std::exception &error) {
            qCWarning(lcDialogs).noquote() << QStringLiteral("sessionGetRemember failed: ") + QString::fromUtf8(error.what());
        }
    }
    // The manager may have been destroyed while the core was answering.
    if (!manager)
        co_return;
    // Done after the wait, so a dialog that opened in the meantime is dismissed as well.
    manager->dismissAll();

    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Stays null in a dialog without user fields, so the handlers test it before use. It must
        // be set before they copy it.
        QPointer<QLabel> errorLabel;
        // The user block needs both flags; the enter functions set them together, either both on
        // or both off.
        if (fields.userName && fields.osPassword) {
            if (!fields.description.isEmpty()) {
                column->addWidget(description(*engine, fields.description));
                column->addSpacing(8);
            }
            DialogTextField::Options options;
            options.prefixIcon = fieldIcon(FieldIcon::account);
            auto *user = new DialogTextField(&state->userName, std::nullopt, shell::translate(*engine, QStringLiteral("Username")), options);
            user->setObjectName(QStringLiteral("username"));
            column->addWidget(user);
            // Built even without an error, since submit fills it later; while hidden it takes no
            // room in the layout.
            auto *error = plainText(state->error, 12, true);
            error->setObjectName(QStringLiteral("usernameError"));
            error->setAlignment(Qt::AlignLeft);
            QPalette palette = error->palette();
            palette.setColor(QPalette::WindowText, shell::MyTheme::of(content).error);
            error->setPalette(palette);
            error->setVisible(!state->error.isEmpty());
            errorLabel = error;
            column->addWidget(error);
            // Editing the name clears its error.
            QObject::connect(&state->userName, &TextController::changed, error, [state, errorLabel] {
                // Ordinary typing ends here; only the first edit after a rejected name has
                // something to clear.
                if (state->error.isEmpty())
                    return;
                state->error.clear();
                if (errorLabel)
                    errorLabel->hide();
            });
            PasswordWidget::Options passwordOptions;
            // Keeps the focus from being drawn away from the username above.
            passwordOptions.autoFocus = false;
            auto *osPassword = new PasswordWidget(*engine, &state->osPassword, passwordOptions);
            osPassword->setObjectName(QStringLiteral("osPassword"));
            column->addWidget(osPassword);
        }
        if (fields.userName && fields.password)
            column->addSpacing(12);
        if (fields.password) {
            column->addWidget(description(*engine, QStringLiteral("verify_quillon_password_tip")));
            column->addSpacing(8);
            PasswordWidget::Options passwordOptions;
            // The password takes the focus only when it is the first field: true for the password
            // dialog, false when a username comes before it.
            passwordOptions.autoFocus = !fields.userName;
            auto *password = new PasswordWidget(*engine, &state->password, passwordOptions);
            password->setObjectName(QStringLiteral("password"));
            column->addWidget(password);
            auto *remember = new QCheckBox;
            remember->setObjectName(QStringLiteral("remember"));
            shell::bindTranslatedText(*engine, remember, QStringLiteral("Remember password"));
            remember->setChecked(state->remember);
            QObject::connect(remember, &QCheckBox::toggled, remember, [state](bool on) { state->remember = on; });
            column->addWidget(remember);
        }

        // There is no login without these entries, so giving up the dialog gives up the connection
        // too.
        auto cancel = [engine, close] {
            close(std::nullopt);
            closeConnection(*engine);
        };
        // Checks run before anything is sent, and a failed check leaves the dialog open. The name
        // is trimmed first, so one made of spaces counts as empty, while " anna " goes out as
        // "anna".
        auto submit = [=] {
            if (fields.userName && state->userName.text().trimmed().isEmpty()) {
                state->error = shell::translate(*engine, QStringLiteral("Empty Username"));
                if (errorLabel) {
                    errorLabel->setText(state->error);
                    errorLabel->show();
                }
                return;
            }
            // A field the dialog does not have goes out as an empty string, so one login call
            // serves the three variants.
            const QString osUsername = fields.userName ? state->userName.text().trimmed() : QString();
            const QString osPassword = fields.osPassword ? state->osPassword.text().trimmed() : QString();
            const QString password = fields.password ? state->password.text().trimmed() : QString();
            // An empty password keeps the dialog open without a message; an empty OS password is
            // let through.
            if (fields.password && password.isEmpty())
                return;
            login(*engine, osUsername, osPassword, sessionId, password, state->remember);
            close(std::nullopt);
            // Login and close have run by now and may have taken the manager with them, so it is
            // tested before the next dialog.
            if (!manager)
                return;
            // Only enterUserLoginDialog can switch this on; both variants with a password pass
            // false.
            if (fields.waitForAcceptance)
                showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                                     QStringLiteral("Please wait for the remote side to accept your session request..."), *manager);
            else
                showLoggingIn(engine, *manager);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = passwordTitle(*engine);
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("connectDialog"));
        return dialog;
    };
    // The result is not awaited, because the closures above deal with each outcome themselves.
    manager->show(build);
}

// Drops the task, which runs on by itself. It has its own copies of the id and the fields, so the
// caller's references need not last.
void startConnectDialog(const QString &sessionId, Manager &manager, ConnectFields fields)
{
    connectDialog(&manager.engine(), QPointer<Manager>(&manager), sessionId, std::move(fields));
}

// The records of a sessions list that carry a text "sid" and "name"; others are logged and skipped.
QList<std::pair<QString, QString>> readWindowsSessions(const QString &sessions)
{
    // Pairs of sid and name, in the order of the input.
    QList<std::pair<QString, QString>> out;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(sessions.toUtf8(), &error);
    // Broken JSON and valid JSON that is not a list both give an empty result, which
    // showWindowsSessionsDialog turns into a "Cancel" button and a disabled "Connect".
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Failed to read the Windows sessions: ")
                                              + (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list"));
        return out;
    }
    int index = 0;
    for (const QJsonValue &value : document.array()) {
        // toObject gives an empty object for a record that is none, so its sid is undefined and
        // the record is skipped like {"sid": 1, "name": "A"}, whose sid is a number.
        const QJsonValue sid = value.toObject().value(QLatin1String("sid"));
        const QJsonValue name = value.toObject().value(QLatin1String("name"));
        if (!sid.isString() || !name.isString())
            qCWarning(lcDialogs).noquote() << QStringLiteral("Skipping Windows session record %1 without a text sid and name").arg(index);
        else
            out.append({sid.toString(), name.toString()});
        // Skipped records count too, so the logged number is the position in the input, starting
        // at 0.
        ++index;
    }
    return out;
}

} // namespace

void enterPasswordDialog(const QString &sessionId, Manager &dialogManager)
{
    // The description stays empty because it is shown only above the user fields; the password
    // brings its own.
    startConnectDialog(sessionId, dialogManager, ConnectFields{false, false, true, {}, false});
}

void enterUserLoginDialog(const QString &sessionId, Manager &dialogManager, bool waitForAcceptance)
{
    // Without a password field the core is not asked about remembering, and login gets false for
    // it.
    startConnectDialog(sessionId, dialogManager,
                       ConnectFields{true, true, false, QStringLiteral("terminal-admin-login-tip"), waitForAcceptance});
}

void enterUserLoginAndPasswordDialog(const QString &sessionId, Manager &dialogManager)
{
    startConnectDialog(sessionId, dialogManager, ConnectFields{true, true, true, QStringLiteral("terminal-admin-login-tip"), false});
}

void wrongPasswordDialog(const QString &sessionId, Manager &dialogManager, const QString &type, const QString &title, const QString &text)
{
    // Clears what is still open, so the message does not share the window with an earlier step.
    dialogManager.dismissAll();
    engine::Engine *engine = &dialogManager.engine();
    QPointer<Manager> manager(&dialogManager);
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [engine, close] {
            close(std::nullopt);
            closeConnection(*engine);
        };
        // Does not close this box itself: connectDialog dismisses all dialogs before it shows its
        // own, so the message stays until the core has answered about remembering.
        auto retry = [manager, sessionId] {
            if (manager)
                enterPasswordDialog(sessionId, *manager);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, title, text);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("Retry"), retry)};
        // Enter does the same as "Retry", leading straight back to the password.
        setup.onSubmit = retry;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("wrongPasswordDialog"));
        return dialog;
    };
    dialogManager.show(build);
}

void enter2FaDialog(const QString &sessionId, Manager &dialogManager)
{
    dialogManager.dismissAll();
    engine::Engine *engine = &dialogManager.engine();
    QPointer<Manager> manager(&dialogManager);
    // If the core cannot be asked, the checkbox is not offered and the code goes out with trust
    // false.
    bool trustedDevices = false;
    try {
        trustedDevices = coreOf(*engine).sessionGetEnableTrustedDevices(sessionId);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("sessionGetEnableTrustedDevices failed: ") + QString::fromUtf8(error.what());
    }
    struct State
    {
        TextController code;
        // Follows the field's isReady and drives only the enabled state of the OK button.
        bool ready = false;
        bool trust = false;
    };
    auto state = std::make_shared<State>();
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Created without a handler because the code field's callback needs the button before
        // submit exists; the click is connected further down.
        auto *ok = shell::dialogButton(*engine, QStringLiteral("OK"), {});
        ok->setEnabled(state->ready);
        QPointer<QPushButton> okGuard(ok);
        // The callback needs the field, whose address is known only after its constructor returns.
        // This shared slot bridges the gap: it is null until then, so a call during construction
        // gives ready false instead of using an unset pointer.
        auto field = std::make_shared<QPointer<Dialog2FaField>>();
        Dialog2FaField::Options options;
        options.title = shell::translate(*engine, QStringLiteral("Verification code"));
        auto *code = new Dialog2FaField(
            *engine, &state->code,
            [state, field, okGuard] {
                state->ready = *field && (*field)->isReady();
                if (okGuard)
                    okGuard->setEnabled(state->ready);
            },
            options);
        *field = code;
        code->setObjectName(QStringLiteral("code"));
        column->addWidget(code);
        // Without this checkbox nothing sets trust, so it stays false.
        if (trustedDevices) {
            auto *trust = new QCheckBox;
            trust->setObjectName(QStringLiteral("trust"));
            shell::bindTranslatedText(*engine, trust, QStringLiteral("Trust this device"));
            trust->setChecked(state->trust);
            QObject::connect(trust, &QCheckBox::toggled, trust, [state](bool on) { state->trust = on; });
            column->addWidget(trust);
        }
        auto cancel = [engine, close] {
            close(std::nullopt);
            closeConnection(*engine);
        };
        // Sends first, then closes, then shows "Logging in..."; the code is read from the shared
        // state, so it does not depend on the widgets.
        auto submit = [=] {
            if (auto windowSession = engine->registry().find<session::FFI>())
                windowSession->send2FA(sessionId, state->code.text().trimmed(), state->trust);
            else
                qCWarning(lcDialogs) << "No window session to send the code with";
            close(std::nullopt);
            if (manager)
                showLoggingIn(engine, *manager);
        };
        // With the button as context, the connection and its copy of the closure end with the
        // button.
        QObject::connect(ok, &QPushButton::clicked, ok, submit);
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("enter-2fa-title")));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()), ok};
        // Enter sends whatever was typed.
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("twoFactorDialog"));
        return dialog;
    };
    dialogManager.show(build);
}

// Offers only "Cancel" and no submit handler: the user can wait or give up. A positive answer does
// not come through this dialog, so other code has to dismiss it, as the dialogs here do with
// dismissAll.
void showWaitAcceptDialog(const QString &type, const QString &title, const QString &text, Manager &dialogManager)
{
    dialogManager.dismissAll();
    engine::Engine *engine = &dialogManager.engine();
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [engine, close] {
            close(std::nullopt);
            closeConnection(*engine);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, title, text);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined())};
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("waitAcceptDialog"));
        return dialog;
    };
    dialogManager.show(build);
}

void showWindowsSessionsDialog(const QString &title, const QString &text, Manager &dialogManager, const QString &sessionId,
                               const QString &sessions)
{
    // Parallel lists: ids[i] belongs to names[i], so both must be filled in the same step.
    QStringList ids;
    QStringList names;
    for (const auto &[sid, name] : readWindowsSessions(sessions)) {
        ids << sid;
        names << name;
    }
    // Preselects the first session, so "Connect" works without touching the list: ids "1" and "4"
    // start with "1". value(0) gives an empty string for an empty list, where first() may not be
    // called.
    auto selected = std::make_shared<QString>(ids.value(0));
    dialogManager.dismissAll();
    engine::Engine *engine = &dialogManager.engine();
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(shell::msgboxContent(*engine, QString(), title, text));
        column->addSpacing(12);
        // Writes each choice into the shared string, which "Connect" reads at the moment of the
        // click.
        auto *chooser = new shell::ComboBox(ids, names, *selected, [selected](const QString &key) { *selected = key; });
        chooser->setObjectName(QStringLiteral("windowsSessions"));
        column->addWidget(chooser);
        QList<QWidget *> actions;
        if (ids.isEmpty()) {
            // Nothing to choose: no id goes out, and the user still has a way out.
            actions << shell::dialogButton(
                *engine, QStringLiteral("Cancel"),
                [engine, close] {
                    close(std::nullopt);
                    closeConnection(*engine);
                },
                outlined());
        }
        auto *connect = shell::dialogButton(*engine, QStringLiteral("Connect"), [engine, sessionId, selected, close] {
            // A record with an empty text as its sid passes readWindowsSessions; this test keeps
            // it from being sent.
            if (selected->isEmpty())
                return;
            // The task is dropped and runs on while the dialog closes; it holds its own copies of
            // both ids.
            sendSelected(engine, sessionId, *selected);
            close(std::nullopt);
        });
        connect->setEnabled(!ids.isEmpty());
        actions << connect;
        // Neither onSubmit nor onCancel is set, so this code acts on the choice only through the
        // buttons.
        shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.actions = actions;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("windowsSessionsDialog"));
        return dialog;
    };
    dialogManager.show(build);
}

// Asks before closing, either with the note dialog or with a plain message box.
QCoro::Task<void> clientClose(QString sessionId, std::shared_ptr<session::FFI> session)
{
    if (!session)
        co_return;
    // Taken before session is moved into the note dialog, because it is needed afterwards to close
    // the connection.
    engine::Engine *engine = &session->engine();
    // Tested here although the dialog tests it again: the dialog returns false both for "go on and
    // close" and for "nothing was shown", and without this line the second case would close the
    // connection unasked.
    if (allowAskForNoteAtEndOfConnection(session, true)) {
        const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(std::move(session));
        if (!cancelled)
            closeConnection(*engine);
        co_return;
    }
    // Not awaited, and nothing is closed here: the coroutine ends once the box is up, and the
    // answer is handled by the message box.
    shell::msgBox(sessionId, QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?"),
                  QString(), session->dialogManager());
}

// Fills a table of callbacks through which session code opens these dialogs; the functions keep no
// state between calls, so the table can be copied freely.
session::SessionDialogs connectionDialogSlots()
{
    session::SessionDialogs out;
    out.enterPasswordDialog = enterPasswordDialog;
    out.enterUserLoginDialog = enterUserLoginDialog;
    out.enterUserLoginAndPasswordDialog = enterUserLoginAndPasswordDialog;
    out.wrongPasswordDialog = wrongPasswordDialog;
    out.enter2FaDialog = enter2FaDialog;
    out.showWaitAcceptDialog = showWaitAcceptDialog;
    out.showWindowsSessionsDialog = showWindowsSessionsDialog;
    out.showWaitUacDialog = showWaitUacDialog;
    out.showElevationError = showElevationError;
    out.showOnBlockDialog = showOnBlockDialog;
    out.allowAskForNoteAtEndOfConnection = allowAskForNoteAtEndOfConnection;
    // Passes all four arguments on; a type left out stays left out and so selects the closing
    // question.
    out.showConnEndAuditDialogCloseCanceled = [](std::shared_ptr<session::FFI> session, std::optional<QString> type,
                                                   std::optional<QString> title, std::optional<QString> text) {
        return showConnEndAuditDialogCloseCanceled(std::move(session), std::move(type), std::move(title), std::move(text));
    };
    return out;
}

} // namespace quillon::dialogs
