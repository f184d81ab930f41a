// The labelled text field of every dialog: title, hint, helper line, icons
// before and after the text, the error line under it. Its text lives in a
// TextController that the dialog owns.
#pragma once

#include "ui/input_filter.h"
#include "ui/text_controller.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;

namespace quillon::dialogs {

// What the platform's input method is told about the field.
enum class InputKind { text, number, visiblePassword };

struct DialogTextFieldOptions
{
    std::optional<QString> hintText;
    // Shows every character as "•"; copying, cutting and dragging the
    // text out are then refused.
    bool obscureText = false;
    std::optional<QString> helperText; // up to 8 lines
    QIcon prefixIcon; // null: none
    QAction *suffixIcon = nullptr; // shown as a button after the text; none when null
    std::optional<QString> suffixText; // grey, at the end of the text box
    InputKind keyboardType = InputKind::text;
    QList<InputFilter> inputFormatters; // applied in order to every edit
    std::optional<int> maxLength; // UTF-16 units
};

class DialogTextField : public QWidget
{
    Q_OBJECT

public:
    using Options = DialogTextFieldOptions;

    // title is shown as given (callers pass a translated text); errorText,
    // when set, is the line under the field.
    DialogTextField(TextController *controller, std::optional<QString> errorText, const QString &title,
                    Options options = {}, QWidget *parent = nullptr);
    ~DialogTextField() override;

    std::optional<QString> errorText() const { return m_errorText; }
    void setErrorText(std::optional<QString> errorText);
    bool obscureText() const { return m_options.obscureText; }
    void setObscureText(bool obscure);
    // Only for a field made with a suffix text.
    void setSuffixText(const QString &text);

    TextController *controller() const { return m_controller; }
    QLineEdit *lineEdit() const { return m_edit; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *suffixLabel() const { return m_suffix; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeAutofocus();
    void pullFromController();
    void onEdited(const QString &text);
    void pushSelection();
    TextEditValue editValue() const;
    void showValue(const TextEditValue &value);
    void applyInputHints();
    void applyThemeColours();

    QPointer<TextController> m_controller;
    Options m_options;
    std::optional<QString> m_errorText;
    QLineEdit *m_edit;
    QLabel *m_title;
    QLabel *m_helper = nullptr;
    QLabel *m_suffix = nullptr;
    QLabel *m_error;
    bool m_syncing = false;
    bool m_shownOnce = false;
};

} // namespace quillon::dialogs
