// The dialogs that change the signed-in user's address books: the tags of
// peers, adding peers to a book, confirming a removal, renaming a tag or an
// alias, a peer's note and the password a shared book keeps for a peer.
// Each opens in the dialog manager of the window-wide session object.
#pragma once

#include "directory/peer.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillon::engine {
class Engine;
}
namespace quillon::directory {
class AbModel;
}
namespace quillon::session {
class FFI;
}

namespace quillon::dialogs {

// "Edit Tag": the current book's tags as chips, starting with tags marked;
// OK hands the marked tags to action and closes once it completes.
void editAbTagDialog(session::FFI &globalFfi, QStringList tags, std::function<QCoro::Task<void>(QStringList tags)> action);

// Adds peers to a book the user may write: at once when the user's own
// book is the only one, else through a dialog that picks the book.
QCoro::Task<void> addPeersToAbDialog(session::FFI &globalFfi, QList<directory::PeerPtr> peers);

// A removal to confirm; OK runs action and closes once it completes.
void deleteConfirmDialog(session::FFI &globalFfi, std::function<QCoro::Task<void>()> action, const QString &title);
// `Delete "<alias>"?`, the formatted id standing in for an empty alias.
QString deletePeerTitle(engine::Engine &engine, const directory::Peer &peer);

// An error text for a name, or none when it may be used.
using NameValidator = std::function<std::optional<QString>(const QString &name)>;

struct RenameDialogOptions
{
    NameValidator validator; // checked when the user submits
    std::function<void()> onCancel;
};
// "Rename": action gets the new name without blanks at either end; it is
// started, not waited for, and the dialog closes.
void renameDialog(session::FFI &globalFfi, const QString &oldName, std::function<void(QString newName)> action,
                  RenameDialogOptions options = {});
// What a renamed tag of the current book must be: not empty, and not
// another tag the book already has.
NameValidator abTagRenameValidator(engine::Engine &engine, std::weak_ptr<directory::AbModel> model, QString oldName);
// Renames a tag of the current book through renameDialog.
void renameAbTagDialog(session::FFI &globalFfi, const QString &tag);

// "Edit note": the peer's note in the current book, at most 300 characters,
// stored as typed.
void editAbPeerNoteDialog(session::FFI &globalFfi, const QString &id);
inline constexpr int kAbNoteMaxLength = 300;

// Sets, changes or (when the peer has one) removes the password the book
// named abName keeps for peer.
void setSharedAbPasswordDialog(session::FFI &globalFfi, const QString &abName, directory::PeerPtr peer);

// "Add ID": a peer for the current book (id, alias, the password for a
// book of others, note, tags). Opens nothing while the book is full.
void addIdDialog(session::FFI &globalFfi);
// The names "Add Tag" takes from a text: split at every run of blanks,
// commas, semicolons and new lines, after the ends are trimmed.
QStringList splitTagNames(const QString &text);
// "Add Tag": new tags of the current book; "Untagged" is refused with a
// red toast and the dialog stays open.
void addTagDialog(session::FFI &globalFfi);

} // namespace quillon::dialogs
