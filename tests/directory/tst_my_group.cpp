// The group tab, offscreen, on a main window's models against the local
// directory server: what it shows when, the side panel's rows, search and
// selection, and the peers they let through.
#include "account_window.h"
#include "directory_server.h"
#include "platform_fixture.h"
#include "test_main.h"
#include "test_values.h"

#include "directory/group_model.h"
#include "directory/network_error_widget.h"
#include "directory/user_model.h"
#include "home/my_group.h"
#include "home/peers_view.h"
#include "session/ffi.h"
#include "ui/translate.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace quillon;
using namespace quillon::directory;
using quillon::home::MyGroup;
using namespace tavelin::test;

namespace {

// A main window's models and its group tab.
struct GroupTabWindow
{
    // The platform is installed and its init awaited before the session is created, so the
    // session's models start on an initialised platform. All three run on the one engine.
    GroupTabWindow()
    {
        platform = PlatformFFI::install(engine, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(platform->init(QStringLiteral("main")));
        session = session::FFI::create(engine);
    }
    // The order matters: the tab goes first because it was built on the session's models, then
    // running pulls are waited for while the session still exists, and only then is the session
    // let go. The last awaited call still has its platform and engine, since members are destroyed
    // after this body.
    ~GroupTabWindow()
    {
        tab.reset();
        waitForDirectoryPulls(*session);
        session.reset();
        await(platform->ffiBind().mainGetApiServer());
    }
    // The reference holds until the tab is reset or open() is called again. The callback captures
    // this window, which owns the tab and so outlives it.
    MyGroup &open()
    {
        tab = std::make_unique<MyGroup>(engine, session->userModel, session->groupModel, [this] { ++logins; });
        tab->resize(600, 400);
        tab->show();
        return *tab;
    }

    // Declared first so that it is destroyed last, after everything built on it.
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;
    std::unique_ptr<MyGroup> tab;
    int logins = 0;
};

// Reads the texts from the list's model, in row order, not from painted pixels.
QStringList shownTexts(const MyGroup &tab)
{
    QStringList texts;
    for (int i = 0; i < tab.accessibleItems().rowCount(); ++i)
        texts.append(tab.accessibleItems().row(i).shownText);
    return texts;
}

QStringList peerIds(const MyGroup &tab)
{
    QStringList ids;
    for (const PeerPtr &peer : tab.peerView()->listModel()->peers())
        ids.append(peer->id);
    return ids;
}

// Matches the item's name, not its shown text: "ann2" finds the row that reads "Ann (@ann2)".
// Gives -1 when the search has filtered the name out.
int rowOf(const MyGroup &tab, const QString &name)
{
    for (int i = 0; i < tab.accessibleItems().rowCount(); ++i) {
        if (tab.accessibleItems().row(i).name == name)
            return i;
    }
    return -1;
}

// visualRect() answers in viewport coordinates, so the click goes to the viewport and not to the
// list itself. The row must exist and be in view; nothing is scrolled here.
void clickRow(MyGroup &tab, int row)
{
    QListView *list = tab.accessibleList();
    const QRect rect = list->visualRect(tab.accessibleItems().index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

// init() and cleanup() run around every test and every data row, so each gets its own server and
// window.
class TstMyGroup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<GroupTabWindow> m_window;

    // These accessors dereference the window and work only between init() and cleanup().
    UserModel &user() { return *m_window->session->userModel; }
    GroupModel &groups() { return *m_window->session->groupModel; }
    QuillonImpl &core() { return m_window->platform->ffiBind(); }
    // Waits for the write, so the next line of a test can rely on the stored value.
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }
    // Signs in without a login request: the server issues a token and the user name is set by
    // hand. The token is stored first, so whatever reacts to the name already finds it.
    void signIn(const QString &name)
    {
        setLocal("access_token", m_server->issueToken(name));
        user().userName.set(name);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        // The data covers the naming cases: two users share the display name "Ann" and ben's is
        // only blanks. Each user has one peer, and only 111 is also in the device group "Lab".
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann1"), QStringLiteral("p"), QStringLiteral("Ann")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann2"), QStringLiteral("p"), QStringLiteral("Ann")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("p"), QStringLiteral("  ")));
        m_server->setDeviceGroups({QStringLiteral("Lab")});
        m_server->setGroupPeers({DirectoryServer::groupPeer(QStringLiteral("111"), QStringLiteral("ann1"), QStringLiteral("Lab")),
                                 DirectoryServer::groupPeer(QStringLiteral("222"), QStringLiteral("ann2")),
                                 DirectoryServer::groupPeer(QStringLiteral("333"), QStringLiteral("ben"))});
        m_window = std::make_unique<GroupTabWindow>();
        // Needs the window, because core() goes through its platform; the server's address is
        // known only once it has started.
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        setLocal("enable-http-through-core", QStringLiteral("N"));
        // Every test begins signed out and with no stored group.
        setLocal("access_token", QString());
        await(core().mainClearGroup());
    }
    void cleanup()
    {
        // The window goes first: its destructor waits for pulls, which may still need the server's
        // answers.
        m_window.reset();
        m_server.reset();
    }

    void signedOutOnlyLogin()
    {
        MyGroup &tab = m_window->open();
        QCOMPARE(tab.shown(), MyGroup::Shown::login);
        QVERIFY(tab.loginButton()->isVisible());
        QVERIFY(!tab.searchField()->isVisible());
        QTest::mouseClick(tab.loginButton(), Qt::LeftButton);
        QCOMPARE(m_window->logins, 1);
        // The login callback only counted the click, so the tab is still signed out here. The same
        // open tab must now switch to the lists.
        signIn(QStringLiteral("ann1"));
        QCOMPARE(tab.shown(), MyGroup::Shown::lists);
        QVERIFY(tab.searchField()->isVisible());
    }

    void networkErrorPanel_data()
    {
        QTest::addColumn<bool>("serverError");
        QTest::newRow("no answer") << false;
        QTest::newRow("an error answer of the server") << true;
    }
    void networkErrorPanel()
    {
        QFETCH(bool, serverError);
        signIn(QStringLiteral("ann1"));
        setLocal("user_info", QStringLiteral(R"({"name":"ann1"})"));
        MyGroup &tab = m_window->open();
        DirectoryServer::Fault fault;
        fault.method = "POST";
        fault.path = QStringLiteral("/api/currentUser");
        // Used up by the first request, so the later retry gets a normal answer.
        fault.times = 1;
        if (serverError) {
            // The status is a success, so the failure can be recognised only from the body.
            fault.status = 200;
            fault.body = QByteArray(R"({"error":"<b>database</b> down"})");
        } else {
            fault.cutMidBody = true;
        }
        m_server->addFault(fault);
        // Must come before the call that logs; the test also fails if the warning never appears.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to refreshCurrentUser: ")));
        await(user().refreshCurrentUser());
        QCOMPARE(tab.shown(), MyGroup::Shown::networkError);
        auto *panel = tab.findChild<NetworkErrorWidget *>();
        QVERIFY(panel && panel->isVisible());
        // The tip belongs to the case without an answer; an error reported by the server is shown
        // without it.
        QCOMPARE(panel->tip()->isVisible(), !serverError);
        QCOMPARE(panel->error()->text(), user().networkError.value());
        // The message can come from the server, so its tags must appear as characters and not as
        // formatting.
        QCOMPARE(panel->error()->textFormat(), Qt::PlainText);
        QVERIFY(panel->error()->textInteractionFlags() & Qt::TextSelectableByMouse);
        if (serverError)
            QCOMPARE(panel->error()->text(), QStringLiteral("<b>database</b> down"));

        // "Retry" asks for the user again; the server answers now.
        m_server->clearRequests();
        QTest::mouseClick(panel->retry(), Qt::LeftButton);
        // The refresh ends with the group pull.
        QTRY_VERIFY(groups().pulledOnce());
        QCOMPARE(tab.shown(), MyGroup::Shown::lists);
        // The earlier requests were cleared, so this counts the retry alone.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 1);
    }

    void sidePanelRows()
    {
        // ann2 was added to the server after ann1, so finding ann2 ahead shows that the signed-in
        // user is moved up.
        signIn(QStringLiteral("ann2"));
        MyGroup &tab = m_window->open();
        await(groups().pull());
        QCOMPARE(tab.shown(), MyGroup::Shown::lists);
        // Device groups first; the signed-in user leads the users; two
        // "Ann" are told apart, a blank display name shows the name.
        QCOMPARE(shownTexts(tab), (QStringList{QStringLiteral("Lab"), QStringLiteral("Ann (@ann2)"), QStringLiteral("Ann (@ann1)"),
                                               QStringLiteral("ben")}));
        QVERIFY(tab.accessibleItems().row(0).isDeviceGroup);
        QVERIFY(tab.accessibleItems().row(1).isMe);
        QVERIFY(!tab.accessibleItems().row(2).isMe);
        QCOMPARE(peerIds(tab), (QStringList{QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("333")}));

        // The search lists what matches; one of the two Anns alone is "Ann".
        QTest::keyClicks(tab.searchField(), QStringLiteral("ann1"));
        // The display name "Ann" does not contain "ann1", so the match comes from the user name.
        // The "(@...)" suffix depends on the rows left after filtering.
        QCOMPARE(shownTexts(tab), QStringList{QStringLiteral("Ann")});
        QCOMPARE(groups().searchAccessibleItemNameText.value(), QStringLiteral("ann1"));
    }

    void tapsAndTypingChangeTheSelection()
    {
        signIn(QStringLiteral("ann1"));
        MyGroup &tab = m_window->open();
        await(groups().pull());
        // Rows are looked up by name because their positions depend on the signed-in user and the
        // search.
        clickRow(tab, rowOf(tab, QStringLiteral("ben")));
        QCOMPARE(groups().selectedAccessibleItemName.value(), QStringLiteral("ben"));
        QVERIFY(!groups().isSelectedDeviceGroup.value());
        QVERIFY(tab.accessibleItems().row(rowOf(tab, QStringLiteral("ben"))).selected);
        QCOMPARE(peerIds(tab), QStringList{QStringLiteral("333")});

        // The device group: selected as a group, its peers only.
        clickRow(tab, rowOf(tab, QStringLiteral("Lab")));
        QVERIFY(groups().isSelectedDeviceGroup.value());
        QCOMPARE(peerIds(tab), QStringList{QStringLiteral("111")});

        // Typing empties the selection; the peers are those the text lets through.
        QTest::keyClicks(tab.searchField(), QStringLiteral("ann"));
        QVERIFY(groups().selectedAccessibleItemName.value().isEmpty());
        // "ann" matches ann1 and ann2 but not ben, so 333 drops out.
        QCOMPARE(peerIds(tab), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));

        // A second tap on the selected user clears the selection.
        const int ann2 = rowOf(tab, QStringLiteral("ann2"));
        clickRow(tab, ann2);
        QCOMPARE(peerIds(tab), QStringList{QStringLiteral("222")});
        // The row number is still good: a click changes the selection, not the search, so no row
        // moves.
        clickRow(tab, ann2);
        QVERIFY(groups().selectedAccessibleItemName.value().isEmpty());
        // Clearing the selection falls back to the search text, not to all three peers.
        QCOMPARE(peerIds(tab), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));

        // The search text outlives the tab.
        m_window->tab.reset();
        // The text is kept in the session's group model, which stays alive while the tab is
        // replaced. The old tab reference must not be used from here on.
        MyGroup &again = m_window->open();
        QCOMPARE(again.searchField()->text(), QStringLiteral("ann"));
    }

    void theSpinnerOnlyForAFirstPull()
    {
        signIn(QStringLiteral("ann1"));
        MyGroup &tab = m_window->open();
        DirectoryServer::Fault slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/api/peers");
        // Keeps the pull open long enough to look at the tab in the middle of it.
        slow.delayMs = 200;
        m_server->addFault(slow);
        auto first = groups().pull();
        // Checked without waiting, so the loading state must already be set when pull() returns.
        QCOMPARE(tab.shown(), MyGroup::Shown::loading);
        await(std::move(first));
        QCOMPARE(tab.shown(), MyGroup::Shown::lists);
        auto second = groups().pull();
        // Makes sure the second pull is really under way; otherwise the checks below would prove
        // nothing.
        QVERIFY(groups().isPulling.value());
        QCOMPARE(tab.shown(), MyGroup::Shown::lists);
        // "Lab" and the three users stay listed during the pull.
        QCOMPARE(tab.accessibleItems().rowCount(), 4);
        // Finished here so that it does not run on into cleanup().
        await(std::move(second));
    }

    void theErrorBannerShowsPlainText()
    {
        signIn(QStringLiteral("ann1"));
        MyGroup &tab = m_window->open();
        await(groups().pull());
        // Set straight on the model, so no failing request is needed to bring up the banner.
        groups().pullError.set(QStringLiteral("<a href='x'>Failed</a>"));
        auto *banner = tab.findChild<QWidget *>(QStringLiteral("errorBanner"));
        QVERIFY(banner && banner->isVisible());
        auto *text = banner->findChild<QLabel *>(QStringLiteral("errorText"));
        // The link must be shown as typed, not become clickable.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QTest::mouseClick(banner->findChild<QWidget *>(QStringLiteral("close")), Qt::LeftButton);
        // Closing empties the model's error as well as hiding the banner.
        QVERIFY(groups().pullError.value().isEmpty());
        QVERIFY(!banner->isVisible());
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
TAVELIN_TEST(TstMyGroup)
#include "tst_my_group.moc"
