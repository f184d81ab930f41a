// The address-book tab, offscreen, on a main window's models against the
// local directory server: what it shows when, the selector, the share rule,
// the tag panel and its menus, "Add ID", "Add Tag", "Change Color" and the
// tag filter of the peer list.
#include "account_window.h"
#include "directory_server.h"
#include "sim_control.h"
#include "test_main.h"

#include "dialogs/address_book_dialogs.h"
#include "dialogs/color_picker_dialog.h"
#include "dialogs/dialog_text_field.h"
#include "ui/text_controller.h"
#include "directory/ab_model.h"
#include "directory/ab_peer_filter.h"
#include "directory/address_book_tag.h"
#include "directory/user_model.h"
#include "home/address_book.h"
#include "home/peers_view.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"
#include "ui/translate.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

using namespace quillon;
using namespace quillon::directory;

namespace {
// The ids of the book's cards, in list order.
QStringList shownIds(const home::AddressBook &tab)
{
    // Read from the peer view's list model, so the result is what the tab lists after the tag
    // filter, not the whole content of the book.
    QStringList ids;
    for (const PeerPtr &peer : tab.peerView()->listModel()->peers())
        ids.append(peer->id);
    return ids;
}
} // namespace
using namespace tavelin::test;

namespace {

// Builds a peer as the server's JSON has it. The host name is derived from the id, so "222" gives
// "host-222", which filterModel() expects in the display text. Without tags the array is empty,
// and that makes a peer such as p3 match "Untagged".
QJsonObject tabPeer(const QString &id, const QStringList &tags = {})
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("hostname"), QStringLiteral("host-") + id},
                       {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}};
}

// A peer for calling the filter rule directly. The id is a filler; filterModel() varies the tags
// alone.
Peer peerWithTags(const QStringList &tags)
{
    Peer peer;
    peer.id = QStringLiteral("1");
    peer.tags = tags;
    return peer;
}

} // namespace

// Each test runs against its own server, window and overlay, made in init() and torn down in
// cleanup(). A test usually adds its books to the server, calls signInAndPull(), then open(), acts
// through clicks or dialogs, and compares the widgets, the model and the requests the server
// recorded. Server data has to be in place before the pull, because the pull is what brings it
// into the model.
class TstAddressBook : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<AccountWindow> m_window;
    std::unique_ptr<QWidget> m_overlay;
    // Null until open() is called. openPanelMenu(), chip() and chipNames() dereference it
    // unchecked, so they may be used only after open(). cleanup() deletes the tab and sets this
    // back to null.
    home::AddressBook *m_tab = nullptr;
    // The guid of ann's personal book, read from the server in init(). Request paths end in it,
    // for example "/api/ab/tag/add/" followed by this guid.
    QString m_personal;
    // Counts the calls of the login callback that open() hands to the tab, so a test can tell that
    // the button asked for a login without a login dialog being involved.
    int m_logins = 0;
    // The addresses passed to the openUrl service. init() installs a function that records them
    // here, so no browser starts during a test.
    QList<QUrl> m_opened;
    SimControl m_sim;

    session::FFI &ffi() { return *m_window->session; }
    AbModel &ab() { return *m_window->session->abModel; }
    QuillonImpl &core() { return m_window->core(); }
    // Waits for the core to finish storing, so the next statement already sees the value.
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }

    // Call this once per test: cleanup() deletes the one tab that m_tab points to. It may come
    // before or after signInAndPull(); signedOutOnlyLogin() opens the tab first to see it change
    // state while signing in.
    home::AddressBook &open()
    {
        m_tab = new home::AddressBook(m_window->engine, m_window->session, [this] { ++m_logins; }, m_overlay.get());
        m_tab->resize(m_overlay->size());
        m_tab->show();
        return *m_tab;
    }
    // Signs in without the login dialog: the server issues a token, which is stored as the local
    // option, and the user name is set on the model by hand. Both come before the pull. The pull
    // fetches the list of books and the current book, and the wait for pullBusy ensures that peers
    // and tags have arrived before a test compares them.
    void signInAndPull()
    {
        setLocal("access_token", m_server->issueToken(QStringLiteral("ann")));
        ffi().userModel->userName.set(QStringLiteral("ann"));
        await(ab().pullAb(ForcePullAb::listAndCurrent));
        QTRY_VERIFY(!ab().current().pullBusy);
        m_window->settle();
    }
    // Needs signInAndPull() first, and the book must have been on the server by then. The final
    // comparison catches a name that the model did not take over, which would otherwise let a test
    // go on in the personal book.
    void useBook(const QString &name)
    {
        await(ab().setCurrentName(name));
        QTRY_VERIFY(!ab().current().pullBusy);
        QCOMPARE(ab().currentBookName.value(), name);
    }
    // Makes a book owned by ben in which ann has the given rule, and returns its guid. With rule 1
    // the tab shows "Read-only"; with rule 2 ann can add peers, as addIdToSharedBook() does.
    // Create it before signInAndPull(), or the pulled list will not hold it.
    QString sharedBook(const QString &name, int rule)
    {
        return m_server->addSharedBook(name, QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), rule}});
    }

    // Null when no menu is open. A layer that is closing can still be found for a while, which is
    // why chooseInMenu() also asks isClosing().
    shell::PopupMenuLayer *menuLayer() const { return m_overlay->findChild<shell::PopupMenuLayer *>(); }
    // The texts of the open menu's rows; a divider as "-".
    QStringList menuTexts() const
    {
        // A row without a label is kept as an empty string, so an unexpected row makes a
        // comparison fail instead of vanishing from the list.
        QStringList texts;
        shell::PopupMenuLayer *layer = menuLayer();
        if (!layer)
            return texts;
        for (QWidget *item : layer->menu()->items()) {
            if (qobject_cast<shell::PopupMenuDivider *>(item)) {
                texts.append(QStringLiteral("-"));
                continue;
            }
            const auto labels = item->findChildren<QLabel *>();
            texts.append(labels.isEmpty() ? QString() : labels.first()->text());
        }
        return texts;
    }
    QWidget *menuRow(const QString &text) const
    {
        // The conditional supplies an empty list when no menu is open, so the loop ends at once
        // and the result is null. Rows without labels, such as dividers, can never match.
        shell::PopupMenuLayer *layer = menuLayer();
        for (QWidget *item : layer ? layer->menu()->items() : QList<QWidget *>()) {
            const auto labels = item->findChildren<QLabel *>();
            if (!labels.isEmpty() && labels.first()->text() == text)
                return item;
        }
        return nullptr;
    }
    // Clicks the row as a user would. The check of the row stops the helper before a null widget
    // is clicked and prints the missing text. Afterwards it waits until the layer is gone or
    // closing, then lets pending events run, so that a dialog or change started by the row can
    // follow.
    void chooseInMenu(const QString &text)
    {
        QWidget *row = menuRow(text);
        QVERIFY2(row, qPrintable(text));
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_VERIFY(!menuLayer() || menuLayer()->isClosing());
        QCoreApplication::processEvents();
    }
    void openPanelMenu()
    {
        QTest::mouseClick(m_tab->menuButton(), Qt::LeftButton);
        QTRY_VERIFY(menuLayer());
    }
    // Waits until the layer is really gone, not just closing. readOnlySharedBook() relies on this:
    // it checks afterwards that a right click opens no menu, and a leftover layer would make that
    // check fail.
    void closeMenu()
    {
        if (auto *layer = menuLayer())
            layer->close();
        QTRY_VERIFY(!menuLayer());
    }
    // Looks the chip up by its name in the tab's present list and returns null if there is none.
    // Tests that may run ahead of the chips wrap the call in QTRY_VERIFY before using the result.
    AddressBookTag *chip(const QString &name) const
    {
        for (AddressBookTag *tag : m_tab->tagChips()) {
            if (tag->name() == name)
                return tag;
        }
        return nullptr;
    }
    QStringList chipNames() const
    {
        QStringList names;
        for (AddressBookTag *tag : m_tab->tagChips())
            names.append(tag->name());
        return names;
    }
    // Finds by object name, at any depth below the overlay. Dialogs are found here too, since
    // init() makes the overlay the root for them. The result is null when nothing has that name or
    // the type does not fit, so the same call serves to check that a field is absent.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return m_overlay->findChild<T *>(name);
    }
    // Skips hidden buttons, because another button with the same text may exist without being on
    // screen. The text is the English one the user sees.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_overlay->findChildren<QPushButton *>()) {
            if (b->text() == text && b->isVisible())
                return b;
        }
        return nullptr;
    }
    QStringList redToasts() const
    {
        QStringList texts;
        for (const QLabel *label : m_overlay->findChildren<QLabel *>(QStringLiteral("redToast")))
            texts.append(label->text());
        return texts;
    }
    // Waits up to five seconds for both the manager's list and the dialog widgets to be empty,
    // since a widget may outlive its entry in the manager. It returns the outcome instead of
    // failing, so callers wrap it in QVERIFY.
    bool noDialog()
    {
        return QTest::qWaitFor([this] {
            return ffi().dialogManager().tags().isEmpty() && m_overlay->findChildren<shell::CustomAlertDialog *>().isEmpty();
        }, 5000);
    }
    // Names come in the order the server keeps them. addTag() depends on that when it expects new
    // tags after "x" and "y".
    QStringList serverTags(const QString &guid) const
    {
        QStringList names;
        for (const QJsonValue &tag : m_server->bookTags(guid))
            names.append(tag.toObject().value(QLatin1String("name")).toString());
        return names;
    }
    // Counts the requests that would alter a book. Reading the books also uses methods other than
    // GET, so those paths are taken out by prefix, and a plain signInAndPull() counts as zero. The
    // prefixes do not swallow real changes: "/api/ab/tag/add/..." does not start with
    // "/api/ab/tags", nor does "/api/ab/peer/add/..." start with "/api/ab/peers", so both are
    // counted.
    int changeRequests() const
    {
        int count = 0;
        for (const auto &request : m_server->requests()) {
            if (request.method != "GET" && request.path.contains(QLatin1String("/api/ab/")) && !request.path.startsWith(QLatin1String("/api/ab/peers"))
                && !request.path.startsWith(QLatin1String("/api/ab/tags")) && !request.path.startsWith(QLatin1String("/api/ab/shared"))
                && !request.path.startsWith(QLatin1String("/api/ab/settings")) && !request.path.startsWith(QLatin1String("/api/ab/personal")))
                ++count;
        }
        return count;
    }

private Q_SLOTS:
    void init()
    {
        // The server is filled first and the window made after it, so the address and the content
        // are ready before anything is pulled.
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("ben-pass-2")));
        m_personal = m_server->personalBook(QStringLiteral("ann"));
        // The basic book of every test: p1 has tag x, p2 has tag y and p3 has none. The colours
        // are opaque ARGB values; changeColor() expects the one of x to remain after "Cancel".
        m_server->addBookTag(m_personal, QStringLiteral("x"), 0xFF112233);
        m_server->addBookTag(m_personal, QStringLiteral("y"), 0xFF445566);
        m_server->addBookPeer(m_personal, tabPeer(QStringLiteral("p1"), {QStringLiteral("x")}));
        m_server->addBookPeer(m_personal, tabPeer(QStringLiteral("p2"), {QStringLiteral("y")}));
        m_server->addBookPeer(m_personal, tabPeer(QStringLiteral("p3")));
        m_window = std::make_unique<AccountWindow>();
        shell::useCoreTranslations(m_window->engine);
        // Points the client at this test's own server. It has to be set before the first pull.
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        setLocal("enable-http-through-core", QStringLiteral("N"));
        // Stored options can carry over from an earlier test. Emptying them makes each test start
        // signed out, with the personal book current and with neither intersection nor sorting
        // switched on.
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        setLocal("filter-ab-by-intersection", QString());
        setLocal("sync-ab-tags", QString());
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QString()));
        await(core().mainClearAb());
        m_overlay = std::make_unique<QWidget>();
        m_overlay->resize(900, 600);
        m_overlay->show();
        // An activation arriving late would close a popup a test just opened.
        QVERIFY(QTest::qWaitForWindowActive(m_overlay.get()));
        // Dialogs and menus are placed in this widget, which is why find(), button() and
        // menuLayer() all search below it.
        shell::setRootOverlay(m_window->engine, m_overlay.get());
        shell::MsgBoxServices services;
        services.openUrl = [this](const QUrl &url) { m_opened.append(url); };
        shell::setMsgBoxServices(m_window->engine, services);
        m_logins = 0;
        m_opened.clear();
    }
    // The order matters. Menus and dialogs go first, then the tab, which was built on the window's
    // engine and session, then the window, and the server last. Reversing this would leave widgets
    // or requests pointing at objects that no longer exist.
    void cleanup()
    {
        if (auto *layer = menuLayer())
            layer->close();
        ffi().dialogManager().dismissAll();
        QCoreApplication::processEvents();
        delete m_tab;
        m_tab = nullptr;
        // The next window's model reads these when it is made.
        setLocal("filter-ab-by-intersection", QString());
        setLocal("sync-ab-tags", QString());
        m_window->settle();
        // Requests still running would otherwise be cut off by the end of the window and the
        // server, so they get up to ten seconds to finish.
        QTRY_COMPARE_WITH_TIMEOUT(shell::httpRequestsInFlight(m_window->engine), 0, 10000);
        shell::setRootOverlay(m_window->engine, nullptr);
        m_window.reset();
        m_overlay.reset();
        m_server.reset();
        // This switch does not belong to the window and would survive it. Without the reset, the
        // tests after sidePanelHidden() would start with the tag panel hidden.
        home::hideAbTagsPanel().set(false);
    }

    // One tab goes through three states in turn: login, body and network error. It is opened
    // before signing in, so it has to follow the model by itself and not merely read the state
    // when it is made.
    void signedOutOnlyLogin()
    {
        home::AddressBook &tab = open();
        QCOMPARE(tab.shown(), home::AddressBook::Shown::login);
        QVERIFY(tab.loginButton()->isVisible());
        QVERIFY(!tab.peerView()->isVisible());
        QTest::mouseClick(tab.loginButton(), Qt::LeftButton);
        QCOMPARE(m_logins, 1);
        signInAndPull();
        QCOMPARE(tab.shown(), home::AddressBook::Shown::body);
        QVERIFY(tab.peerView()->isVisible());
        QCOMPARE(shownIds(tab), (QStringList{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")}));
        // "Untagged" is not a tag on the server; the panel puts it in front of the book's own
        // tags.
        QCOMPARE(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("x"), QStringLiteral("y")}));
        // A network error of the user model replaces the whole tab.
        ffi().userModel->networkError.set(QStringLiteral("Connection refused"));
        QCOMPARE(tab.shown(), home::AddressBook::Shown::networkError);
    }

    // The personal book: every entry; its rule row is the "Personal" icon.
    void ownBookMenuAndRule()
    {
        // Needs no shared book: the selector and the rule row are visible even when the personal
        // book is the only one.
        signInAndPull();
        home::AddressBook &tab = open();
        QVERIFY(tab.bookSelector()->isVisible());
        QVERIFY(tab.shareRuleRow()->isVisible());
        auto *personal = tab.shareRuleRow()->findChild<QLabel *>(QStringLiteral("rulePersonal"));
        QVERIFY(personal);
        QCOMPARE(personal->toolTip(), QStringLiteral("Personal"));
        openPanelMenu();
        QCOMPARE(menuTexts(), (QStringList{QStringLiteral("Add ID"), QStringLiteral("Add Tag"), QStringLiteral("Unselect all tags"),
                                           QStringLiteral("Sync with recent sessions"), QStringLiteral("Filter by intersection"),
                                           QStringLiteral("-"), QStringLiteral("More on the web console")}));
        // The web console opens the server's address in the browser.
        chooseInMenu(QStringLiteral("More on the web console"));
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0], QUrl(m_server->url()));
        // Only an http or https address is opened.
        await(core().mainSetOption(QStringLiteral("api-server"), QStringLiteral("file:///etc/hosts")));
        openPanelMenu();
        chooseInMenu(QStringLiteral("More on the web console"));
        // Nothing should happen here, so there is no event to wait for. Settling and running the
        // event loop gives a wrongly opened address time to be recorded before the count is
        // compared.
        m_window->settle();
        QCoreApplication::processEvents();
        QCOMPARE(m_opened.size(), 1);
        QVERIFY(chip(QStringLiteral("x"))->offersMenu());
        // "Untagged" is built in, so there is nothing to rename, recolour or delete, and its chip
        // has no menu even in a writable book.
        QVERIFY(!chip(QStringLiteral("Untagged"))->offersMenu());
    }

    // Options the build fixes: the selector does not open, the switch is
    // disabled and stores nothing.
    void fixedOptions()
    {
        m_sim({{"op", "fixed_options"}, {"keys", QJsonArray{QStringLiteral("current-ab-name"), QStringLiteral("filter-ab-by-intersection")}}});
        // The guard lifts the fixed options when the test ends, also when a failed check returns
        // early. Otherwise they would still apply in the tests that follow.
        const auto unfix = qScopeGuard([this] { m_sim({{"op", "fixed_options"}, {"keys", QJsonArray()}}); });
        // A second book gives the selector something to switch to, so its being disabled is down
        // to the fixed option.
        sharedBook(QStringLiteral("Alpha"), 2);
        signInAndPull();
        home::AddressBook &tab = open();
        QVERIFY(tab.bookSelector()->isVisible());
        QVERIFY(!tab.bookSelector()->isEnabled());
        tab.openSelector();
        QVERIFY(!tab.selectorList());
        openPanelMenu();
        QVERIFY(menuRow(QStringLiteral("Unselect all tags"))->isEnabled());
        QWidget *intersect = menuRow(QStringLiteral("Filter by intersection"));
        QVERIFY(!intersect->isEnabled());
        // The click goes to a disabled row on purpose. Both places the switch could reach are
        // checked afterwards: the stored option and the value in the model.
        QTest::mouseClick(intersect, Qt::LeftButton);
        m_window->settle();
        QVERIFY(core().mainGetLocalOption(QStringLiteral("filter-ab-by-intersection")).isEmpty());
        QVERIFY(!ab().tagFilterIntersect.value());
    }

    void legacyModeTab()
    {
        // In this mode a user has one book, kept as a single JSON text with tags, peers and
        // colours. There is nothing to select or share, so the selector and the rule row are
        // hidden. The tags are given as b, a so that the unsorted order can be told from the
        // sorted one.
        m_server->setLegacyServer(true);
        m_server->setLegacyBook(QStringLiteral("ann"), QStringLiteral("{\"tags\":[\"b\",\"a\"],\"peers\":[{\"id\":\"l1\",\"tags\":[\"b\"]}],\"tag_colors\":\"{}\"}"));
        signInAndPull();
        home::AddressBook &tab = open();
        QVERIFY(ab().legacyServer.value());
        QVERIFY(!tab.bookSelector()->isVisible());
        QVERIFY(!tab.shareRuleRow()->isVisible());
        QCOMPARE(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("b"), QStringLiteral("a")}));
        openPanelMenu();
        // Compared with the personal book in ownBookMenuAndRule(), "Sort tags" is added while the
        // divider and the web console entry are missing.
        QCOMPARE(menuTexts(), (QStringList{QStringLiteral("Add ID"), QStringLiteral("Add Tag"), QStringLiteral("Unselect all tags"),
                                           QStringLiteral("Sort tags"), QStringLiteral("Sync with recent sessions"),
                                           QStringLiteral("Filter by intersection")}));
        // "Sort tags" stores "Y" and sorts the grid at once.
        chooseInMenu(QStringLiteral("Sort tags"));
        QTRY_COMPARE(core().mainGetLocalOption(QStringLiteral("sync-ab-tags")), QStringLiteral("Y"));
        QTRY_COMPARE(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("a"), QStringLiteral("b")}));
        // A tag added from the tab reaches the server's document.
        dialogs::addTagDialog(ffi());
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("tagNames")));
        find<dialogs::DialogTextField>(QStringLiteral("tagNames"))->controller()->setText(QStringLiteral("c"));
        QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(noDialog());
        // The quotes are part of the search, so only a complete string "c" matches. A bare letter
        // would already be found in the key "tag_colors". A book that is not there counts as empty
        // text, which keeps the wait going.
        QTRY_VERIFY(m_server->legacyBook(QStringLiteral("ann")).value_or(QString()).contains(QLatin1String("\"c\"")));
        QTRY_COMPARE(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    void readOnlySharedBook()
    {
        // Rule 1 lets ann look but not change. What remains in the panel menu affects just her own
        // view: clearing the selection and the way tags are combined.
        const QString team = sharedBook(QStringLiteral("Team"), 1);
        m_server->addBookTag(team, QStringLiteral("t"), 0xFF00AA00);
        m_server->addBookPeer(team, tabPeer(QStringLiteral("s1"), {QStringLiteral("t")}));
        signInAndPull();
        useBook(QStringLiteral("Team"));
        home::AddressBook &tab = open();
        QVERIFY(!tab.writable());
        openPanelMenu();
        QCOMPARE(menuTexts(), (QStringList{QStringLiteral("Unselect all tags"), QStringLiteral("Filter by intersection")}));
        closeMenu();
        AddressBookTag *t = chip(QStringLiteral("t"));
        QVERIFY(t);
        QVERIFY(!t->offersMenu());
        // Selecting a tag is a matter of the view, so it works in a read-only book although the
        // chip offers no menu.
        QTest::mouseClick(t, Qt::LeftButton);
        QCOMPARE(ab().current().selectedTagList.value(), QStringList{QStringLiteral("t")});
        QTest::mouseClick(chip(QStringLiteral("t")), Qt::RightButton);
        QVERIFY(!menuLayer());
        auto *rule = tab.shareRuleRow()->findChild<QLabel *>(QStringLiteral("ruleIcon"));
        QVERIFY(rule);
        QCOMPARE(rule->toolTip(), QStringLiteral("Read-only"));
        auto *owner = tab.shareRuleRow()->findChild<QLabel *>(QStringLiteral("ruleOwner"));
        QVERIFY(owner);
        QCOMPARE(owner->toolTip(), QStringLiteral("Owner: ben"));
        QCOMPARE(home::ShareRule::desc(m_window->engine, 3), QStringLiteral("Full Control"));
        // A rule without a name of its own is shown as its number, so 7 gives "7" and not an empty
        // text.
        QCOMPARE(home::ShareRule::desc(m_window->engine, 7), QStringLiteral("7"));
    }

    // A tooltip as the toolkit shows it: rich text when it looks like markup.
    static QString shownToolTip(const QString &tip)
    {
        // Follows the toolkit's own test for rich text. Plain text such as "Owner: ben" comes back
        // unchanged, while an escaped name is rendered and comes out as it was typed. Because it
        // takes an argument, QTest does not run it as a test, although it stands among the slots.
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    }
    // Names from the server are never read as markup.
    void serverNamesInToolTipsStayText()
    {
        // Read as markup, this name would show as "tag & x", so any missing escape makes the
        // comparison fail. The same tag is put into the personal and the read-only book, to check
        // the chip in both.
        const QString tag = QStringLiteral("<b>tag</b> & <i>x</i>");
        const QString book = QStringLiteral("<u>Team</u>");
        const QString team = sharedBook(book, 1);
        m_server->addBookTag(m_personal, tag, 0xFF00AA00);
        m_server->addBookTag(team, tag, 0xFF00AA00);
        signInAndPull();
        open();
        QTRY_VERIFY(chip(tag));
        QCOMPARE(shownToolTip(chip(tag)->toolTip()), tag);
        useBook(book);
        QTRY_VERIFY(chip(tag));
        QCOMPARE(shownToolTip(chip(tag)->toolTip()), tag);
        auto *owner = m_tab->shareRuleRow()->findChild<QLabel *>(QStringLiteral("ruleOwner"));
        QVERIFY(owner);
        QCOMPARE(shownToolTip(owner->toolTip()), QStringLiteral("Owner: ben"));
    }

    // The books are created with "beta" first, so the expected order cannot come from the order of
    // creation. The own book leads, and the empty entry stands for the divider. With no other
    // books there is no divider either.
    void selectorOrder_data()
    {
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("others") << QStringList{QStringLiteral("beta"), QStringLiteral("Alpha")}
                                << QStringList{QStringLiteral("My address book"), QString(), QStringLiteral("Alpha"), QStringLiteral("beta")};
        QTest::newRow("own only") << QStringList{} << QStringList{QStringLiteral("My address book")};
    }
    void selectorOrder()
    {
        QFETCH(QStringList, shared);
        QFETCH(QStringList, entries);
        for (const QString &name : shared)
            sharedBook(name, 2);
        signInAndPull();
        home::AddressBook &tab = open();
        QCOMPARE(tab.selectorEntries(), entries);
        tab.openSelector();
        QTRY_VERIFY(tab.selectorList());
        QListWidget *list = tab.selectorList();
        QCOMPARE(list->count(), entries.size());
        // With the own book alone there is no divider and no third row, so the rest does not
        // apply.
        if (shared.isEmpty())
            return;
        QCOMPARE(list->item(1)->sizeHint().height(), 4);
        QCOMPARE(list->item(0)->sizeHint().height(), 36);
        // The search keeps the books whose untranslated names hold the text.
        auto *search = list->parentWidget()->findChild<QLineEdit *>(QStringLiteral("abSelectorSearch"));
        // Typed in capitals to show that case does not matter: "ALP" keeps "Alpha". The own book,
        // the divider and "beta" are hidden, and hidden rows stay in the list, hence the
        // isHidden() check.
        QTest::keyClicks(search, QStringLiteral("ALP"));
        QStringList visible;
        for (int i = 0; i < list->count(); ++i) {
            if (!list->item(i)->isHidden())
                visible.append(list->item(i)->data(Qt::UserRole).toString());
        }
        QCOMPARE(visible, QStringList{QStringLiteral("Alpha")});
        // Choosing a book makes it current and stores its name.
        QListWidgetItem *alpha = list->item(2);
        // Item views take mouse events on their viewport, not on the list itself. Row 2 is
        // "Alpha", after the own book and the divider; its rectangle is computed now, while the
        // search hides the other rows.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(alpha).center());
        QTRY_COMPARE(ab().currentBookName.value(), QStringLiteral("Alpha"));
        QTRY_COMPARE(core().getLocalUiOption(QStringLiteral("current-ab-name")), QStringLiteral("Alpha"));
        QTRY_VERIFY(tab.bookSelector()->text().startsWith(QLatin1String("Alpha")));
        QVERIFY(!tab.selectorList());
    }

    // Commas, semicolons, blanks and line breaks all separate names, and empty pieces are dropped:
    // "d", two line breaks and "e" give two tags, not three. In "a Untagged" the reserved name
    // refuses the whole input, so "a" is not added either.
    void addTag_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("refused");
        QTest::newRow("three") << QStringLiteral(" a, b;c ") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << QString();
        QTest::newRow("new lines") << QStringLiteral("d\n\ne") << QStringList{QStringLiteral("d"), QStringLiteral("e")} << QString();
        QTest::newRow("blank") << QStringLiteral("   ") << QStringList{} << QString();
        QTest::newRow("untagged") << QStringLiteral("a Untagged") << QStringList{} << QStringLiteral("Untagged");
    }
    void addTag()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, added);
        QFETCH(QString, refused);
        signInAndPull();
        open();
        openPanelMenu();
        chooseInMenu(QStringLiteral("Add Tag"));
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("tagNames")));
        auto *field = find<dialogs::DialogTextField>(QStringLiteral("tagNames"));
        QTRY_VERIFY(field->lineEdit()->hasFocus());
        field->controller()->setText(typed);
        QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
        // A refusal leaves the dialog open with the typed text untouched and sends nothing.
        // cleanup() dismisses the dialog afterwards.
        if (!refused.isEmpty()) {
            QCOMPARE(redToasts(), QStringList{QStringLiteral("Tag name cannot be \"") + refused + QLatin1Char('"')});
            QVERIFY(find<dialogs::DialogTextField>(QStringLiteral("tagNames")));
            QCOMPARE(field->controller()->text(), typed);
            QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab/tag/add/") + m_personal).isEmpty());
            return;
        }
        QVERIFY(noDialog());
        if (added.isEmpty()) {
            QCOMPARE(changeRequests(), 0);
            return;
        }
        // The server and the chips are waited for separately, since the change reaches them at
        // different moments. New tags follow the existing ones in the order typed.
        QTRY_COMPARE(serverTags(m_personal), QStringList({QStringLiteral("x"), QStringLiteral("y")}) + added);
        QTRY_COMPARE(chipNames(), QStringList({QStringLiteral("Untagged"), QStringLiteral("x"), QStringLiteral("y")}) + added);
    }

    // The blanks around "p1" show that the id is cleaned before it is compared with the book;
    // otherwise " p1 " would pass as a new id.
    void addIdRefusals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error"); // none: closes without adding
        QTest::newRow("only spaces") << QStringLiteral("   ") << QString();
        QTest::newRow("existing") << QStringLiteral(" p1 ") << QStringLiteral("ID already exists");
    }
    void addIdRefusals()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        signInAndPull();
        open();
        openPanelMenu();
        chooseInMenu(QStringLiteral("Add ID"));
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("id")));
        // In the personal book the dialog has neither the password field nor the warning about
        // sharing. addIdToSharedBook() checks that both appear in a book of others.
        QVERIFY(!find(QStringLiteral("password")));
        QVERIFY(!find(QStringLiteral("shareWarning")));
        auto *id = find<dialogs::DialogTextField>(QStringLiteral("id"));
        QTRY_VERIFY(id->lineEdit()->hasFocus());
        id->controller()->setText(typed);
        QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
        if (error.isEmpty()) {
            QVERIFY(noDialog());
        } else {
            // The error is optional, so the comparison tells a missing error from an empty one.
            // The dialog has to stay open for the user to correct the id.
            QCOMPARE(id->errorText(), std::optional<QString>(error));
            QVERIFY(find(QStringLiteral("addIdDialog")));
        }
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/") + m_personal).isEmpty());
    }

    // The id field groups digits as they are typed; the caret keeps its
    // distance from the end, wherever the edit was.
    void addIdFieldGroupsDigits()
    {
        signInAndPull();
        open();
        openPanelMenu();
        chooseInMenu(QStringLiteral("Add ID"));
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("id")));
        QLineEdit *edit = find<dialogs::DialogTextField>(QStringLiteral("id"))->lineEdit();
        QTRY_VERIFY(edit->hasFocus());
        // Groups of three are counted from the right, so the seventh digit moves the spaces:
        // 1234567 becomes "1 234 567". That is nine characters, with the caret at the end.
        QTest::keyClicks(edit, QStringLiteral("123456"));
        QTest::keyClick(edit, Qt::Key_7);
        QCOMPARE(edit->text(), QStringLiteral("1 234 567"));
        QCOMPARE(edit->cursorPosition(), 9);
        // The caret stands after the "1", eight characters from the end. Typing 9 gives "19 234
        // 567", ten characters long, so the caret lands at 10 - 8 = 2, right behind the new digit.
        edit->setCursorPosition(1);
        QTest::keyClick(edit, Qt::Key_9);
        QCOMPARE(edit->text(), QStringLiteral("19 234 567"));
        QCOMPARE(edit->cursorPosition(), 2);
        // Deleting the space leaves the caret seven characters from the end. Regrouping puts the
        // space back, and the caret returns to 10 - 7 = 3. The digits are unchanged.
        edit->setCursorPosition(3);
        QTest::keyClick(edit, Qt::Key_Backspace); // the space
        QCOMPARE(edit->text(), QStringLiteral("19 234 567"));
        QCOMPARE(edit->cursorPosition(), 3);
        ffi().dialogManager().dismissAll();
    }

    // A book of others asks for a password; the id is taken without blanks,
    // the alias trimmed, the chosen tags and the note as typed.
    void addIdToSharedBook()
    {
        const QString lab = sharedBook(QStringLiteral("Lab"), 2);
        m_server->addBookTag(lab, QStringLiteral("t1"), 0xFF00AA00);
        m_server->addBookTag(lab, QStringLiteral("t2"), 0xFF0000AA);
        signInAndPull();
        useBook(QStringLiteral("Lab"));
        open();
        openPanelMenu();
        chooseInMenu(QStringLiteral("Add ID"));
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("id")));
        QVERIFY(find(QStringLiteral("password")));
        QVERIFY(find(QStringLiteral("shareWarning")));
        auto *id = find<dialogs::DialogTextField>(QStringLiteral("id"));
        // Typed key by key, so that the field groups the digits. The request further down must
        // carry 123456789 without the spaces shown here.
        QTest::keyClicks(id->lineEdit(), QStringLiteral("123456789"));
        QCOMPARE(id->controller()->text(), QStringLiteral("123 456 789"));
        find<dialogs::DialogTextField>(QStringLiteral("alias"))->controller()->setText(QStringLiteral("  Desk  "));
        QTest::keyClicks(find<QWidget>(QStringLiteral("password"))->findChild<QLineEdit *>(), QStringLiteral("pw"));
        QWidget *tags = find(QStringLiteral("tags"));
        QVERIFY(tags);
        // The search starts at the dialog's own tag box, so the chip of the same tag in the tab
        // behind it cannot be clicked by mistake.
        QTest::mouseClick(tags->findChild<AddressBookTag *>(QStringLiteral("tag:t2")), Qt::LeftButton);
        QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(noDialog());
        const auto posts = m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/") + lab);
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posts[0].body).object();
        QCOMPARE(body.value(QLatin1String("id")).toString(), QStringLiteral("123456789"));
        QCOMPARE(body.value(QLatin1String("alias")).toString(), QStringLiteral("Desk"));
        QCOMPARE(body.value(QLatin1String("password")).toString(), QStringLiteral("pw"));
        QCOMPARE(body.value(QLatin1String("tags")).toArray(), QJsonArray{QStringLiteral("t2")});
    }

    // The tag menu: "Rename", "Change Color", "Delete"; the same name or the
    // same colour sends nothing, "Delete" asks nothing.
    void tagMenu()
    {
        signInAndPull();
        open();
        const QPoint at = chip(QStringLiteral("x"))->rect().center();
        QTest::mouseClick(chip(QStringLiteral("x")), Qt::RightButton, {}, at);
        QTRY_VERIFY(menuLayer());
        QCOMPARE(menuTexts(), (QStringList{QStringLiteral("Rename"), QStringLiteral("Change Color"), QStringLiteral("Delete")}));
        chooseInMenu(QStringLiteral("Rename"));
        QTRY_VERIFY(find<dialogs::DialogTextField>(QStringLiteral("name")));
        // The name is left as the dialog offered it, so "OK" confirms the old name.
        QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(noDialog());

        // Opens the menu through the tab's method with a position of its own, without a click on
        // the chip.
        m_tab->openTagMenu(QStringLiteral("x"), QPointF(20, 20));
        QTRY_VERIFY(menuLayer());
        chooseInMenu(QStringLiteral("Change Color"));
        QTRY_VERIFY(find(QStringLiteral("colorPickerDialog")));
        QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(noDialog());
        m_window->settle();
        // Covers the rename and the colour dialog together. settle() comes first, so that a
        // request sent late would still be counted.
        QCOMPARE(changeRequests(), 0);

        m_tab->openTagMenu(QStringLiteral("y"), QPointF(20, 20));
        QTRY_VERIFY(menuLayer());
        chooseInMenu(QStringLiteral("Delete"));
        // Checked before waiting for the server, since a confirmation dialog would have to be open
        // at this point.
        QVERIFY(ffi().dialogManager().tags().isEmpty());
        QTRY_COMPARE(serverTags(m_personal), QStringList{QStringLiteral("x")});
        QTRY_COMPARE(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("x")}));
    }

    // "Change Color": the tabs, a swatch of the palette, and the colour the
    // server then keeps; "Cancel" keeps the colour.
    void changeColor_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void changeColor()
    {
        QFETCH(bool, confirm);
        signInAndPull();
        open();
        dialogs::changeAbTagColorDialog(ffi(), QStringLiteral("x"));
        QTRY_VERIFY(find(QStringLiteral("colorPickerDialog")));
        auto *tabs = find<QTabWidget>(QStringLiteral("colorTabs"));
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Primary Color"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("HSV Color"));
        // Swatches are named after their colour. The click only picks it in the dialog; whether it
        // is kept depends on the button pressed next.
        QTest::mouseClick(find<QPushButton>(QStringLiteral("swatch:#2196f3")), Qt::LeftButton);
        QTest::mouseClick(button(confirm ? QStringLiteral("OK") : QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(noDialog());
        m_window->settle();
        // The picked colour #2196f3 with full opacity is 0xFF2196F3; "Cancel" must leave the
        // 0xFF112233 set in init(). Such values exceed a signed 32-bit integer, hence qint64. On
        // the server side they are read as JSON doubles, which hold them exactly.
        const qint64 expected = confirm ? qint64(0xFF2196F3) : qint64(0xFF112233);
        QTRY_COMPARE(ab().current().tagColorMap.value().value(QStringLiteral("x")), expected);
        const auto updates = m_server->requestsTo("PUT", QStringLiteral("/api/ab/tag/update/") + m_personal);
        QCOMPARE(updates.size(), confirm ? 1 : 0);
        for (const QJsonValue &tag : m_server->bookTags(m_personal)) {
            if (tag.toObject().value(QLatin1String("name")).toString() == QLatin1String("x"))
                QCOMPARE(qint64(tag.toObject().value(QLatin1String("color")).toDouble()), expected);
        }
    }

    // The wheel picks hue and saturation under the pointer; the slider the value.
    void hsvWheel()
    {
        // The wheel is tested on its own, without a session or a dialog. At 200 by 200 its centre
        // is the point (100, 100).
        dialogs::HueSaturationWheel wheel;
        wheel.resize(200, 200);
        wheel.show();
        QColor picked;
        connect(&wheel, &dialogs::HueSaturationWheel::picked, this, [&picked](const QColor &color) { picked = color; });
        // Full saturation lies on the rim, and toPoint() rounds to a whole pixel. So the hue may
        // be off by two degrees, and a saturation of at least 250 out of 255 is enough.
        QTest::mouseClick(&wheel, Qt::LeftButton, {}, wheel.pointOf(120, 1.0).toPoint());
        QVERIFY(qAbs(picked.hsvHue() - 120) <= 2);
        QVERIFY(picked.hsvSaturation() >= 250);
        QTest::mouseClick(&wheel, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(picked.hsvSaturation(), 0);
        // Half of 255 is 127.5, so rounding may give 127 or 128; the tolerance of one allows both.
        wheel.setValue(0.5);
        QVERIFY(qAbs(wheel.color().value() - 128) <= 1);
    }

    // The peers are p1 with x, p2 with y, p3 without tags and p4 with both. "Untagged" adds p3 to
    // whatever the other tags select, and intersection does not change that: with x it gives p1,
    // p3 and p4 either way. For x and y, intersection narrows p1, p2 and p4 down to p4.
    void tagRule_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("intersect");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << QStringList{} << false << QStringList{"p1", "p2", "p3", "p4"};
        QTest::newRow("untagged alone") << QStringList{"Untagged"} << false << QStringList{"p3"};
        QTest::newRow("untagged and x") << QStringList{"Untagged", "x"} << false << QStringList{"p1", "p3", "p4"};
        QTest::newRow("untagged and x, intersect") << QStringList{"Untagged", "x"} << true << QStringList{"p1", "p3", "p4"};
        QTest::newRow("x or y") << QStringList{"x", "y"} << false << QStringList{"p1", "p2", "p4"};
        QTest::newRow("x and y") << QStringList{"x", "y"} << true << QStringList{"p4"};
    }
    void tagRule()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, intersect);
        QFETCH(QStringList, shown);
        m_server->addBookPeer(m_personal, tabPeer(QStringLiteral("p4"), {QStringLiteral("x"), QStringLiteral("y")}));
        signInAndPull();
        home::AddressBook &tab = open();
        if (intersect) {
            openPanelMenu();
            chooseInMenu(QStringLiteral("Filter by intersection"));
            // The switch has to take effect in the model before tags are clicked. The stored "Y"
            // is checked as well, since that is what a later window reads.
            QTRY_VERIFY(ab().tagFilterIntersect.value());
            QTRY_COMPARE(core().mainGetLocalOption(QStringLiteral("filter-ab-by-intersection")), QStringLiteral("Y"));
        }
        // The chips are clicked in the order of the row, and the selected list is compared in the
        // same order.
        for (const QString &tag : selected)
            QTest::mouseClick(chip(tag), Qt::LeftButton);
        QCOMPARE(ab().current().selectedTagList.value(), selected);
        QCOMPARE(shownIds(tab), shown);
        QCOMPARE(tab.peerView()->listModel()->rowCount(), shown.size());
        // Selecting tags changes nothing on the server.
        QCOMPARE(changeRequests(), 0);
        openPanelMenu();
        chooseInMenu(QStringLiteral("Unselect all tags"));
        QCOMPARE(shownIds(tab).size(), 4);
    }

    // The rule alone, and the search text of the peer views with it.
    void filterModel()
    {
        // With "Untagged" alone a tagged peer is refused. Together with x, a peer without tags is
        // accepted even under intersection, where it could never carry x itself.
        QVERIFY(!abTagFilterAccepts(peerWithTags({QStringLiteral("x")}), {QStringLiteral("Untagged")}, true));
        QVERIFY(abTagFilterAccepts(peerWithTags({}), {QStringLiteral("Untagged"), QStringLiteral("x")}, true));
        AbPeerFilterModel model;
        auto a = std::make_shared<Peer>(Peer::fromJson(tabPeer(QStringLiteral("111"), {QStringLiteral("x")})));
        auto b = std::make_shared<Peer>(Peer::fromJson(tabPeer(QStringLiteral("222"), {QStringLiteral("x")})));
        b->alias = QStringLiteral("Büro <b>");
        // Both peers carry x, so the search text alone decides. "BÜ" finds "Büro", which shows
        // that case is ignored beyond ASCII letters too.
        model.update({a, b}, {QStringLiteral("x")}, false, QStringLiteral("BÜ"));
        QCOMPARE(model.shownIds(), QStringList{QStringLiteral("222")});
        // The display text joins alias, id and host name with two spaces. The "<b>" in the alias
        // must come through as typed.
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Büro <b>  222  host-222"));
        // An empty search text accepts everything, while the tag filter stays as it was, so both
        // peers return.
        model.setSearchText(QString());
        QCOMPARE(model.rowCount(), 2);
    }

    void sidePanelHidden()
    {
        signInAndPull();
        home::AddressBook &tab = open();
        QVERIFY(tab.sidePanel()->isVisible());
        // Set while the tab is open, so the tab has to react to the change and not just read the
        // switch when it is made. The peer list stays visible.
        home::hideAbTagsPanel().set(true);
        QVERIFY(!tab.sidePanel()->isVisible());
        QVERIFY(tab.peerView()->isVisible());
    }

    // Both banners stay hidden while the book loads; closing one clears
    // only its text.
    void pushErrorBanner()
    {
        signInAndPull();
        home::AddressBook &tab = open();
        auto *banner = tab.findChild<QWidget *>(QStringLiteral("abPushError"));
        QVERIFY(banner);
        QVERIFY(!banner->isVisible());
        // The banner follows two values: it shows when there is an error text and the book is not
        // loading. Setting the loading flag and clearing it again brings the banner back, which
        // proves that loading does not discard the text.
        ab().current().pushErrorText.set(QStringLiteral("push failed <b>x</b>"));
        QTRY_VERIFY(banner->isVisible());
        ab().current().loadingFlag.set(true);
        QTRY_VERIFY(!banner->isVisible());
        ab().current().loadingFlag.set(false);
        QTRY_VERIFY(banner->isVisible());
        QTest::mouseClick(banner->findChild<QWidget *>(QStringLiteral("close")), Qt::LeftButton);
        // The text is already empty right after the click; the banner may take a moment longer to
        // hide, so that check waits.
        QVERIFY(ab().current().pushErrorText.value().isEmpty());
        QTRY_VERIFY(!banner->isVisible());
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so moc's output has to be included after
// it. Without that the class's meta-object, through which QTest finds the slots, would be missing.
TAVELIN_TEST(TstAddressBook)
#include "tst_address_book.moc"
