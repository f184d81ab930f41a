// The dialog that sends typed or pasted text to a cloud desktop: a field
// limited to what one typeText sends, a counter, Cancel and Send, on the
// window's dialog panel. It takes the keyboard when shown; Escape cancels.
#pragma once

#include "cloud/account_pc_session.h"
#include "ui/custom_alert_dialog.h"
#include "ui/overlay_dialog_manager.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillon::cloud {

class PcTextDialog : public shell::CustomAlertDialog
{
    Q_OBJECT

public:
    // UTF-16 code units, as typeText counts them.
    static constexpr int kMaxUnits = 4096;

    PcTextDialog(std::function<void(shell::DialogValue)> close, const AccountPcSession::Translate &translate,
                 QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *counter() const { return m_counter; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Parts;
    PcTextDialog(const Parts &parts, std::function<void(shell::DialogValue)> close, QWidget *parent);
    static Setup setupOf(const Parts &parts, std::function<void(shell::DialogValue)> close);
    void textChanged();

    QPlainTextEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_send = nullptr;
};

// The view's text question, answered by a PcTextDialog shown on this manager.
AccountPcSession::AskText pcTextDialogAsk(shell::OverlayDialogManager &dialogs, AccountPcSession::Translate translate);

} // namespace quillon::cloud
