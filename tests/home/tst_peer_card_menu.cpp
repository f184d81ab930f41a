// The menus of the peer cards in the main window on the stand-in core: the
// entries per card kind and platform, what the entries store, and the RDP
// settings dialog.
#include "directory_server.h"
#include "home_fixture.h"
#include "test_main.h"

#include "dialogs/password_widget.h"
#include "directory/ab_model.h"
#include "home/peer_card_menu.h"
#include "home/peer_tab_model.h"
#include "home/peer_tab_page.h"
#include "home/address_book.h"
#include "home/peers_view.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/popup_menu.h"
#include "ui/port_validator.h"
#include "ui/translate.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTabBar>
#include <QTest>
#include <QUdpSocket>
#include <QToolButton>
#include <QUrl>

using namespace quillon;
using namespace tavelin::test;
using directory::PeerPtr;
using directory::PeerTabIndex;

namespace card_menu_test {

// The peer lives only in the test and is not registered with the core. Menus take its ID, platform
// and alias from here, while a remembered password, the relay option and favourites are looked up
// in the core under the ID.
PeerPtr cardPeer(const QString &id, const QString &platform, const QString &alias = {})
{
    auto p = std::make_shared<directory::Peer>();
    p->id = id;
    p->platform = platform;
    p->alias = alias;
    return p;
}

// "-" for a divider, "[...]" around a submenu's rows, "?" before a switch.
QStringList labels(const shell::MenuEntries &entries)
{
    QStringList out;
    // Each entry is tried against the known kinds in turn, and one that matches none adds nothing
    // to the result. A Linux submenu reads "Request approval[Connect|Transfer file|View
    // camera|Terminal (beta)|TCP tunneling]", because the recursion joins its rows with "|".
    for (const auto &entry : entries) {
        if (auto b = std::dynamic_pointer_cast<home::CardMenuButton>(entry))
            out << b->label;
        else if (std::dynamic_pointer_cast<shell::MenuEntryDivider>(entry))
            out << QStringLiteral("-");
        else if (auto s = std::dynamic_pointer_cast<shell::MenuEntrySubMenu>(entry))
            out << s->text + QStringLiteral("[") + labels(s->entries).join(QLatin1Char('|')) + QStringLiteral("]");
        else if (auto w = std::dynamic_pointer_cast<shell::MenuEntrySwitchBase>(entry))
            out << QStringLiteral("?") + w->text;
    }
    return out;
}

// Looks at the top level only, so an entry inside a submenu is not found. The label must match
// exactly: a card whose first entry is "Connect 100000001" has no "Connect" here. Returns null
// when nothing matches, so callers that go straight on to action() depend on the label being in
// the menu.
std::shared_ptr<home::CardMenuButton> entryOf(const shell::MenuEntries &entries, const QString &label)
{
    for (const auto &entry : entries) {
        if (auto b = std::dynamic_pointer_cast<home::CardMenuButton>(entry); b && b->label == label)
            return b;
    }
    return nullptr;
}

// Finds toasts by object name among the labels that exist at this moment. Giving a toast another
// name takes it out of the result, which desktopShortcut() uses to set old ones aside.
QStringList toasts(QWidget &window)
{
    QStringList out;
    for (QLabel *toast : window.findChildren<QLabel *>(QStringLiteral("toast")))
        out.append(toast->text());
    return out;
}

// Every toast shown from its making on: a toast stands 3 s, and on a loaded
// machine the test's own waits before it looks can outlast that.
class ToastsSeen
{
public:
    // Create it before the action whose toast is awaited, since it knows only what it saw during
    // its own life. The timer fires only while events are processed, which the QTRY macros do as
    // they wait.
    explicit ToastsSeen(QWidget &window)
        : m_window(window)
    {
        // The lambda captures this without a context object. That holds because the timer is a
        // member: the connection ends with it, so no call can come after the object is gone.
        QObject::connect(&m_poll, &QTimer::timeout, [this] { look(); });
        // At 10 ms a toast that stands 3 s is met about 300 times, so even long stalls of the
        // event loop leave a chance to see it.
        m_poll.start(10);
    }
    bool contains(const QString &text)
    {
        // One more look, so that a toast made since the last timer tick counts too.
        look();
        return m_seen.contains(text);
    }

private:
    void look()
    {
        // The same toast is met on many looks; the set keeps its text once.
        for (const QString &text : toasts(m_window))
            m_seen.insert(text);
    }
    // Only a reference, so the window must outlive this object. The tests declare it after the
    // harness, which destroys it first.
    QWidget &m_window;
    QTimer m_poll;
    QSet<QString> m_seen;
};

} // namespace card_menu_test

using namespace card_menu_test;

// Builds menus for made-up cards and calls the entries' actions directly, without opening a popup.
// Results are then read back from where they land: the core's options and favourites, its journal
// of operations, a file or datagram, or the dialogs and toasts in the harness window.
class TstPeerCardMenu : public QObject
{
    Q_OBJECT

    SimControl control;

    // Builds a new menu on each call, so it shows the core's state of that moment. After a change
    // in the store the tests call it again, and an entry kept from an earlier call still stands
    // for the older state.
    static shell::MenuEntries menu(HomeHarness &h, PeerPtr peer, PeerTabIndex tab)
    {
        return await(home::buildPeerCardMenu(h.engine, nullptr, std::move(peer), tab));
    }

private Q_SLOTS:
    // Journaling starts off, so a test that reads the journal turns it on itself, after the set-up
    // whose operations it does not want to see.
    void init()
    {
        control({{"op", "reset"}});
        control.setPeers({});
        control({{"op", "device"}, {"reset", true}});
        control.journal(false);
    }
    // Runs after a failed test as well. A failed QVERIFY returns from the test at once, so a test
    // cannot be relied on to turn the journal off itself.
    void cleanup() { control.journal(false); }

    void connectBlock_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QStringList>("rows");
        // These three rows come right after the connect entry on every platform. What follows
        // differs: Android ends here, Linux and Mac OS add the tunnel, and Windows adds the
        // administrator terminal, the tunnel and RDP.
        const QStringList common{"Transfer file", "View camera", "Terminal (beta)"};
        QTest::newRow("Linux") << "Linux" << "" << (QStringList{"Connect"} + common + QStringList{"TCP tunneling"});
        QTest::newRow("Mac OS") << "Mac OS" << "" << (QStringList{"Connect"} + common + QStringList{"TCP tunneling"});
        QTest::newRow("Android") << "Android" << "" << (QStringList{"Connect"} + common);
        QTest::newRow("Windows, alias") << "Windows" << "Lab"
                                        << (QStringList{"Connect 100000001"} + common
                                            + QStringList{"Terminal (Run as administrator) (beta)", "TCP tunneling", "RDP"});
    }
    void connectBlock()
    {
        QFETCH(QString, platform);
        QFETCH(QString, alias);
        QFETCH(QStringList, rows);
        HomeHarness h;
        // The group tab adds only the shortcut after the relay switch, so the whole menu can be
        // compared without the management entries of the other tabs.
        const QStringList got = labels(menu(h, cardPeer(QStringLiteral("100000001"), platform, alias), PeerTabIndex::group));
        // The approval submenu repeats the platform's rows, but its first one is plain "Connect"
        // even where the outer entry names the ID. For the Windows row the outer list starts with
        // "Connect 100000001" and the submenu with "[Connect|Transfer file|".
        QStringList submenuRows = rows;
        submenuRows[0] = QStringLiteral("Connect");
        const QStringList expected = rows
                                     + QStringList{"-", "Request approval[" + submenuRows.join(QLatin1Char('|')) + "]",
                                                   "?Always connect via relay", "-", "Create desktop shortcut"};
        QCOMPARE(got, expected);
    }

    // The kinds' management entries (signed out), and what decides them.
    void kindsAndRememberedPassword()
    {
        HomeHarness h;
        const PeerPtr peer = cardPeer(QStringLiteral("100000002"), QStringLiteral("Linux"));
        // Cuts the menu after the relay switch, leaving the part that depends on the tab. Were the
        // switch missing, indexOf() would give -1 and mid(0) the whole menu, so the comparison
        // would fail instead of passing on an empty list.
        auto tail = [&](PeerTabIndex tab) {
            const QStringList all = labels(menu(h, peer, tab));
            return all.mid(all.indexOf(QStringLiteral("?Always connect via relay")) + 1);
        };
        QCOMPARE(tail(PeerTabIndex::recent), (QStringList{"-", "Create desktop shortcut", "Rename", "Add to Favorites", "-", "Delete"}));
        // The peer is not a stored favourite yet, as "Add to Favorites" on the recent card shows.
        // The favourites card offers the removal all the same, so there the tab decides and not
        // the store.
        QCOMPARE(tail(PeerTabIndex::fav), (QStringList{"-", "Create desktop shortcut", "Rename", "Remove from Favorites", "-", "Delete"}));
        // A discovered card has "WOL" but no "Rename", and the group card below has no management
        // entries at all.
        QCOMPARE(tail(PeerTabIndex::lan), (QStringList{"-", "WOL", "Create desktop shortcut", "Add to Favorites", "-", "Delete"}));
        QCOMPARE(tail(PeerTabIndex::group), (QStringList{"-", "Create desktop shortcut"}));
        // A remembered login brings "Forget Password"; a favourite flips the star entry.
        await(h.core().mainSetPeerOption(peer->id, QStringLiteral("password"), QStringLiteral("remembered")));
        // With the peer stored as a favourite, the star entry of the recent card turns from adding
        // to removing.
        await(h.core().mainStoreFav({peer->id}));
        QCOMPARE(tail(PeerTabIndex::recent),
                 (QStringList{"-", "Create desktop shortcut", "Rename", "Forget Password", "Remove from Favorites", "-", "Delete"}));
        // Favourites are kept by the core and not by the peer object, so they are emptied again
        // for what runs later.
        await(h.core().mainStoreFav({}));
    }

    // The relay switch, favourites and removal, against the core's store and journal.
    void actionsStoreInTheCore()
    {
        HomeHarness h;
        const PeerPtr peer = cardPeer(QStringLiteral("100000003"), QStringLiteral("Linux"));
        shell::MenuEntries entries = menu(h, peer, PeerTabIndex::recent);
        std::shared_ptr<shell::MenuEntrySwitchBase> relay;
        // Found by type and not by label. The relay switch is the only switch at the top level, so
        // the last match is also the only one.
        for (const auto &e : entries) {
            if (auto s = std::dynamic_pointer_cast<shell::MenuEntrySwitchBase>(e))
                relay = s;
        }
        QVERIFY(relay && !relay->current()->value());
        // The switch is driven through setOption(), the step that writes to the core. On is stored
        // as "Y"; off is stored as an empty string and not as "N".
        await(relay->setOption(true));
        QCOMPARE(await(h.core().mainGetPeerOption(peer->id, QStringLiteral("force-always-relay"))), QStringLiteral("Y"));
        // The menu must also build while the option is set.
        QVERIFY(menu(h, peer, PeerTabIndex::recent).size() > 0);
        await(relay->setOption(false));
        QCOMPARE(await(h.core().mainGetPeerOption(peer->id, QStringLiteral("force-always-relay"))), QString());

        // "Add to Favorites" keeps what is there and adds once.
        await(h.core().mainStoreFav({QStringLiteral("1"), peer->id}));
        control.journal(true);
        // The peer is a favourite by now, so its discovered card offers the removal too. Only its
        // own ID may go: from "1" and 100000003 the list becomes just "1".
        entryOf(menu(h, peer, PeerTabIndex::lan), QStringLiteral("Remove from Favorites"))->action();
        QTRY_COMPARE(await(h.core().mainGetFav()), QStringList{"1"});
        // Removed already by another window: nothing stored, still "Successful".
        auto remove = entryOf(menu(h, cardPeer(QStringLiteral("1"), QStringLiteral("Linux")), PeerTabIndex::fav),
                              QStringLiteral("Remove from Favorites"));
        // The entry was built while "1" was still a favourite. Emptying the list behind its back
        // leaves an action that has nothing to remove.
        await(h.core().mainStoreFav({}));
        control.journal(true);
        // The journal was already on when the list was emptied above, so that call stands in it as
        // a main_store_fav. Without clearing it here, the check below would blame the action for
        // the test's own store.
        control({{"op", "journal"}, {"clear", true}});
        ToastsSeen removedToast(h.window);
        remove->action();
        QTRY_VERIFY(removedToast.contains(QStringLiteral("Successful")));
        // The toast alone does not show that the action is done. Settling first lets a late store
        // reach the journal before it is read.
        h.settle();
        QStringList ops;
        for (const QJsonValue &entry : control.entries())
            ops << entry[QStringLiteral("op")].toString();
        QVERIFY2(!ops.contains(QStringLiteral("main_store_fav")), qPrintable(ops.join(',')));
    }

    // The recent card's Rename, Forget Password and Delete, each through its
    // dialog, as the core's store and journal see them afterwards.
    void recentCardActions()
    {
        const QString id = QStringLiteral("100000006");
        // The peer must be in the core's recent list, or the later check that it exists before the
        // deletion would fail.
        control({{"op", "record_recent"}, {"id", id}});
        HomeHarness h;
        // Any remembered password will do; without one the menu has no "Forget Password" to look
        // up.
        await(h.core().mainSetPeerOption(id, QStringLiteral("password"), QStringLiteral("remembered")));
        const PeerPtr peer = cardPeer(id, QStringLiteral("Linux"));
        control.journal(true);

        entryOf(menu(h, peer, PeerTabIndex::recent), QStringLiteral("Rename"))->action();
        QWidget *rename = nullptr;
        // The dialog appears some time after the action. With the assignment inside the macro,
        // every retry searches again and the pointer is set when the search succeeds.
        QTRY_VERIFY((rename = h.window.findChild<QWidget *>(QStringLiteral("renameDialog"))) != nullptr);
        QLineEdit *name = rename->findChild<QLineEdit *>();
        QVERIFY(name);
        // Typing has to replace whatever name the field starts with, or the stored alias would be
        // a mixture of both.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Lab PC"));
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE(h.core().mainGetPeerOptionSync(id, QStringLiteral("alias")), QStringLiteral("Lab PC"));
        // The rename dialog must be gone before the next entries are used.
        QTRY_VERIFY(!h.window.findChild<QWidget *>(QStringLiteral("renameDialog")));

        // Checked first, so that the wait below shows a real change and cannot pass on a password
        // that was never there.
        QVERIFY(await(h.core().mainPeerHasPassword(id)));
        entryOf(menu(h, peer, PeerTabIndex::recent), QStringLiteral("Forget Password"))->action();
        QTRY_VERIFY(!await(h.core().mainPeerHasPassword(id)));

        // Delete asks first; OK removes the peer from the core's recent list.
        QVERIFY(await(h.core().mainPeerExists(id)));
        entryOf(menu(h, peer, PeerTabIndex::recent), QStringLiteral("Delete"))->action();
        QWidget *title = nullptr;
        QTRY_VERIFY((title = h.window.findChild<QWidget *>(QStringLiteral("deleteConfirmDialog"))) != nullptr);
        // The question is open and nothing is answered yet, so the peer must still be there.
        QVERIFY(await(h.core().mainPeerExists(id)));
        QPushButton *ok = nullptr;
        // The named widget is only a way into the dialog, so the search goes through its window.
        // Hidden buttons are passed over, as another "OK" may exist without being shown.
        for (QPushButton *button : title->window()->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("OK") && button->isVisible())
                ok = button;
        }
        QVERIFY(ok);
        // Made before the click, because the removal is awaited first and the toast could come and
        // go during that wait.
        ToastsSeen deletedToast(h.window);
        ok->click();
        QTRY_VERIFY(!await(h.core().mainPeerExists(id)));
        QTRY_VERIFY(deletedToast.contains(QStringLiteral("Successful")));
        // The journal has been on since before the rename. Exactly one removal with this ID means
        // that neither renaming nor forgetting the password removed anything, and that OK removed
        // the peer once.
        QStringList removed;
        for (const QJsonValue &entry : control.entries()) {
            if (entry[QStringLiteral("op")].toString() == QLatin1String("main_remove_peer"))
                removed << entry[QStringLiteral("args")].toArray().at(0).toString();
        }
        QCOMPARE(removed, QStringList{id});
    }

    // A discovered card's "WOL" sends the magic packet of the peer's address.
    void wakeOnLan()
    {
        QUdpSocket target;
        // Port 0 lets the system choose a free port. The socket must be bound first, as the port
        // it got goes into the wake address below.
        QVERIFY(target.bind(QHostAddress::LocalHost, 0));
        // The menu entry carries only the ID; the MAC address for the packet comes from the core's
        // record of the peer.
        control.setPeers({QJsonObject{{"id", "130000002"}, {"lan", true}, {"mac", "0a:1b:2c:3d:4e:5f"}}});
        control({{"op", "device"}, {"wol_address", QStringLiteral("127.0.0.1:%1").arg(target.localPort())}});
        HomeHarness h;
        entryOf(menu(h, cardPeer(QStringLiteral("130000002"), QStringLiteral("Linux")), PeerTabIndex::lan), QStringLiteral("WOL"))->action();
        QTRY_VERIFY(target.hasPendingDatagrams());
        // The buffer takes the size of the waiting datagram, so a packet that is too long shows up
        // in the comparison instead of being cut to fit.
        QByteArray packet(int(target.pendingDatagramSize()), '\0');
        target.readDatagram(packet.data(), packet.size());
        // A magic packet is six 0xFF bytes and then the MAC address 16 times: 6 + 16 * 6 = 102
        // bytes.
        QByteArray expected(6, '\xff');
        for (int i = 0; i < 16; ++i)
            expected += QByteArray::fromHex("0a1b2c3d4e5f");
        QCOMPARE(packet, expected);
    }

    // "Exist in" of an address-book card names every book that holds the peer.
    void existInNamesTheBooks()
    {
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1")));
        const QString team = server.addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonObject{}, {{QStringLiteral("ann"), 2}});
        // This book is shared with the same user but never gets the peer, so its name must stay
        // out of the dialog.
        server.addSharedBook(QStringLiteral("Other"), QStringLiteral("ben"), QJsonObject{}, {{QStringLiteral("ann"), 2}});
        server.addBookPeer(team, QJsonObject{{"id", "620000001"}});
        server.addBookPeer(server.personalBook(QStringLiteral("ann")), QJsonObject{{"id", "620000001"}});
        const QString token = server.issueToken(QStringLiteral("ann"));
        // The sign-in is stored before the harness is made, so that its session starts with the
        // user already signed in.
        withCore([&](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("api-server"), server.url());
            co_await core.mainSetLocalOption(QStringLiteral("access_token"), token);
            co_await core.mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name":"ann","status":1})"));
        });
        // Signs out even when a check fails and returns early. It stands before the harness and
        // after the server, so on leaving the harness goes first, then the options are cleared,
        // and the server stops last.
        auto signOut = qScopeGuard([&] {
            withCore([](QuillonImpl &core) -> QCoro::Task<void> {
                co_await core.mainSetLocalOption(QStringLiteral("access_token"), QString());
                co_await core.mainSetLocalOption(QStringLiteral("user_info"), QString());
                co_await core.mainSetOption(QStringLiteral("api-server"), QString());
                co_await core.mainClearAb();
            });
        });
        HomeHarness h;
        auto ab = h.session()->abModel;
        QTRY_VERIFY_WITH_TIMEOUT(ab->pulledOnce && ab->book(QStringLiteral("Team")) && ab->book(QStringLiteral("Other")), 15000);
        // Each book is made current in turn and its pull awaited, so the peers of all three are
        // loaded before the entry looks for the ID. "Team" is current at the end, yet the personal
        // book must be named as well.
        for (const QString &book : {directory::kPersonalAbName, QStringLiteral("Other"), QStringLiteral("Team")}) {
            await(ab->setCurrentName(book));
            QTRY_VERIFY_WITH_TIMEOUT(!ab->current().pullBusy && ab->current().pulledOk, 15000);
        }
        entryOf(menu(h, cardPeer(QStringLiteral("620000001"), QStringLiteral("Linux")), PeerTabIndex::ab), QStringLiteral("Exist in"))->action();
        QLabel *shown = nullptr;
        QTRY_VERIFY((shown = h.window.findChild<QLabel *>(QStringLiteral("existIn"))) != nullptr);
        // The personal book comes first and "Team" second. "Other" was pulled too and is absent,
        // so the entry goes by the peers in a book and not by the books the user can see.
        QCOMPARE(shown->text(), directory::kPersonalAbName + QStringLiteral(", Team"));
    }

    // A shortcut lands in the desktop folder; a folder it cannot write to
    // shows the error and no "Successful"; an id with a newline writes nothing.
    void desktopShortcut()
    {
        QTemporaryDir desktop;
        // Points the core at a folder of the test's own, so that no launcher lands on the real
        // desktop. The guard below is destroyed before the folder and clears the variable first.
        qputenv("QUILLON_DESKTOP_DIR", desktop.path().toUtf8());
        auto unset = qScopeGuard([] { qunsetenv("QUILLON_DESKTOP_DIR"); });
        HomeHarness h;
        entryOf(menu(h, cardPeer(QStringLiteral("100000004"), QStringLiteral("Linux")), PeerTabIndex::group),
                QStringLiteral("Create desktop shortcut"))
            ->action();
        // The toast follows the writing, so the file can be opened once it has shown.
        QTRY_VERIFY(toasts(h.window).contains(QStringLiteral("Successful")));
        QFile file(desktop.filePath(QStringLiteral("100000004.desktop")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The newline belongs to the check: it shows that the command ends right after the ID.
        QVERIFY(file.readAll().contains("Exec=tavelin --connect 100000004\n"));

        // An id that is not a peer ID never reaches the launcher.
        bool failed = false;
        // Calls the core directly, without the menu. Written as it stands, this ID would add a
        // second Exec line to the launcher, so the core has to refuse it with an exception.
        try {
            await(h.core().mainCreateShortcut(QStringLiteral("1\nExec=rm")));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // The one file is the launcher of the first part, so the refused ID left none behind, not
        // even an empty one.
        QCOMPARE(QDir(desktop.path()).entryList(QDir::Files).size(), 1);

        // Another folder that cannot be written: a red toast, no "Successful".
        qputenv("QUILLON_DESKTOP_DIR", desktop.filePath(QStringLiteral("missing")).toUtf8());
        // The "Successful" toast of the first shortcut may still be standing. Renamed, it no
        // longer counts in toasts(), so the checks below see only what the second attempt shows.
        for (QLabel *toast : h.window.findChildren<QLabel *>(QStringLiteral("toast")))
            toast->setObjectName(QString());
        entryOf(menu(h, cardPeer(QStringLiteral("100000004"), QStringLiteral("Linux")), PeerTabIndex::group),
                QStringLiteral("Create desktop shortcut"))
            ->action();
        QTRY_VERIFY(!toasts(h.window).isEmpty());
        QVERIFY(!toasts(h.window).contains(QStringLiteral("Successful")));
        // It says what is missing, where.
        QVERIFY2(toasts(h.window).join(QLatin1Char('|')).contains(QStringLiteral("There is no desktop folder at ") + desktop.filePath(QStringLiteral("missing"))),
                 qPrintable(toasts(h.window).join(QLatin1Char('|'))));
    }

    // The accepted range is 0 to 65535 or nothing at all. "655350" is a valid port with one digit
    // too many, and "01" and " 3389" have values within the range but a form that is refused.
    void rdpPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("max") << "65535" << true;
        QTest::newRow("above") << "65536" << false;
        QTest::newRow("six digits") << "655350" << false;
        QTest::newRow("leading zero") << "01" << false;
        QTest::newRow("blank") << " 3389" << false;
    }
    void rdpPort()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // The RDP dialog's port field lets an edit through when this accepts it.
        const shell::PortValidator validator;
        // validate() takes the cursor position by reference, so it needs a variable.
        int position = 0;
        // Only Acceptable counts as accepted here; Intermediate is treated like Invalid.
        QCOMPARE(validator.validate(text, position) == QValidator::Acceptable, accepted);
    }

    // The dialog: typing is filtered, a stored port is trimmed, the stored
    // password never shows and stays unless typed anew.
    void rdpSettings()
    {
        HomeHarness h;
        const QString id = QStringLiteral("100000005");
        // Stored with blanks on purpose: the dialog shows the text as stored, and only OK trims
        // it.
        await(h.core().mainSetPeerOption(id, QStringLiteral("rdp_port"), QStringLiteral(" 3390 ")));
        await(h.core().mainSetPeerOption(id, QStringLiteral("rdp_password"), QStringLiteral("old-secret")));
        await(home::rdpDialog(h.engine, id));
        QLineEdit *port = nullptr;
        QTRY_VERIFY((port = h.window.findChild<QLineEdit *>(QStringLiteral("rdpPort"))) != nullptr);
        auto *password = h.window.findChild<dialogs::PasswordWidget *>(QStringLiteral("rdpPassword"));
        QVERIFY(password);
        // The field stays empty although a password is stored, so an empty field cannot mean "no
        // password" when OK is pressed.
        QCOMPARE(password->field()->lineEdit()->text(), QString());
        QCOMPARE(port->text(), QStringLiteral(" 3390 "));
        // Searches anew on each call, because the second dialog has buttons of its own. The cast
        // of the null pointer gives both returns of the lambda the same type, which its deduced
        // return type needs.
        auto ok = [&] {
            for (QPushButton *b : h.window.findChildren<QPushButton *>()) {
                if (b->text() == QLatin1String("OK") && b->isVisible())
                    return b;
            }
            return static_cast<QPushButton *>(nullptr);
        };
        QVERIFY(ok());
        ok()->click();
        QTRY_COMPARE(await(h.core().mainGetPeerOption(id, QStringLiteral("rdp_port"))), QStringLiteral("3390"));
        // The password field was left empty, and the stored password must survive that.
        QCOMPARE(await(h.core().mainGetPeerOption(id, QStringLiteral("rdp_password"))), QStringLiteral("old-secret"));
        // The first dialog must be gone before the next one opens, or the search for "rdpPort"
        // could find its old field.
        QTRY_VERIFY(!h.window.findChild<QLineEdit *>(QStringLiteral("rdpPort")));

        await(home::rdpDialog(h.engine, id));
        QTRY_VERIFY((port = h.window.findChild<QLineEdit *>(QStringLiteral("rdpPort"))) != nullptr);
        port->clear();
        port->setFocus();
        // Typed key by key, so every step from "6" to "65535" has to pass the filter.
        QTest::keyClicks(port, QStringLiteral("65535"));
        QCOMPARE(port->text(), QStringLiteral("65535"));
        // One more digit would make 655351, which is above the range, so the key has no effect.
        QTest::keyClicks(port, QStringLiteral("1"));
        QCOMPARE(port->text(), QStringLiteral("65535"));
        // A zero in front would make "065535", which is refused for its form although its value is
        // in range.
        port->setCursorPosition(0);
        QTest::keyClicks(port, QStringLiteral("0"));
        QCOMPARE(port->text(), QStringLiteral("65535"));
        // Fetched again, since the earlier pointer belongs to the dialog that was closed.
        password = h.window.findChild<dialogs::PasswordWidget *>(QStringLiteral("rdpPassword"));
        QTest::keyClicks(password->field()->lineEdit(), QStringLiteral("new-secret"));
        ok()->click();
        QTRY_COMPARE(await(h.core().mainGetPeerOption(id, QStringLiteral("rdp_password"))), QStringLiteral("new-secret"));
        QCOMPARE(await(h.core().mainGetPeerOption(id, QStringLiteral("rdp_port"))), QStringLiteral("65535"));
    }
};

// Works on the page inside the harness window together with the tab model from the engine's
// registry: the tests act on one and check the other. The core's UI options form a third side,
// showing what of the tab order, the chosen tab and the sort key is stored.
class TstPeerTabPage : public QObject
{
    Q_OBJECT

    SimControl control;

    // Waits for the page to appear in the window and gives null if it does not come in time.
    static home::PeerTabPage *page(HomeHarness &h)
    {
        home::PeerTabPage *p = nullptr;
        QTest::qWaitFor([&] { return (p = h.window.findChild<home::PeerTabPage *>()) != nullptr; });
        return p;
    }
    // Leaves out "query_onlines", so that an exact comparison holds whether or not such a query
    // falls between the operations under test.
    static QStringList ops(const QJsonArray &entries)
    {
        QStringList out;
        for (const QJsonValue &entry : entries) {
            const QString op = entry[QStringLiteral("op")].toString();
            if (op != QLatin1String("query_onlines"))
                out << op;
        }
        return out;
    }
    // Records the peers and then asks the core to load the list. The cards may arrive after this
    // returns, so callers wait for the model's cached peers.
    static void recentPeers(HomeHarness &h, const QStringList &ids)
    {
        for (const QString &id : ids)
            SimControl()({{"op", "record_recent"}, {"id", id}});
        await(h.core().mainLoadRecentPeers());
    }

private Q_SLOTS:
    void init()
    {
        control({{"op", "reset"}});
        control.setPeers({});
        // A test may have let the build fix some options; none are fixed at the start of the next.
        control({{"op", "fixed_options"}, {"keys", QJsonArray()}});
        control.journal(false);
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            // These options are stored in the core and outlast a harness. Without emptying them,
            // the order "[1,2,0,3,4]" left by dragAndClick() would be the starting order of the
            // next test.
            for (const char *key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index", "peer-card-ui-type"})
                co_await core.setLocalUiOption(QLatin1String(key), QString());
            co_await core.mainStoreFav({});
        });
    }
    // The fixed keys are released here too, because a failed check leaves a test before its end.
    void cleanup()
    {
        control.journal(false);
        control({{"op", "fixed_options"}, {"keys", QJsonArray()}});
    }

    // Every tab hidden: a secondary click on the empty area opens the
    // visibility menu, and checking a tab shows it as the current one.
    void allHiddenAndTheVisibilityMenu_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::newRow("free") << false;
        QTest::newRow("fixed by the build") << true;
    }
    void allHiddenAndTheVisibilityMenu()
    {
        QFETCH(bool, fixed);
        // Set before the harness is made, so the page starts with the option already fixed.
        if (fixed)
            control({{"op", "fixed_options"}, {"keys", QJsonArray{"peer-tab-visible"}}});
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        auto model = h.engine.registry().find<home::PeerTabModel>();
        // Hiding through the model works in both cases, as the empty bar below shows. A fixed
        // option disables the rows of the menu, not the model's own call.
        for (int tab = 0; tab < home::PeerTabModel::kTabCount; ++tab)
            model->setTabVisible(tab, false);
        QCOMPARE(p->tabBar()->count(), 0);
        QTRY_VERIFY(!p->shownContent());
        QTest::mouseClick(p->content(), Qt::RightButton, {}, QPoint(20, 20));
        shell::PopupMenuLayer *layer = nullptr;
        QTRY_VERIFY((layer = h.window.findChild<shell::PopupMenuLayer *>()) != nullptr);
        const QList<QWidget *> rows = layer->menu()->items();
        QCOMPARE(rows.size(), home::PeerTabModel::kTabCount);
        // The rows follow the tab numbers here, so row 2 is the switch of tab 2.
        auto *row = qobject_cast<QAbstractButton *>(rows[2]);
        QVERIFY(row);
        QCOMPARE(row->isEnabled(), !fixed);
        // QAbstractButton::click() does nothing on a disabled button, so in the fixed case all
        // tabs must stay hidden.
        row->click();
        h.settle();
        if (fixed) {
            QCOMPARE(model->visibleEnabledOrderedIndexs(), QList<int>());
        } else {
            QTRY_COMPARE(model->visibleEnabledOrderedIndexs(), QList<int>{2});
            // The tab that was checked is the only visible one and must also become the current
            // one.
            QCOMPARE(model->currentTab(), 2);
            QTRY_VERIFY(p->shownContent());
            QCOMPARE(p->tabBar()->count(), 1);
        }
        layer->close();
        // All tabs are shown again, so that nothing hidden carries over.
        for (int tab = 0; tab < home::PeerTabModel::kTabCount; ++tab)
            model->setTabVisible(tab, true);
    }

    // The sort menu marks one key: a choice moves the mark, and choosing the
    // marked key again keeps it. The menu stays open throughout.
    void sortMenuMarksOneKey()
    {
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        // Nothing stored sorts by the first key, which shows marked.
        home::peerSort(h.engine).set(QString());
        h.engine.registry().find<home::PeerTabModel>()->setCurrentTab(int(PeerTabIndex::fav));
        auto *sort = p->findChild<QToolButton *>(QStringLiteral("peerSort"));
        QTRY_VERIFY(sort && sort->isVisible());
        QTest::mouseClick(sort, Qt::LeftButton);
        shell::PopupMenuLayer *layer = nullptr;
        QTRY_VERIFY((layer = h.window.findChild<shell::PopupMenuLayer *>()) != nullptr);
        // Collects the text of every row whose check is set; rows without a "switchCheck" are no
        // sort keys and are passed over. It returns a list and not a single text, so that two
        // marks at once would be noticed.
        auto marks = [&] {
            QStringList marked;
            for (QWidget *row : layer->menu()->items()) {
                auto *check = row->findChild<QAbstractButton *>(QStringLiteral("switchCheck"));
                if (check && check->isChecked())
                    marked << row->findChild<QLabel *>()->text();
            }
            return marked;
        };
        // A row counts only if it also has a check, so a plain row with the same text is not taken
        // for a sort key.
        auto rowOf = [&](const QString &text) -> QWidget * {
            for (QWidget *row : layer->menu()->items()) {
                auto *label = row->findChild<QLabel *>();
                if (label && label->text() == text && row->findChild<QAbstractButton *>(QStringLiteral("switchCheck")))
                    return row;
            }
            return nullptr;
        };
        QCOMPARE(marks(), QStringList{QStringLiteral("Remote ID")});
        QTest::mouseClick(rowOf(QStringLiteral("Username")), Qt::LeftButton);
        // The choice must arrive in two places: in the value the views share, checked here, and in
        // the core's stored option, checked below.
        QTRY_COMPARE(home::peerSort(h.engine).value(), QStringLiteral("Username"));
        QCOMPARE(marks(), QStringList{QStringLiteral("Username")});
        QTRY_COMPARE(h.core().getLocalUiOption(QStringLiteral("peer-sorting")), QStringLiteral("Username"));
        // Again on the marked key: still the one marked and chosen.
        QTest::mouseClick(rowOf(QStringLiteral("Username")), Qt::LeftButton);
        // Gives a wrongly cleared mark time to show before the check that nothing changed.
        h.settle();
        QCOMPARE(marks(), QStringList{QStringLiteral("Username")});
        QCOMPARE(home::peerSort(h.engine).value(), QStringLiteral("Username"));
        QVERIFY(h.window.findChild<shell::PopupMenuLayer *>());
        layer->close();
        // init() does not empty "peer-sorting", so the test does so itself. The stored option and
        // the shared value are put back separately.
        await(h.core().setLocalUiOption(QStringLiteral("peer-sorting"), QString()));
        home::peerSort(h.engine).set(QStringLiteral("Remote ID"));
    }

    // A drag of the first tab to after the third; a click on the current tab.
    void dragAndClick()
    {
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        QTabBar *bar = p->tabBar();
        QCOMPARE(bar->count(), 5);
        // Moves in small steps, as a hand drags: the bar slides the
        // neighbours into the pressed tab's place one by one.
        const QPoint start = bar->tabRect(0).center();
        // The drag ends 14 pixels past the middle of the third tab, far enough for the first one
        // to take its place.
        const QPoint end(bar->tabRect(2).center().x() + 14, start.y());
        QTest::mousePress(bar, Qt::LeftButton, {}, start);
        for (QPoint at = start; at.x() <= end.x(); at.rx() += 4) {
            // The left button is given as held, since a move without it would not count as a drag.
            // The move itself has no button of its own, hence NoButton.
            QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(bar, &move);
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
        // The stored list holds tab numbers in the order they are shown: tabs 1 and 2 moved
        // forward and tab 0 stands third.
        QTRY_COMPARE(h.core().getLocalUiOption(QStringLiteral("peer-tab-order")), QStringLiteral("[1,2,0,3,4]"));
        // After the drag a position on the bar is no longer the tab's number; the number is kept
        // in the tab's data.
        QCOMPARE(bar->tabData(2).toInt(), 0);

        auto model = h.engine.registry().find<home::PeerTabModel>();
        recentPeers(h, {QStringLiteral("100000010")});
        QTRY_VERIFY(!model->currentTabCachedPeers().isEmpty());
        const auto cached = model->currentTabCachedPeers();
        // Stores a wrong index by hand. Otherwise "0" below could simply be the old value, and the
        // test would not show that the click writes it.
        await(h.core().setLocalUiOption(QStringLiteral("peer-tab-index"), QStringLiteral("3")));
        await(p->clickTab(model->currentTab()));
        h.settle();
        // A click on the current tab stores its index but must not drop or replace the peers
        // already listed.
        QCOMPARE(model->currentTabCachedPeers(), cached);
        QCOMPARE(h.core().getLocalUiOption(QStringLiteral("peer-tab-index")), QStringLiteral("0"));
        // clickTab() takes the tab's number and not its position: tab 1 now stands first, and
        // still "1" is stored.
        await(p->clickTab(1));
        QCOMPARE(model->currentTab(), 1);
        QCOMPARE(h.core().getLocalUiOption(QStringLiteral("peer-tab-index")), QStringLiteral("1"));
        await(p->clickTab(0));
    }

    void fixedIndexIgnoresClicks()
    {
        control({{"op", "fixed_options"}, {"keys", QJsonArray{"peer-tab-index"}}});
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        auto model = h.engine.registry().find<home::PeerTabModel>();
        await(p->clickTab(2));
        // With the index fixed, the click on tab 2 is ignored and the page stays on tab 0, the
        // default after init() emptied the stored index.
        QCOMPARE(model->currentTab(), 0);
        // A drag still reorders.
        QTest::mousePress(p->tabBar(), Qt::LeftButton, {}, p->tabBar()->tabRect(0).center());
        // Moving the tab between a press and a release stands in for a drag with the mouse.
        p->tabBar()->moveTab(0, 1);
        QTest::mouseRelease(p->tabBar(), Qt::LeftButton, {}, p->tabBar()->tabRect(1).center());
        QTRY_COMPARE(h.core().getLocalUiOption(QStringLiteral("peer-tab-order")), QStringLiteral("[1,0,2,3,4]"));
    }

    // The multi-selection bar on the recent tab: delete in order, then
    // favourites after the existing ones; a failure keeps the mode.
    void multiSelection()
    {
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        auto model = h.engine.registry().find<home::PeerTabModel>();
        const QStringList recentIds{QStringLiteral("100000011"), QStringLiteral("100000012"), QStringLiteral("100000013")};
        recentPeers(h, recentIds);
        // Finds a peer by its ID, so the test does not depend on the order in which the recent
        // list arrives.
        auto listed = [&](const QString &id) -> PeerPtr {
            for (const auto &peer : model->currentTabCachedPeers()) {
                if (peer->id == id)
                    return peer;
            }
            return nullptr;
        };
        QTRY_VERIFY(listed(recentIds[0]) && listed(recentIds[1]) && listed(recentIds[2]));
        model->setMultiSelectionMode(true);
        // isVisibleTo() asks about the widget relative to the page, so the answer does not depend
        // on whether the window itself is on screen.
        QVERIFY(p->multiSelectionBar()->isVisibleTo(p));
        QVERIFY(!p->tabBar()->isVisibleTo(p));
        const QList<PeerPtr> cached{listed(recentIds[0]), listed(recentIds[1]), listed(recentIds[2])};
        // Selected against the list order, the third before the first, with the second left out.
        model->select(cached[2]);
        model->select(cached[0]);
        QVERIFY(p->findChild<QToolButton *>(QStringLiteral("selectionAll"))->isVisibleTo(p));
        await(h.core().mainStoreFav({QStringLiteral("9"), cached[0]->id}));
        await(p->addSelectedToFavorites());
        // "9" and the first peer were favourites before: they keep their places, the first is not
        // added twice, and only the third is appended.
        QCOMPARE(await(h.core().mainGetFav()), (QStringList{"9", cached[0]->id, cached[2]->id}));
        // A successful action leaves the selection mode, so it has to be switched on again for the
        // deletion.
        QVERIFY(!model->multiSelectionMode());

        model->setMultiSelectionMode(true);
        model->select(cached[2]);
        model->select(cached[1]);
        control.journal(true);
        control.entries(true);
        await(p->deleteSelected());
        // One removal for each of the two peers and then a single reload for both.
        QCOMPARE(ops(control.entries(true)),
                 (QStringList{"main_remove_peer", "main_remove_peer", "main_load_recent_peers"}));
        QVERIFY(!model->multiSelectionMode());
        QTRY_VERIFY(toasts(h.window).contains(QStringLiteral("Successful")));

        // On the favourites tab the reload fails after the store: the mode stays.
        await(p->clickTab(1));
        QTRY_VERIFY(!model->currentTabCachedPeers().isEmpty());
        model->setMultiSelectionMode(true);
        model->select(model->currentTabCachedPeers()[0]);
        // Makes only the reload of the favourites fail, so the deletion gets as far as storing the
        // shorter list.
        control({{"op", "set_peers"}, {"peers", QJsonObject{{"peers", QJsonArray()}, {"failing_operations", QJsonObject{{"main_load_fav_peers", "busy"}}}}}});
        await(p->deleteSelected());
        // There were three favourites, "9" and the first and third peer. Deleting cards from the
        // recent tab left them alone, so one deletion here makes two.
        QCOMPARE(await(h.core().mainGetFav()).size(), 2);
        // The store went through but the reload did not, and that counts as a failure: the
        // selection mode stays on.
        QVERIFY(model->multiSelectionMode());
        // Also takes the failing operation away again, so that the tab change below can load.
        control.setPeers({});
        model->setMultiSelectionMode(false);
        await(p->clickTab(0));
    }

    void tagsAndWebConsole()
    {
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        // The panel's state is shared and not tied to an engine, so the test starts from whatever
        // it finds. Hidden is stored as "Y" and shown as an empty string, and two toggles must
        // lead back to the start.
        const bool hidden = home::hideAbTagsPanel().value();
        await(p->toggleTags());
        QCOMPARE(h.core().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")), hidden ? QString() : QStringLiteral("Y"));
        await(p->toggleTags());
        QCOMPARE(h.core().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")), hidden ? QStringLiteral("Y") : QString());
        QCOMPARE(home::hideAbTagsPanel().value(), hidden);

        QList<QUrl> opened;
        // Takes the present services and replaces only the opening of links, so that no browser
        // starts and the other services stay as they were.
        shell::MsgBoxServices services = shell::msgBoxServices(h.engine);
        services.openUrl = [&opened](const QUrl &url) { opened.append(url); };
        shell::setMsgBoxServices(h.engine, services);
        // A console address must not open a local file, so of these two only the web address may
        // reach openUrl. The list compared below would hold a second entry if the first got
        // through.
        for (const char *api : {"file:///etc/passwd", "https://api.example"}) {
            await(h.core().mainSetOption(QStringLiteral("api-server"), QLatin1String(api)));
            await(p->openWebConsole());
        }
        await(h.core().mainSetOption(QStringLiteral("api-server"), QString()));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://api.example"))});
    }

    // The action icons are drawn in the text colour: after a theme switch
    // they follow it (they were left dark on a dark page).
    void iconsFollowTheTheme()
    {
        HomeHarness h;
        home::PeerTabPage *p = page(h);
        // Gives the grey value of the darkest pixel that is nearly opaque. Pixels with an alpha of
        // 200 or less are skipped, as soft edges and empty space say nothing about the ink. An
        // icon with no such pixel gives 255, which passes for dark but fails for light.
        auto inkOf = [p](const char *name) {
            auto *button = p->findChild<QToolButton *>(QLatin1String(name));
            const QImage image = button->icon().pixmap(QSize(36, 36)).toImage();
            int darkest = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 200)
                        darkest = std::min(darkest, qGray(image.pixel(x, y)));
            return darkest;
        };
        for (const char *name : {"peerSearch", "peerSelect", "selectionAll"}) {
            // Light ink is expected on the dark theme, so even the darkest pixel must lie above
            // 128. The second half asks for the opposite, so an icon that kept one colour fails in
            // one of the two.
            shell::MyTheme::apply(&h.window, shell::ThemeMode::dark);
            QTRY_VERIFY2(inkOf(name) > 128, name);
            shell::MyTheme::apply(&h.window, shell::ThemeMode::light);
            QTRY_VERIFY2(inkOf(name) < 128, name);
        }
    }

    // A stored card style that is no decimal number gives big tiles.
    void badCardStyle()
    {
        // Stored before the harness is made, so the card style is read from the bad value and not
        // changed later.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.setLocalUiOption(QStringLiteral("peer-card-ui-type"), QStringLiteral("x1")); });
        HomeHarness h;
        page(h);
        QCOMPARE(home::peerCardUiType(h.engine).value(), home::PeerUiType::grid);
    }
};

TAVELIN_TEST(TstPeerCardMenu)
TAVELIN_TEST(TstPeerTabPage)

#include "tst_peer_card_menu.moc"
