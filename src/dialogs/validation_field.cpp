/*
 * Wraps a verification code field and judges its text on each change. The inner field calls
 * check(), which informs the owner through onChanged, then either shows the length or format
 * error, reports a complete code through readyCallback, or takes an old error away again. An error
 * is changed through the holder and becomes visible with the rebuild() after it. The text itself
 * lives in the caller's TextController, which check() and isReady() both read.
 */
#include "dialogs/validation_field.h"

#include "ui/translate.h"

#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::dialogs {

ValidationField::ValidationField(TextController *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
}

// Has to run once, in the constructor of each subclass: m_code is null until then, and
// setErrorText() and shownError() use it unchecked. A second call would try to install a second
// layout on the same widget.
void ValidationField::setCodeField(DialogVerificationCodeField *code)
{
    m_code = code;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(code);
    // Focusing the wrapper puts the cursor into the code field.
    setFocusProxy(code);
}

QString ValidationField::text() const
{
    // The controller belongs to the caller and may be destroyed first; the QPointer is then null
    // and the code counts as empty, so isReady() is false.
    return m_controller ? m_controller->text() : QString();
}

Dialog2FaField::Dialog2FaField(engine::Engine &engine, TextController *controller, std::function<void()> onChanged,
                               Options options, QWidget *parent)
    : ValidationField(controller, parent),
      m_onChanged(std::move(onChanged)),
      m_readyCallback(std::move(options.readyCallback)),
      m_errorMessage(shell::translate(engine, QStringLiteral("2FA code must be 6 digits.")))
{
    DialogVerificationCodeField::Options code;
    code.title = options.title.value_or(shell::translate(engine, QStringLiteral("2FA code")));
    code.errorText = std::move(options.errorText);
    code.keyboardType = InputKind::number;
    // No length limit: a seventh digit is shown and explained.
    code.inputFormatters << allowOnly(QRegularExpression(QStringLiteral("[0-9]")));
    code.onChanged = [this](const std::function<void()> &rebuild, CodeErrorHolder &holder) { check(rebuild, holder); };
    setCodeField(new DialogVerificationCodeField(controller, std::move(code), this));
}

bool Dialog2FaField::isAllDigits(const QString &text)
{
    // Compares with the ASCII range instead of using QChar::isDigit(), which also accepts the
    // digits of other scripts.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool Dialog2FaField::isReady() const
{
    const QString code = text();
    return code.size() == kCodeLength && isAllDigits(code);
}

// Typing 1234567 sets the error; deleting back to 123456 calls readyCallback, and deleting to
// 12345 clears the message. A change that leaves six digits, such as replacing one, calls
// readyCallback again.
void Dialog2FaField::check(const std::function<void()> &rebuild, CodeErrorHolder &holder)
{
    if (m_onChanged)
        m_onChanged();
    // Read after m_onChanged, so a text the callback has altered is judged in its new form.
    const QString code = text();
    if (code.size() > kCodeLength || !isAllDigits(code)) {
        holder.value = m_errorMessage;
        rebuild();
        return;
    }
    if (code.size() == kCodeLength) {
        // The message of a seventh digit stays until the code is shorter.
        if (m_readyCallback)
            m_readyCallback();
        return;
    }
    // Short codes are the usual case while typing; the rebuild is spent just when there is a
    // message to remove.
    if (holder.value) {
        holder.value.reset();
        rebuild();
    }
}

DialogEmailCodeField::DialogEmailCodeField(engine::Engine &engine, TextController *controller,
                                           std::optional<QString> errorText, std::function<void()> onChanged,
                                           std::function<void()> readyCallback, QWidget *parent)
    : ValidationField(controller, parent),
      m_onChanged(std::move(onChanged)),
      m_readyCallback(std::move(readyCallback)),
      m_errorMessage(shell::translate(engine, QStringLiteral("Email verification code must be 6 characters.")))
{
    DialogVerificationCodeField::Options code;
    code.title = shell::translate(engine, QStringLiteral("Verification code"));
    code.helperText = shell::translate(engine, QStringLiteral("verification_tip"));
    code.errorText = std::move(errorText);
    code.keyboardType = InputKind::visiblePassword;
    code.onChanged = [this](const std::function<void()> &rebuild, CodeErrorHolder &holder) { check(rebuild, holder); };
    setCodeField(new DialogVerificationCodeField(controller, std::move(code), this));
}

bool DialogEmailCodeField::isReady() const
{
    return text().size() == kCodeLength;
}

// Unlike the 2FA check, this one looks at the length alone: letters, symbols and blanks all count,
// so "ab 12c" is complete. The length is in UTF-16 units.
void DialogEmailCodeField::check(const std::function<void()> &rebuild, CodeErrorHolder &holder)
{
    if (m_onChanged)
        m_onChanged();
    const QString code = text();
    if (code.size() > kCodeLength) {
        holder.value = m_errorMessage;
        rebuild();
        return;
    }
    if (code.size() == kCodeLength) {
        if (m_readyCallback)
            m_readyCallback();
        return;
    }
    if (holder.value) {
        holder.value.reset();
        rebuild();
    }
}

} // namespace quillon::dialogs
