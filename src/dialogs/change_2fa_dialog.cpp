/*
 * Either turns two-factor authentication off by setting an option in the core, or opens a dialog
 * with freshly generated settings as a QR code and a text key. change2fa() picks the branch and
 * has the core generate the settings before any dialog exists; from then on TwoFactorContent runs
 * the flow. A code that is ready and the OK button both lead to check(), which puts an error on
 * the field or closes the dialog and then runs the callback. Widgets can vanish while the core
 * answers, so a QPointer is tested before they are touched again.
 */
#include "dialogs/change_2fa_dialog.h"

#include "bridge/core_peer_forms.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/qr_code.h"
#include "ui/text_controller.h"
#include "dialogs/validation_field.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/translate.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using TwoFactorCloseFn = std::function<void(shell::DialogValue)>;

class TwoFactorContent : public QWidget
{
public:
    TwoFactorContent(engine::Engine &engine, const QString &generated, TwoFactorCloseFn close, std::function<void()> callback)
        : m_engine(engine), m_close(std::move(close)), m_callback(std::move(callback))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(plainText(shell::translate(engine, QStringLiteral("enable-2fa-desc")), 12, true));
        column->addWidget(qrCodeLabel(generated, kTwoFactorQrSide), 0, Qt::AlignHCenter);
        auto *key = plainText(forms::twoFactorSecret(generated), 12, true);
        key->setObjectName(QStringLiteral("key"));
        key->setAlignment(Qt::AlignHCenter);
        column->addWidget(key);
        Dialog2FaField::Options options;
        options.title = shell::translate(engine, QStringLiteral("Verification code"));
        options.readyCallback = [this] { verify(); };
        // The lambda captures this and reads m_field only when it runs, so it can name the field
        // that is still being constructed here. It must not run before the assignment is done.
        m_field = new Dialog2FaField(engine, &m_code, [this] { m_field->setErrorText(std::nullopt); }, std::move(options));
        m_field->setObjectName(QStringLiteral("code"));
        column->addWidget(m_field);
        connect(&m_code, &TextController::changed, this, [this] { updateOk(); });
    }

    // The dialog's builder makes the button after this content, so it arrives late. updateOk() is
    // called here to give it its starting state rather than waiting for the first change of the
    // text.
    void setOkButton(QPushButton *ok)
    {
        m_ok = ok;
        updateOk();
    }

    // Starts the check and drops the task: a QCoro task starts at once and runs on without its
    // handle.
    void verify() { check(); }

private:
    void updateOk()
    {
        if (m_ok)
            m_ok->setEnabled(m_field->isReady());
    }

    QCoro::Task<void> check()
    {
        // The sixth digit and OK may both ask; one answer is enough.
        if (m_checking)
            co_return;
        // Set before the first suspension, so a second request made while the core answers returns
        // at once.
        m_checking = true;
        // Lives in the coroutine's frame, not in the widget, so it can still tell after the await
        // whether this exists.
        QPointer<TwoFactorContent> self(this);
        std::optional<QString> error;
        try {
            const bool valid = co_await coreOf(m_engine).mainVerify2Fa(m_code.text().trimmed());
            if (!self)
                co_return;
            // A refused code and a thrown failure both end in error; only an accepted code leaves
            // it unset.
            if (!valid)
                error = shell::translate(m_engine, QStringLiteral("wrong-2fa-code"));
        } catch (const std::exception &failure) {
            if (!self)
                co_return;
            qCWarning(lcDialogs) << "Verifying the two-factor code failed:" << failureText(failure);
            error = failureText(failure);
        }
        // Cleared again so that a corrected code can be checked after a wrong one.
        m_checking = false;
        if (error) {
            m_field->setErrorText(error);
            co_return;
        }
        // Both copies: closing destroys this content.
        auto callback = m_callback;
        m_close(std::nullopt);
        if (callback)
            callback();
    }

    engine::Engine &m_engine;
    TwoFactorCloseFn m_close;
    std::function<void()> m_callback;
    TextController m_code;
    Dialog2FaField *m_field;
    QPointer<QPushButton> m_ok;
    bool m_checking = false;
};

} // namespace

QCoro::Task<void> change2fa(shell::OverlayDialogManager &dialogManager, std::function<void()> callback)
{
    // The parameter is a reference, which cannot tell whether the manager still exists after an
    // await. The engine's address is also taken now, so that the error paths need not go through
    // the manager.
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    engine::Engine *engine = &dialogManager.engine();
    QuillonImpl &core = coreOf(*engine);
    if (core.mainHasValid2FaSync()) {
        try {
            co_await core.mainSetOption(QStringLiteral("2fa"), QString());
        } catch (const std::exception &error) {
            qCWarning(lcDialogs) << "Switching two-factor authentication off failed:" << failureText(error);
            if (manager)
                shell::showToast(*engine, failureText(error));
            co_return;
        }
        if (callback)
            callback();
        co_return;
    }

    QString generated;
    try {
        generated = co_await core.mainGenerate2Fa();
    } catch (const std::exception &error) {
        qCWarning(lcDialogs) << "New two-factor settings could not be made:" << failureText(error);
        if (manager)
            shell::showToast(*engine, failureText(error));
        co_return;
    }
    // dialogManager is used by reference below, so this test has to stand between the await and
    // show().
    if (!manager)
        co_return;

    // Captures by value, so the builder does not depend on this coroutine's frame.
    auto build = [engine, generated, callback](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        TwoFactorCloseFn close = controls.close;
        auto *content = new TwoFactorContent(*engine, generated, close, callback);
        QPointer<TwoFactorContent> guard(content);
        auto cancel = [close] { close(std::nullopt); };
        // Goes through a guard, because the button and the content are separate widgets and the
        // content may be gone first.
        QPushButton *ok = shell::dialogButton(*engine, QStringLiteral("OK"), [guard] {
            if (guard)
                guard->verify();
        });
        content->setOkButton(ok);
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("enable-2fa-title")));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()), ok};
        // No submit action: the code verifies itself at its sixth digit.
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    dialogManager.show(build);
}

} // namespace quillon::dialogs
