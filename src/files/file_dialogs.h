// The dialogs of the file actions: the deletion question, the overwrite
// question and the rename field. Each answers once it closes.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::files {

// "Do this for all conflicts" was ticked or cleared.
using RememberSetter = std::function<void(bool)>;

// True OK, false Cancel (Escape, or the dialog dismissed).
QCoro::Task<bool> showRemoveDialog(shell::OverlayDialogManager &manager, QString title, QString content, bool showCheckbox,
                                   RememberSetter setRemember);

// True overwrite ("OK"), false cancel the batch ("Cancel"), none skip the
// file ("Skip", or the dialog dismissed).
QCoro::Task<std::optional<bool>> showOverwriteDialog(shell::OverlayDialogManager &manager, QString title, QString content,
                                                     bool showCheckbox, bool isIdentical, RememberSetter setRemember);

// Asks for a new name of the entry: none when the user closed the dialog
// or left the name as it was. check gives the translation key of what is
// wrong with a name, or none; the dialog stays open on an error.
QCoro::Task<std::optional<QString>> showRenameDialog(shell::OverlayDialogManager &manager, QString name,
                                                     std::function<std::optional<QString>(const QString &)> check);

} // namespace quillon::files
