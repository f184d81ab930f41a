// The dialog that sends typed or pasted text to a cloud desktop: a field
// limited to what one typeText sends, a counter, Cancel and Send.
#pragma once

#include "cloud/account_pc_session.h"
#include "ui/overlay_dialog_manager.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillon::cloud {

class PcTextDialog : public QWidget
{
    Q_OBJECT

public:
    // UTF-16 code units, as typeText counts them.
    static constexpr int kMaxUnits = 4096;

    PcTextDialog(std::function<void(shell::DialogValue)> close, const AccountPcSession::Translate &translate,
                 QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QLabel *counter() const { return m_counter; }

private:
    void textChanged();

    QPlainTextEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QPushButton *m_send = nullptr;
};

// The view's text question, answered by a PcTextDialog shown on this manager.
AccountPcSession::AskText pcTextDialogAsk(shell::OverlayDialogManager &dialogs, AccountPcSession::Translate translate);

} // namespace quillon::cloud
