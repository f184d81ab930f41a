// The note a user leaves on a connection for the directory server's audit:
// asked when a connection ends (with the closing question or the failure
// message), or edited from the session at any time.
#pragma once

#include "ui/text_controller.h"

#include <QCoroTask>
#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}
namespace quillon::session {
class FFI;
}
namespace quillon::shell {
class DesktopTabController;
}

namespace quillon::dialogs {

// How long saving waits for the audit request before the dialog closes anyway.
constexpr int kAuditNoteWaitSeconds = 6;
constexpr int kNoteMaxLength = 256;

// Whether the end-of-connection note may be asked for: the local option
// "allow-ask-for-note" is on, the audit server of the connection knows it
// and no note was left yet; with willCloseCheck also only when closing this
// window ends the session itself.
bool allowAskForNoteAtEndOfConnection(const std::shared_ptr<session::FFI> &session, bool willCloseCheck);

// The end-of-connection note. Without a type it stands for the question
// whether to close; with one it shows that message box. Completes with true
// when the user cancelled the close; false otherwise, also when nothing
// was shown.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(std::shared_ptr<session::FFI> session, std::optional<QString> type = std::nullopt,
                                                      std::optional<QString> title = std::nullopt,
                                                      std::optional<QString> text = std::nullopt);

// The session of a tab's page, as the pages that run sessions tell it; set
// by the app.
void setPageSessionLookup(std::function<std::shared_ptr<session::FFI>(QWidget *page)> lookup);
// The note for the tab of that peer, in close-confirmation mode; true when
// the user cancelled the close. A tab without a session closes unasked.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, shell::DesktopTabController &tabController);

// Asks before a window of session tabs closes by its close button: with one
// tab, the end-of-connection note (its cancel keeps the window; a failed note
// goes to logFailure and the close goes on); with more, the confirmation of
// closing them all where "enable-confirm-closing-tabs" is on, over the dialogs
// of dialogSession's session (none: the window stays). True: close.
QCoro::Task<bool> confirmClosingTabs(engine::Engine &engine, std::shared_ptr<shell::DesktopTabController> controller,
                                     std::function<std::shared_ptr<session::FFI>()> dialogSession,
                                     std::function<void(const QString &)> logFailure);

// The in-session note dialog: edits the connection's note and hands it to the core.
void showAuditDialog(std::shared_ptr<session::FFI> session);

// Sends the note to the directory server's audit; failures are only logged.
QCoro::Task<void> updateAuditNoteByGuid(engine::Engine &engine, QString guid, QString note);

// The multi-line note field: at most kNoteMaxLength characters (pasted text
// included), at least five lines high. Enter inserts a line break and
// Escape runs cancel; the dialog around never sees either.
class NoteTextField : public QPlainTextEdit
{
    Q_OBJECT

public:
    NoteTextField(engine::Engine &engine, TextController *controller, std::function<void()> cancel, QWidget *parent = nullptr);
    ~NoteTextField() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onTextChanged();

    QPointer<TextController> m_controller;
    std::function<void()> m_cancel;
    bool m_filtering = false;
    bool m_syncing = false;
};

NoteTextField *buildNoteTextField(engine::Engine &engine, TextController *controller, std::function<void()> cancel);

} // namespace quillon::dialogs
