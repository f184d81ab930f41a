/*
 * Walks the user of a session through raising the peer's rights, in dialogs that lead into one
 * another. Each show function hands a builder and a tag to the session's dialog manager.
 * Submitting the request starts elevate() without waiting for it and goes on to the wait dialog;
 * the failure and block dialogs lead back to the request. What a dialog needs later is captured by
 * value, and the manager is held through a QPointer where a handler opens the next dialog.
 */
#include "dialogs/elevation_dialogs.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_icons.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/password_widget.h"
#include "ui/text_controller.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using Manager = shell::OverlayDialogManager;

const QString kLogon = QStringLiteral("logon");
const QColor kAccent = QColor::fromRgba(0xFF463BD6);

// Session id "42" gives "42-request-elevation". showOnBlockDialog looks the dialog up by this
// string, so the dialog and the lookup must both take it from here.
QString requestTag(const QString &sessionId)
{
    return sessionId + QStringLiteral("-request-elevation");
}

// Takes no type, so the wait dialog is found whatever type it was shown with.
QString waitTag(const QString &sessionId)
{
    return sessionId + QStringLiteral("-wait-uac");
}

// The outcome comes back as a message box of the session; a failing call
// is only logged (without its arguments: one of them may be a password).
QCoro::Task<void> elevate(engine::Engine *engine, QString sessionId, std::optional<std::pair<QString, QString>> account)
{
    // The submit handler drops the returned task, so an exception leaving this coroutine would
    // reach nobody; it ends in the log here. The id and the account are parameters by value and
    // stay valid after the dialog is gone, while engine is a plain pointer and must outlive the
    // call.
    try {
        if (account)
            co_await coreOf(*engine).sessionElevateWithLogon(sessionId, account->first, account->second);
        else
            co_await coreOf(*engine).sessionElevateDirect(sessionId);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Requesting the elevation failed: ") + QString::fromUtf8(error.what());
    }
}

// The request dialog's state, made when it opens.
struct RequestState
{
    QString choice; // empty: ask the peer's user; "logon": send an administrator account
    // submit sets at most one of these two messages: it looks at the password once the user name
    // is filled.
    QString userNameError;
    QString passwordError;
    // The fields are given the addresses of these controllers, so the state has to live as long as
    // they do; the handlers keep it alive through their shared_ptr.
    TextController userName;
    TextController password;
};

// A label that picks its radio button when tapped.
class ChoiceLabel : public QWidget
{
public:
    ChoiceLabel(QRadioButton *radio, const QString &text, const QString &note) : m_radio(radio)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(plainText(text));
        if (!note.isEmpty())
            column->addWidget(plainText(note, 13));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A release outside the label picks nothing, so a press can be taken back by dragging away.
    // Checking a button that is already checked emits no toggled signal, so a second tap changes
    // nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_radio && rect().contains(event->position().toPoint()))
            m_radio->setChecked(true);
    }

private:
    QPointer<QRadioButton> m_radio;
};

// Returns a widget without a parent; the layout it is added to takes it over. The button sits at
// the top so that it stays beside the first line when a note follows below.
QWidget *choiceRow(QRadioButton *radio, const QString &text, const QString &note)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(radio, 0, Qt::AlignTop);
    layout->addWidget(new ChoiceLabel(radio, text, note), 1);
    return row;
}

QWidget *tipBox(engine::Engine &engine, const QString &key)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("tipBox"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 4, 0, 4);
    if (QWidget *icon = shell::msgboxIcon(QStringLiteral("info"))) {
        icon->setFixedSize(50, 50);
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    auto *text = plainText(shell::translate(engine, key), 13);
    text->setObjectName(QStringLiteral("tipText"));
    row->addWidget(text, 1);
    return box;
}

} // namespace

// The state is made once, outside the builder, and is the one place for the choice, the texts and
// the messages: handlers write to it and refresh() carries it to the widgets.
void showRequestElevationDialog(const QString &sessionId, Manager &dialogManager)
{
    auto state = std::make_shared<RequestState>();
    dialogManager.dismissAll();
    engine::Engine *engine = &dialogManager.engine();
    // submit reaches for the manager after the dialog was closed; should it be gone by then, this
    // pointer is null. engine has no such guard and has to outlive the dialog.
    QPointer<Manager> manager(&dialogManager);
    // Copies are captured: sessionId is a reference parameter, and the builder and its handlers
    // may run after the caller's string is gone.
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);

        auto *askUser = new QRadioButton;
        askUser->setObjectName(QStringLiteral("choiceAsk"));
        askUser->setChecked(state->choice.isEmpty());
        column->addWidget(choiceRow(askUser, shell::translate(*engine, QStringLiteral("Ask the remote user for authentication")),
                                    shell::translate(*engine, QStringLiteral("Choose this if the remote account is administrator"))));
        auto *logon = new QRadioButton;
        logon->setObjectName(QStringLiteral("choiceLogon"));
        logon->setChecked(state->choice == kLogon);
        column->addWidget(
            choiceRow(logon, shell::translate(*engine, QStringLiteral("Transmit the username and password of administrator")), QString()));

        // Shown only for "logon"; hidden, the fields keep their texts.
        // The two rows are not siblings: the group keeps one choice.
        auto *choices = new QButtonGroup(content);
        choices->addButton(askUser);
        choices->addButton(logon);

        auto *credentials = new QWidget;
        credentials->setObjectName(QStringLiteral("credentials"));
        auto *fields = new QVBoxLayout(credentials);
        fields->setContentsMargins(0, 0, 0, 0);
        fields->addWidget(tipBox(*engine, QStringLiteral("still_click_uac_tip")));
        DialogTextField::Options userOptions;
        userOptions.hintText = shell::translate(*engine, QStringLiteral("elevation_username_tip"));
        userOptions.prefixIcon = fieldIcon(FieldIcon::account);
        auto *user = new DialogTextField(&state->userName, std::nullopt, shell::translate(*engine, QStringLiteral("Username")), userOptions);
        user->setObjectName(QStringLiteral("username"));
        fields->addWidget(user);
        PasswordWidget::Options passwordOptions;
        // The password row starts hidden below the user name, so it must not ask for the keyboard
        // by itself.
        passwordOptions.autoFocus = false;
        auto *password = new PasswordWidget(*engine, &state->password, passwordOptions);
        password->setObjectName(QStringLiteral("password"));
        fields->addWidget(password);
        column->addWidget(credentials);

        // refresh() is copied into handlers that could run while the dialog is being torn down,
        // when some of these widgets may already be deleted.
        QPointer<QWidget> credentialsGuard(credentials);
        QPointer<DialogTextField> userGuard(user);
        QPointer<PasswordWidget> passwordGuard(password);
        // What the state says, on the widgets: the choice and the two error lines.
        auto refresh = [state, credentialsGuard, userGuard, passwordGuard] {
            if (credentialsGuard)
                credentialsGuard->setVisible(state->choice == kLogon);
            // An empty message means no error in the state, but an optional holding an empty
            // string would count as a set one, so it is turned into nullopt.
            const auto errorOf = [](const QString &error) { return error.isEmpty() ? std::nullopt : std::optional<QString>(error); };
            if (userGuard)
                userGuard->setErrorText(errorOf(state->userNameError));
            if (passwordGuard)
                passwordGuard->setErrorText(errorOf(state->passwordError));
        };
        // Brings the new widgets in line before the first signal: with the empty starting choice
        // the account fields are hidden.
        refresh();
        // Both buttons report a change: picking the logon button sends toggled(true) from it and
        // toggled(false) from this one. Just the button going on writes the choice, so the order
        // of the two signals does not matter.
        QObject::connect(askUser, &QRadioButton::toggled, askUser, [state, refresh](bool on) {
            if (on) {
                state->choice.clear();
                refresh();
            }
        });
        QObject::connect(logon, &QRadioButton::toggled, logon, [state, refresh](bool on) {
            if (on) {
                state->choice = kLogon;
                refresh();
            }
        });

        auto cancel = [close] { close(std::nullopt); };
        // Shared by the OK button and Enter. With both fields empty the first attempt reports
        // "Empty Username"; once a name is typed, the next one reports "Empty Password". A failed
        // check returns before anything is sent and leaves the dialog open.
        auto submit = [=] {
            std::optional<std::pair<QString, QString>> account;
            if (state->choice == kLogon) {
                state->userNameError.clear();
                state->passwordError.clear();
                if (state->userName.text().isEmpty())
                    state->userNameError = shell::translate(*engine, QStringLiteral("Empty Username"));
                else if (state->password.text().isEmpty())
                    state->passwordError = shell::translate(*engine, QStringLiteral("Empty Password"));
                refresh();
                if (!state->userNameError.isEmpty() || !state->passwordError.isEmpty())
                    return;
                // As typed: an account name may begin or end with a blank.
                account = std::make_pair(state->userName.text(), state->password.text());
            }
            // Started, not awaited: the request goes on while the wait dialog is shown. account
            // stays empty when the peer's user is to be asked, which selects the direct call.
            elevate(engine, sessionId, std::move(account));
            close(std::nullopt);
            if (manager)
                showWaitUacDialog(sessionId, *manager, QStringLiteral("wait-uac"));
        };
        shell::DialogButtonOptions cancelOptions = outlined();
        cancelOptions.icon = shell::shellIcon(shell::ShellIcon::Close, 16, kAccent);
        shell::DialogButtonOptions okOptions;
        okOptions.icon = shell::shellIcon(shell::ShellIcon::Done, 16, Qt::white);
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("Request Elevation")));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, cancelOptions),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit, okOptions)};
        setup.maxContentWidth = 500;
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("requestElevationDialog"));
        return dialog;
    };
    shell::DialogShowOptions options;
    options.tag = requestTag(sessionId);
    dialogManager.show(build, options);
}

// type goes into the message content and not into the tag. The OK button ends the wait on this
// side and sends nothing to the peer.
void showWaitUacDialog(const QString &sessionId, Manager &dialogManager, const QString &type)
{
    dialogManager.dismissAll();
    engine::Engine *engine = &dialogManager.engine();
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        shell::DialogButtonOptions okOptions;
        okOptions.icon = shell::shellIcon(shell::ShellIcon::Done, 16, Qt::white);
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"));
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("OK"), [close] { close(std::nullopt); }, okOptions)};
        setup.maxContentWidth = 500;
        // Neither Enter nor Escape: the wait ends with the peer's user or the OK button.
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("waitUacDialog"));
        return dialog;
    };
    shell::DialogShowOptions options;
    options.tag = waitTag(sessionId);
    dialogManager.show(build, options);
}

void showElevationError(const QString &sessionId, const QString &type, const QString &title, const QString &text, Manager &dialogManager)
{
    engine::Engine *engine = &dialogManager.engine();
    QPointer<Manager> manager(&dialogManager);
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto retry = [close, manager, sessionId] {
            close(std::nullopt);
            if (manager)
                showRequestElevationDialog(sessionId, *manager);
        };
        // text is compared as it arrived, untranslated and in full, so the Retry button is left
        // out for exactly "No permission".
        QList<QWidget *> actions{shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined())};
        // Retrying cannot help without the permission, yet Enter still retries.
        if (text != QLatin1String("No permission"))
            actions << shell::dialogButton(*engine, QStringLiteral("Retry"), retry);
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, title, text);
        setup.actions = actions;
        setup.maxContentWidth = 500;
        setup.onSubmit = retry;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("elevationErrorDialog"));
        return dialog;
    };
    shell::DialogShowOptions options;
    // Session id "42" with the type "error" gives "42-error", so messages of different types have
    // different tags.
    options.tag = sessionId + QLatin1Char('-') + type;
    dialogManager.show(build, options);
}

void showOnBlockDialog(const QString &sessionId, const QString &type, const QString &title, const QString &text, Manager &dialogManager)
{
    // Either dialog means that the user is already dealing with the block, so a repeated report
    // must not cover it.
    if (dialogManager.existing(waitTag(sessionId)) || dialogManager.existing(requestTag(sessionId)))
        return;
    engine::Engine *engine = &dialogManager.engine();
    QPointer<Manager> manager(&dialogManager);
    // A type containing "uac" puts the tip on the next line; another type leaves a blank line
    // between the report and the tip.
    const QString separator = type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n");
    // Translated piece by piece, because the joined text with its line breaks is no translation
    // key.
    const QString shown = shell::translate(*engine, text) + separator + shell::translate(*engine, QStringLiteral("request_elevation_tip"));
    auto build = [=](const Manager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto wait = [close] { close(std::nullopt); };
        auto request = [close, manager, sessionId] {
            close(std::nullopt);
            if (manager)
                showRequestElevationDialog(sessionId, *manager);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.content = shell::msgboxContent(*engine, type, title, shown);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Wait"), wait, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("Request Elevation"), request)};
        setup.maxContentWidth = 500;
        setup.onSubmit = request;
        setup.onCancel = wait;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("onBlockDialog"));
        return dialog;
    };
    shell::DialogShowOptions options;
    options.tag = sessionId + QLatin1Char('-') + type;
    dialogManager.show(build, options);
}

} // namespace quillon::dialogs
