// The entries of the toolbar's "Control Actions" menu: actions on the peer
// computer, on the session, and sibling connections to the same peer, with
// the flows some of them run (the OS password, typing the clipboard after
// the keyboard consent a Wayland peer needs, the note, the screenshot).
#pragma once

#include "remote/toolbar/toolbar_entries.h"

#include <QCoroTask>
#include <QSet>
#include <QUrl>

#include <functional>

namespace quillon::engine {
class Engine;
}
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::remote {

// Per window: what the entries reach outside the window, and what they
// remember for this run. Until set, the system browser and clipboard.
struct ControlActionsWindowState
{
    std::function<bool(const QUrl &url)> launchUrl;
    std::function<QString()> clipboardText;
    // Set by the OS password's edit button; its entry then only clears it.
    bool osPasswordEditing = false;
    // Sessions whose user agreed to typing into a Wayland peer in this run.
    QSet<QString> waylandKeyboardPromptSuppressed;

    static ControlActionsWindowState &of(engine::Engine &engine);
};

bool isWaylandKeyboardPromptSuppressedForConnection(engine::Engine &engine, const QString &sessionIdText);
void setWaylandKeyboardPromptSuppressedForConnection(engine::Engine &engine, const QString &sessionIdText);
void clearWaylandKeyboardPromptSuppressedForConnection(engine::Engine &engine, const QString &sessionIdText);
bool shouldShowWaylandKeyboardPrompt(engine::Engine &engine, bool consentStored, const QString &sessionIdText,
                                     bool isLinuxWayland);

// The help page about keyboard input to Wayland peers.
extern const char *const kWaylandKeyboardHelpUrl;
// Opens it in the browser when it is an https address; false when that failed.
bool openWaylandKeyboardIssueUrl(engine::Engine &engine);

// The entries for the session's current state; registers their shortcuts.
QList<TTextMenu> toolbarControls(const ToolbarEntryContext &context, const QString &id,
                                 const std::shared_ptr<session::FFI> &ffi);

QCoro::Task<void> handleOsPasswordAction(QString sessionId, shell::OverlayDialogManager &dialogManager);
QCoro::Task<void> handleOsPasswordEditIcon(QString sessionId, shell::OverlayDialogManager &dialogManager);
// Types the clipboard into the peer, asking for the keyboard consent first where needed.
QCoro::Task<void> sendClipboardKeystrokesEntry(std::weak_ptr<session::FFI> weak);
// onContinue runs once the user agrees; a failure keeps the dialog open.
void showWaylandKeyboardInputWarningDialog(const QString &sessionIdText, const std::shared_ptr<session::FFI> &ffi,
                                           const QString &peerId, std::function<QCoro::Task<void>()> onContinue);

} // namespace quillon::remote
