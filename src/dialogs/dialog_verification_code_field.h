// The code field both verification-code fields are built on: it checks the
// code only when its trimmed text changes, and shows the dialog's error in
// place of its own.
#pragma once

#include "dialogs/dialog_text_field.h"
#include "ui/shared_helpers.h"

#include <QTimer>

#include <functional>
#include <optional>

namespace quillon::dialogs {

// The field's own message, set by the owning code field's check.
using CodeErrorHolder = shell::SimpleWrapper<std::optional<QString>>;
// (rebuild, holder): the owning code field's check of a changed code.
using CodeCheck = std::function<void(const std::function<void()> &rebuild, CodeErrorHolder &holder)>;

struct DialogVerificationCodeFieldOptions
{
    QString title;
    std::optional<QString> helperText;
    std::optional<QString> errorText; // the dialog's error; wins over the field's own
    CodeCheck onChanged;
    InputKind keyboardType = InputKind::text;
    QList<InputFilter> inputFormatters;
};

class DialogVerificationCodeField : public QWidget
{
    Q_OBJECT

public:
    using Options = DialogVerificationCodeFieldOptions;

    static constexpr int kAutoFocusDelayMs = 50;

    DialogVerificationCodeField(TextController *controller, Options options, QWidget *parent = nullptr);

    void setErrorText(std::optional<QString> errorText);
    // What the error line shows.
    std::optional<QString> shownError() const { return m_field->errorText(); }
    DialogTextField *field() const { return m_field; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onControllerChanged();
    void rebuild();

    QPointer<TextController> m_controller;
    Options m_options;
    DialogTextField *m_field;
    CodeErrorHolder m_holder;
    QString m_lastTrimmed;
    bool m_shownOnce = false;
    QTimer m_focusTimer;
};

} // namespace quillon::dialogs
