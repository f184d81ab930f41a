// The server settings: the ID, relay and API servers and the key, tested
// through the core and stored together.
#pragma once

#include "shell/server_config.h"
#include "ui/overlay_dialog_manager.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;

namespace quillon::dialogs {

// One server field: the label 120 wide, then the text box filling the rest
// of the row, with the error text under the box while it is not empty.
// Addresses and keys are taken as typed: the platform is asked for no
// correction, prediction or learning of what is typed.
class ServerSettingsTextFormField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 120;

    // label is shown as given; without error the field never shows one.
    ServerSettingsTextFormField(bool autofocus, QMargins contentPadding, const QString &text,
                                std::shared_ptr<shell::ErrorText> error, const QString &label, QWidget *parent = nullptr);
    ~ServerSettingsTextFormField() override;

    QLineEdit *lineEdit() const { return m_edit; }
    QLabel *errorLabel() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showError();
    void applyThemeColours();

    bool m_autofocus;
    bool m_shownOnce = false;
    std::shared_ptr<shell::ErrorText> m_errorText;
    int m_listener = -1;
    QLineEdit *m_edit;
    QLabel *m_error;
};

ServerSettingsTextFormField *serverSettingsTextFormField(bool autofocus, QMargins contentPadding, const QString &text,
                                                         std::shared_ptr<shell::ErrorText> error, const QString &label);

// Reads the servers from the core's options and opens the dialog over
// them; refresh, when given, runs after a successful save.
QCoro::Task<void> showServerSettings(shell::OverlayDialogManager &dialogManager, std::function<void()> refresh = {});
void showServerSettingsWithValue(shell::ServerConfig config, shell::OverlayDialogManager &dialogManager,
                                 std::function<void()> refresh = {});

} // namespace quillon::dialogs
