/*
 * Builds a dialog with a password and a confirmation field and writes the result to the core.
 * setPasswordDialog() first asks the core what is already set, then hands the dialog manager a
 * builder that wires the buttons to a PermanentPasswordContent. Typing feeds the trimmed password
 * to the strength indicator and the rule chips through one shared observable, and switches the OK
 * button. submit() checks the rules and the confirmation, remove() skips both, and they meet in
 * store(), which waits for the core and then closes the dialog or shows an error.
 */
#include "home/permanent_password_dialog.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_strength_indicator.h"
#include "dialogs/validation_rule.h"
#include "dialogs/validation_rule_chips.h"
#include "engine/engine.h"
#include "engine/object_registry.h"
#include "home/home_log.h"
#include "session/ffi.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/text_controller.h"
#include "ui/translate.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>

namespace quillon::home {

namespace {

using dialogs::DialogTextField;
using shell::TextController;

const QColor kKeyAccent = QColor::fromRgba(0xFF463BD6);
const QColor kAmber = QColor::fromRgba(0xFFFFC107);
constexpr int kContentWidth = 500;
constexpr const char *kRemoveStyle = "QPushButton { background-color: #E04F5F; }";

// The core reports an unsigned 64-bit length, while the field limit is an int. The value is capped
// before the cast, so 5,000,000,000 becomes 2,147,483,647 instead of wrapping. If the call throws,
// the same maximum stands for no practical limit and the dialog can still open.
int maxPasswordLength(engine::Engine &engine)
{
    try {
        const uint64_t max = dialogs::coreOf(engine).mainMaxEncryptLen();
        return int(std::min<uint64_t>(max, std::numeric_limits<int>::max()));
    } catch (const std::exception &error) {
        qCWarning(lcHome) << "The longest permanent password is unknown:" << dialogs::failureText(error);
        return std::numeric_limits<int>::max();
    }
}

QWidget *keyTitle(engine::Engine &engine)
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("titleIcon"));
    icon->setPixmap(shell::shellIcon(shell::ShellIcon::Key, 24, kKeyAccent));
    row->addWidget(icon);
    row->addWidget(dialogs::dialogTitle(shell::translate(engine, QStringLiteral("Set Password"))), 1);
    return title;
}

// The controllers keep the raw text, but the checks and the stored value use the trimmed one, so "
// abc " counts as "abc".
class PermanentPasswordContent : public QWidget
{
public:
    // Filled in two steps: setPasswordDialog() sets everything but close, which the builder takes
    // from the controls of the dialog being built.
    struct State
    {
        bool localPasswordSet = false;
        bool presetPasswordInUse = false;
        int maxLength = std::numeric_limits<int>::max();
        std::function<void()> notEmptyCallback;
        std::function<void(shell::DialogValue)> close;
    };

    PermanentPasswordContent(engine::Engine &engine, State state)
        : m_engine(engine), m_state(std::move(state)), m_rules(dialogs::permanentPasswordValidationRules(engine))
    {
        setObjectName(QStringLiteral("permanentPasswordDialog"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        DialogTextField::Options options;
        options.obscureText = true;
        options.maxLength = m_state.maxLength;
        m_passwordField = new DialogTextField(&m_password, std::nullopt, shell::translate(engine, QStringLiteral("Password")), options);
        m_passwordField->setObjectName(QStringLiteral("password"));
        column->addWidget(m_passwordField);
        // m_typed is created by its member initializer, before this body runs, so the indicator
        // here and the chips below can share it.
        column->addWidget(new dialogs::PasswordStrengthIndicator(engine, m_typed, 0.33, 0.67));
        m_confirmationField =
            new DialogTextField(&m_confirmation, std::nullopt, shell::translate(engine, QStringLiteral("Confirmation")), options);
        m_confirmationField->setObjectName(QStringLiteral("confirmation"));
        column->addWidget(m_confirmationField);
        // A local password wins over the preset one, so at most one tip is shown; with neither,
        // the string stays empty and no row is added.
        const QString tip = m_state.localPasswordSet      ? QStringLiteral("password-hidden-tip")
                            : m_state.presetPasswordInUse ? QStringLiteral("preset-password-in-use-tip")
                                                          : QString();
        if (!tip.isEmpty())
            column->addWidget(tipRow(shell::translate(engine, tip)));
        column->addWidget(new dialogs::ValidationRuleChips(m_rules, m_typed));

        // Once Tab was pressed the frame leaves Enter to the focused field:
        // in either field it still submits.
        for (DialogTextField *field : {m_passwordField, m_confirmationField})
            connect(field->lineEdit(), &QLineEdit::returnPressed, this, [this] { submit(); });
        connect(&m_password, &TextController::changed, this, [this] {
            // A cursor move or a new selection is no edit.
            if (m_password.text() == m_lastPassword)
                return;
            m_lastPassword = m_password.text();
            m_typed->set(m_lastPassword.trimmed());
            m_passwordField->setErrorText(std::nullopt);
            updateCanSubmit();
        });
        connect(&m_confirmation, &TextController::changed, this, [this] {
            if (m_confirmation.text() == m_lastConfirmation)
                return;
            m_lastConfirmation = m_confirmation.text();
            m_confirmationField->setErrorText(std::nullopt);
            updateCanSubmit();
        });
    }

    // Called after construction, because the button's action needs this widget to exist first.
    // Updating here gives OK its starting state: disabled while both fields are blank.
    void setOkButton(QPushButton *ok)
    {
        m_ok = ok;
        updateCanSubmit();
    }

    bool canSubmit() const { return m_canSubmit; }

    // 500 wide where the window has the room.
    QSize sizeHint() const override { return {kContentWidth, QWidget::sizeHint().height()}; }

    // Reached from the OK button, the dialog's submit hook and Enter in either field. It does
    // nothing while a store is running, so a second trigger cannot send the password twice. The
    // first check that fails puts its message at its field and ends the attempt.
    void submit()
    {
        if (!m_canSubmit || m_storing)
            return;
        clearErrors();
        const QString password = m_password.text().trimmed();
        // An empty password skips the rules but does not get through: m_canSubmit requires text in
        // at least one field, so with password "" and confirmation "abc" the comparison below
        // fails. Removal goes through remove() instead.
        if (!password.isEmpty()) {
            QStringList failing;
            for (const auto &rule : m_rules) {
                if (!rule->validate(password))
                    failing << rule->name();
            }
            if (!failing.isEmpty()) {
                m_passwordField->setErrorText(prompt(failing.join(QStringLiteral(", "))));
                return;
            }
        }
        if (m_confirmation.text().trimmed() != password) {
            m_confirmationField->setErrorText(prompt(shell::translate(m_engine, QStringLiteral("The confirmation is not identical."))));
            return;
        }
        store(password);
    }

    // Works whatever the fields contain, as neither m_canSubmit nor the rules nor the confirmation
    // are consulted. Only a store already under way blocks it.
    void remove()
    {
        if (m_storing)
            return;
        clearErrors();
        store(QString());
    }

private:
    QWidget *tipRow(const QString &text)
    {
        auto *tip = new QWidget;
        tip->setObjectName(QStringLiteral("passwordTip"));
        auto *row = new QHBoxLayout(tip);
        row->setContentsMargins(0, 4, 0, 4);
        auto *icon = new QLabel;
        icon->setPixmap(shell::shellIcon(shell::ShellIcon::Info, 16, kAmber));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *label = dialogs::plainText(text, 12);
        label->setObjectName(QStringLiteral("passwordTipText"));
        row->addWidget(label, 1);
        return tip;
    }

    QString prompt(const QString &what) const { return shell::translate(m_engine, QStringLiteral("Prompt")) + QStringLiteral(": ") + what; }

    void clearErrors()
    {
        m_passwordField->setErrorText(std::nullopt);
        m_confirmationField->setErrorText(std::nullopt);
    }

    // One filled field is enough, so a password without its confirmation can be submitted and gets
    // the mismatch message. Text made of spaces only counts as empty.
    void updateCanSubmit()
    {
        m_canSubmit = !m_password.text().trimmed().isEmpty() || !m_confirmation.text().trimmed().isEmpty();
        if (m_ok)
            m_ok->setEnabled(m_canSubmit);
    }

    // An empty password removes the stored one.
    QCoro::Task<void> store(QString password)
    {
        // This widget may be destroyed during the co_await below, so from there on members are
        // reached only through this guard. The password is taken by value because the coroutine
        // can outlive the caller's string.
        QPointer<PermanentPasswordContent> self(this);
        // Kept apart from the dialog: a password the core took still counts
        // when the dialog was closed meanwhile.
        const std::function<void()> callback = m_state.notEmptyCallback;
        const auto close = m_state.close;
        QuillonImpl &core = dialogs::coreOf(m_engine);
        // A QCoro task runs at once up to its first suspension, so this flag is already set when
        // submit() or remove() returns.
        m_storing = true;
        // Stays false when the call throws, so an exception and a refusal by the core end in the
        // same message.
        bool stored = false;
        try {
            stored = co_await core.mainSetPermanentPasswordWithResult(password);
        } catch (const std::exception &error) {
            qCWarning(lcHome) << "Storing the permanent password failed:" << dialogs::failureText(error);
        }
        if (self)
            self->m_storing = false;
        if (stored) {
            if (!password.isEmpty() && callback)
                callback();
            close(std::nullopt);
            co_return;
        }
        if (self)
            self->m_passwordField->setErrorText(self->prompt(shell::translate(self->m_engine, QStringLiteral("Failed"))));
    }

    engine::Engine &m_engine;
    State m_state;
    dialogs::ValidationRules m_rules;
    TextController m_password;
    TextController m_confirmation;
    QString m_lastPassword;
    QString m_lastConfirmation;
    std::shared_ptr<engine::Observable<QString>> m_typed = std::make_shared<engine::Observable<QString>>();
    DialogTextField *m_passwordField;
    DialogTextField *m_confirmationField;
    // The button is handed to the dialog as an action and is not owned here, so the pointer clears
    // itself if the button goes first.
    QPointer<QPushButton> m_ok;
    bool m_canSubmit = false;
    bool m_storing = false;
};

} // namespace

// If a status query throws or there is no session object, this logs a warning and returns without
// a dialog. An unknown maximum length does not stop it.
QCoro::Task<void> setPasswordDialog(engine::Engine &engine, std::function<void()> notEmptyCallback)
{
    engine::Engine *window = &engine;
    PermanentPasswordContent::State state;
    try {
        QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
        // The answers are text, and anything but exactly "true" counts as not set.
        state.localPasswordSet = co_await core.mainGetCommon(QStringLiteral("local-permanent-password-set")) == QLatin1String("true");
        const bool anySet = co_await core.mainGetCommon(QStringLiteral("permanent-password-set")) == QLatin1String("true");
        // A password that is set, but not locally, is taken to be the preset one: set and not
        // local gives true, set and local gives false.
        state.presetPasswordInUse = anySet && !state.localPasswordSet;
    } catch (const std::exception &error) {
        qCWarning(lcHome) << "Whether a permanent password is set is unknown:" << dialogs::failureText(error);
        co_return;
    }
    auto ffi = window->registry().find<session::FFI>();
    if (!ffi) {
        qCWarning(lcHome) << "No window session to show the permanent password dialog on";
        co_return;
    }
    state.maxLength = maxPasswordLength(*window);
    state.notEmptyCallback = std::move(notEmptyCallback);
    // The state is captured by value, since the builder may run after this coroutine has finished.
    // Only the engine is held by pointer, so it must outlive the dialog. Each run works on its own
    // copy of the state, with its own close.
    auto build = [window, state](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        PermanentPasswordContent::State mine = state;
        mine.close = controls.close;
        auto *content = new PermanentPasswordContent(*window, std::move(mine));
        // The button actions hold this weak pointer, so a trigger after the content is destroyed
        // does nothing.
        QPointer<PermanentPasswordContent> guard(content);
        auto submit = [guard] {
            if (guard)
                guard->submit();
        };
        auto remove = [guard] {
            if (guard)
                guard->remove();
        };
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions{shell::dialogButton(*window, QStringLiteral("Cancel"), cancel, dialogs::outlined())};
        // Remove is offered for a local password only; with just a preset one the dialog has
        // Cancel and OK.
        if (state.localPasswordSet) {
            shell::DialogButtonOptions red;
            red.buttonStyle = QString::fromLatin1(kRemoveStyle);
            actions << shell::dialogButton(*window, QStringLiteral("Remove"), remove, red);
        }
        QPushButton *ok = shell::dialogButton(*window, QStringLiteral("OK"), submit);
        content->setOkButton(ok);
        actions << ok;
        shell::CustomAlertDialog::Setup setup;
        setup.title = keyTitle(*window);
        setup.content = content;
        setup.actions = actions;
        setup.maxContentWidth = kContentWidth;
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    ffi->dialogManager().show(build);
}

} // namespace quillon::home
