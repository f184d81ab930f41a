/*
 * Sets or clears the token of a Telegram bot. changeBot() clears a valid one through the core's
 * option and otherwise shows a dialog around BotContent. There verify() drops blank and repeated
 * requests, and check() sends the token to the core, whose answer is a string: empty means the
 * token was taken, any other text is the message to show. The callback does not depend on the
 * dialog, since check() copies what it needs for it into its own frame before it waits.
 */
#include "dialogs/change_bot_dialog.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/password_widget.h"
#include "ui/text_controller.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using BotCloseFn = std::function<void(shell::DialogValue)>;

class BotContent : public QWidget
{
public:
    BotContent(engine::Engine &engine, shell::OverlayDialogManager &manager, BotCloseFn close, std::function<void()> callback)
        : m_engine(engine), m_manager(&manager), m_close(std::move(close)), m_callback(std::move(callback))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(plainText(shell::translate(engine, QStringLiteral("enable-bot-desc")), 12, true));
        // The token is a secret: obscured until the eye is pressed.
        PasswordWidget::Options options;
        options.title = QString();
        options.hintText = QStringLiteral("Token");
        m_field = new PasswordWidget(engine, &m_token, options);
        m_field->setObjectName(QStringLiteral("token"));
        column->addWidget(m_field);
        m_message = plainText(QString(), 0, true);
        m_message->setObjectName(QStringLiteral("message"));
        m_message->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(shell::MyTheme::of(this).error.name()));
        // A hidden label takes no room in the layout; setMessage() shows it once there is text.
        m_message->hide();
        column->addWidget(m_message);
    }

    // The second action: "OK", or the spinner while the core checks.
    void setActions(QPushButton *ok, ProgressSpinner *spinner)
    {
        m_ok = ok;
        m_spinner = spinner;
        // Only hidden here: showing a widget before the dialog takes it
        // would open it as a window of its own.
        m_spinner->hide();
    }

    // Reached from the OK button. Blank input is ignored without a message, and so is a request
    // made while another one runs.
    void verify()
    {
        const QString token = m_token.text().trimmed();
        if (token.isEmpty() || m_inProgress)
            return;
        check(token);
    }

private:
    void setMessage(const QString &message)
    {
        m_message->setText(message);
        m_message->setVisible(!message.isEmpty());
    }

    // Shows exactly one of the button and the spinner, going by m_inProgress, so callers change
    // the flag first and call this afterwards.
    void showProgress()
    {
        if (m_ok)
            m_ok->setVisible(!m_inProgress);
        if (m_spinner)
            m_spinner->setVisible(m_inProgress);
    }

    // The token is taken by value, so the coroutine's frame owns it whatever happens to the field
    // during the await.
    QCoro::Task<void> check(QString token)
    {
        m_inProgress = true;
        setMessage({});
        showProgress();
        QPointer<BotContent> self(this);
        // What outlives a cancelled dialog: a token the core took still
        // changes the switch the callback refreshes.
        QPointer<shell::OverlayDialogManager> manager = m_manager;
        // m_engine is a member and cannot be read once the widget is gone, so the engine's address
        // is taken before the wait.
        engine::Engine *engine = &m_engine;
        auto callback = m_callback;
        QString answer;
        try {
            answer = co_await coreOf(*engine).mainVerifyBot(token);
        } catch (const std::exception &failure) {
            qCWarning(lcDialogs) << "Checking the bot's token failed:" << failureText(failure);
            // A thrown failure becomes an answer too and shares the path below. An empty failure
            // text would read as success there, hence the fallback word.
            answer = failureText(failure);
            if (answer.isEmpty())
                answer = QStringLiteral("Failed");
        }
        if (answer.isEmpty()) {
            // self guards m_close, which is a member. The callback is a local copy, so it can
            // still run after closing has destroyed this content.
            if (self)
                m_close(std::nullopt);
            if (manager && callback)
                callback();
            co_return;
        }
        if (!self)
            co_return;
        // Only the failing path resets the flag, so that another token can be tried; on success
        // the dialog closes with the spinner still showing.
        m_inProgress = false;
        setMessage(shell::translate(*engine, answer));
        showProgress();
    }

    engine::Engine &m_engine;
    QPointer<shell::OverlayDialogManager> m_manager;
    BotCloseFn m_close;
    std::function<void()> m_callback;
    TextController m_token;
    PasswordWidget *m_field;
    QLabel *m_message;
    QPointer<QPushButton> m_ok;
    QPointer<ProgressSpinner> m_spinner;
    bool m_inProgress = false;
};

} // namespace

QCoro::Task<void> changeBot(shell::OverlayDialogManager &dialogManager, std::function<void()> callback)
{
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    engine::Engine *engine = &dialogManager.engine();
    QuillonImpl &core = coreOf(*engine);
    // Only this branch waits for the core. Without a valid bot the coroutine reaches show()
    // without suspending, inside the caller's own call, so the reference to the manager needs no
    // test there.
    if (core.mainHasValidBotSync()) {
        try {
            co_await core.mainSetOption(QStringLiteral("bot"), QString());
        } catch (const std::exception &error) {
            qCWarning(lcDialogs) << "Switching the bot off failed:" << failureText(error);
            // The log gets the failure in any case, the toast only while the manager exists. The
            // callback is skipped because nothing was changed.
            if (manager)
                shell::showToast(*engine, failureText(error));
            co_return;
        }
        if (callback)
            callback();
        co_return;
    }

    auto build = [engine, manager, callback](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        // controls is only a reference, so close is copied for the lambdas and the content that
        // outlive this call.
        BotCloseFn close = controls.close;
        auto *content = new BotContent(*engine, *manager, close, callback);
        QPointer<BotContent> guard(content);
        auto cancel = [close] { close(std::nullopt); };
        QPushButton *ok = shell::dialogButton(*engine, QStringLiteral("OK"), [guard] {
            if (guard)
                guard->verify();
        });
        auto *spinner = new ProgressSpinner;
        // Has to come after both widgets are made and before the dialog takes them, because it
        // hides the spinner.
        content->setActions(ok, spinner);
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("Telegram bot")));
        setup.content = content;
        // Both the button and the spinner sit in the action row for good; showProgress() switches
        // between them.
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()), ok, spinner};
        // No submit action; Escape closes, even while the core checks.
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    dialogManager.show(build);
}

} // namespace quillon::dialogs
