// The two verification-code fields: the six-digit two-factor code and the
// six-character e-mail code. Both check the code as it is typed and call
// back as soon as it is complete.
#pragma once

#include "dialogs/dialog_verification_code_field.h"

#include <functional>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {

class ValidationField : public QWidget
{
    Q_OBJECT

public:
    // The controller's current text.
    QString text() const;
    // The code is complete and well-formed.
    virtual bool isReady() const = 0;

    void setErrorText(std::optional<QString> errorText) { m_code->setErrorText(std::move(errorText)); }
    std::optional<QString> shownError() const { return m_code->shownError(); }
    DialogVerificationCodeField *codeField() const { return m_code; }

protected:
    ValidationField(TextController *controller, QWidget *parent);
    void setCodeField(DialogVerificationCodeField *code);

    QPointer<TextController> m_controller;

private:
    DialogVerificationCodeField *m_code = nullptr;
};

struct Dialog2FaFieldOptions
{
    std::optional<QString> title; // shown as given; the translated "2FA code" when none
    std::optional<QString> errorText; // the dialog's error, e.g. the server's answer
    std::function<void()> readyCallback; // when the code becomes six digits
};

class Dialog2FaField : public ValidationField
{
    Q_OBJECT

public:
    static constexpr int kCodeLength = 6;

    using Options = Dialog2FaFieldOptions;

    // onChanged is called first on every change of the code.
    Dialog2FaField(engine::Engine &engine, TextController *controller, std::function<void()> onChanged,
                   Options options = {}, QWidget *parent = nullptr);

    bool isReady() const override;
    bool isAllDigits() const { return isAllDigits(text()); }
    // Every UTF-16 unit is an ASCII digit; true for an empty text.
    static bool isAllDigits(const QString &text);

private:
    void check(const std::function<void()> &rebuild, CodeErrorHolder &holder);

    std::function<void()> m_onChanged;
    std::function<void()> m_readyCallback;
    QString m_errorMessage;
};

class DialogEmailCodeField : public ValidationField
{
    Q_OBJECT

public:
    static constexpr int kCodeLength = 6;

    DialogEmailCodeField(engine::Engine &engine, TextController *controller, std::optional<QString> errorText,
                         std::function<void()> onChanged, std::function<void()> readyCallback,
                         QWidget *parent = nullptr);

    bool isReady() const override;

private:
    void check(const std::function<void()> &rebuild, CodeErrorHolder &holder);

    std::function<void()> m_onChanged;
    std::function<void()> m_readyCallback;
    QString m_errorMessage;
};

} // namespace quillon::dialogs
