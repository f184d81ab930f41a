/*
 * Signs the user in to the directory server with a password or through a provider, asks for a
 * verification code when the reply wants one, and confirms signing out. loginDialog() lets one
 * sign-in run per engine and shares its result with later callers; openLoginDialog() shows the
 * dialog and waits for it. Password and provider replies meet in handleLoginResponse(), which
 * accepts a token or opens the code dialog. Running coroutines hold the dialog's state strongly,
 * widget handlers hold it weakly, and the state reaches widgets through QPointers, because the
 * dialog may close while a request is under way.
 */
#include "dialogs/login_dialog.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_icons.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_widget.h"
#include "ui/text_controller.h"
#include "dialogs/validation_field.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"
#include "dialogs/oidc_auth.h"
#include "engine/engine.h"
#include "shell/http_service.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::directory {

namespace {

using namespace std::chrono_literals;

constexpr int kCloseIconSize = 25;
constexpr int kContentMinWidth = 400;
constexpr auto kRefocusDelay = 100ms;

// A translation key, so it goes through translate() before it is shown.
const QString kBadResponse = QStringLiteral("Failed, bad response from server");

// What a failure says under a field: the server's error translated, or
// "Unknown Error: " and the failure.
QString failureMessage(engine::Engine &engine, const std::exception &error)
{
    if (const auto *request = dynamic_cast<const RequestException *>(&error))
        return shell::translate(engine, request->error());
    if (const auto *directory = dynamic_cast<const DirectoryError *>(&error))
        return QStringLiteral("Unknown Error: ") + directory->text();
    return QStringLiteral("Unknown Error: ") + QString::fromUtf8(error.what());
}

// The window's open sign-in dialog: its result, for a second caller.
struct PendingLoginDialog
{
    // Completed once, by the loginDialog() call that opened the dialog; later callers await this
    // same object instead of opening a second one.
    std::shared_ptr<shell::DialogCompleter> result;
};

// Keeps three outcomes apart: true and false are answers, while no value means that the dialog
// closed without one.
std::optional<bool> flagOf(const shell::DialogValue &value)
{
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

// The 25-point cross of the title row: red with a white cross under the mouse.
class CloseIcon : public QWidget
{
public:
    explicit CloseIcon(std::function<void()> onClick, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("closeIcon"));
        setFixedSize(kCloseIconSize, kCloseIconSize);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    bool hovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the cross does nothing, so a press can be taken back by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor cross = shell::MyTheme::of(this).hintColor;
        if (m_hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xE5, 0x39, 0x35));
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
            cross = Qt::white;
        }
        painter.setPen(QPen(cross, 2, Qt::SolidLine, Qt::RoundCap));
        // An inset of 7.5 on each side of the 25-point square leaves a 10 by 10 box for the cross.
        const QRectF box = QRectF(rect()).adjusted(7.5, 7.5, -7.5, -7.5);
        painter.drawLine(box.topLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomLeft());
    }

private:
    std::function<void()> m_onClick;
    bool m_hovered = false;
};

// Why the list of providers could not be read. requestException is set for a RequestException
// alone; for other failures the view adds the network tip above the text.
struct OptionsError
{
    bool requestException = false;
    QString text;
};

class LoginDialogView;

// One open sign-in dialog; the pieces that outlive its widgets.
struct LoginState
{
    // Members are initialised in the order of their declaration, and that order matters: model is
    // moved into user first, engine and core are references taken from user, and authController is
    // made from the core member. Moving user below them would read a null or unset member.
    LoginState(std::shared_ptr<UserModel> model)
        : user(std::move(model))
        , engine(user->engine())
        , core(user->core())
        , authController(std::make_shared<OidcAuthController>(core))
    {
    }

    std::shared_ptr<UserModel> user;
    engine::Engine &engine;
    QuillonImpl &core;
    // Set while a password sign-in waits for its reply. onLogin refuses to start while it is set;
    // cancelling and a reply asking for a code clear it early.
    bool inProgress = false;
    std::shared_ptr<OidcAuthController> authController;
    QList<ConfigOP> loginOptions;
    // Stays set while a retry is loading, which is how the view knows to show the loading line
    // there. During the first load it is empty, so nothing appears until the list or an error
    // arrives.
    std::optional<OptionsError> optionsError;
    bool optionsLoading = false;
    QPointer<LoginDialogView> view;
    std::function<void(shell::DialogValue)> close;
    // The answer of a provider sign-in whose reply asked for a code.
    std::shared_ptr<shell::DialogCompleter> followUp;
    std::shared_ptr<SignInTimer> refocus;
};

// These take the state by value: the copy in the coroutine frame keeps it alive across each
// suspension, even after the dialog has closed and the widgets are gone.
QCoro::Task<void> onLogin(std::shared_ptr<LoginState> state);
QCoro::Task<void> fetchLoginOptions(std::shared_ptr<LoginState> state);
void onAuthBody(std::shared_ptr<LoginState> state, const QJsonObject &body);

class LoginDialogView : public QWidget
{
public:
    explicit LoginDialogView(std::shared_ptr<LoginState> state)
        : m_state(state)
    {
        engine::Engine &engine = state->engine;
        setObjectName(QStringLiteral("loginDialog"));
        setMinimumWidth(kContentMinWidth);
        usernameInput = new dialogs::TextController(this);
        passwordInput = new dialogs::TextController(this);
        // Offers the name of the stored user again. It is filled in before the handlers below are
        // connected, so it does not count as typing.
        if (const auto info = UserModel::getLocalUserInfo(state->core))
            usernameInput->setText(info->value(QLatin1String("name")).toString());

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        dialogs::DialogTextField::Options userOptions;
        userOptions.prefixIcon = dialogs::fieldIcon(dialogs::FieldIcon::account);
        usernameField = new dialogs::DialogTextField(usernameInput, std::nullopt, shell::translate(engine, QStringLiteral("Username")),
                                                     userOptions, this);
        usernameField->setObjectName(QStringLiteral("usernameField"));
        column->addWidget(usernameField);
        dialogs::PasswordWidget::Options passwordOptions;
        passwordOptions.autoFocus = false;
        passwordField = new dialogs::PasswordWidget(engine, passwordInput, passwordOptions, this);
        passwordField->setObjectName(QStringLiteral("passwordField"));
        column->addWidget(passwordField);
        progress = dialogs::progressLine();
        column->addWidget(progress);

        // Weak, so that a button waiting for its deletion does not keep the state of a finished
        // dialog alive.
        std::weak_ptr<LoginState> weak = state;
        loginButton = shell::dialogButton(engine, QStringLiteral("Login"), [weak] {
            if (auto s = weak.lock())
                onLogin(s);
        });
        loginButton->setObjectName(QStringLiteral("loginButton"));
        loginButton->setFixedSize(200, 38);
        column->addWidget(loginButton, 0, Qt::AlignHCenter);

        m_thirdAuth = new QWidget(this);
        m_thirdAuth->setObjectName(QStringLiteral("thirdAuth"));
        auto *third = new QVBoxLayout(m_thirdAuth);
        third->setContentsMargins(0, 0, 0, 0);
        third->setSpacing(0);
        column->addWidget(m_thirdAuth);

        // Typing clears a message that is shown.
        connect(usernameInput, &dialogs::TextController::changed, this, [this] {
            if (usernameInput->text() != m_lastUsername && usernameField->errorText())
                usernameField->setErrorText(std::nullopt);
            // The controller also reports cursor moves and selections. Comparing with the last
            // text keeps a message in place when the keyboard merely goes to the field, as
            // focusFirstError() makes it do right after setting one.
            m_lastUsername = usernameInput->text();
        });
        connect(passwordInput, &dialogs::TextController::changed, this, [this] {
            if (passwordInput->text() != m_lastPassword && passwordField->field()->errorText())
                passwordField->setErrorText(std::nullopt);
            m_lastPassword = passwordInput->text();
        });
        // Takes over the prefilled name, so that the first cursor move is not mistaken for an
        // edit.
        m_lastUsername = usernameInput->text();
        // The listener captures this, so the id is kept for the destructor, which must take it
        // back before the view is gone.
        m_opListener = state->authController->currentOp.listen([this](const QString &) { updateState(); });
        updateState();
        rebuildThirdAuth();
    }

    ~LoginDialogView() override
    {
        if (auto state = m_state.lock())
            state->authController->currentOp.unlisten(m_opListener);
    }

    // Progress line and the "Login" button follow the state.
    void updateState()
    {
        auto state = m_state.lock();
        if (!state)
            return;
        progress->setVisible(state->inProgress);
        // A provider sign-in sets currentOp and so disables the button too; the listener on
        // currentOp brings the change here.
        loginButton->setEnabled(state->authController->currentOp.value().isEmpty() && !state->inProgress);
    }

    // Fills the area below the button from the state. Without an error it shows "or" and the
    // providers, or nothing for an empty list. With an error it shows a loading line and a
    // disabled Retry while loading, and otherwise Retry with the error text under it.
    void rebuildThirdAuth()
    {
        auto state = m_state.lock();
        if (!state)
            return;
        // Entries keep their running sign-in while the list stays the same.
        if (!state->optionsError && m_builtOptions && *m_builtOptions == state->loginOptions)
            return;
        // Stays empty on the error path, so that a later success builds the entries even when the
        // list equals the one shown before the error.
        m_builtOptions.reset();
        providers = nullptr;
        QLayout *layout = m_thirdAuth->layout();
        // takeAt() hands over the item but not its widget, so both are removed here. The widget
        // goes by deleteLater() because this may run inside its own signal: a click on Retry
        // enters fetchLoginOptions(), which calls back here before its first suspension and so
        // removes the button that is still emitting clicked.
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *widget = item->widget())
                widget->deleteLater();
            delete item;
        }
        // Holds because the constructor installs a QVBoxLayout on m_thirdAuth.
        auto *column = static_cast<QVBoxLayout *>(layout);
        engine::Engine &engine = state->engine;
        if (!state->optionsError) {
            m_builtOptions = state->loginOptions;
            if (state->loginOptions.isEmpty())
                return;
            column->addSpacing(8);
            auto *orText = new QLabel(shell::translate(engine, QStringLiteral("or")));
            orText->setAlignment(Qt::AlignCenter);
            orText->setStyleSheet(QStringLiteral("font-size: 16px;"));
            column->addWidget(orText);
            column->addSpacing(8);
            std::weak_ptr<LoginState> weak = state;
            providers = new LoginWidgetOP(engine, state->core, state->loginOptions, state->authController, [weak](const QJsonObject &body) {
                if (auto s = weak.lock())
                    onAuthBody(s, body);
            });
            column->addWidget(providers, 0, Qt::AlignHCenter);
            return;
        }
        column->addSpacing(8);
        if (state->optionsLoading) {
            auto *bar = dialogs::progressLine();
            bar->show();
            column->addWidget(bar);
        } else if (!state->optionsError->requestException) {
            auto *tip = new QLabel(shell::translate(engine, QStringLiteral("network_error_tip")));
            tip->setObjectName(QStringLiteral("networkErrorTip"));
            tip->setWordWrap(true);
            tip->setAlignment(Qt::AlignCenter);
            tip->setStyleSheet(QStringLiteral("font-size: 12px;"));
            column->addWidget(tip);
        }
        std::weak_ptr<LoginState> weak = state;
        auto *retry = new QPushButton(shell::translate(engine, QStringLiteral("Retry")));
        retry->setObjectName(QStringLiteral("retryButton"));
        retry->setFlat(true);
        // A click during a running fetch would start a second one.
        retry->setEnabled(!state->optionsLoading);
        connect(retry, &QPushButton::clicked, this, [weak] {
            if (auto s = weak.lock())
                fetchLoginOptions(s);
        });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        if (!state->optionsLoading) {
            auto *text = new QLabel(state->optionsError->text);
            text->setObjectName(QStringLiteral("optionsError"));
            // The text may come from a server reply; as plain text, markup in it is shown and not
            // rendered.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignCenter);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(shell::MyTheme::of(this).error.name()));
            column->addWidget(text);
        }
    }

    // Public because the functions below read the texts and place the messages. They have to check
    // the state's view pointer before using them after a suspension.
    dialogs::TextController *usernameInput;
    dialogs::TextController *passwordInput;
    dialogs::DialogTextField *usernameField;
    dialogs::PasswordWidget *passwordField;
    QProgressBar *progress;
    QPushButton *loginButton;
    LoginWidgetOP *providers = nullptr;

private:
    std::weak_ptr<LoginState> m_state;
    QWidget *m_thirdAuth;
    // No value means that no provider list is on display; an empty list means that one was handled
    // and had no entries.
    std::optional<QList<ConfigOP>> m_builtOptions;
    QString m_lastUsername;
    QString m_lastPassword;
    int m_opListener = -1;
};

// Failures that belong to no single field are shown under the password. When the view is already
// gone the message is dropped.
void setPasswordMessage(LoginState &state, const QString &text)
{
    if (state.view)
        state.view->passwordField->setErrorText(text);
}

// After an attempt the keyboard goes to the first field with a message.
void focusFirstError(LoginDialogView *view)
{
    // Callers may come here after the dialog was closed or hidden; the keyboard is then left where
    // it is.
    if (!view || !view->isVisible())
        return;
    if (view->usernameField->errorText())
        view->usernameField->lineEdit()->setFocus(Qt::OtherFocusReason);
    else if (view->passwordField->field()->errorText())
        view->passwordField->field()->lineEdit()->setFocus(Qt::OtherFocusReason);
}

// What a sign-in reply leads to. A reply asking for a code gives the code
// dialog's answer (true when it stored a token); every other reply none.
QCoro::Task<std::optional<bool>> handleLoginResponse(std::shared_ptr<LoginState> state, LoginResponse reply, bool storeToken,
                                                     std::function<void(shell::DialogValue)> close)
{
    // A reply without a type becomes the empty string, matches neither case below and ends as a
    // bad response.
    const QString type = reply.type.value_or(QString());
    if (type == QLatin1String("access_token")) {
        if (!reply.accessToken || reply.accessToken->isEmpty()) {
            setPasswordMessage(*state, shell::translate(state->engine, kBadResponse));
            co_return std::nullopt;
        }
        // Off for a provider sign-in, where the core keeps the token itself. A reply without a
        // user stores "{}", which replaces the details of an earlier user.
        if (storeToken) {
            co_await state->core.mainSetLocalOption(kAccessToken, *reply.accessToken);
            const QByteArray info = reply.user ? reply.user->toJson() : QByteArray("{}");
            co_await state->core.mainSetLocalOption(kUserInfo, QString::fromUtf8(info));
        }
        if (close)
            close(QVariant(true));
        // No value is not a failure here: the success was already reported through close, and the
        // provider path reads a missing answer as true.
        co_return std::nullopt;
    }
    if (type == QLatin1String("email_check")) {
        // Without a second-factor type the code is taken to come by email. The kind then chooses
        // the field of the code dialog.
        const QString kind = reply.tfaType.value_or(QStringLiteral("email_check"));
        if (kind != QLatin1String("email_check") && kind != QLatin1String("tfa_check")) {
            setPasswordMessage(*state, shell::translate(state->engine, QStringLiteral("Failed, bad tfa type from server")));
            co_return std::nullopt;
        }
        // The sign-in dialog is not closed while the code is asked for, so its progress line has
        // to stop. Its Login button stays disabled on the password path, because currentOp still
        // names the password sign-in until onLogin ends.
        state->inProgress = false;
        if (state->view)
            state->view->updateState();
        const std::optional<bool> verified =
            co_await verificationCodeDialog(state->user, reply.user, reply.secret, kind == QLatin1String("email_check"));
        // The code signed in: the sign-in dialog answers true as well.
        if (verified == true && close)
            close(QVariant(true));
        // Leaving the code dialog without an answer counts as false. Passing on the missing value
        // would make the provider path report success.
        co_return verified.value_or(false);
    }
    setPasswordMessage(*state, shell::translate(state->engine, kBadResponse));
    co_return std::nullopt;
}

// Runs one password sign-in, from the button or from Enter. Enter does not look at the button, so
// the first check repeats the conditions under which the button is enabled. Empty fields are
// reported before a request is made, the user name first.
QCoro::Task<void> onLogin(std::shared_ptr<LoginState> state)
{
    // This plain pointer is used up to the first co_await only. After that the dialog may be gone,
    // and the code goes through state->view again.
    LoginDialogView *view = state->view;
    if (!view || !state->authController->currentOp.value().isEmpty() || state->inProgress)
        co_return;
    const QString username = view->usernameInput->text();
    const QString password = view->passwordInput->text();
    if (username.isEmpty()) {
        view->usernameField->setErrorText(shell::translate(state->engine, QStringLiteral("Username missed")));
        focusFirstError(view);
        co_return;
    }
    if (password.isEmpty()) {
        view->passwordField->setErrorText(shell::translate(state->engine, QStringLiteral("Password missed")));
        focusFirstError(view);
        co_return;
    }
    // Marks the password sign-in as the running operation in the controller that the provider
    // entries share. It must be cleared again below, or the Login button would stay disabled.
    state->authController->currentOp.set(OidcAuthController::kPasswordOp);
    state->inProgress = true;
    view->updateState();

    std::optional<QString> failure;
    try {
        LoginRequest request = co_await LoginRequest::forThisDevice(state->core);
        request.username = username;
        request.password = password;
        request.type = QStringLiteral("account");
        LoginResponse reply = co_await state->user->login(std::move(request));
        co_await handleLoginResponse(state, std::move(reply), true, state->close);
    } catch (const std::exception &error) {
        failure = failureMessage(state->engine, error);
    }
    if (failure)
        setPasswordMessage(*state, *failure);
    // openLoginDialog() closes the controller as soon as the dialog is gone, which can happen
    // while the reply is awaited; currentOp is then left alone.
    if (!state->authController->isClosed())
        state->authController->currentOp.set(QString());
    state->inProgress = false;
    if (state->view) {
        state->view->updateState();
        focusFirstError(state->view);
    }
}

QCoro::Task<void> fetchLoginOptions(std::shared_ptr<LoginState> state)
{
    state->optionsLoading = true;
    if (state->view)
        state->view->rebuildThirdAuth();
    try {
        const QList<QJsonObject> options = co_await UserModel::queryOidcLoginOptions(state->engine, state->core);
        QList<ConfigOP> list;
        for (const QJsonObject &option : options) {
            ConfigOP config;
            config.name = option.value(QLatin1String("name")).toString();
            const QJsonValue icon = option.value(QLatin1String("icon"));
            // An icon that is missing or not a string leaves the option without one, while the
            // provider itself stays in the list.
            if (icon.isString())
                config.icon = icon.toString();
            list.append(config);
        }
        // Replaced after the whole answer was read, so a failure keeps the previous list and just
        // sets the error.
        state->loginOptions = list;
        state->optionsError.reset();
    } catch (const std::exception &error) {
        OptionsError optionsError;
        if (const auto *request = dynamic_cast<const RequestException *>(&error)) {
            optionsError.requestException = true;
            optionsError.text = request->toString();
        } else if (const auto *directory = dynamic_cast<const DirectoryError *>(&error)) {
            optionsError.text = directory->text();
        } else {
            optionsError.text = QString::fromUtf8(error.what());
        }
        qCWarning(lcDirectory).noquote() << QStringLiteral("queryOidcLoginOptions failed: ") + optionsError.text;
        state->optionsError = optionsError;
    }
    // Cleared before the rebuild for success and failure alike; otherwise the area would keep the
    // loading line and a disabled Retry.
    state->optionsLoading = false;
    if (state->view)
        state->view->rebuildThirdAuth();
}

// Ends a provider sign-in: it closes the sign-in dialog at once and lets followUp carry the real
// answer, which may still depend on the code dialog. A body that cannot be parsed counts as signed
// in, so followUp is completed with true.
void onAuthBody(std::shared_ptr<LoginState> state, const QJsonObject &body)
{
    std::optional<LoginResponse> reply;
    try {
        reply = state->user->getLoginResponseFromAuthBody(body);
    } catch (const std::exception &) {
        qCWarning(lcDirectory) << "Failed to parse oidc login body";
    }
    auto followUp = std::make_shared<shell::DialogCompleter>();
    // Must be in the state before close is called: openLoginDialog() wakes up from the closing and
    // looks at followUp to decide whether to wait further.
    state->followUp = followUp;
    if (state->close)
        state->close(QVariant(true));
    if (!reply) {
        followUp->complete(QVariant(true));
        return;
    }
    // The core keeps the token; a reply that asks for a code still gets its dialog.
    [](std::shared_ptr<LoginState> state, LoginResponse reply, std::shared_ptr<shell::DialogCompleter> followUp) -> QCoro::Task<void> {
        // The lambda captures nothing and takes what it needs as parameters. It is a temporary
        // that is gone after the call, while parameters by value live in the coroutine frame;
        // captures would dangle after the first suspension.
        std::optional<bool> verified;
        try {
            verified = co_await handleLoginResponse(state, std::move(reply), false, std::function<void(shell::DialogValue)>());
        } catch (const std::exception &error) {
            qCWarning(lcDirectory).noquote() << QStringLiteral("oidc login: ") + QString::fromUtf8(error.what());
        }
        // Reached after an exception too, since openLoginDialog() would otherwise wait forever. A
        // token reply, a bad reply and an exception leave verified empty and give true; a code
        // dialog that was left without success gives false.
        followUp->complete(QVariant(verified.value_or(true)));
    }(state, std::move(*reply), followUp);
}

// Shows the sign-in dialog and turns its closing into the result: true for signed in, false for
// cancelled, no value without a manager. The rest of the coroutine runs after the dialog has
// closed, and its copy of the state keeps the controller and a pending followUp alive until then.
QCoro::Task<std::optional<bool>> openLoginDialog(std::shared_ptr<UserModel> userModel)
{
    QPointer<shell::OverlayDialogManager> manager = userModel->dialogManager();
    if (!manager) {
        qCWarning(lcDirectory) << "no dialog manager to show the sign-in dialog in";
        co_return std::nullopt;
    }
    auto state = std::make_shared<LoginState>(userModel);
    auto build = [state](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        state->close = controls.close;
        auto *view = new LoginDialogView(state);
        state->view = view;
        std::weak_ptr<LoginState> weak = state;
        // Shared by the cross and Escape. It closes with false, not with an empty value, so
        // cancelling is an answer of its own.
        auto cancel = [weak] {
            if (auto s = weak.lock()) {
                s->inProgress = false;
                if (s->close)
                    s->close(QVariant(false));
            }
        };
        auto *title = new QWidget;
        auto *row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(dialogs::dialogTitle(shell::translate(state->engine, QStringLiteral("Login"))), 1);
        row->addWidget(new CloseIcon(cancel), 0, Qt::AlignTop);

        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = view;
        setup.onSubmit = [weak] {
            if (auto s = weak.lock())
                onLogin(s);
        };
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));

        // The user name takes the focus now and once more after the dialog settled.
        view->usernameField->lineEdit()->setFocus(Qt::OtherFocusReason);
        // The timer can fire after the dialog was closed, when the line edit is already deleted.
        QPointer<QLineEdit> edit = view->usernameField->lineEdit();
        state->refocus = signInServices(state->engine).clock->start(kRefocusDelay, false, [edit] {
            if (edit)
                edit->setFocus(Qt::OtherFocusReason);
        });
        return dialog;
    };
    // Starts from the event loop, after this coroutine has gone on to show the dialog. If the
    // state is gone by then, nothing is fetched.
    QTimer::singleShot(0, [weak = std::weak_ptr<LoginState>(state)] {
        if (auto s = weak.lock())
            fetchLoginOptions(s);
    });
    shell::DialogValue value = co_await manager->show(build);
    // From here on a password reply that arrives late finds the controller closed and does not
    // touch currentOp.
    co_await state->authController->close();
    state->refocus.reset();
    std::optional<bool> result = flagOf(value);
    // Set by a provider sign-in alone. The dialog then closed with true before the reply was
    // handled, so that value is provisional and the one from followUp replaces it.
    if (state->followUp) {
        // A local awaiter: GCC 12 mishandles a braced temporary under co_await.
        shell::DialogCompleter::Awaiter followUpWaiter{state->followUp};
        const shell::DialogValue followed = co_await followUpWaiter;
        result = flagOf(followed);
    }
    // Runs for false as well as for true; a dialog that closed without an answer skips it.
    if (result)
        co_await userModel->updateOtherModels();
    co_return result;
}

// ---- the code dialog ----

struct CodeState
{
    // The model is held strongly, so it outlives a running request. The widgets below belong to
    // the dialog and are held through QPointers, as the dialog may close before the reply arrives.
    std::shared_ptr<UserModel> userModel;
    std::optional<UserPayload> user;
    // Taken from the reply that asked for the code and sent back unchanged with it.
    std::optional<QString> secret;
    bool isEmailCode = false;
    QPointer<dialogs::TextController> code;
    QPointer<dialogs::ValidationField> field;
    QPointer<QPushButton> verify;
    QPointer<QProgressBar> progress;
    bool inProgress = false;
    std::function<void(shell::DialogValue)> close;
};

void setCodeError(CodeState &state, std::optional<QString> text)
{
    if (state.field)
        state.field->setErrorText(std::move(text));
}

void showCodeBusy(CodeState &state)
{
    if (state.progress)
        state.progress->setVisible(state.inProgress);
}

// Sends the code and closes the dialog with true once a token is stored. Each other outcome puts a
// message under the field and allows another attempt.
QCoro::Task<void> onVerify(std::shared_ptr<CodeState> state)
{
    // The sixth character sends the code; a following Enter must not send it again.
    if (state->inProgress || !state->code)
        co_return;
    const QString code = state->code->text();
    state->inProgress = true;
    showCodeBusy(*state);
    engine::Engine &engine = state->userModel->engine();
    QuillonImpl &core = state->userModel->core();
    std::optional<QString> failure;
    try {
        LoginRequest request = co_await LoginRequest::forThisDevice(core);
        if (state->user)
            request.username = state->user->name;
        request.type = QStringLiteral("email_code");
        request.verificationCode = code;
        // The code travels as verificationCode in both cases; one from an authenticator is sent as
        // tfaCode in addition.
        if (!state->isEmailCode)
            request.tfaCode = code;
        request.secret = state->secret;
        const LoginResponse reply = co_await state->userModel->login(std::move(request));
        // A token is the one accepted answer. Another type, or a missing or empty token, is
        // treated as a bad response.
        if (reply.type == QLatin1String("access_token") && reply.accessToken && !reply.accessToken->isEmpty()) {
            // Stored before the dialog closes, so that whoever awaits the dialog finds the token
            // in place.
            co_await core.mainSetLocalOption(kAccessToken, *reply.accessToken);
            if (state->close)
                state->close(QVariant(true));
            // Leaves inProgress set on purpose of the check at the top: an Enter that comes while
            // the dialog is closing sends nothing more.
            co_return;
        }
        failure = shell::translate(engine, kBadResponse);
    } catch (const std::exception &error) {
        failure = failureMessage(engine, error);
    }
    setCodeError(*state, failure);
    state->inProgress = false;
    showCodeBusy(*state);
}

// Gates the Verify button and Enter alike. Without a field the code counts as incomplete.
bool codeComplete(const CodeState &state)
{
    return state.field && state.field->isReady();
}

} // namespace

// Opens the sign-in dialog, or joins the one already open. The first caller registers a
// PendingLoginDialog, runs the dialog and completes the shared result; a caller arriving meanwhile
// finds the entry and gets the same answer, so two requests for a sign-in show one dialog.
QCoro::Task<std::optional<bool>> loginDialog(std::shared_ptr<UserModel> userModel)
{
    engine::Engine &engine = userModel->engine();
    if (auto pending = engine.registry().find<PendingLoginDialog>()) {
        // Copied out of the entry, which the first caller removes from the registry before it
        // completes the result.
        const auto result = pending->result;
        shell::DialogCompleter::Awaiter resultWaiter{result};
        const shell::DialogValue value = co_await resultWaiter;
        co_return flagOf(value);
    }
    auto pending = std::make_shared<PendingLoginDialog>();
    pending->result = std::make_shared<shell::DialogCompleter>();
    // Registered before the first suspension, so that a call made while the dialog is open finds
    // it.
    engine.registry().put(pending, QString(), true);
    std::optional<bool> result;
    std::exception_ptr failure;
    try {
        result = co_await openLoginDialog(userModel);
    } catch (...) {
        // Kept back instead of passed on at once: the entry has to be removed and the waiting
        // callers released first. They get no value, and the exception goes to the first caller.
        failure = std::current_exception();
    }
    // Removes the entry only while it is still the one made here.
    if (engine.registry().find<PendingLoginDialog>() == pending)
        engine.registry().remove<PendingLoginDialog>();
    pending->result->complete(result ? shell::DialogValue(QVariant(*result)) : std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Asks for the code and gives true once onVerify() has stored a token. Cancel and Escape give no
// value, as does a missing manager.
QCoro::Task<std::optional<bool>> verificationCodeDialog(std::shared_ptr<UserModel> userModel, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailCode)
{
    QPointer<shell::OverlayDialogManager> manager = userModel->dialogManager();
    if (!manager)
        co_return std::nullopt;
    auto state = std::make_shared<CodeState>();
    state->userModel = userModel;
    state->user = std::move(user);
    state->secret = std::move(secret);
    state->isEmailCode = isEmailCode;
    engine::Engine *engine = &userModel->engine();

    auto build = [state, engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        state->close = controls.close;
        std::weak_ptr<CodeState> weak = state;
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("verificationDialog"));
        content->setMaximumWidth(300);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The address the code was sent to is shown for orientation, and only when the reply named
        // a user.
        if (state->isEmailCode && state->user) {
            auto *email = new dialogs::TextController(state->user->email, content);
            dialogs::DialogTextField::Options options;
            options.prefixIcon = dialogs::fieldIcon(dialogs::FieldIcon::email);
            auto *field = new dialogs::DialogTextField(email, std::nullopt, shell::translate(*engine, QStringLiteral("Email")), options, content);
            field->setObjectName(QStringLiteral("emailField"));
            field->lineEdit()->setReadOnly(true);
            // The address cannot be edited, so it is kept out of the tab order and the keyboard
            // stays with the code.
            field->setFocusPolicy(Qt::NoFocus);
            field->lineEdit()->setFocusPolicy(Qt::NoFocus);
            column->addWidget(field);
        }
        if (state->isEmailCode)
            column->addSpacing(8);
        state->code = new dialogs::TextController(content);
        auto clearError = [weak] {
            if (auto s = weak.lock())
                setCodeError(*s, std::nullopt);
        };
        auto ready = [weak] {
            if (auto s = weak.lock())
                onVerify(s);
        };
        // Both fields are used through their common ValidationField base, so the rest of the
        // dialog need not know which one it has. Each calls ready for a complete code, which sends
        // it without a click on Verify.
        if (state->isEmailCode) {
            state->field = new dialogs::DialogEmailCodeField(*engine, state->code, std::nullopt, clearError, ready, content);
        } else {
            dialogs::Dialog2FaField::Options options;
            options.readyCallback = ready;
            state->field = new dialogs::Dialog2FaField(*engine, state->code, clearError, options, content);
        }
        state->field->setObjectName(QStringLiteral("codeField"));
        column->addWidget(state->field);
        state->progress = dialogs::progressLine();
        column->addWidget(state->progress);

        auto *cancel = shell::dialogButton(*engine, QStringLiteral("Cancel"), [weak] {
            if (auto s = weak.lock(); s && s->close)
                s->close(std::nullopt);
        }, dialogs::outlined());
        state->verify = shell::dialogButton(*engine, QStringLiteral("Verify"), [weak] {
            if (auto s = weak.lock(); s && codeComplete(*s))
                onVerify(s);
        });
        state->verify->setObjectName(QStringLiteral("verifyButton"));
        // The code starts empty; the handler below enables the button once the field reports a
        // complete code and disables it again when a character is removed.
        state->verify->setEnabled(false);
        QObject::connect(state->code, &dialogs::TextController::changed, state->verify, [weak] {
            if (auto s = weak.lock(); s && s->verify)
                s->verify->setEnabled(codeComplete(*s));
        });

        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogs::dialogTitle(shell::translate(*engine, QStringLiteral("Verification code")));
        setup.content = content;
        setup.actions = {cancel, state->verify};
        setup.maxContentWidth = 300;
        // Enter bypasses the button, so it needs the same check for a complete code.
        setup.onSubmit = [weak] {
            if (auto s = weak.lock(); s && codeComplete(*s))
                onVerify(s);
        };
        setup.onCancel = [weak] {
            if (auto s = weak.lock(); s && s->close)
                s->close(std::nullopt);
        };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    const shell::DialogValue value = co_await manager->show(build);
    co_return flagOf(value);
}

// Asks before signing out and returns at once; the work is done by the OK handler. Without a
// dialog manager nothing is asked and the user stays signed in.
void logOutConfirmDialog(std::shared_ptr<UserModel> userModel)
{
    shell::OverlayDialogManager *manager = userModel->dialogManager();
    if (!manager)
        return;
    engine::Engine *engine = &userModel->engine();
    auto build = [userModel, engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        // The handler holds the model weakly, so that it does not keep it alive; if it is gone by
        // the time of the click, the dialog just closes.
        auto ok = [close, weak = std::weak_ptr<UserModel>(userModel)] {
            close(std::nullopt);
            if (auto model = weak.lock())
                model->logOut();
        };
        auto *text = dialogs::plainText(shell::translate(*engine, QStringLiteral("logout_tip")));
        text->setObjectName(QStringLiteral("logoutTip"));
        shell::CustomAlertDialog::Setup setup;
        setup.content = text;
        setup.maxContentWidth = 500;
        auto *cancel = shell::dialogButton(*engine, QStringLiteral("Cancel"), [close] { close(std::nullopt); }, dialogs::outlined());
        cancel->setObjectName(QStringLiteral("cancelButton"));
        auto *okButton = shell::dialogButton(*engine, QStringLiteral("OK"), ok);
        okButton->setObjectName(QStringLiteral("okButton"));
        setup.actions = {cancel, okButton};
        setup.onSubmit = ok;
        setup.onCancel = [close] { close(std::nullopt); };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    // The result is not awaited: both buttons close without a value, so it could not tell them
    // apart.
    manager->show(build);
}

} // namespace quillon::directory
