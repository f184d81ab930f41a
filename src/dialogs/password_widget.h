// The password field of the dialogs: a lock before the text, an eye button
// after it that shows and hides the password.
#pragma once

#include "dialogs/dialog_text_field.h"

#include <QTimer>

#include <optional>

class QAction;

namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {

struct PasswordWidgetOptions
{
    // Take the focus 50 ms after the field is first shown.
    bool autoFocus = true;
    std::optional<QString> hintText; // key; "Enter your password" when none
    std::optional<QString> errorText;
    std::optional<QString> title; // key; "Password" when none
};

class PasswordWidget : public QWidget
{
    Q_OBJECT

public:
    using Options = PasswordWidgetOptions;

    static constexpr int kAutoFocusDelayMs = 50;

    PasswordWidget(engine::Engine &engine, TextController *controller, Options options = {}, QWidget *parent = nullptr);

    // Whether the password is shown in the clear (false at start).
    bool isPasswordVisible() const { return m_visible; }
    void toggleVisible();
    void setErrorText(std::optional<QString> errorText) { m_field->setErrorText(std::move(errorText)); }

    DialogTextField *field() const { return m_field; }
    QAction *eyeButton() const { return m_eye; }
    bool focusPending() const { return m_focusTimer.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showVisibility();

    bool m_visible = false;
    bool m_autoFocus;
    bool m_shownOnce = false;
    QAction *m_eye;
    DialogTextField *m_field;
    // A member: stopped with the widget when it goes away before it fires.
    QTimer m_focusTimer;
};

} // namespace quillon::dialogs
