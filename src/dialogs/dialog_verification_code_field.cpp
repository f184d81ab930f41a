#include "dialogs/dialog_verification_code_field.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace quillon::dialogs {

DialogVerificationCodeField::DialogVerificationCodeField(TextController *controller, Options options, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_options(std::move(options))
{
    DialogTextField::Options fieldOptions;
    fieldOptions.helperText = m_options.helperText;
    fieldOptions.keyboardType = m_options.keyboardType;
    fieldOptions.inputFormatters = m_options.inputFormatters;
    m_field = new DialogTextField(controller, m_options.errorText, m_options.title, std::move(fieldOptions), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);

    m_focusTimer.setSingleShot(true);
    m_focusTimer.setInterval(kAutoFocusDelayMs);
    connect(&m_focusTimer, &QTimer::timeout, this, [this] { m_field->lineEdit()->setFocus(Qt::OtherFocusReason); });
}

void DialogVerificationCodeField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    m_focusTimer.start();
    // Checks start when the field is first shown and end with it.
    if (m_controller)
        connect(m_controller, &TextController::changed, this, &DialogVerificationCodeField::onControllerChanged);
}

void DialogVerificationCodeField::setErrorText(std::optional<QString> errorText)
{
    m_options.errorText = std::move(errorText);
    rebuild();
}

void DialogVerificationCodeField::rebuild()
{
    m_field->setErrorText(m_options.errorText ? m_options.errorText : m_holder.value);
}

void DialogVerificationCodeField::onControllerChanged()
{
    const QString trimmed = m_controller->text().trimmed();
    // A cursor move, a new selection or blanks at the ends check nothing.
    if (trimmed == m_lastTrimmed)
        return;
    // Remembered first: the check may change the text again (a dialog that
    // clears the code once it is complete) or close the dialog.
    m_lastTrimmed = trimmed;
    if (m_options.onChanged)
        m_options.onChanged([this] { rebuild(); }, m_holder);
}

} // namespace quillon::dialogs
