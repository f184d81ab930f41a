// The menu of a peer card, per card kind (recent, favourite, discovered,
// address-book, group peer), built anew at each opening from what the core
// and the directory models hold then; and the RDP settings dialog its RDP
// entry's pencil opens.
#pragma once

#include "directory/peer.h"
#include "ui/menu_entry.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace quillon::engine {
class Engine;
}

namespace quillon::home {

// A button of a card menu; label is what the row shows (tests read it).
class CardMenuButton : public shell::MenuEntryButton
{
public:
    CardMenuButton(QString label, std::function<void()> action, QColor color = {});
    QString label;
};

// The entries for peer on the card of tab; empty when the window has no
// session object.
QCoro::Task<shell::MenuEntries> buildPeerCardMenu(engine::Engine &engine, QPointer<QWidget> context, directory::PeerPtr peer,
                                                  directory::PeerTabIndex tab);

// "RDP Settings" of the peer: port, user name and password.
QCoro::Task<void> rdpDialog(engine::Engine &engine, QString id);
// "Exist in": the names of the books holding the peer.
void existInDialog(engine::Engine &engine, const QString &text);

} // namespace quillon::home
