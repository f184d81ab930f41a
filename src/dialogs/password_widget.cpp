/*
 * Builds a password field with a lock icon and an eye action, and switches it between hidden and
 * readable text. toggleVisible() flips one flag and showVisibility() carries it to both icon and
 * field, so the two cannot disagree. The first show event can start a short timer that moves the
 * focus into the line edit.
 */
#include "dialogs/password_widget.h"

#include "dialogs/dialog_icons.h"
#include "ui/translate.h"

#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillon::dialogs {

PasswordWidget::PasswordWidget(engine::Engine &engine, TextController *controller, Options options, QWidget *parent)
    : QWidget(parent), m_autoFocus(options.autoFocus)
{
    // Made before the field, whose options take it as the suffix icon.
    m_eye = new QAction(this);
    m_eye->setObjectName(QStringLiteral("eye"));
    connect(m_eye, &QAction::triggered, this, &PasswordWidget::toggleVisible);

    DialogTextField::Options fieldOptions;
    fieldOptions.hintText = shell::translate(engine, options.hintText.value_or(QStringLiteral("Enter your password")));
    fieldOptions.obscureText = true;
    fieldOptions.prefixIcon = fieldIcon(FieldIcon::lock);
    fieldOptions.suffixIcon = m_eye;
    m_field = new DialogTextField(controller, std::move(options.errorText),
                                  shell::translate(engine, options.title.value_or(QStringLiteral("Password"))),
                                  std::move(fieldOptions), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);

    m_focusTimer.setSingleShot(true);
    m_focusTimer.setInterval(kAutoFocusDelayMs);
    connect(&m_focusTimer, &QTimer::timeout, this, [this] { m_field->lineEdit()->setFocus(Qt::OtherFocusReason); });
    // Gives the action its first icon, which the constructor sets nowhere else.
    showVisibility();
}

void PasswordWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and shown, and a later one must not
    // pull the focus back here.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (m_autoFocus)
        m_focusTimer.start();
}

void PasswordWidget::toggleVisible()
{
    m_visible = !m_visible;
    showVisibility();
}

void PasswordWidget::showVisibility()
{
    // An open eye while the password shows, a crossed-out one while hidden.
    m_eye->setIcon(fieldIcon(m_visible ? FieldIcon::eye : FieldIcon::eyeOff));
    m_field->setObscureText(!m_visible);
}

} // namespace quillon::dialogs
