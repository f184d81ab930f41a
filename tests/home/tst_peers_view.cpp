// The peer directory's tab model (pure tables) and its peer lists in the
// main window on the stand-in core: the match pass, the empty messages, the
// online loop on the manual clock, the cards and connecting from them.
#include "directory_server.h"
#include "home_fixture.h"
#include "test_main.h"

#include "directory/ab.h"
#include "directory/ab_model.h"
#include "directory/peers.h"
#include "home/peer_tab_model.h"
#include "home/peers_view.h"
#include "ui/translate.h"

#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;
using directory::Peer;
using directory::PeerPtr;
using directory::PeerTabIndex;
using home::PeerTabModel;
using std::chrono::milliseconds;

namespace peers_view_test {

// Only the id has to be given; a record built without the other arguments still carries the
// hostname and username keys, so the core's JSON has the same shape for each card.
QJsonObject peerRecord(const QString &id, const QString &host = {}, const QString &user = {})
{
    return {{"id", id}, {"hostname", host}, {"username", user}, {"platform", "Linux"}};
}

// Compact form puts no blanks or line breaks in the text, since the array travels as a string
// inside another JSON event.
QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Fields that have no argument here, such as note, online and password, keep the defaults of Peer;
// tests that need them set them on the returned pointer.
PeerPtr peer(const QString &id, const QString &alias = {}, const QString &host = {}, const QString &user = {})
{
    auto p = std::make_shared<Peer>();
    p->id = id;
    p->alias = alias;
    p->hostname = host;
    p->username = user;
    return p;
}

// Keeps the list's order, so comparing the result checks both which peers are there and how they
// are sorted.
QStringList ids(const QList<PeerPtr> &peers)
{
    QStringList out;
    for (const auto &p : peers)
        out.append(p->id);
    return out;
}

// A model over an in-memory option store.
struct TabModelFixture
{
    // The two lambdas hold this, so a fixture has to stay where it was built. The signal is
    // connected in the body, after the model exists, so notified counts only what happens once
    // loading is over.
    explicit TabModelFixture(QHash<QString, QString> stored = {}, home::PeerTabBuild build = {})
        : options(std::move(stored))
        , model(build, {[this](const QString &k) { return options.value(k); }, [this](const QString &k, const QString &v) { options[k] = v; }})
    {
        QObject::connect(&model, &PeerTabModel::changed, [this] { ++notified; });
    }
    // Has to be declared before model: members are built in declaration order, and the model's
    // callbacks read and write this hash.
    QHash<QString, QString> options;
    PeerTabModel model;
    int notified = 0;
};

// Turns the model's own flag container into a QList, which QCOMPARE can compare with a test column
// and print on a mismatch.
QList<bool> flags(const PeerTabModel::Flags &f)
{
    return QList<bool>(f.begin(), f.end());
}

// Lists tab numbers in their display order, with hidden and disabled tabs included, because it
// reads the whole order and not the visible part.
QList<int> order(const PeerTabModel &m)
{
    return QList<int>(m.tabOrder().begin(), m.tabOrder().end());
}

} // namespace peers_view_test

using namespace peers_view_test;

// Drives the tab model alone, with no window and no core: options go in as text, and the tests
// look at the resulting state, at the text written back and at how often changed was emitted.
class TstPeerTabModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two levels of fallback: a wrong element inside a five-element array is read as true by
    // itself, while text of the wrong length or shape is dropped whole. So the 1 in the first row
    // leaves the false beside it in force, but four valid false values hide nothing.
    void visibleOption_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<bool>>("visible");
        const QList<bool> all{true, true, true, true, true};
        QTest::newRow("non-booleans keep true") << "[true,1,false,true,true]" << QList<bool>{true, true, false, true, true};
        QTest::newRow("four elements") << "[false,false,false,false]" << all;
        QTest::newRow("object") << "{\"a\":false}" << all;
        QTest::newRow("not JSON") << "[false," << all;
    }
    void visibleOption()
    {
        QFETCH(QString, stored);
        QFETCH(QList<bool>, visible);
        TabModelFixture f({{QStringLiteral("peer-tab-visible"), stored}});
        QCOMPARE(flags(f.model.tabVisible()), visible);
        QCOMPARE(f.notified, 0);
    }

    // A stored order counts only if it is a permutation of the whole numbers 0 to 4; otherwise the
    // plain order replaces all of it, with no attempt to keep the good part. In [0,1,2,3,3] tab 4
    // never appears and 3 appears twice, so the result is 0,1,2,3,4.
    void orderOption_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<int>>("order");
        const QList<int> plain{0, 1, 2, 3, 4};
        QTest::newRow("repeated") << "[0,1,2,3,3]" << plain;
        QTest::newRow("four") << "[0,1,2,3]" << plain;
        QTest::newRow("fraction") << "[0,1,2,3,4.5]" << plain;
        QTest::newRow("texts") << "[\"0\",\"1\",\"2\",\"3\",\"4\"]" << plain;
        QTest::newRow("reversed") << "[4,3,2,1,0]" << QList<int>{4, 3, 2, 1, 0};
        // Beyond an int: no tab, and no undefined conversion on the way.
        QTest::newRow("beyond int") << "[0,1,2,3,1e10]" << plain;
        QTest::newRow("far below int") << "[-1e300,1,2,3,4]" << plain;
    }
    void orderOption()
    {
        QFETCH(QString, stored);
        QFETCH(QList<int>, order);
        TabModelFixture f({{QStringLiteral("peer-tab-order"), stored}});
        // The fetched column is a local called order and hides the helper of that name; the
        // leading :: reaches the helper.
        QCOMPARE(::order(f.model), order);
    }

    // An index that is out of range, not a number or names a hidden tab gives way to the first
    // visible tab. With tabs 0 and 1 hidden, "x" therefore gives 2, not 0.
    void indexOption_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<int>("current");
        QTest::newRow("7") << "7" << "" << 0;
        QTest::newRow("-1") << "-1" << "" << 0;
        QTest::newRow("x") << "x" << "" << 0;
        QTest::newRow("stored 3") << "3" << "" << 3;
        QTest::newRow("x, tab 0 hidden") << "x" << "[false,false,true,true,true]" << 2;
        QTest::newRow("hidden stored tab") << "1" << "[true,false,true,true,true]" << 0;
    }
    void indexOption()
    {
        QFETCH(QString, index);
        QFETCH(QString, visible);
        QFETCH(int, current);
        TabModelFixture f({{QStringLiteral("peer-tab-index"), index}, {QStringLiteral("peer-tab-visible"), visible}});
        QCOMPARE(f.model.currentTab(), current);
    }

    void disabledBuildHidesTabs()
    {
        // The third build flag takes out tabs 3 and 4, so the stored index 4 cannot be used and
        // the current tab falls back to 0.
        TabModelFixture f({{QStringLiteral("peer-tab-index"), QStringLiteral("4")}}, {false, false, true, false});
        QCOMPARE(f.model.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 2}));
        QCOMPARE(f.model.currentTab(), 0);
        // The hidden tabs keep their places in the order.
        f.model.reorder(0, 3);
        QCOMPARE(order(f.model), (QList<int>{1, 2, 0, 3, 4}));
        QCOMPARE(f.options.value(QStringLiteral("peer-tab-order")), QStringLiteral("[1,2,0,3,4]"));
        f.model.reorder(2, 0);
        QCOMPARE(order(f.model), (QList<int>{0, 1, 2, 3, 4}));
        // The first build flag removes tab 2 alone and leaves the others in sequence.
        TabModelFixture lan({}, {true, false, false, false});
        QCOMPARE(lan.model.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 3, 4}));
    }

    // The target is an insertion slot counted before the tab is taken out, so a move to the right
    // lands one place lower: 0 to 3 puts tab 0 at position 2. Slot 5, the end, is therefore valid
    // as a target but not as a source. A rejected move changes nothing and notifies nobody.
    void reorder_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("notified");
        QTest::newRow("0 to 3") << 0 << 3 << QList<int>{1, 2, 0, 3, 4} << 1;
        QTest::newRow("3 to 0") << 3 << 0 << QList<int>{3, 0, 1, 2, 4} << 1;
        QTest::newRow("0 to the end") << 0 << 5 << QList<int>{1, 2, 3, 4, 0} << 1;
        QTest::newRow("old out of range") << 5 << 0 << QList<int>{0, 1, 2, 3, 4} << 0;
        QTest::newRow("new out of range") << 1 << 7 << QList<int>{0, 1, 2, 3, 4} << 0;
    }
    void reorder()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, order);
        QFETCH(int, notified);
        TabModelFixture f;
        f.model.reorder(from, to);
        QCOMPARE(::order(f.model), order);
        QCOMPARE(f.notified, notified);
    }

    void hidingAndShowing()
    {
        // With the order 2,0,1,3,4, hiding the current tab 1 selects tab 2, the first visible one
        // in display order. Choosing the lowest number instead would give 0, so the order is
        // needed to tell the two apart.
        TabModelFixture f({{QStringLiteral("peer-tab-order"), QStringLiteral("[2,0,1,3,4]")}, {QStringLiteral("peer-tab-index"), QStringLiteral("1")}});
        f.model.setTabVisible(1, false);
        QCOMPARE(f.model.currentTab(), 2);
        QCOMPARE(f.options.value(QStringLiteral("peer-tab-visible")), QStringLiteral("[true,false,true,true,true]"));
        // Hiding a tab that is not current leaves the current one alone, yet still counts as a
        // change; together with hiding tab 1 that makes the two notifications checked below.
        f.model.setTabVisible(4, false);
        QCOMPARE(f.model.currentTab(), 2);
        f.model.setTabVisible(4, false); // unchanged: nothing
        f.model.setTabVisible(9, false);
        QCOMPARE(f.notified, 2);
        // Tabs 1 and 4 are hidden already. Hiding 0 keeps tab 2, hiding 2 moves on to tab 3, and
        // hiding 3 leaves no tab to move to, so the current index stays at 3 although that tab is
        // hidden.
        for (int tab : {0, 2, 3})
            f.model.setTabVisible(tab, false);
        QVERIFY(f.model.visibleEnabledOrderedIndexs().isEmpty());
        const int stayed = f.model.currentTab();
        QCOMPARE(stayed, 3);
        // Once a tab is visible again, the current index must leave the hidden tab 3, so showing
        // tab 4 selects it.
        f.model.setTabVisible(4, true);
        QCOMPARE(f.model.currentTab(), 4);
    }

    void shiftRangeSelection()
    {
        TabModelFixture f;
        QList<PeerPtr> list{peer("A"), peer("B"), peer("C"), peer("D")};
        f.model.setCurrentTabCachedPeers(list);
        // The cached list is stored with a delay, and a shift range is worked out on that list, so
        // selecting has to wait until the four peers have arrived.
        QTRY_COMPARE(f.model.currentTabCachedPeers().size(), 4);
        // Outside multi-selection nothing is selected.
        f.model.select(list[0]);
        QVERIFY(f.model.selectedPeers().isEmpty());
        f.model.setMultiSelectionMode(true);
        // Shift with no anchor toggles one peer.
        f.model.setShiftDown(true);
        f.model.select(list[1]);
        QCOMPARE(ids(f.model.selectedPeers()), QStringList{"B"});
        f.model.setShiftDown(false);
        f.model.select(list[1]);
        QVERIFY(f.model.selectedPeers().isEmpty());
        // A plain click makes A the anchor, and the shift click on D then selects everything from
        // A to D.
        f.model.select(list[0]);
        f.model.setShiftDown(true);
        f.model.select(list[3]);
        QCOMPARE(ids(f.model.selectedPeers()), (QStringList{"A", "B", "C", "D"}));
        // D was the last peer clicked and B is selected already, so the shift click clears the
        // range from B to D and only A remains. B becomes the new anchor even though it is no
        // longer selected.
        f.model.select(list[1]);
        QCOMPARE(ids(f.model.selectedPeers()), QStringList{"A"});
        QCOMPARE(f.model.lastId(), QStringLiteral("B"));
        f.model.setMultiSelectionMode(false);
        QVERIFY(f.model.selectedPeers().isEmpty());
        QVERIFY(f.model.lastId().isEmpty());
    }

    void notifications()
    {
        TabModelFixture f;
        // Shift is recorded here but not announced, as multi-selection is off; at the end of the
        // test, with multi-selection on, the same setter does notify.
        f.model.setShiftDown(true);
        QCOMPARE(f.notified, 0);
        QVERIFY(f.model.isShiftDown());
        f.model.setCurrentTab(0);
        QCOMPARE(f.notified, 0);
        f.model.setCurrentTab(2);
        QCOMPARE(f.notified, 1);
        // Changing the current tab does not make the model write the index option.
        QVERIFY(!f.options.contains(QStringLiteral("peer-tab-index")));
        // Deferred; the last report of a frame wins and only emptiness notifies.
        f.model.setCurrentTabCachedPeers({peer("1")});
        f.model.setCurrentTabCachedPeers({peer("2"), peer("3")});
        QVERIFY(f.model.currentTabCachedPeers().isEmpty());
        QTRY_COMPARE(ids(f.model.currentTabCachedPeers()), (QStringList{"2", "3"}));
        // The step from an empty list to a filled one is the second notification. Replacing the
        // two peers by one other peer changes the contents but not the emptiness, so the count
        // stays at 2 below.
        QCOMPARE(f.notified, 2);
        f.model.setCurrentTabCachedPeers({peer("4")});
        QTRY_COMPARE(ids(f.model.currentTabCachedPeers()), QStringList{"4"});
        QCOMPARE(f.notified, 2);
        f.model.setMultiSelectionMode(true);
        f.model.selectAll();
        QCOMPARE(ids(f.model.selectedPeers()), QStringList{"4"});
        // Entering multi-selection and selecting all add one notification each, taking the count
        // from 2 to 4.
        QCOMPARE(f.notified, 4);
        f.model.setShiftDown(false);
        QCOMPARE(f.notified, 5);
    }
};

// Checks the match pass as a plain function: a list and a PeerMatchInput go in, and the filtered,
// sorted and capped list comes out.
class TstPeerMatch : public QObject
{
    Q_OBJECT

    static QList<PeerPtr> sample()
    {
        auto a = peer("3", "alpha", "Beta-host", "zoe");
        auto z = peer("1", "Zed", "alpha-host", "Adam");
        auto n = peer("2", QString(), "CHARLIE", "bob");
        n->note = QStringLiteral("abc note");
        return {a, z, n};
    }

private Q_SLOTS:
    // Remote ID compares the alias, or the id where there is no alias, by character code: "2"
    // comes before "Zed", which comes before "alpha", giving 2,1,3. Host and user names are
    // compared without case, so alpha-host, Beta-host, CHARLIE gives 1,3,2. With keepOrder the
    // sort key is not used at all.
    void sorting_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("keepOrder");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("Remote ID: capitals first") << "Remote ID" << false << QStringList{"2", "1", "3"};
        QTest::newRow("Remote Host ignores case") << "Remote Host" << false << QStringList{"1", "3", "2"};
        QTest::newRow("Username ignores case") << "Username" << false << QStringList{"1", "2", "3"};
        QTest::newRow("bad key sorts by id") << "nonsense" << false << QStringList{"2", "1", "3"};
        QTest::newRow("recent keeps the core's order") << "Remote Host" << true << QStringList{"3", "1", "2"};
    }
    void sorting()
    {
        QFETCH(QString, key);
        QFETCH(bool, keepOrder);
        QFETCH(QStringList, order);
        home::PeerMatchInput input;
        input.sortKey = key;
        input.keepOrder = keepOrder;
        QCOMPARE(ids(home::matchPeers(input, sample())), order);
    }

    // Status only splits online from offline. Peers b and d move to the front, and inside each
    // half the incoming order must survive, or cards would change places for no visible reason.
    void statusSortIsStable()
    {
        QList<PeerPtr> list{peer("a"), peer("b"), peer("c"), peer("d")};
        list[1]->online = list[3]->online = true;
        home::PeerMatchInput input;
        input.sortKey = QStringLiteral("Status");
        QCOMPARE(ids(home::matchPeers(input, list)), (QStringList{"b", "d", "a", "c"}));
    }

    // Search text is trimmed and matched without case. " ALP " finds peer 3 by its alias alpha and
    // peer 1 by its host alpha-host, listed as 1,3 because Zed sorts before alpha. Notes are
    // searched on tabs 3 and 4 but not on tab 0.
    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("blanks show all") << "   " << 0 << QStringList{"2", "1", "3"};
        QTest::newRow("ABC matches alias abc") << " ALP " << 0 << QStringList{"1", "3"};
        QTest::newRow("note not on recent") << "abc" << 0 << QStringList{};
        QTest::newRow("note on the book") << "abc" << 3 << QStringList{"2"};
        QTest::newRow("note on the group") << "NOTE" << 4 << QStringList{"2"};
        QTest::newRow("nothing") << "qqq" << 3 << QStringList{};
    }
    void search()
    {
        QFETCH(QString, search);
        QFETCH(int, tab);
        QFETCH(QStringList, found);
        // Kept in a local because the table below is keyed by the address of each peer; a second
        // call of sample() would build new objects that the table does not know.
        const QList<PeerPtr> list = sample();
        QHash<const Peer *, directory::PeerSearchFields> fields;
        for (const auto &p : list)
            fields.insert(p.get(), directory::PeerSearchFields::of(*p));
        home::PeerMatchInput input;
        input.searchText = search;
        input.sortKey = QStringLiteral("Remote ID");
        input.tab = PeerTabIndex(tab);
        QCOMPARE(ids(home::matchPeers(input, list)), found);
        // The same search runs again with the prepared search fields, which must change only the
        // work done and not the result.
        input.fields = &fields;
        QCOMPARE(ids(home::matchPeers(input, list)), found);
    }

    void atMostAThousand()
    {
        QList<PeerPtr> list;
        for (int i = 0; i < 1500; ++i)
            list.append(peer(QString::number(100000 + i)));
        home::PeerMatchInput input;
        input.keepOrder = true;
        QCOMPARE(home::matchPeers(input, list).size(), 1000);
        input.searchText = QStringLiteral("1");
        QCOMPARE(home::matchPeers(input, list).size(), 1000);
        // Ids run from 100000 to 101499, so 150 of them end in 7. Getting all 150 shows that the
        // filter runs before the cap of 1000; cutting first would leave only 100. The search for
        // "1" still applies and matches each id.
        input.filter = [](const Peer &p) { return p.id.endsWith(QLatin1Char('7')); };
        QCOMPARE(home::matchPeers(input, list).size(), 150);
    }

    // The @ appears only between two non-empty parts, so a lone user or host stands by itself.
    // Hiding the user name leaves the host alone, again without the @.
    void hostLine_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << "ann" << "pc" << false << "ann@pc";
        QTest::newRow("no host") << "ann" << "" << false << "ann";
        QTest::newRow("no user") << "" << "pc" << false << "pc";
        QTest::newRow("none") << "" << "" << false << "";
        QTest::newRow("hidden user") << "ann" << "pc" << true << "pc";
    }
    void hostLine()
    {
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(bool, hide);
        QFETCH(QString, line);
        QCOMPARE(home::peerHostLine(*peer("1", {}, host, user), hide), line);
    }
};

class TstPeersView : public QObject
{
    Q_OBJECT

    SimControl control;

    // Broadcasts the recent list as an event, as if the core had just loaded it. Delivery takes a
    // while, so callers wait on the view with QTRY before they check anything.
    void recent(const QJsonArray &records)
    {
        control({{"op", "broadcast"}, {"event", QJsonObject{{"name", "load_recent_peers"}, {"peers", compact(records)}, {"ids", ""}}}});
    }
    // Picks the online queries out of the journal in the order they were made, one id list for
    // each. Only calls made while the journal was on are there, so a test turns it on just before
    // the part it counts.
    QList<QStringList> queries()
    {
        QList<QStringList> out;
        for (const QJsonValue &entry : control.entries()) {
            if (entry[QStringLiteral("op")].toString() != QLatin1String("query_onlines"))
                continue;
            QStringList list;
            for (const QJsonValue &id : entry[QStringLiteral("args")].toArray().at(0).toArray())
                list.append(id.toString());
            out.append(list);
        }
        return out;
    }
    // Waits for the view to be created, as it need not exist when the harness is ready. The result
    // is null if none turns up within the wait.
    static home::PeersView *view(HomeHarness &h)
    {
        home::PeersView *v = nullptr;
        QTest::qWaitFor([&] { return (v = h.window.findChild<home::PeersView *>()) != nullptr; });
        return v;
    }
    // Runs the loop for a while in its 300 ms turns.
    static void run(HomeHarness &h, milliseconds span)
    {
        // Advancing in small turns lets the events of one turn be handled before the next begins;
        // a single long jump could merge several turns of the loop. A span of 120000 ms makes 400
        // turns.
        for (milliseconds t(0); t < span; t += milliseconds(300)) {
            h.clock->advance(milliseconds(300));
            QCoreApplication::processEvents();
        }
        h.settle();
    }

private Q_SLOTS:
    // The options, peers and device state left by one test would otherwise reach the next, since
    // these calls go to the same core.
    void init()
    {
        control({{"op", "reset"}});
        control.setPeers({});
        control({{"op", "device"}, {"reset", true}});
        control.journal(false);
    }
    void cleanup() { control.journal(false); }

    void emptyTipsAndBadSort()
    {
        // Stored before the window exists so that the view meets the unknown sort key when it
        // starts; the test later expects the option to have been replaced by "Remote ID".
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.setLocalUiOption(QStringLiteral("peer-sorting"), QStringLiteral("Bogus")); });
        HomeHarness h;
        home::PeersView *v = view(h);
        QCOMPARE(v->tab(), PeerTabIndex::recent);
        recent({});
        QTRY_VERIFY(v->showsEmptyTip());
        QVERIFY(v->emptyTip()->text().endsWith(shell::translate(h.engine, QStringLiteral("empty_recent_tip"))));
        recent({peerRecord("700000001", "pc")});
        QTRY_VERIFY(!v->showsEmptyTip());
        QTRY_COMPARE(h.core().getLocalUiOption(QStringLiteral("peer-sorting")), QStringLiteral("Remote ID"));
        // A search that matches nothing shows an empty list, not the message.
        home::peerSearchText(h.engine).set(QStringLiteral("zzz"));
        QCOMPARE(v->listModel()->rowCount(), 0);
        QVERIFY(!v->showsEmptyTip());
        home::peerSearchText(h.engine).set(QString());
        // The group tab's empty source says "Empty".
        auto group = home::createPeersView(h.engine, h.session(), PeerTabIndex::group, nullptr);
        QVERIFY(group->showsEmptyTip());
        QVERIFY(group->emptyTip()->text().endsWith(shell::translate(h.engine, QStringLiteral("Empty"))));
        delete group;
    }

    void thousandOfMany()
    {
        HomeHarness h;
        home::PeersView *v = view(h);
        // Seeded in the core in one write; the last one recorded comes first.
        control({{"op", "record_recent"}, {"id", "300000000"}, {"count", 1500}});
        await(h.core().mainLoadRecentPeers());
        QTRY_COMPARE(v->listModel()->rowCount(), 1000);
        QCOMPARE(v->listModel()->peers().first()->id, QStringLiteral("300001499"));
        QCOMPARE(v->listModel()->peers().first()->hostname, QStringLiteral("host-1499"));
        auto model = h.engine.registry().find<PeerTabModel>();
        // Select all works on the cached list, which is filled later than the view's rows, so wait
        // for it before selecting.
        QTRY_COMPARE(model->currentTabCachedPeers().size(), 1000);
        model->setMultiSelectionMode(true);
        model->selectAll();
        QCOMPARE(model->selectedPeers().size(), 1000);
        model->setMultiSelectionMode(false);
    }

    // On the public server an unchanged screen is asked three more times;
    // a blur then a focus gives three more; a blur right after a restore is
    // ignored.
    void publicServerRepeatsThree()
    {
        HomeHarness h;
        home::PeersView *v = view(h);
        // Turned on before the list is sent, so that the query made by the load itself is counted
        // as the first.
        control.journal(true);
        recent({peerRecord("700000001", "a"), peerRecord("700000002", "b")});
        QTRY_COMPARE(v->listModel()->rowCount(), 2);
        h.settle();
        QCOMPARE(queries().size(), 1); // the load
        QCOMPARE(queries()[0], (QStringList{"700000001", "700000002"}));
        // Two minutes leave room for many more queries, so stopping at 4, the load and three
        // repeats, shows a limit and not merely a short wait.
        run(h, milliseconds(120000));
        QCOMPARE(queries().size(), 4);
        h.manager.emitEvent(engine::WindowEvent::blur);
        h.manager.emitEvent(engine::WindowEvent::focus);
        run(h, milliseconds(120000));
        QCOMPARE(queries().size(), 7);
        h.manager.emitEvent(engine::WindowEvent::restore);
        h.manager.emitEvent(engine::WindowEvent::blur); // within 300 ms: ignored
        run(h, milliseconds(120000));
        QCOMPARE(queries().size(), 10);
        h.manager.emitEvent(engine::WindowEvent::blur);
        run(h, milliseconds(120000));
        QCOMPARE(queries().size(), 10);
    }

    void offPublicServerEverySixSeconds()
    {
        // Set before the window is built; the test then waits for the 6000 ms interval to be in
        // force before it starts counting.
        control({{"op", "device"}, {"public_server", false}});
        control.setPeers({QJsonObject{{"id", "700000001"}, {"online", true}}});
        HomeHarness h;
        home::PeersView *v = view(h);
        QTRY_COMPARE(v->queryInterval(), milliseconds(6000));
        control.journal(true);
        recent({peerRecord("700000001", "a")});
        QTRY_COMPARE(v->listModel()->rowCount(), 1);
        h.settle();
        const PeerPtr shown = v->listModel()->peers().first();
        QTRY_VERIFY(shown->online);
        run(h, milliseconds(60000));
        // One query for the load and ten for the 60000 ms at 6000 ms each.
        QCOMPARE(queries().size(), 11);
        // The peer goes offline: its dot turns within one period, without a reload.
        control.setPeers({QJsonObject{{"id", "700000001"}, {"online", false}}});
        run(h, milliseconds(6000));
        QTRY_VERIFY(!shown->online);
        // Comparing pointers shows that the online flag was changed on the same Peer object; a
        // reload would have put another object in its place.
        QCOMPARE(v->listModel()->peers().first(), shown);
    }

    // A dot that turns repaints its own card, not every card on screen.
    void onlineChangeRepaintsItsCardAlone()
    {
        HomeHarness h;
        home::PeersView *v = view(h);
        QJsonArray records;
        for (int i = 1; i <= 6; ++i)
            records.append(peerRecord(QStringLiteral("70000000%1").arg(i)));
        recent(records);
        QTRY_COMPARE(v->listModel()->rowCount(), 6);
        h.settle();
        QTRY_VERIFY(v->delegate()->paintCount() >= 6);
        // Paints still pending from the first display must be finished before the counter is
        // reset, or they would be counted as repaints.
        h.settle();
        const PeerPtr turned = v->listModel()->peers().at(2);
        QVERIFY(!turned->online);
        v->delegate()->resetPaintCount();
        control({{"op", "broadcast"}, {"event", QJsonObject{{"name", "callback_query_onlines"}, {"onlines", turned->id}, {"offlines", ""}}}});
        QTRY_VERIFY(turned->online);
        QTRY_COMPARE(v->delegate()->paintCount(), 1);
        h.settle();
        // Checked a second time after settling, because the wait above ends at the first paint and
        // would not notice others that follow it.
        QCOMPARE(v->delegate()->paintCount(), 1);
    }

    // Scrolling asks once, a second after it settles, for the cards on screen.
    void scrollQueriesTheScreenOnce()
    {
        HomeHarness h;
        home::PeersView *v = view(h);
        // The list layout with 200 rows makes the content taller than the view, which gives the
        // scroll bar a range to move in.
        home::peerCardUiType(h.engine).set(home::PeerUiType::list);
        QJsonArray records;
        for (int i = 0; i < 200; ++i)
            records.append(peerRecord(QString::number(500000000 + i), QStringLiteral("h%1").arg(i)));
        recent(records);
        QTRY_COMPARE(v->listModel()->rowCount(), 200);
        h.settle();
        run(h, milliseconds(1500)); // the screen's first query
        control.journal(true);
        QScrollBar *bar = v->listView()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Each move comes 300 ms after the one before, under the one second of rest a query needs,
        // so the wait starts over each time and nothing is asked during the 1500 ms of scrolling.
        for (int step = 1; step <= 5; ++step) {
            bar->setValue(step * 200);
            run(h, milliseconds(300));
        }
        QCOMPARE(queries().size(), 0);
        // Once the screen has been still for a second; the next turn repeats
        // it and starts the periodic count.
        run(h, milliseconds(1200));
        QCOMPARE(queries().size(), 2);
        QCOMPARE(queries()[1], queries()[0]);
        const QStringList asked = queries().first();
        // Of 200 peers only those on screen are asked for. The first record has scrolled out of
        // view, so its id must be absent.
        QVERIFY(asked.size() < 40);
        QCOMPARE(QSet<QString>(asked.begin(), asked.end()), v->visiblePeerIds());
        QVERIFY(!asked.contains(QStringLiteral("500000000")));
    }

    void discoveredPeersAppear()
    {
        control.setPeers({QJsonObject{{"id", "130000001"}, {"lan", true}, {"hostname", "lan-box"}}});
        HomeHarness h;
        h.engine.registry().find<PeerTabModel>()->setCurrentTab(int(PeerTabIndex::lan));
        home::PeersView *v = nullptr;
        // The window may still hold the view of the former tab, so finding a view is not enough;
        // its tab has to match as well. The assignment comes first so that a null result ends the
        // test before tab() is called.
        QTRY_VERIFY((v = h.window.findChild<home::PeersView *>()) && v->tab() == PeerTabIndex::lan);
        QTRY_COMPARE(ids(v->listModel()->peers()), QStringList{"130000001"});
        h.engine.registry().find<PeerTabModel>()->setCurrentTab(0);
    }

    // Cards of a shared book: the tag dots, the key icon, the note, and the
    // password and alias a double click connects with.
    void cardsOfASharedBook()
    {
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1")));
        // The book has a password of its own. Peer 610000001 has none and relies on it, while
        // 610000002 carries its own; the key icon and the connection checks below depend on that
        // difference.
        const QString team = server.addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonObject{{"password", "book-pw"}},
                                                  {{QStringLiteral("ann"), 2}});
        QJsonArray tags;
        for (int i = 1; i <= 30; ++i)
            tags.append(QStringLiteral("t%1").arg(i));
        server.addBookPeer(team, QJsonObject{{"id", "610000001"}, {"alias", "Lab PC"}, {"note", "rack 4"}});
        server.addBookPeer(team, QJsonObject{{"id", "610000002"}, {"password", "peer-pw"}, {"tags", tags}});
        server.addBookPeer(server.personalBook(QStringLiteral("ann")), QJsonObject{{"id", "610000003"}});
        const QString token = server.issueToken(QStringLiteral("ann"));
        // The server address, token and user are stored before the window is built, so that it
        // starts signed in and can pull the books.
        withCore([&](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("api-server"), server.url());
            co_await core.mainSetLocalOption(QStringLiteral("access_token"), token);
            co_await core.mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name":"ann","status":1})"));
        });
        // A guard, because a failed check returns from the test early and the core would stay
        // signed in for later tests. It is declared before the harness and after the server, so it
        // runs once the window is gone and while the server still exists.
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
        QTRY_VERIFY_WITH_TIMEOUT(ab->pulledOnce && ab->book(QStringLiteral("Team")), 15000);
        await(ab->setCurrentName(QStringLiteral("Team")));
        QTRY_VERIFY_WITH_TIMEOUT(!ab->current().pullBusy && ab->current().bookPeers.value().size() == 2, 15000);
        auto tabs = h.engine.registry().find<PeerTabModel>();
        tabs->setCurrentTab(int(PeerTabIndex::ab));
        home::PeersView *v = nullptr;
        QTRY_VERIFY((v = h.window.findChild<home::PeersView *>()) && v->tab() == PeerTabIndex::ab);
        QTRY_COMPARE(ids(v->listModel()->peers()), (QStringList{"610000002", "610000001"})); // "Lab PC" after the digits
        const PeerPtr tagged = v->listModel()->peers()[0];
        const PeerPtr aliased = v->listModel()->peers()[1];
        // Of the 30 tags only 25 get a dot; the tooltip still names them up to t30.
        QCOMPARE(v->delegate()->tagColors(*tagged).size(), 25);
        const QString tip = v->listModel()->index(0).data(Qt::ToolTipRole).toString();
        QVERIFY(tip.contains(QStringLiteral("t1, t2")) && tip.contains(QStringLiteral("t30")));
        QVERIFY(home::peerCardShowsKey(h.engine, *tagged));
        // The key marks a password stored with the peer itself. A peer that only falls back on the
        // book's password does not show it.
        QVERIFY(!home::peerCardShowsKey(h.engine, *aliased));
        QVERIFY(v->delegate()->showsNote(*aliased));
        // The same peer drawn for the recent tab hides its note, so the tab decides and not only
        // the peer's data.
        home::PeerCardDelegate recentCards(h.engine, PeerTabIndex::recent);
        QVERIFY(!recentCards.showsNote(*aliased));
        QVERIFY(v->grab().width() > 0); // paints without a fault

        // A double click in multi-selection opens nothing.
        QListView *list = v->listView();
        // Row 1 is the "Lab PC" peer. The rectangle is in viewport coordinates, which is why the
        // clicks go to the viewport and not to the list widget.
        const QPoint centre = list->visualRect(list->model()->index(1, 0)).center();
        tabs->setMultiSelectionMode(true);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        h.settle();
        QCOMPARE(h.opened.size(), 0);
        tabs->setMultiSelectionMode(false);
        // Outside it: the book's password and alias.
        QCOMPARE(h.core().mainGetPeerOptionSync(QStringLiteral("610000001"), QStringLiteral("alias")), QString());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTRY_COMPARE(h.opened.size(), 1);
        QCOMPARE(h.opened[0][QStringLiteral("id")].toString(), QStringLiteral("610000001"));
        QCOMPARE(h.opened[0][QStringLiteral("password")].toString(), QStringLiteral("book-pw"));
        QCOMPARE(h.opened[0][QStringLiteral("isSharedPassword")].toBool(), true);
        QCOMPARE(h.core().mainGetPeerOptionSync(QStringLiteral("610000001"), QStringLiteral("alias")), QStringLiteral("Lab PC"));

        // The personal book never shows the key.
        await(ab->setCurrentName(directory::kPersonalAbName));
        QTRY_VERIFY_WITH_TIMEOUT(!ab->current().pullBusy && ab->current().bookPeers.value().size() == 1, 15000);
        QTRY_COMPARE(ids(v->listModel()->peers()), QStringList{"610000003"});
        const PeerPtr own = v->listModel()->peers()[0];
        // Given a password by hand, so that the absent key can only come from the book being
        // personal and not from an empty password.
        own->password = QStringLiteral("pw");
        QVERIFY(!home::peerCardShowsKey(h.engine, *own));
        tabs->setCurrentTab(0);
    }
};

// The test classes carry Q_OBJECT and live in a source file, so the moc output has to be included
// here, after their definitions.
TAVELIN_TEST(TstPeerTabModel)
TAVELIN_TEST(TstPeerMatch)
TAVELIN_TEST(TstPeersView)
#include "tst_peers_view.moc"
