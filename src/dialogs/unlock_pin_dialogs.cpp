/*
 * Shows one dialog that sets the unlock PIN and one that asks for it. Each entry point hands
 * pinDialog a factory for its content widget; the builder that comes back creates the widget, ties
 * its submit() to OK and Enter, and closes the dialog once submit() returns true. SetPinContent
 * sends the PIN to the core, whereas CheckPinContent compares the typed text with a PIN it was
 * given and makes no core call. In both, a failed submit() puts the reason on a field and leaves
 * the dialog open.
 */
#include "dialogs/unlock_pin_dialogs.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/password_widget.h"
#include "ui/text_controller.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/translate.h"

#include <QPointer>
#include <QVBoxLayout>

#include <limits>

namespace quillon::dialogs {

namespace {

class SetPinContent : public QWidget
{
public:
    // Both controllers start from currentPin, so pressing OK without typing passes the comparison
    // in submit() and sends the same PIN again.
    SetPinContent(engine::Engine &engine, const QString &currentPin, int maxLength)
        : m_engine(engine), m_pin(currentPin), m_confirmation(currentPin)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        DialogTextField::Options options;
        options.obscureText = true;
        options.maxLength = maxLength;
        // "PIN" is no UI text to translate.
        m_pinField = new DialogTextField(&m_pin, std::nullopt, QStringLiteral("PIN"), options);
        m_pinField->setObjectName(QStringLiteral("pin"));
        column->addWidget(m_pinField);
        m_confirmationField = new DialogTextField(&m_confirmation, std::nullopt,
                                                  shell::translate(engine, QStringLiteral("Confirmation")), options);
        m_confirmationField->setObjectName(QStringLiteral("confirmation"));
        column->addWidget(m_confirmationField);
    }

    // True when the core took the PIN.
    bool submit()
    {
        // Messages of the previous try go first, or a corrected confirmation would keep its old
        // error while the core's answer appears on the other field.
        m_pinField->setErrorText(std::nullopt);
        m_confirmationField->setErrorText(std::nullopt);
        // Both sides are trimmed before the comparison, so "1234 " and "1234" agree, and the
        // trimmed text is what the core receives.
        const QString pin = m_pin.text().trimmed();
        if (pin != m_confirmation.text().trimmed()) {
            m_confirmationField->setErrorText(shell::translate(m_engine, QStringLiteral("The confirmation is not identical.")));
            return false;
        }
        QString error;
        try {
            // The core reports a refusal as a returned text and success as an empty one; an
            // exception is turned into such a text below, so both kinds of failure end on the PIN
            // field.
            error = coreOf(m_engine).mainSetUnlockPin(pin);
        } catch (const std::exception &failure) {
            error = failureText(failure);
        }
        if (error.isEmpty())
            return true;
        qCWarning(lcDialogs) << "Setting the unlock PIN failed:" << error;
        m_pinField->setErrorText(shell::translate(m_engine, error));
        return false;
    }

private:
    engine::Engine &m_engine;
    TextController m_pin;
    TextController m_confirmation;
    DialogTextField *m_pinField;
    DialogTextField *m_confirmationField;
};

// The core's limit as an int for the field. An unclamped cast would garble large values:
// 4294967296 would turn into 0 and leave no room to type, while the clamp gives 2147483647. When
// the core can't be asked, the same maximum stands in, which amounts to no limit, and the core
// still decides in SetPinContent::submit().
int maxPinLength(engine::Engine &engine)
{
    try {
        const uint64_t max = coreOf(engine).mainMaxEncryptLen();
        return int(std::min<uint64_t>(max, std::numeric_limits<int>::max()));
    } catch (const std::exception &error) {
        qCWarning(lcDialogs) << "The longest PIN is unknown:" << failureText(error);
        return std::numeric_limits<int>::max();
    }
}

class CheckPinContent : public QWidget
{
public:
    CheckPinContent(engine::Engine &engine, const QString &pin) : m_engine(engine), m_expected(pin)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        PasswordWidget::Options options;
        options.title = QStringLiteral("PIN");
        options.hintText = QString();
        m_field = new PasswordWidget(engine, &m_typed, options);
        m_field->setObjectName(QStringLiteral("pin"));
        column->addWidget(m_field);
    }

    bool submit()
    {
        // Only the typed side is trimmed: " 1234" matches an expected "1234", while the expected
        // PIN is compared exactly as it was passed in.
        if (m_typed.text().trimmed() == m_expected)
            return true;
        m_field->setErrorText(shell::translate(m_engine, QStringLiteral("Wrong PIN")));
        return false;
    }

private:
    engine::Engine &m_engine;
    QString m_expected;
    TextController m_typed;
    PasswordWidget *m_field;
};

// A dialog of content with "Cancel" and "OK"; OK and Enter close it once
// submit says so, then run callback.
template<typename Content>
shell::OverlayDialogManager::Builder pinDialog(engine::Engine *engine, QString title, std::function<Content *()> make,
                                               std::function<void()> callback)
{
    // Everything is captured by copy because the builder is run after pinDialog has returned. The
    // engine comes as a pointer for the same reason: capturing a reference this way would copy the
    // engine itself.
    return [=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        Content *content = make();
        // The button and the Enter handler keep copies of submit, which may be called after the
        // content widget is gone; the guard turns such a call into nothing.
        QPointer<Content> guard(content);
        auto submit = [guard, close, callback] {
            if (!guard || !guard->submit())
                return;
            close(std::nullopt);
            // Calling an empty std::function throws, and changeUnlockPinDialog has an empty
            // callback as its default.
            if (callback)
                callback();
        };
        auto cancel = [close] { close(std::nullopt); };
        shell::CustomAlertDialog::Setup setup;
        // The check dialog passes no title, so setup.title stays unset and the field's own "PIN"
        // label has to say what is asked.
        if (!title.isEmpty())
            setup.title = dialogTitle(shell::translate(*engine, title));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
}

} // namespace

void changeUnlockPinDialog(shell::OverlayDialogManager &dialogManager, const QString &currentPin, std::function<void()> callback)
{
    engine::Engine *engine = &dialogManager.engine();
    const int maxLength = maxPinLength(*engine);
    // The content type is spelled out because it can't be deduced from a lambda passed for a
    // std::function parameter.
    dialogManager.show(pinDialog<SetPinContent>(
        engine, QStringLiteral("Set PIN"), [engine, currentPin, maxLength] { return new SetPinContent(*engine, currentPin, maxLength); },
        std::move(callback)));
}

void checkUnlockPinDialog(shell::OverlayDialogManager &dialogManager, const QString &pin, std::function<void()> callback)
{
    engine::Engine *engine = &dialogManager.engine();
    dialogManager.show(pinDialog<CheckPinContent>(
        engine, QString(), [engine, pin] { return new CheckPinContent(*engine, pin); }, std::move(callback)));
}

} // namespace quillon::dialogs
