// The peer record, the device-group listing's record, the peer search and
// the peer lists over a window's bridge object on the test core.
#include "platform_fixture.h"
#include "test_main.h"
#include "test_values.h"

#include "directory/directory_api.h"
#include "directory/peer.h"
#include "directory/peers.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace {

// A text that does not parse, or whose top level is not an object, comes back as an empty object.
// A slip in one of the JSON literals below therefore shows up as absent members, not as a parse
// failure.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The record is read just for its failure and then dropped. An empty result means it was read
// without one, which recordMembers() uses as the expected value of its good rows.
QString typeError(const QJsonObject &json)
{
    return failureText([&] { Peer::fromJson(json); });
}

// The ids have three states that a list tells apart: left out by default, so the event has no
// "ids" member at all; present but empty; and present with a comma-separated text such as "1,2,3".
// loadEventsRefillTheList() goes through all three.
QJsonObject loadEvent(const char *name, const QString &peers, const QJsonValue &ids = QJsonValue::Undefined)
{
    QJsonObject event{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("peers"), peers}};
    if (!ids.isUndefined())
        event.insert(QStringLiteral("ids"), ids);
    return event;
}

// Both members are present in the event even when one is empty, so a test can switch records one
// way only by passing QString() for the other.
QJsonObject onlineEvent(const QString &onlines, const QString &offlines)
{
    return {{QStringLiteral("name"), QStringLiteral("callback_query_onlines")},
            {QStringLiteral("onlines"), onlines},
            {QStringLiteral("offlines"), offlines}};
}

// Puts the id and the online flag of each record into one text, in list order and with duplicates
// kept. Two records "2" and "4" with only the first online give "2+", "4-", so a single comparison
// covers order, count and state.
QStringList onlineIds(const Peers &list)
{
    QStringList ids;
    for (const PeerPtr &peer : list.peers())
        ids.append(peer->id + (peer->online ? QStringLiteral("+") : QStringLiteral("-")));
    return ids;
}

} // namespace

class TstPeer : public QObject
{
    Q_OBJECT

private:
    // Declared before the window that is built on it, so it is also destroyed after it. One core
    // serves the tests of this class in turn, which is why init() resets it.
    FakeCore m_core;
    std::unique_ptr<InitializedWindow> m_window;

    // Waits until the event has been dealt with, so a list can be checked on the next line. The
    // result tells whether a handler took the event.
    bool dispatch(const QJsonObject &event) { return await(m_window->ffi->tryHandle(event)); }

private Q_SLOTS:
    void init()
    {
        // The reset has to come before the new window, which is built on this core and would
        // otherwise start from what the previous test left there.
        m_core.reset();
        m_window = std::make_unique<InitializedWindow>(m_core);
    }
    void cleanup() { m_window.reset(); }

    void recordReadsEveryMember()
    {
        // Each member gets a value that differs from its default, so one that is skipped in
        // reading or writing changes the comparisons below. The relay flag arrives as the text
        // "true", not as a JSON boolean.
        const Peer peer = Peer::fromJson(object(R"({"id":"123","hash":"h","password":"p","username":"ada","hostname":"pc",
            "platform":"Linux","alias":"Office","tags":["a","b"],"forceAlwaysRelay":"true","rdpPort":"3389",
            "rdpUsername":"admin","loginName":"ann","device_group_name":"Lab","note":"n","same_server":false})"));
        QCOMPARE(peer.id, QStringLiteral("123"));
        QCOMPARE(peer.tags, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(peer.forceAlwaysRelay);
        // An optional boolean: a stored false has to stay distinct from a member that was never
        // sent.
        QCOMPARE(peer.sameServer, std::optional<bool>(false));
        QVERIFY(!peer.online);
        // Written back: every member but online, relay as a text.
        const QJsonObject json = peer.toJson();
        QCOMPARE(json.value(QStringLiteral("forceAlwaysRelay")), QJsonValue(QStringLiteral("true")));
        QVERIFY(!json.contains(QStringLiteral("online")));
        // The fifteen members of the literal above. A member added to the written form changes
        // this count, and then the literal should carry it too.
        QCOMPARE(json.size(), 15);
        // The round trip is compared as JSON: what was written must read back into a record that
        // writes the same again.
        QCOMPARE(Peer::fromJson(json).toJson(), json);
        QCOMPARE(Peer::fromJson(peer.toGroupCacheJson()).toGroupCacheJson(), peer.toGroupCacheJson());
        // QJsonObject gives its keys sorted, so the expected names stand in alphabetical order,
        // whatever order the record writes them in.
        QCOMPARE(peer.toGroupCacheJson().keys(), (QStringList{QStringLiteral("device_group_name"), QStringLiteral("hostname"), QStringLiteral("id"),
                                                              QStringLiteral("loginName"), QStringLiteral("platform"), QStringLiteral("username")}));
        // The flag decides about the hash alone here: false leaves it out and six members remain,
        // true adds it.
        QVERIFY(!peer.toCustomJson(false).contains(QStringLiteral("hash")));
        QCOMPARE(peer.toCustomJson(true).value(QStringLiteral("hash")).toString(), QStringLiteral("h"));
        QCOMPARE(peer.toCustomJson(false).size(), 6);
    }

    // A null member reads like an absent one, while most members of a wrong type fail the whole
    // record with a text that names the member. The relay flag and the note are the lenient ones:
    // a wrong type there gives the default.
    void recordMembers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: reads
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QString>("note");
        QTest::newRow("empty object") << QByteArray("{}") << QString() << false << QString();
        QTest::newRow("nulls") << QByteArray(R"({"id":null,"tags":null,"same_server":null,"note":null})") << QString() << false << QString();
        // Just the text "true" switches the relay on. A JSON boolean is not an error, but it reads
        // as false.
        QTest::newRow("relay as JSON true reads false") << QByteArray(R"({"forceAlwaysRelay":true})") << QString() << false << QString();
        QTest::newRow("relay as text") << QByteArray(R"({"forceAlwaysRelay":"true"})") << QString() << true << QString();
        QTest::newRow("note a number reads empty") << QByteArray(R"({"note":5})") << QString() << false << QString();
        QTest::newRow("id a number") << QByteArray(R"({"id":5})") << QStringLiteral("\"id\" is not a text") << false << QString();
        QTest::newRow("alias an object") << QByteArray(R"({"alias":{}})") << QStringLiteral("\"alias\" is not a text") << false << QString();
        QTest::newRow("tags a text") << QByteArray(R"({"tags":"a"})") << QStringLiteral("\"tags\" is not a list") << false << QString();
        // One bad entry fails the record, even after a good one: "a" is fine and the 3 behind it
        // still rejects the list. The text differs from the one for "tags" that is no list at all.
        QTest::newRow("a tag a number") << QByteArray(R"({"tags":["a",3]})") << QStringLiteral("a tag of \"tags\" is not a text") << false << QString();
        QTest::newRow("same_server a text") << QByteArray(R"({"same_server":"yes"})") << QStringLiteral("\"same_server\" is not a boolean") << false
                                            << QString();
    }
    void recordMembers()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(bool, relay);
        QFETCH(QString, note);
        const QJsonObject record = QJsonDocument::fromJson(json).object();
        // The failure is compared first, also for good rows, where it must be empty. Rows with an
        // error stop there, so their relay and note columns are fillers that are not looked at.
        QCOMPARE(typeError(record), error);
        if (!error.isEmpty())
            return;
        const Peer peer = Peer::fromJson(record);
        QCOMPARE(peer.forceAlwaysRelay, relay);
        QCOMPARE(peer.note, note);
    }

    void copyAndName()
    {
        Peer peer;
        peer.id = QStringLiteral("123");
        peer.tags = {QStringLiteral("a")};
        peer.online = true;
        // The shown name falls back to the id while the alias is empty; after the alias is set the
        // same call gives the alias instead.
        QCOMPARE(peer.getId(), QStringLiteral("123"));
        peer.alias = QStringLiteral("Office");
        QCOMPARE(peer.getId(), QStringLiteral("Office"));
        // The copy carries the online flag, which a copy by way of toJson() would lose. Its tags
        // are its own: adding "b" to them leaves the original with "a" alone.
        const PeerPtr copy = copyPeer(peer);
        QVERIFY(copy->online);
        copy->tags.append(QStringLiteral("b"));
        QCOMPARE(peer.tags, QStringList{QStringLiteral("a")});
    }

    void recentSessionsForTheBook()
    {
        // Entries that are not objects are passed over, so three entries give two records and the
        // "2" moves up to index 1. An entry that is an object with a wrong type is treated far
        // more strictly below.
        const auto peers = peersOfRecentSessions(QStringLiteral(R"([{"id":"1","alias":"home"},"not an object",{"id":"2"}])"));
        QCOMPARE(peers.size(), 2);
        QCOMPARE(peers[1]->id, QStringLiteral("2"));
        QVERIFY(peersOfRecentSessions(QString()).isEmpty());
        // One record of wrong types: none at all, as the sync expects.
        QVERIFY(peersOfRecentSessions(QStringLiteral(R"([{"id":"1"},{"id":2}])")).isEmpty());
        // A single object is not a list of one: the top level has to be an array, otherwise the
        // result is empty.
        QVERIFY(peersOfRecentSessions(QStringLiteral("{\"id\":\"1\"}")).isEmpty());
    }

    // The system text has the shape "name / details". Windows has to be the whole part before " /
    // ", in any case, so "windows/10" without the spaces gives nothing. Linux is looser and is
    // found in the later part too, as in "Ubuntu / GNU/Linux 22.04".
    void listingPlatform_data()
    {
        QTest::addColumn<QJsonValue>("os");
        QTest::addColumn<QString>("platform");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
        QTest::newRow("windows any case") << QJsonValue(QStringLiteral("WinDows / 10 Pro")) << QStringLiteral("Windows");
        QTest::newRow("windows alone") << QJsonValue(QStringLiteral("windows")) << QStringLiteral("Windows");
        // The result is the spelling the peer records use, "Mac OS", and not the one the listing
        // sends.
        QTest::newRow("macos") << QJsonValue(QStringLiteral("macOS / 14.1")) << QStringLiteral("Mac OS");
        QTest::newRow("android") << QJsonValue(QStringLiteral("Android / 13")) << QStringLiteral("Android");
        QTest::newRow("linux first") << QJsonValue(QStringLiteral("linux / debian")) << QStringLiteral("Linux");
        QTest::newRow("linux later") << QJsonValue(QStringLiteral("Ubuntu / GNU/Linux 22.04")) << QStringLiteral("Linux");
        QTest::newRow("windows later is nothing") << QJsonValue(QStringLiteral("ReactOS / windows")) << QString();
        QTest::newRow("no separator spaces") << QJsonValue(QStringLiteral("windows/10")) << QString();
        QTest::newRow("other") << QJsonValue(QStringLiteral("FreeBSD / 14")) << QString();
    }
    void listingPlatform()
    {
        QFETCH(QJsonValue, os);
        QFETCH(QString, platform);
        QCOMPARE(platformOfOs(os), platform);
    }

    void listingRecordBecomesAPeer()
    {
        // The listing has two names that are easy to mix up: "user_name" becomes loginName, while
        // "username" inside "info" becomes username. The host name and the platform also come from
        // "info", the latter by way of platformOfOs().
        const PeerPayload payload = PeerPayload::fromJson(object(R"({"id":"9","status":1,"user":"x","user_name":"ann",
            "device_group_name":"Lab","note":"desk","info":{"username":"ada","device_name":"pc-9","os":"linux / arch"}})"));
        const Peer peer = payload.toPeer();
        QCOMPARE(peer.id, QStringLiteral("9"));
        QCOMPARE(peer.loginName, QStringLiteral("ann"));
        QCOMPARE(peer.username, QStringLiteral("ada"));
        QCOMPARE(peer.hostname, QStringLiteral("pc-9"));
        QCOMPARE(peer.platform, QStringLiteral("Linux"));
        QCOMPARE(peer.deviceGroupName, QStringLiteral("Lab"));
        QCOMPARE(peer.note, QStringLiteral("desk"));
        // "info" that is not an object is empty; a name of the wrong type fails.
        QVERIFY(PeerPayload::fromJson(object(R"({"id":"1","info":"x"})")).info.isEmpty());
        QVERIFY(!failureText([] { PeerPayload::fromJson(object(R"({"status":"1"})")); }).isEmpty());
        QVERIFY(!failureText([] { PeerPayload::fromJson(object(R"({"user_name":5})")); }).isEmpty());
        // Reading and converting share one callable, so the check holds whichever of the two steps
        // rejects the device name.
        QVERIFY(!failureText([] { PeerPayload::fromJson(object(R"({"info":{"device_name":5}})")).toPeer(); }).isEmpty());
    }

    // The search texts are lower case while the record has "Office-PC", "Ada", "Boss" and
    // "Printer", so these rows match only if the record's side is lowered. A part of a field is
    // enough: "234" finds the id "1234".
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("match");
        QTest::newRow("empty matches") << QString() << int(PeerTabIndex::recent) << true;
        QTest::newRow("id") << QStringLiteral("234") << int(PeerTabIndex::recent) << true;
        QTest::newRow("host lower-cased") << QStringLiteral("office-pc") << int(PeerTabIndex::fav) << true;
        QTest::newRow("user") << QStringLiteral("ada") << int(PeerTabIndex::lan) << true;
        QTest::newRow("alias") << QStringLiteral("boss") << int(PeerTabIndex::recent) << true;
        // The note counts on the address book and group tabs alone. The same text on the recent
        // tab finds nothing, although the record is the same.
        QTest::newRow("note on the book tab") << QStringLiteral("printer") << int(PeerTabIndex::ab) << true;
        QTest::newRow("note on the group tab") << QStringLiteral("printer") << int(PeerTabIndex::group) << true;
        QTest::newRow("note elsewhere") << QStringLiteral("printer") << int(PeerTabIndex::recent) << false;
        QTest::newRow("nothing") << QStringLiteral("zzz") << int(PeerTabIndex::ab) << false;
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(int, tab);
        QFETCH(bool, match);
        const Peer peer = Peer::fromJson(object(R"({"id":"1234","hostname":"Office-PC","username":"Ada","alias":"Boss","note":"next to the Printer"})"));
        QCOMPARE(matchPeer(text, peer, PeerTabIndex(tab)), match);
    }

    void loadEventsRefillTheList()
    {
        // A null source means the records come from the events. The two texts are the load event
        // to listen to and the name its handlers are registered under.
        Peers list(*m_window->ffi, nullptr, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
        // The online handler comes first.
        QCOMPARE(m_window->ffi->handlerNames(QStringLiteral("callback_query_onlines")), QStringList{QStringLiteral("recent peer")});
        QCOMPARE(m_window->ffi->handlerNames(QStringLiteral("load_recent_peers")), QStringList{QStringLiteral("recent peer")});
        // Created after the list, so it counts from the first event on. The total of 7 at the end
        // is one online event and six loads, three of which leave the list empty.
        QSignalSpy changed(&list, &Peers::changed);

        // The ids are kept apart from the records: "1,2,3" gives three ids although only two
        // records came with them.
        QVERIFY(dispatch(loadEvent("load_recent_peers", QStringLiteral(R"([{"id":"1"},{"id":"2"}])"), QStringLiteral("1,2,3"))));
        QCOMPARE(onlineIds(list), (QStringList{QStringLiteral("1-"), QStringLiteral("2-")}));
        QCOMPARE(list.ids(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
        QVERIFY(list.lastUpdate() == UpdateEvent::load);

        // The same ids keep their online flags, a new one starts offline.
        dispatch(onlineEvent(QStringLiteral("1,2"), QString()));
        QVERIFY(list.lastUpdate() == UpdateEvent::online);
        // Only "2" is in both lists, so its flag is carried over to the new record, "1" is gone
        // and "4" starts offline. Without "ids" in the event the earlier three are dropped.
        dispatch(loadEvent("load_recent_peers", QStringLiteral(R"([{"id":"2"},{"id":"4"}])")));
        QCOMPARE(onlineIds(list), (QStringList{QStringLiteral("2+"), QStringLiteral("4-")}));
        QVERIFY(list.ids().isEmpty());
        QVERIFY(list.lastUpdate() == UpdateEvent::load);

        // The empty text, and a bad record, empty the list and still notify.
        dispatch(loadEvent("load_recent_peers", QString(), QString()));
        QVERIFY(list.peers().isEmpty());
        // Splitting the empty text gives one empty id, not none. An event that leaves "ids" out,
        // as above, gives an empty list.
        QCOMPARE(list.ids(), QStringList{QString()});
        // Fills the list again, so that finding it empty after the next event is the work of the
        // bad record and not left over.
        dispatch(loadEvent("load_recent_peers", QStringLiteral(R"([{"id":"5"}])")));
        dispatch(loadEvent("load_recent_peers", QStringLiteral(R"([{"id":"6"},{"id":7}])")));
        QVERIFY(list.peers().isEmpty());
        dispatch(loadEvent("load_recent_peers", QStringLiteral("[")));
        QVERIFY(list.peers().isEmpty());
        QCOMPARE(changed.size(), 7);
        QCOMPARE(toString(UpdateEvent::load), QStringLiteral("UpdateEvent.load"));
    }

    void onlineStates_data()
    {
        QTest::addColumn<QString>("onlines");
        QTest::addColumn<QString>("offlines");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("notified");
        // The list: 1 online, 2 offline, 2 again offline (a duplicate id).
        QTest::newRow("one id switches both duplicates") << QStringLiteral("2") << QString()
                                                         << QStringList{QStringLiteral("1+"), QStringLiteral("2+"), QStringLiteral("2+")} << true;
        QTest::newRow("unknown ids notify nothing") << QStringLiteral("8,9") << QStringLiteral("7") << QStringList{QStringLiteral("1+"), QStringLiteral("2-"), QStringLiteral("2-")}
                                                    << false;
        QTest::newRow("already in that state") << QStringLiteral("1") << QStringLiteral("2")
                                               << QStringList{QStringLiteral("1+"), QStringLiteral("2-"), QStringLiteral("2-")} << false;
        QTest::newRow("offline") << QString() << QStringLiteral("1") << QStringList{QStringLiteral("1-"), QStringLiteral("2-"), QStringLiteral("2-")}
                                 << true;
    }
    void onlineStates()
    {
        QFETCH(QString, onlines);
        QFETCH(QString, offlines);
        QFETCH(QStringList, after);
        QFETCH(bool, notified);
        Peers list(*m_window->ffi, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
        dispatch(loadEvent("load_fav_peers", QStringLiteral(R"([{"id":"1"},{"id":"2"},{"id":"2"}])")));
        // Set directly on the shared record and before the spy exists, so it counts as the
        // starting state and not as a change.
        list.peers()[0]->online = true;
        QSignalSpy changed(&list, &Peers::changed);
        dispatch(onlineEvent(onlines, offlines));
        QCOMPARE(onlineIds(list), after);
        // One notification at most, however many records switch: the row with the duplicate id
        // changes two of them and still expects 1.
        QCOMPARE(changed.size(), notified ? 1 : 0);
    }

    void firstListOfATagKeepsTheEvents()
    {
        // Both lists use the same event and the same handler name. The first keeps the
        // registration and the second adds none, so the load below reaches the first alone.
        auto first = std::make_unique<Peers>(*m_window->ffi, nullptr, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
        Peers second(*m_window->ffi, nullptr, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
        QCOMPARE(m_window->ffi->handlerNames(QStringLiteral("load_lan_peers")), QStringList{QStringLiteral("discovered peer")});
        dispatch(loadEvent("load_lan_peers", QStringLiteral(R"([{"id":"1"}])")));
        QCOMPARE(first->peers().size(), 1);
        QVERIFY(second.peers().isEmpty());
        // The handler outlives its list harmlessly.
        first.reset();
        // The event still counts as handled after the first list is gone, because the handler
        // stays registered. The second list does not take its place and remains empty.
        QVERIFY(dispatch(loadEvent("load_lan_peers", QStringLiteral(R"([{"id":"2"}])"))));
        QVERIFY(second.peers().isEmpty());
    }

    void sourcedListSharesTheRecords()
    {
        QList<PeerPtr> book{std::make_shared<Peer>(Peer::fromJson(object(R"({"id":"1"})")))};
        // The source captures the book by reference, so each call sees its present content. It is
        // asked once during construction, which gives the first record without an event, and again
        // on a load event.
        Peers list(*m_window->ffi, [&book] { return book; }, QStringLiteral("load_address_book_peers"), QStringLiteral("address book peer"));
        QCOMPARE(list.peers().size(), 1);
        book.append(std::make_shared<Peer>(Peer::fromJson(object(R"({"id":"2"})"))));
        // Raised inside the app without "peers": the source gives them.
        dispatch(QJsonObject{{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}});
        QCOMPARE(list.peers().size(), 2);
        dispatch(onlineEvent(QStringLiteral("2"), QString()));
        QVERIFY(book[1]->online); // the very record of the book
        // No event follows this change: the list shows the new alias at once because both hold
        // pointers to one record.
        book[0]->alias = QStringLiteral("renamed");
        QCOMPARE(list.peers()[0]->getId(), QStringLiteral("renamed"));
    }
};

TAVELIN_TEST(TstPeer)
#include "tst_peer.moc"
