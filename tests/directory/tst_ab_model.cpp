// The signed-in user's address books over the stand-in core against the local
// directory server: the book list, paging, the requests that change a book,
// the cache and the sync from recent sessions.
#include "account_window.h"
#include "directory_server.h"
#include "sim_control.h"
#include "test_main.h"
#include "test_values.h"

#include "directory/ab_model.h"
#include "directory/peers.h"
#include "ui/shared_helpers.h"
#include "directory/user_model.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QLabel>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace {

// The hostname is derived from the id, so "r1" gives "host-r1"; syncFromRecentSessions relies on
// that value to tell a kept hostname from a synced one. Alias, username and hash are left out, and
// a test that needs them inserts them into the returned object.
QJsonObject peerJson(const QString &id, const QStringList &tags = {})
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("hostname"), QStringLiteral("host-") + id}, {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}};
}

// Keeps the order of the list and drops no duplicates, so comparing the result with a literal list
// checks order and count as well as membership. The entries are dereferenced unchecked, so the
// list must not hold a null pointer.
QStringList ids(const QList<PeerPtr> &peers)
{
    QStringList out;
    for (const PeerPtr &peer : peers)
        out.append(peer->id);
    return out;
}

// A timer the test steps by hand.
struct ManualTimer
{
    // Empty until the code under test has started a timer through source(). Calling an empty
    // std::function throws, so a test that is not sure the timer was started checks this first, as
    // deletedPeerStillRecent does.
    std::function<void()> tick;
    // The handle given to whoever starts the timer. A second reference stays here, so dropping the
    // handle on the other side does not clear tick, and a later fire() still runs the callback.
    std::shared_ptr<int> alive;

    // Returns a factory in the shape the model expects, but one that ignores the interval and just
    // stores the callback. It captures this, so the ManualTimer must outlive any use of the
    // returned source. A second start replaces the callback of the first, so one ManualTimer can
    // stand for one running timer.
    TimerSource source()
    {
        return [this](std::chrono::milliseconds, std::function<void()> callback) -> std::shared_ptr<void> {
            tick = std::move(callback);
            alive = std::make_shared<int>(0);
            return alive;
        };
    }
    // Runs the callback on the caller's stack, once per call. Work that the callback starts may go
    // on in the event loop after this returns, which is why the tests follow it with QTRY_VERIFY
    // before they look at results.
    void fire() { tick(); }
};

} // namespace

// Fixture that runs the real address-book model against an in-process HTTP server. Qt Test calls
// init before a test, or before a row of a _data table, and cleanup after it, so server and window
// are new for each run. The core's stored options, address-book cache and recent sessions outlive
// a window: several tests use this to open a second AccountWindow on the same store, and init has
// to reset them. A typical test seeds the server, calls signIn() and pull(), acts, then compares
// the model, the recorded requests and the cache.
class TstAbModel : public QObject
{
    Q_OBJECT

private:
    // Declared before the window, so that by reverse destruction order the window would go first
    // even without cleanup().
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<AccountWindow> m_window;
    // The guid of ann's personal book, fetched anew in init. Requests that change a book carry the
    // guid at the end of their path, so the tests build the expected paths from it.
    QString m_personal;

    QuillonImpl &core() { return m_window->core(); }
    // Goes through the window's session, so it must not be called once a test has reset the
    // session. core() hangs on the window itself and stays usable then, which lets
    // bigBookCacheCopiedOverTurns read the cache after closing the session.
    AbModel &ab() { return *m_window->session->abModel; }
    UserModel &user() { return *m_window->session->userModel; }
    QString local(const char *key) { return core().mainGetLocalOption(QLatin1String(key)); }
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }
    // The option works by its negative: an empty value sends the HTTP requests through the core,
    // "N" sends them directly. init picks the direct route, so a test that wants the other one
    // must call this before it pulls.
    void route(bool viaCore) { setLocal("enable-http-through-core", viaCore ? QString() : QStringLiteral("N")); }
    // Signs in without a login request: the server issues a token for the name, and the token is
    // stored before the user name is set, so that whatever reacts to the new name already finds
    // it. The token is returned for tests that revoke it or look for it in the cache. The name
    // must be one that init added to the server.
    QString signIn(const QString &name)
    {
        const QString token = m_server->issueToken(name);
        setLocal("access_token", token);
        user().userName.set(name);
        return token;
    }
    // Settles the window before it reads, because a save is built on a worker and reaches the core
    // later than the call that asked for it. Reading without that could return the text of an
    // earlier save.
    QString cacheText()
    {
        m_window->settle();
        return await(core().mainLoadAb());
    }
    // The text the model puts before the reason of a failed pull. The tests append the expected
    // reason to it, so a failure is checked with its prefix.
    QString failedTip() { return QStringLiteral("Failed to refresh address book: "); }
    // A pull of the list and the current book; the first one's book is
    // pulled by the current-book change it starts, which ends later.
    void pull()
    {
        await(ab().pullAb(ForcePullAb::listAndCurrent));
        // The awaited pull can end while the book is still being fetched, so the busy flag is
        // polled with the event loop running. Comparing peers before it clears would race with the
        // reply.
        QTRY_VERIFY(!ab().current().pullBusy);
        m_window->settle();
    }

private Q_SLOTS:
    // The order matters. The server has to run before its url() is stored, and the personal book
    // exists only once ann has been added. The window then comes up, and the options that survive
    // from an earlier test are put back: direct route, nobody signed in, sync off, no remembered
    // current book, empty cache. A new test that changes another stored option has to reset it
    // here too.
    void init()
    {
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1"), QStringLiteral("Ann Lee")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("ben-pass-2")));
        m_personal = m_server->personalBook(QStringLiteral("ann"));
        // The colour is an unsigned ARGB value. As a decimal it is 4279312947, which is the number
        // cacheHoldsPersonalAndCurrentBooks expects in the cache text.
        m_server->addBookTag(m_personal, QStringLiteral("work"), 0xFF112233);
        // p1 has a tag and p2 has none. Many tests count on these two being in the book, in this
        // order, before they add their own, so a third seeded peer here would shift their counts
        // and indexes.
        m_server->addBookPeer(m_personal, peerJson(QStringLiteral("p1"), {QStringLiteral("work")}));
        m_server->addBookPeer(m_personal, peerJson(QStringLiteral("p2")));
        m_window = std::make_unique<AccountWindow>();
        shell::useCoreTranslations(m_window->engine);
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        route(false);
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        setLocal("sync-ab-with-recent-sessions", QString());
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QString()));
        await(core().mainClearAb());
        // No recent session of an earlier test.
        await(core().mainRemovePeer(QStringLiteral("r1")));
        await(core().mainGetNewStoredPeers());
    }
    // The window goes first, so requests its models still have open end while the server is there
    // to be talked to.
    void cleanup()
    {
        m_window.reset();
        m_server.reset();
    }

    // ---- the book list ----

    void pullsPersonalAndSharedBooks_data()
    {
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("direct") << false;
        QTest::newRow("through the core") << true;
    }
    void pullsPersonalAndSharedBooks()
    {
        QFETCH(bool, viaCore);
        route(viaCore);
        // The last argument maps a user to a level of access. The checks below show what the
        // levels used here mean: with 1 ann can see Team but it is absent from
        // addressBooksCanWrite, with 2 Lab is writable, and Hidden, shared with nobody, does not
        // show up in either list.
        m_server->addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonObject{{QStringLiteral("password"), QStringLiteral("team-pw")}},
                                {{QStringLiteral("ann"), 1}});
        m_server->addSharedBook(QStringLiteral("Lab"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}});
        m_server->addSharedBook(QStringLiteral("Hidden"), QStringLiteral("ben"), QJsonValue(), {});
        m_server->setMaxPeersPerBook(7);
        signIn(QStringLiteral("ann"));
        pull();
        // The personal book comes first and the shared ones follow in the order they were added to
        // the server.
        QCOMPARE(ab().addressBookNames(), (QStringList{QStringLiteral("My address book"), QStringLiteral("Team"), QStringLiteral("Lab")}));
        QCOMPARE(ab().addressBooksCanWrite(), (QStringList{QStringLiteral("My address book"), QStringLiteral("Lab")}));
        QCOMPARE(ab().currentBookName.value(), QStringLiteral("My address book"));
        QCOMPARE(ids(ab().currentAbPeers()), (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
        QCOMPARE(ab().current().bookTags.value(), QStringList{QStringLiteral("work")});
        // Compared as qint64, because 0xFF112233 does not fit a signed 32-bit integer and would
        // turn negative there.
        QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("work")), qint64(0xFF112233));
        // "Untagged" is not among the book's tags, yet asking for its colour gives a fixed one
        // instead of failing.
        QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("Untagged")), qint64(0xFF463BD6));
        QCOMPARE(ab().perBookPeerLimit, 7);
        QVERIFY(!ab().legacyServer.value());
        QVERIFY(ab().abPullError().isEmpty());
        // The address-book tab's list holds the book's very records.
        QTRY_COMPARE(ab().peersModel().peers(), ab().currentAbPeers());

        // Bodiless requests say so; the bearer token goes with each.
        const auto personal = m_server->requestsTo("POST", QStringLiteral("/api/ab/personal"));
        QCOMPARE(personal.size(), 1);
        QCOMPARE(personal[0].headers.value("content-length"), QByteArray("0"));
        QCOMPARE(personal[0].headers.value("authorization"), "Bearer " + local("access_token").toUtf8());

        // The shared books' default password; the personal book has none.
        QVERIFY(!ab().getdefaultSharedPassword());
        // Changing the current book changes which default password applies: "team-pw" comes from
        // the info object Team was created with, while the personal book gave no value at all just
        // before.
        await(ab().setCurrentName(QStringLiteral("Team")));
        QCOMPARE(ab().getdefaultSharedPassword(), std::optional<QString>(QStringLiteral("team-pw")));
        // A name that matches no book is not an error: the model falls back to the personal book.
        await(ab().setCurrentName(QStringLiteral("Nothing")));
        QCOMPARE(ab().currentBookName.value(), QStringLiteral("My address book"));

        // Once pulled, an unforced pull asks nothing.
        const qsizetype asked = m_server->requests().size();
        await(ab().pullAb());
        QCOMPARE(m_server->requests().size(), asked);
    }

    // Books are told apart by name in the list, so a shared book with the personal book's name
    // takes its place instead of standing beside it. The list keeps one entry, and its peers are
    // those of "shared-guid" (s1), not p1 and p2.
    void sharedBookNamedLikeThePersonalOneReplacesIt()
    {
        m_server->addSharedBook(QStringLiteral("My address book"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 1}},
                                QStringLiteral("shared-guid"));
        m_server->addBookPeer(QStringLiteral("shared-guid"), peerJson(QStringLiteral("s1")));
        signIn(QStringLiteral("ann"));
        pull();
        QCOMPARE(ab().addressBookNames(), QStringList{QStringLiteral("My address book")});
        QCOMPARE(ids(ab().currentAbPeers()), QStringList{QStringLiteral("s1")});
    }

    // An older server is recognised without bothering the user: the list error stays empty, a
    // single book under the legacy name appears, and the settings path that newer servers answer
    // is not asked.
    void olderServerGivesTheLegacyBook()
    {
        m_server->setLegacyServer(true);
        signIn(QStringLiteral("ann"));
        pull();
        QCOMPARE(ab().addressBookNames(), QStringList{QStringLiteral("Legacy address book")});
        QVERIFY(ab().legacyServer.value());
        QVERIFY(ab().bookListError.value().isEmpty());
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab/settings")).isEmpty());
    }

    // Checks that paging asks for all pages and that an id met twice is merged. The second "dup"
    // overwrites the fields of the first but keeps its position, so the book ends with 249 peers
    // from 250 records, "dup" still at index 1 and its alias "later".
    void pagesOfPeers()
    {
        // 250 peers; "dup" on page 1 and again on page 2.
        QJsonObject first = peerJson(QStringLiteral("dup"));
        first.insert(QStringLiteral("alias"), QStringLiteral("first"));
        QJsonObject later = peerJson(QStringLiteral("dup"));
        later.insert(QStringLiteral("alias"), QStringLiteral("later"));
        const QString guid = m_server->addSharedBook(QStringLiteral("Paged"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}});
        m_server->addBookPeer(guid, peerJson(QStringLiteral("a")));
        m_server->addBookPeer(guid, first);
        // Records so far: "a", "dup" and then h0 to h147, which makes 150. The second "dup" is
        // therefore record 151 and falls on page 2, and h148 to h246 add 99 more, for 250 in
        // total.
        for (int i = 0; i < 148; ++i)
            m_server->addBookPeer(guid, peerJson(QStringLiteral("h%1").arg(i)));
        m_server->addBookPeer(guid, later);
        for (int i = 148; i < 247; ++i)
            m_server->addBookPeer(guid, peerJson(QStringLiteral("h%1").arg(i)));
        QCOMPARE(m_server->bookPeers(guid).size(), 250);
        // Stored before signing in, so that the pull starts with this book as the current one. The
        // same trick is used in other tests that need a shared book to be current.
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Paged")));
        signIn(QStringLiteral("ann"));
        pull();
        QCOMPARE(ab().currentBookName.value(), QStringLiteral("Paged"));
        QList<DirectoryServer::Request> pages;
        for (const auto &request : m_server->requestsTo("POST", QStringLiteral("/api/ab/peers"))) {
            // The pull may fetch other books over the same path, so the requests are narrowed by
            // the "ab" query item before they are counted.
            if (QUrlQuery(request.query).queryItemValue(QStringLiteral("ab")) == guid)
                pages.append(request);
        }
        // 250 records at 100 to a page give pages of 100, 100 and 50. Page numbers start at 1,
        // hence i + 1 below.
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QUrlQuery query(pages[i].query);
            QCOMPARE(query.queryItemValue(QStringLiteral("current")), QString::number(i + 1));
            QCOMPARE(query.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("100"));
        }
        const QList<PeerPtr> book = ab().currentAbPeers();
        QCOMPARE(book.size(), 249);
        QCOMPARE(book[1]->id, QStringLiteral("dup"));
        QCOMPARE(book[1]->alias, QStringLiteral("later"));
    }

    // The guid is put into a path, so its reserved characters have to be percent-encoded. Left as
    // they are, "a/b?c#d" would end the path at the question mark, leave "c" as the query and lose
    // "d" as a fragment. The expected path has %2F, %3F and %23 in their places.
    void guidIsOnePathSegment()
    {
        m_server->addSharedBook(QStringLiteral("Odd"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}}, QStringLiteral("a/b?c#d"));
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Odd")));
        signIn(QStringLiteral("ann"));
        pull();
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab/tags/a%2Fb%3Fc%23d")).size(), 1);
        QVERIFY(ab().current().pulledOk);
    }

    // ---- failed pulls ----

    void listReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The boundary for showing a plain-text reply. A body of 127 characters is shown to the
        // user as it came; one of 128 is taken for a document that failed to parse, and the
        // parser's message is shown instead. That message names byte 1 because the first 'x' is
        // already illegal.
        const QByteArray long127(127, 'x');
        const QByteArray long128(128, 'x');
        QTest::newRow("127 characters") << 200 << long127 << QString::fromLatin1(long127);
        QTest::newRow("128 characters") << 200 << long128 << QStringLiteral("The reply is not valid JSON (illegal value at byte 1)");
        QTest::newRow("empty") << 200 << QByteArray() << QStringLiteral("The reply is empty");
        QTest::newRow("500 text") << 500 << QByteArray("oops") << QStringLiteral("HTTP 500, oops");
        QTest::newRow("error member") << 200 << QByteArray("{\"error\":\"Admin required!\"}") << QStringLiteral("Admin required!");
        // For an HTML body the user sees the status and the short text of the page, not its
        // markup.
        QTest::newRow("HTML page") << 502 << kGatewayPage << QStringLiteral("HTTP 502, 502 Bad Gateway");
        // The 200 extra characters push the body past the 127-character limit, so the parser's
        // message is expected and not the raw text. The expected text stops at the open bracket
        // because the test compares the start of the error, which leaves the parser's detail free.
        QTest::newRow("truncated JSON") << 200 << QByteArray("{\"total\":2,\"data\":[{\"id\":\"x\"}, {\"id\":\"y") + QByteArray(200, 'y')
                                        << QStringLiteral("The reply is not valid JSON (");
        QTest::newRow("total a text") << 200 << QByteArray("{\"total\":\"250\",\"data\":[]}") << QStringLiteral("The server's \"total\" is not a number");
        QTest::newRow("data not a list") << 200 << QByteArray("{\"total\":1,\"data\":{}}") << QStringLiteral("The server's \"data\" is not a list");
        // One record with a member of the wrong type fails the pull as a whole, and the message
        // names the member at fault.
        QTest::newRow("tags a number") << 200 << QByteArray("{\"total\":1,\"data\":[{\"id\":\"p1\",\"tags\":5}]}")
                                       << QStringLiteral("A peer of the address book cannot be read: \"tags\" is not a list");
    }
    // Pulls once without a fault to fill book and cache, then again with a faulty peers reply.
    // What the second pull reports is compared by its beginning, and the content must be the same
    // as after the first.
    void listReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        signIn(QStringLiteral("ann"));
        pull();
        const QString cached = cacheText();
        QVERIFY(cached.contains(QLatin1String("p2")));
        auto fault = faultOn("POST", "/api/ab/peers");
        fault.status = status;
        fault.body = body;
        m_server->addFault(fault);
        pull();
        QVERIFY2(ab().abPullError().startsWith(failedTip() + error), qPrintable(ab().abPullError()));
        // pulledOk speaks of the last pull and not of whether there is content: it turns false
        // here while p1 and p2 are still in the book.
        QVERIFY(!ab().current().pulledOk);
        // Nothing is lost: the peers of the last pull and the cache stay.
        QCOMPARE(ids(ab().currentAbPeers()), (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
        QCOMPARE(cacheText(), cached);
    }

    // Rows are told apart by their columns: cutOnPage2 breaks a later page, a mib above zero sends
    // an oversized body, and the remaining rows get the HTML gateway page.
    void brokenFetches_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("cutOnPage2");
        QTest::addColumn<qint64>("mib");
        QTest::addColumn<QString>("error");
        QTest::newRow("tags HTML page") << QByteArray("/api/ab/tags/*") << false << qint64(0) << QStringLiteral("HTTP 502, 502 Bad Gateway");
        QTest::newRow("cut on page 2") << QByteArray("/api/ab/peers") << true << qint64(0) << QStringLiteral("The connection closed after ");
        QTest::newRow("100 MiB") << QByteArray("/api/ab/peers") << false << qint64(100) << QStringLiteral("The reply is larger than 64 MiB");
        QTest::newRow("profiles HTML page") << QByteArray("/api/ab/shared/profiles") << false << qint64(0) << QStringLiteral("HTTP 502, 502 Bad Gateway");
    }
    // Breaks one of the fetches that make up a pull and checks that nothing of it gets into the
    // book or the cache. The book holds 150 added peers plus p1 and p2, so its 152 records take
    // two pages of 100.
    void brokenFetches()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, cutOnPage2);
        QFETCH(qint64, mib);
        QFETCH(QString, error);
        for (int i = 0; i < 150; ++i)
            m_server->addBookPeer(m_personal, peerJson(QStringLiteral("m%1").arg(i)));
        signIn(QStringLiteral("ann"));
        pull();
        QCOMPARE(ab().currentAbPeers().size(), 152);
        const QString cached = cacheText();
        // A failed book list still pulls the current book: a peer added
        // meanwhile would rightly arrive.
        const bool bookFetch = !path.startsWith("/api/ab/shared/");
        // The extra peer would be record 153. When the tags or the peers fail, it must not show
        // up; this is how a half-applied fetch would be noticed, since the older records look the
        // same either way.
        if (bookFetch)
            m_server->addBookPeer(m_personal, peerJson(QStringLiteral("new")));
        auto fault = faultOn("POST", path.constData());
        if (cutOnPage2) {
            // Page 1 answers; page 2 is cut mid-body.
            m_server->addFault([&] {
                auto pass = faultOn("POST", "/api/ab/peers");
                // A fault with no status or body set leaves the server's own reply in place, so
                // this one does nothing but use up the first matching request. The order of the
                // two addFault calls is what moves the cut to page 2.
                pass.times = 1;
                return pass;
            }());
            fault.cutMidBody = true;
        } else if (mib > 0) {
            // The body is well past the 64 MiB the expected message names, so the reply has to be
            // refused for its size before its content matters.
            fault.bodyMiB = mib;
        } else {
            fault.status = 502;
            fault.body = kGatewayPage;
            fault.contentType = "text/html";
        }
        m_server->addFault(fault);
        pull();
        QVERIFY2(ab().abPullError().startsWith(failedTip() + error), qPrintable(ab().abPullError()));
        QCOMPARE(ab().currentAbPeers().size(), 152);
        QVERIFY(!ab().find(QStringLiteral("new")));
        QCOMPARE(cacheText(), cached);
    }

    // A token the server no longer accepts has the same effect as signing out. The stored token,
    // the list of books and the cache all go, unlike after the failures in listReplies, where the
    // content stays. The sign-out follows the pull asynchronously, hence the polling.
    void unauthorizedPullSignsOut()
    {
        const QString token = signIn(QStringLiteral("ann"));
        pull();
        m_server->revokeToken(token);
        pull();
        QTRY_VERIFY(!user().isLogin());
        m_window->settle();
        QVERIFY(local("access_token").isEmpty());
        QVERIFY(ab().addressBookNames().isEmpty());
        QVERIFY(cacheText().isEmpty());
    }

    // A reply that arrives after its user has signed out must not leak into the next user's books.
    // ann's peers request is delayed, she signs out and ben signs in while it is open, and then
    // neither the list nor the cache may show p1.
    void signOutDuringASlowPull()
    {
        m_server->addBookPeer(m_server->personalBook(QStringLiteral("ben")), peerJson(QStringLiteral("b1")));
        signIn(QStringLiteral("ann"));
        auto slow = faultOn("POST", "/api/ab/peers");
        slow.delayMs = 400;
        // One use, so ann's request takes the delay and ben's requests to the same path get an
        // ordinary reply.
        slow.times = 1;
        m_server->addFault(slow);
        auto slowPull = ab().pullAb(ForcePullAb::listAndCurrent);
        // Waits until the request has reached the server. Signing out earlier would test a pull
        // that had not yet asked for peers, which is a different case.
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab/peers")).size(), 1);
        // Keeps ann's book alive after the sign-out drops it from the model, so that the test can
        // see when its open request has ended.
        const std::shared_ptr<BaseAb> annBook = ab().book(QStringLiteral("My address book"));
        QVERIFY(annBook);
        await(user().reset(true));
        signIn(QStringLiteral("ben"));
        await(std::move(slowPull));
        pull();
        QCOMPARE(ids(ab().currentAbPeers()), QStringList{QStringLiteral("b1")});
        const QString cached = cacheText();
        QVERIFY(cached.contains(QLatin1String("b1")));
        QVERIFY(!cached.contains(QLatin1String("p1")));
        // The old book's request ends before the window goes.
        QTRY_VERIFY(!annBook->pullBusy);
        // The late reply has been handled by now, so the two checks below repeat the earlier ones
        // at the moment when a leak would show.
        m_window->settle();
        QCOMPARE(ab().addressBookNames(), QStringList{QStringLiteral("My address book")});
        QCOMPARE(ids(ab().currentAbPeers()), QStringList{QStringLiteral("b1")});
    }

    // A new user's pull does not wait for the pull of the user before,
    // which the sign-out left waiting on the server; that one ends as void.
    void newUserPullsWhileTheOldPullWaits()
    {
        m_server->addBookPeer(m_server->personalBook(QStringLiteral("ben")), peerJson(QStringLiteral("b1")));
        signIn(QStringLiteral("ann"));
        auto held = faultOn("POST", "/api/ab/shared/profiles");
        // A held request gets no reply until releaseHeld(), so the old pull stays open for as long
        // as the test wants and does not depend on a delay. With times set to 1, ben's request to
        // the same path is answered.
        held.held = true;
        held.times = 1;
        m_server->addFault(held);
        auto oldPull = ab().pullAb(ForcePullAb::listAndCurrent);
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab/shared/profiles")).size(), 1);
        await(user().reset(true));
        signIn(QStringLiteral("ben"));
        pull();
        // ben's pull has finished while ann's is still open, which proves that the new pull did
        // not queue behind the old one.
        QVERIFY(!oldPull.isReady());
        QCOMPARE(ids(ab().currentAbPeers()), QStringList{QStringLiteral("b1")});
        // Exactly one request was held. Releasing it lets the old pull run to its end, and the
        // checks that follow show it changes neither the names nor the peers and leaves no pull
        // marked as running.
        QCOMPARE(m_server->releaseHeld(), 1);
        await(std::move(oldPull));
        m_window->settle();
        QCOMPARE(ab().addressBookNames(), QStringList{QStringLiteral("My address book")});
        QCOMPARE(ids(ab().currentAbPeers()), QStringList{QStringLiteral("b1")});
        QVERIFY(!ab().pullRunning());
    }

    // ---- changes ----

    void actionReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("200 empty") << 200 << QByteArray() << QString();
        QTest::newRow("200 error member") << 200 << QByteArray("{\"error\":\"no such peer\"}") << QStringLiteral("no such peer");
        QTest::newRow("403 empty") << 403 << QByteArray() << QStringLiteral("HTTP 403");
        QTest::newRow("500 text") << 500 << QByteArray("oops") << QStringLiteral("HTTP 500, oops");
    }
    void actionReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, toast);
        // A local widget stands in as the root overlay, so toasts become its children and can be
        // found by object name. The engine is handed nullptr again at the end, because the widget
        // dies with this scope while the engine lives on until cleanup.
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        signIn(QStringLiteral("ann"));
        pull();
        auto fault = faultOn("PUT", "/api/ab/peer/update/*");
        fault.status = status;
        fault.body = body;
        fault.times = 1;
        m_server->addFault(fault);
        // The result of the call and the toast have to agree: true with no toast, false with one.
        QCOMPARE(await(ab().changeAlias(QStringLiteral("p1"), QStringLiteral("Desk"))), toast.isEmpty());
        const auto update = m_server->requestsTo("PUT", QStringLiteral("/api/ab/peer/update/") + m_personal);
        QCOMPARE(update.size(), 1);
        // Compared as raw bytes, because parsing would lose the member order: QJsonObject sorts
        // its keys and would put "alias" before "id". The body also carries nothing but the id and
        // the changed field.
        QCOMPARE(update[0].body, QByteArray("{\"id\":\"p1\",\"alias\":\"Desk\"}"));
        // With no failure there is no such label, findChild gives null, and the empty string then
        // matches the empty toast column.
        QLabel *shown = overlay.findChild<QLabel *>(QStringLiteral("redToast"));
        QCOMPARE(shown ? shown->text() : QString(), toast);
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // The same peer is offered to two kinds of book, so the difference in what is sent comes from
    // the book. addPeersTo answers std::nullopt for success and a message otherwise; a book name
    // that is not in the list is reported the same way.
    void addingPeers()
    {
        const QString team = m_server->addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}});
        signIn(QStringLiteral("ann"));
        pull();
        QJsonObject peer{{QStringLiteral("id"), QStringLiteral("n1")}, {QStringLiteral("hash"), QStringLiteral("h")},
                         {QStringLiteral("password"), QStringLiteral("pw")}, {QStringLiteral("tags"), QJsonArray{QStringLiteral("work"), QStringLiteral("gone")}}};
        QCOMPARE(await(ab().addPeersTo({peer}, QStringLiteral("My address book"))), std::nullopt);
        QCOMPARE(await(ab().addPeersTo({peer}, QStringLiteral("Team"))), std::nullopt);
        QCOMPARE(await(ab().addPeersTo({peer}, QStringLiteral("Nowhere"))), std::optional<QString>(QStringLiteral("no such addressbook: Nowhere")));
        const auto personalAdd = m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/") + m_personal);
        const auto sharedAdd = m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/") + team);
        QCOMPARE(personalAdd.size(), 1);
        QCOMPARE(sharedAdd.size(), 1);
        // The personal book keeps hashes, a shared book passwords; unknown tags go.
        QCOMPARE(personalAdd[0].json(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("n1")}, {QStringLiteral("hash"), QStringLiteral("h")},
                                                     {QStringLiteral("tags"), QJsonArray{QStringLiteral("work")}}}));
        // The tag list is empty although "work" was given: tags are checked against the target
        // book, and Team has none, whereas the personal book knows "work" and drops "gone".
        QCOMPARE(sharedAdd[0].json(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("n1")}, {QStringLiteral("password"), QStringLiteral("pw")},
                                                   {QStringLiteral("tags"), QJsonArray()}}));
        QVERIFY(ab().find(QStringLiteral("n1")));

        // An id already in the book: nothing is sent.
        m_server->clearRequests();
        QCOMPARE(await(ab().addIdToCurrent(QStringLiteral("p1"), {}, {}, {}, {})),
                 std::optional<QString>(QStringLiteral("p1 already exists in address book My address book")));
        QVERIFY(m_server->requests().isEmpty());

        // At the limit, as last pulled: refused before any request.
        ab().perBookPeerLimit = 3;
        QCOMPARE(await(ab().addIdToCurrent(QStringLiteral("n2"), {}, {}, {}, {})),
                 std::optional<QString>(QStringLiteral("You have reached the maximum number of managed devices.")));
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab/peer/add/") + m_personal).isEmpty());
        QVERIFY(ab().isCurrentAbFull());
        // Zero means no limit, not a limit of no peers.
        ab().perBookPeerLimit = 0;
        QVERIFY(!ab().isCurrentAbFull());
    }

    // The refusal comes from the model's own knowledge of the access level. It gives false and a
    // red toast, and the peer is still in the server's book afterwards.
    void readOnlyBookRefusesWrites()
    {
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        const QString team = m_server->addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 1}});
        m_server->addBookPeer(team, peerJson(QStringLiteral("t1")));
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Team")));
        signIn(QStringLiteral("ann"));
        pull();
        QVERIFY(!ab().current().canWrite());
        QVERIFY(!await(ab().deletePeers({QStringLiteral("t1")})));
        QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("redToast"))->text(), QStringLiteral("The address book is read-only"));
        QCOMPARE(m_server->bookPeers(team).size(), 1);
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    void tagsAndNotes()
    {
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        signIn(QStringLiteral("ann"));
        pull();
        // "Untagged" is reserved: it is dropped from the request without making the call fail, so
        // true comes back and just "home" is added.
        QVERIFY(await(ab().addTags({QStringLiteral("home"), QStringLiteral("Untagged")})));
        QCOMPARE(ab().current().bookTags.value(), (QStringList{QStringLiteral("work"), QStringLiteral("home")}));
        // The given tags replace those a peer had, they are not added to them. p1 started with
        // "work", and after the rename further down its list is just "house".
        QVERIFY(await(ab().changeTagForPeers({QStringLiteral("p1"), QStringLiteral("p2")}, {QStringLiteral("home")})));
        QCOMPARE(ab().getPeerTags(QStringLiteral("p2")), QStringList{QStringLiteral("home")});
        // A tag filter is set so that the rename can be seen to follow through: the selection, the
        // tags of the peers and the book's own list all have to change from "home" to "house".
        ab().current().selectedTagList.set({QStringLiteral("home")});
        // Renaming onto an existing tag is refused, because it would merge two tags into one with
        // no way back.
        QVERIFY(!await(ab().renameTag(QStringLiteral("home"), QStringLiteral("work"))));
        QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("redToast"))->text(), QStringLiteral("Tag work already exists"));
        QVERIFY(await(ab().renameTag(QStringLiteral("home"), QStringLiteral("house"))));
        QCOMPARE(ab().current().selectedTagList.value(), QStringList{QStringLiteral("house")});
        QCOMPARE(ab().getPeerTags(QStringLiteral("p1")), QStringList{QStringLiteral("house")});
        QVERIFY(await(ab().setTagColor(QStringLiteral("house"), 0xFF00FF00)));
        QCOMPARE(ab().getCurrentAbTagColor(QStringLiteral("house")), qint64(0xFF00FF00));
        QVERIFY(await(ab().deleteTag(QStringLiteral("work"))));
        QCOMPARE(ab().current().bookTags.value(), QStringList{QStringLiteral("house")});
        QVERIFY(await(ab().changeNote(QStringLiteral("p1"), QStringLiteral("by the door"))));
        QCOMPARE(ab().getPeerNote(QStringLiteral("p1")), QStringLiteral("by the door"));
        QVERIFY(await(ab().deletePeers({QStringLiteral("p2")})));
        QCOMPARE(ids(ab().currentAbPeers()), QStringList{QStringLiteral("p1")});
        QVERIFY(await(ab().changePersonalHashPassword(QStringLiteral("p1"), QStringLiteral("hh"))));
        // p2 is gone, so p1 is the first record. value(0) gives an empty object if the list were
        // empty, so the comparison would fail plainly instead of reading out of range.
        QCOMPARE(m_server->bookPeers(m_personal).value(0).value(QLatin1String("hash")).toString(), QStringLiteral("hh"));
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // ---- the cache ----

    void cacheHoldsPersonalAndCurrentBooks()
    {
        m_server->addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}});
        m_server->addSharedBook(QStringLiteral("Lab"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}});
        QJsonObject hashed = peerJson(QStringLiteral("p3"));
        hashed.insert(QStringLiteral("hash"), QStringLiteral("digest"));
        m_server->addBookPeer(m_personal, hashed);
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Lab")));
        const QString token = signIn(QStringLiteral("ann"));
        pull();
        const QJsonObject cache = QJsonDocument::fromJson(cacheText().toUtf8()).object();
        // The token is stored beside the books and decides whether a later window may use them, as
        // the last part of this test shows.
        QCOMPARE(cache.value(QLatin1String("access_token")).toString(), token);
        const QJsonArray entries = cache.value(QLatin1String("ab_entries")).toArray();
        QCOMPARE(entries.size(), 2);
        const QJsonObject personal = entries[0].toObject();
        QCOMPARE(personal.value(QLatin1String("name")).toString(), QStringLiteral("My address book"));
        QCOMPARE(personal.value(QLatin1String("guid")).toString(), m_personal);
        // The colours are a JSON text inside the JSON document, not a nested object, and the
        // values are unsigned decimals: 0xFF112233 is 4279312947.
        QCOMPARE(personal.value(QLatin1String("tag_colors")).toString(), QStringLiteral("{\"work\":4279312947}"));
        QCOMPARE(personal.value(QLatin1String("peers")).toArray()[2].toObject().value(QLatin1String("hash")).toString(), QStringLiteral("digest"));
        QCOMPARE(entries[1].toObject().value(QLatin1String("name")).toString(), QStringLiteral("Lab"));
        QVERIFY(!entries[1].toObject().value(QLatin1String("peers")).toArray().contains(QLatin1String("hash")));

        // A later window of the same token restores them, and the stored
        // copy stays until its own pull replaces it.
        const QString stored = cacheText();
        // A second window works on the same stored options and cache as the first, so this plays
        // the part of the next start of the program without stopping the test.
        AccountWindow next;
        await(next.session->abModel->loadCache());
        QCOMPARE(next.session->abModel->addressBookNames(), (QStringList{QStringLiteral("My address book"), QStringLiteral("Lab")}));
        QCOMPARE(next.session->abModel->currentBookName.value(), QStringLiteral("Lab"));
        QCOMPARE(next.session->abModel->book(QStringLiteral("My address book"))->find(QStringLiteral("p3"))->hash, QStringLiteral("digest"));
        next.settle();
        // Loading must not write back. A save made from the restored books could replace a fuller
        // cache before the new window has pulled for itself.
        QCOMPARE(await(core().mainLoadAb()), stored);

        // Another token's cache is ignored.
        setLocal("access_token", QStringLiteral("another"));
        AccountWindow other;
        await(other.session->abModel->loadCache());
        QVERIFY(other.session->abModel->addressBookNames().isEmpty());
    }

    // The cache text comes straight from the records: awkward texts come
    // back whole, written as the JSON writer writes them.
    void cacheKeepsAwkwardTexts()
    {
        const QString quoted = QStringLiteral("say \"hi\"");
        m_server->addBookTag(m_personal, quoted, 0xFF445566);
        QJsonObject odd = peerJson(QStringLiteral("p3"), {QStringLiteral("work"), quoted});
        odd.insert(QStringLiteral("alias"), QStringLiteral("back\\slash \"quote\" /"));
        // Covers the control characters that JSON has short escapes for, two that need the numeric
        // form (0x01 and 0x1f) and 0x7f, which JSON allows unescaped.
        odd.insert(QStringLiteral("hostname"), QStringLiteral("tab\tnew\nline\r\b\f") + QChar(0x01) + QChar(0x1f) + QChar(0x7f));
        // The byte sequences are two, three and four bytes long in UTF-8. The four-byte one
        // becomes a surrogate pair in a QString, so it also checks that pairs are kept together.
        odd.insert(QStringLiteral("username"), QString::fromUtf8("Zo\xc3\xab \xe5\xb1\xb1\xe7\x94\xb0 \xf0\x9f\x98\x80"));
        odd.insert(QStringLiteral("platform"), QStringLiteral("Linux") + QChar(0xD800)); // a broken surrogate
        odd.insert(QStringLiteral("hash"), QStringLiteral("h\\\""));
        m_server->addBookPeer(m_personal, odd);
        signIn(QStringLiteral("ann"));
        pull();
        const QByteArray stored = cacheText().toUtf8();
        // Parsing the text and writing it again must give the same bytes. This fixes the escapes,
        // the missing white space and also the order of the members, since QJsonObject writes its
        // keys sorted; a new member in the cache writer has to go in at its sorted place.
        QCOMPARE(stored, QJsonDocument::fromJson(stored).toJson(QJsonDocument::Compact));

        AccountWindow next;
        await(next.session->abModel->loadCache());
        const auto restored = next.session->abModel->book(QStringLiteral("My address book"));
        QVERIFY(restored);
        QCOMPARE(restored->bookTags.value(), ab().current().bookTags.value());
        QCOMPARE(restored->tagColorMap.value(), ab().current().tagColorMap.value());
        const PeerPtr pulled = ab().find(QStringLiteral("p3"));
        const PeerPtr back = restored->find(QStringLiteral("p3"));
        QVERIFY(pulled && back);
        QCOMPARE(pulled->tags, (QStringList{QStringLiteral("work"), quoted}));
        for (const char *key : {"alias", "hostname", "username", "platform", "hash"})
            QCOMPARE(pulled->toJson().value(QLatin1String(key)), odd.value(QLatin1String(key)));
        // Walks the text fields by pointer to member, so the restored record is compared with the
        // pulled one field by field. A further text field in the cache can be covered by adding it
        // to this list.
        for (QString Peer::*field : {&Peer::alias, &Peer::hostname, &Peer::username, &Peer::platform, &Peer::hash})
            QCOMPARE((*back).*field, (*pulled).*field);
        QCOMPARE(back->tags, pulled->tags);
        QCOMPARE(ids(restored->bookPeers.value()), ids(ab().currentAbPeers()));
    }

    // The cache text is built on a worker from the books as they were when
    // the save was asked: a record changed meanwhile waits for its own save,
    // saves reach the core in order, a sign-out meanwhile keeps the cache
    // cleared and a window that closes still leaves its last one.
    void cacheWritesKeepTheirOrder()
    {
        signIn(QStringLiteral("ann"));
        pull();
        // Reads the alias of the first peer of the first cached book. It goes through cacheText(),
        // so calling it also waits for saves under way; this is why it is not called between the
        // two saves below.
        const auto alias = [this] {
            const QJsonArray peers = QJsonDocument::fromJson(cacheText().toUtf8())[QLatin1String("ab_entries")][0][QLatin1String("peers")].toArray();
            return peers[0].toObject().value(QLatin1String("alias")).toString();
        };
        const PeerPtr first = ab().find(QStringLiteral("p1"));
        QVERIFY(first);
        // The record is changed directly, with no request and no save of its own, so the text in
        // the cache depends purely on when saveCache() was called. Three values and two saves:
        // "one" is overtaken by the second save, "three" came too late for it, and "two" is what
        // must be stored.
        first->alias = QStringLiteral("one");
        ab().saveCache();
        first->alias = QStringLiteral("two");
        ab().saveCache();
        first->alias = QStringLiteral("three");
        // The worker may be done before the save returns; either way the
        // text is the books as they were when the save was asked.
        QCOMPARE(alias(), QStringLiteral("two"));

        ab().saveCache();
        QCOMPARE(alias(), QStringLiteral("three"));
        AccountWindow next;
        await(next.session->abModel->loadCache());
        const auto restored = next.session->abModel->book(QStringLiteral("My address book"));
        QVERIFY(restored && restored->find(QStringLiteral("p1")));
        restored->find(QStringLiteral("p1"))->alias = QStringLiteral("four");
        next.session->abModel->saveCache();
        // A weak pointer, so the test does not keep the model alive itself. That it has expired
        // right after the reset shows a pending save does not hold on to the model, and yet "four"
        // must arrive in the cache.
        const std::weak_ptr<AbModel> closed = next.session->abModel;
        next.session.reset();
        QVERIFY(closed.expired());
        next.settle();
        QCOMPARE(alias(), QStringLiteral("four"));

        // A save directly before the sign-out: its worker may finish after the cache has been
        // cleared, and the text it built must not bring the books back.
        ab().saveCache();
        await(ab().reset());
        QVERIFY(cacheText().isEmpty());
    }

    // A book of thousands has its records copied for the cache over a few
    // turns of the event loop. Whatever happens meanwhile, the core ends
    // with the newest save whole: every peer once and in order, a newer
    // save or pull wins over the one being copied, a sign-out keeps the
    // cache cleared, and a window that closes still leaves it.
    void bigBookCacheCopiedOverTurns_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QString();
        QTest::newRow("a newer save") << QStringLiteral("save");
        QTest::newRow("a newer pull") << QStringLiteral("pull");
        QTest::newRow("a sign-out") << QStringLiteral("sign-out");
        QTest::newRow("the window closes") << QStringLiteral("close");
    }
    // The first save is checked in full, then a second one is started and interrupted in the way
    // the row says. What the core holds at the end is compared with the peers expected for that
    // row, which the branches keep up to date in peers.
    void bigBookCacheCopiedOverTurns()
    {
        QFETCH(QString, meanwhile);
        // 2300 generated peers on top of p1 and p2 make the 2302 checked below. The number has to
        // be large enough that one slice does not hold the whole book; otherwise the check for
        // cacheWriting() after the save would find nothing left to do.
        m_server->generateBookPeers(m_personal, 2300, 3);
        signIn(QStringLiteral("ann"));
        pull();
        // Signing in also sets the group model pulling. The test waits for it to finish, with 30
        // seconds in place of the usual five.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->session->groupModel->isPulling.value(), 30000);
        QList<PeerPtr> peers = ab().currentAbPeers();
        QCOMPARE(peers.size(), 2302);
        // Joins id and alias into one text per peer, so a single list comparison finds missing,
        // doubled, misplaced and outdated records at once.
        const auto cached = [this] {
            const QJsonArray entries = QJsonDocument::fromJson(cacheText().toUtf8())[QLatin1String("ab_entries")].toArray();
            QStringList out;
            for (const QJsonValue &peer : entries[0][QLatin1String("peers")].toArray())
                out.append(peer[QLatin1String("id")].toString() + QLatin1Char('/') + peer[QLatin1String("alias")].toString());
            return out;
        };
        const auto expected = [](const QList<PeerPtr> &list) {
            QStringList out;
            for (const PeerPtr &peer : list)
                out.append(peer->id + QLatin1Char('/') + peer->alias);
            return out;
        };
        QCOMPARE(cached(), expected(peers));

        // The last record is the one a copy in slices reaches last. If the save stopped early or
        // mixed in an older copy, this alias would be missing at the end of the list.
        peers.constLast()->alias = QStringLiteral("last");
        ab().saveCache();
        // The first slice is copied at once; the rest waits for later turns.
        QVERIFY(ab().cacheWriting());
        if (meanwhile == QLatin1String("save")) {
            // Shrinks the book to ten peers while the large one is still being copied. The cache
            // must end with these ten, with no remainder of the 2302.
            peers = peers.mid(0, 10);
            ab().current().setContent(peers, ab().current().bookTags.value(), ab().current().tagColorMap.value());
            ab().saveCache();
        } else if (meanwhile == QLatin1String("pull")) {
            m_server->addBookPeer(m_personal, peerJson(QStringLiteral("late")));
            // The pull replaces the content and saves by itself. "late" was added last on the
            // server, so finding it at the end of the list shows that the newer content has
            // arrived before the cache is compared.
            pull();
            peers = ab().currentAbPeers();
            QCOMPARE(peers.constLast()->id, QStringLiteral("late"));
        } else if (meanwhile == QLatin1String("sign-out")) {
            // Leaves the test here, because after the reset there are no peers to compare, just an
            // empty cache.
            await(ab().reset());
            QVERIFY(cacheText().isEmpty());
            return;
        } else if (meanwhile == QLatin1String("close")) {
            // From here on ab() must not be used, as the session is gone. The final comparison
            // works from the saved peers list and reads the cache through the window's core.
            const std::weak_ptr<AbModel> closed = m_window->session->abModel;
            m_window->session.reset();
            QVERIFY(closed.expired());
        }
        QCOMPARE(cached(), expected(peers));
    }

    // ---- the sync from recent sessions ----

    void syncTimerTicks()
    {
        signIn(QStringLiteral("ann"));
        pull();
        setLocal("sync-ab-with-recent-sessions", QStringLiteral("Y"));
        ManualTimer timer;
        ab().startSyncTimer(timer.source());
        // The first tick syncs (and takes all recent sessions) ...
        QVERIFY(ab().syncAllPending);
        timer.fire();
        QTRY_VERIFY(!ab().syncAllPending);
        // A sync still asking the core makes a tick a no-op.
        QTRY_VERIFY(!ab().syncRunning());
        // ... the next five do nothing, the sixth syncs again.
        ab().syncAllPending = true;
        for (int i = 0; i < 5; ++i)
            timer.fire();
        QVERIFY(ab().syncAllPending);
        timer.fire();
        QTRY_VERIFY(!ab().syncAllPending);
        QTRY_VERIFY(!ab().syncRunning());
        // setShouldAsync starts the count again: the very next tick syncs all.
        timer.fire();
        // The extra tick before this moves the count off its start. Without the reset, the tick
        // that follows would be the second of six and do nothing; with it, that tick syncs.
        await(ab().setShouldAsync(true));
        QVERIFY(ab().syncAllPending);
        timer.fire();
        QTRY_VERIFY(!ab().syncAllPending);
        QTRY_VERIFY(!ab().syncRunning());
        // Nobody signed in: no sync.
        user().userName.set(QString());
        ab().syncAllPending = true;
        // Seven ticks are more than a full round of six, so one of them would have synced if the
        // missing user did not prevent it.
        for (int i = 0; i < 7; ++i)
            timer.fire();
        QVERIFY(ab().syncAllPending);
    }

    // On an older server a deleted peer that a recent session still holds
    // comes back with the next sync: 2 s later the user is told so.
    void deletedPeerStillRecent()
    {
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        m_server->setLegacyServer(true);
        SimControl sim;
        // Puts a recent session for r1 into the core, which is what could bring the deleted peer
        // back with the next sync. init removes r1 again before the next test.
        sim({{"op", "record_recent"}, {"id", "r1"}, {"hostname", "ada-desk"}});
        signIn(QStringLiteral("ann"));
        pull();
        setLocal("sync-ab-with-recent-sessions", QStringLiteral("Y"));
        ManualTimer later;
        // Replaces the source of the delayed timer, so the two seconds pass when later.fire() is
        // called. It has to be in place before deletePeers starts the delay.
        ab().delayedSource() = later.source();
        await(ab().deletePeers({QStringLiteral("r1")}));
        // Cleared so that the delayed callback can be seen to set it again, which is what makes
        // the next sync take all recent sessions.
        ab().syncAllPending = false;
        QVERIFY(later.tick);
        // The push's own toast is there; the tip comes only when the timer fires.
        const QString tip = shell::translate(m_window->engine, QStringLiteral("synced_peer_readded_tip"));
        // Searches by text as well as by object name, because the toast for the push itself has
        // the same name and may still be shown.
        const auto tipToast = [&overlay, &tip]() -> QLabel * {
            for (QLabel *label : overlay.findChildren<QLabel *>(QStringLiteral("toast"))) {
                if (label->text() == tip)
                    return label;
            }
            return nullptr;
        };
        QVERIFY(!tipToast());
        later.fire();
        QTRY_VERIFY(ab().syncAllPending);
        const QLabel *toast = tipToast();
        QVERIFY(toast);
        QVERIFY(toast->styleSheet().contains(QStringLiteral("rgba(173,216,230,")));
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // A recent session brings the book's record up to date: names unless
    // the peer is on the same server, the password's digest only in the
    // personal book. Later syncs take only the sessions stored since.
    void syncFromRecentSessions_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("sameServer");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("personal book") << false << false
                                       << QStringList{QStringLiteral("username"), QStringLiteral("hostname"), QStringLiteral("platform"),
                                                      QStringLiteral("hash"), QStringLiteral("id")};
        QTest::newRow("same server") << false << true << QStringList{QStringLiteral("hash"), QStringLiteral("id")};
        QTest::newRow("shared book") << true << false
                                     << QStringList{QStringLiteral("username"), QStringLiteral("hostname"), QStringLiteral("platform"),
                                                    QStringLiteral("id")};
    }
    void syncFromRecentSessions()
    {
        QFETCH(bool, shared);
        QFETCH(bool, sameServer);
        QFETCH(QStringList, sent);
        QString guid = m_personal;
        if (shared) {
            guid = m_server->addSharedBook(QStringLiteral("Team"), QStringLiteral("ben"), QJsonValue(), {{QStringLiteral("ann"), 2}});
            await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Team")));
        }
        QJsonObject peer = peerJson(QStringLiteral("r1"));
        peer.insert(QStringLiteral("username"), QStringLiteral("old-user"));
        peer.insert(QStringLiteral("same_server"), sameServer);
        m_server->addBookPeer(guid, peer);
        SimControl sim;
        // The control call reports a failure in its reply, so that is checked first; a session
        // that was not recorded would otherwise look like a sync that sends nothing.
        const QJsonObject seeded = sim({{"op", "record_recent"}, {"id", "r1"}, {"username", "ada"}, {"hostname", "ada-desk"},
                                        {"platform", "Linux"}, {"password", "r1-secret"}});
        QVERIFY2(!seeded.contains(QLatin1String("error")), qPrintable(seeded.value(QLatin1String("error")).toString()));
        signIn(QStringLiteral("ann"));
        pull();
        setLocal("sync-ab-with-recent-sessions", QStringLiteral("Y"));
        // Forgets the requests of the pull, so the counts that follow belong to the sync.
        m_server->clearRequests();
        ManualTimer timer;
        ab().startSyncTimer(timer.source());
        timer.fire();
        QTRY_VERIFY(!ab().syncRunning());
        const auto updates = m_server->requestsTo("PUT", QStringLiteral("/api/ab/peer/update/") + guid);
        QCOMPARE(updates.size(), 1);
        const QJsonObject change = updates[0].json();
        // The loop below finds the expected members, and this count rules out additional ones.
        QCOMPARE(change.keys().size(), sent.size());
        // Sent in this order.
        qsizetype at = -1;
        // Looks for the keys in the raw body, because a parsed object would sort them. The
        // position has to grow from key to key. Starting at -1 also catches a missing key: indexOf
        // gives -1 for it, which is not greater than the position before.
        for (const QString &key : sent) {
            const qsizetype next = updates[0].body.indexOf('"' + key.toUtf8() + "\":");
            QVERIFY2(next > at, qPrintable(key));
            at = next;
        }
        const PeerPtr synced = ab().find(QStringLiteral("r1"));
        // r1 starts as "host-r1" on the server. With same_server set that name is kept, otherwise
        // the recent session's "ada-desk" replaces it.
        QCOMPARE(synced->hostname, sameServer ? QStringLiteral("host-r1") : QStringLiteral("ada-desk"));
        if (!shared) {
            // A digest of the remembered password, never the password.
            QCOMPARE(synced->hash.size(), 64);
            QVERIFY(!change.value(QLatin1String("hash")).toString().contains(QLatin1String("r1-secret")));
            // r1 was added after p1 and p2, so it is the last record of the personal book. The
            // server and the model have to hold the same digest.
            QCOMPARE(m_server->bookPeers(guid).constLast().value(QLatin1String("hash")).toString(), synced->hash);
        }

        // Only what was stored since: nothing, then the one new session.
        m_server->clearRequests();
        // Six ticks make one full round after the sync of the first tick, so exactly one further
        // sync falls due. It finds no newly stored session and sends no update.
        for (int i = 0; i < 6; ++i)
            timer.fire();
        QTRY_VERIFY(!ab().syncRunning());
        QVERIFY(m_server->requestsTo("PUT", QStringLiteral("/api/ab/peer/update/") + guid).isEmpty());
        sim({{"op", "record_recent"}, {"id", "r1"}, {"username", "ada"}, {"hostname", "ada-laptop"}, {"platform", "Linux"}});
        for (int i = 0; i < 6; ++i)
            timer.fire();
        QTRY_VERIFY(!ab().syncRunning());
        // The new session brings another hostname. That is an update for an ordinary peer, but a
        // peer on the same server does not take names from sessions, so there is nothing to send
        // for it.
        QCOMPARE(m_server->requestsTo("PUT", QStringLiteral("/api/ab/peer/update/") + guid).size(), sameServer ? 0 : 1);
    }

    // A session that connects is what the sync takes next: the book's record
    // gets the names the simulated peer gave.
    void connectedSessionFeedsTheSync()
    {
        SimControl sim;
        sim({{"op", "set_peers"},
             {"peers", QJsonArray{QJsonObject{{"id", "r1"}, {"username", "ada"}, {"hostname", "ada-desk"}, {"platform", "Linux"},
                                              {"latency_ms", 0}, {"fps", 0}}}}});
        m_server->addBookPeer(m_personal, peerJson(QStringLiteral("r1")));
        signIn(QStringLiteral("ann"));
        pull();
        setLocal("sync-ab-with-recent-sessions", QStringLiteral("Y"));
        ManualTimer timer;
        ab().startSyncTimer(timer.source());
        timer.fire();
        QTRY_VERIFY(!ab().syncRunning());
        m_server->clearRequests();

        const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        core().sessionAddSync(sessionId, QStringLiteral("r1"), false, false, false, false, false, QString(), false, QString(), false,
                              std::nullopt, QString());
        // Declared before the subscription, whose callback refers to it, so that it is destroyed
        // after the subscription.
        bool connected = false;
        // The subscription is kept in a variable so that it lasts while the test waits. The
        // callback sees different kinds of event and looks for the peer's information in the
        // textual ones; the flag stays set once it has been seen, whatever follows.
        StreamSubscription events = core().sessionStart(sessionId, QStringLiteral("r1")).listen([&](EventToUI item) {
            if (const auto *event = std::get_if<EventToUI_Event>(&item))
                connected = connected || event->field0.contains(QLatin1String("\"peer_info\""));
        });
        QTRY_VERIFY(connected);
        for (int i = 0; i < 6; ++i)
            timer.fire();
        QTRY_VERIFY(!ab().syncRunning());
        const auto updates = m_server->requestsTo("PUT", QStringLiteral("/api/ab/peer/update/") + m_personal);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].json().value(QLatin1String("hostname")).toString(), QStringLiteral("ada-desk"));
        QCOMPARE(ab().find(QStringLiteral("r1"))->username, QStringLiteral("ada"));
        await(core().sessionClose(sessionId));
        // Puts the simulation back, so the peer set up here does not linger for the tests that
        // follow.
        sim({{"op", "reset"}});
    }

    // ---- the one-document book of older servers ----

private:
    // Signed in as ann against an older server whose book for ann is doc;
    // the book pulled.
    LegacyAb &pullLegacy(const QString &doc)
    {
        m_server->setLegacyServer(true);
        // An empty doc leaves the server without a stored book for ann, which is a different case
        // from a stored book with no peers.
        if (!doc.isEmpty())
            m_server->setLegacyBook(QStringLiteral("ann"), doc);
        signIn(QStringLiteral("ann"));
        pull();
        // The reference returned points into a book owned by the model, so it is good as long as
        // the model keeps that book. A sign-out or a change to a new list of books can end that.
        auto *book = dynamic_cast<LegacyAb *>(ab().book(QStringLiteral("Legacy address book")).get());
        Q_ASSERT(book);
        return *book;
    }
    // What the server has stored for ann, parsed. With nothing stored the empty text does not
    // parse and an empty object comes back, so a comparison on it fails without a crash.
    QJsonObject serverDoc()
    {
        return QJsonDocument::fromJson(m_server->legacyBook(QStringLiteral("ann")).value_or(QString()).toUtf8()).object();
    }
    // A reply of the book's path instead of the server's own.
    static DirectoryServer::Fault bookFault(const QByteArray &method, int times, std::optional<int> status, std::optional<QByteArray> body,
                                            int delayMs = 0)
    {
        DirectoryServer::Fault fault;
        fault.method = method;
        fault.path = QStringLiteral("/api/ab");
        fault.times = times;
        fault.status = status;
        fault.body = std::move(body);
        fault.delayMs = delayMs;
        return fault;
    }
    // Built from the same translation the model uses, so the expected texts stay right when the
    // wording of the tip changes.
    QString pushTip() { return shell::translate(m_window->engine, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": "); }
    // The sample has gaps on purpose: p2 lacks several members, tag "y" has no colour, and p1
    // carries a note. 4282792918 is 0xFF463BD6 written as an unsigned decimal, and tag_colors is a
    // JSON text inside the document, hence the doubled escapes.
    static QString sampleDoc()
    {
        return QStringLiteral("{\"tags\":[\"x\",\"y\"],\"peers\":[{\"id\":\"p1\",\"username\":\"u1\",\"hostname\":\"h1\",\"platform\":\"Linux\",\"alias\":\"\","
                              "\"tags\":[\"x\"],\"hash\":\"d1\",\"note\":\"n\"},{\"id\":\"p2\",\"alias\":\"Desk\",\"tags\":[]}],\"tag_colors\":\"{\\\"x\\\":4282792918}\"}");
    }

private Q_SLOTS:
    // The body goes as {"data": text} and the text is written in one order,
    // without white space, with colours as unsigned decimals; a derived
    // colour is written too. Both routes read the gzip reply.
    void legacyBookRoundTrip_data()
    {
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("direct") << false;
        QTest::newRow("through the core") << true;
    }
    void legacyBookRoundTrip()
    {
        QFETCH(bool, viaCore);
        route(viaCore);
        LegacyAb &book = pullLegacy(sampleDoc());
        QVERIFY(book.pulledOk);
        QVERIFY(book.pullErrorText.value().isEmpty());
        const auto gets = m_server->requestsTo("GET", QStringLiteral("/api/ab"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets[0].headers.value("accept-encoding"), QByteArray("gzip"));
        QCOMPARE(ids(book.bookPeers.value()), (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
        QCOMPARE(book.find(QStringLiteral("p1"))->note, QStringLiteral("n"));
        QCOMPARE(book.bookTags.value(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(book.tagColorMap.value().value(QStringLiteral("x")), qint64(0xFF463BD6));
        // The colour expected for "y" is worked out with the same function, given the colour "x"
        // already has, since the colours in use influence the choice.
        const qint64 derived = qint64(shell::str2color2(QStringLiteral("y"), {0xFF463BD6}).rgba());
        QCOMPARE(book.tagColorMap.value().value(QStringLiteral("y")), derived);

        QVERIFY(await(ab().changeAlias(QStringLiteral("p2"), QStringLiteral("Büro"))));
        const auto posts = m_server->requestsTo("POST", QStringLiteral("/api/ab"));
        QCOMPARE(posts.size(), 1);
        // Compared with what was read, p1 has lost its note, p2 has got its missing members as
        // empty texts, and "y" has its derived colour. The colour goes through quint32 because
        // qint64 or a signed value could print a different number.
        const QString text = QStringLiteral("{\"tags\":[\"x\",\"y\"],\"peers\":[{\"id\":\"p1\",\"username\":\"u1\",\"hostname\":\"h1\",\"platform\":\"Linux\",\"alias\":\"\","
                                            "\"tags\":[\"x\"],\"hash\":\"d1\"},{\"id\":\"p2\",\"username\":\"\",\"hostname\":\"\",\"platform\":\"\",\"alias\":\"Büro\",\"tags\":[],"
                                            "\"hash\":\"\"}],\"tag_colors\":\"{\\\"x\\\":4282792918,\\\"y\\\":%1}\"}")
                                 .arg(quint32(derived));
        QCOMPARE(QJsonDocument::fromJson(posts[0].body).object(), (QJsonObject{{QStringLiteral("data"), text}}));
        // The parsed comparison above would accept any layout of the outer object. This looks at
        // the raw start and fixes that the document travels as an escaped text, not as a nested
        // object.
        QVERIFY(posts[0].body.startsWith("{\"data\":\"{\\\"tags\\\":[\\\"x\\\""));
        QCOMPARE(m_server->legacyBook(QStringLiteral("ann")), std::optional<QString>(text));
    }

    // What a pull reply does to a book that holds p1 and p2: a failure
    // leaves it whole and says why.
    void legacyPullReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<bool>("pulled");
        QTest::addColumn<QString>("error"); // after the tip; none: no error
        QTest::addColumn<QStringList>("peers");
        const QStringList both{QStringLiteral("p1"), QStringLiteral("p2")};
        QTest::newRow("NULL empties") << 200 << QByteArray("NULL") << false << false << QString() << QStringList();
        QTest::newRow("data null keeps") << 200 << QByteArray("{\"data\":\"null\"}") << false << true << QString() << both;
        QTest::newRow("empty body keeps") << 200 << QByteArray() << false << false << QString() << both;
        QTest::newRow("neither key") << 200 << QByteArray("{\"x\":1}") << false << false << QString() << both;
        QTest::newRow("server error") << 200 << QByteArray("{\"error\":\"denied\"}") << false << false << QStringLiteral("denied") << both;
        QTest::newRow("500 oops") << 500 << QByteArray("oops") << false << false << QStringLiteral("HTTP 500, oops") << both;
        QTest::newRow("data not a text") << 200 << QByteArray("{\"data\":5}") << false << false
                                         << QStringLiteral("The address book document is not a text") << both;
        QTest::newRow("data not JSON") << 200 << QByteArray("{\"data\":\"{tags\"}") << false << false
                                       << QStringLiteral("The address book document is not JSON") << both;
        // n1 is a good record and still does not arrive: one entry that cannot be read refuses the
        // whole document, so a book is not replaced by a part of itself.
        QTest::newRow("one bad peer") << 200 << QByteArray("{\"data\":\"{\\\"tags\\\":[],\\\"peers\\\":[{\\\"id\\\":\\\"n1\\\"},7]}\"}") << false << false
                                      << QStringLiteral("A peer of the address book cannot be read") << both;
        QTest::newRow("peer of wrong types") << 200 << QByteArray("{\"data\":\"{\\\"peers\\\":[{\\\"id\\\":\\\"n1\\\"},{\\\"id\\\":3}]}\"}") << false << false
                                             << QStringLiteral("A peer of the address book cannot be read: \"id\" is not a text") << both;
        QTest::newRow("colour not an integer") << 200 << QByteArray("{\"data\":\"{\\\"tags\\\":[\\\"a\\\"],\\\"tag_colors\\\":\\\"{\\\\\\\"a\\\\\\\":\\\\\\\"red\\\\\\\"}\\\"}\"}")
                                               << false << false << QStringLiteral("The tag colours of the address book cannot be read") << both;
        QTest::newRow("gzip document") << 200 << QByteArray("{\"data\":\"{\\\"peers\\\":[{\\\"id\\\":\\\"z1\\\"}]}\"}") << true << true << QString()
                                       << QStringList{QStringLiteral("z1")};
        // The empty body together with gzip is a marker: the test function builds the oversized
        // reply itself, so the table does not have to carry it.
        QTest::newRow("gzip past 64 MiB") << 200 << QByteArray() << true << false << QStringLiteral("The reply is larger than 64 MiB") << both;
    }
    void legacyPullReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, gzip);
        QFETCH(bool, pulled);
        QFETCH(QString, error);
        QFETCH(QStringList, peers);
        LegacyAb &book = pullLegacy(sampleDoc());
        QByteArray sent = body;
        // 65 MiB once unpacked, against a limit of 64, but small on the wire, so the limit has to
        // apply to the unpacked size. White space before "{}" is valid JSON, which means that
        // nothing but the size can be the reason for the refusal.
        if (gzip && body.isEmpty())
            sent = DirectoryServer::gzipped(QByteArray(65 * 1024 * 1024, ' ') + "{}"); // about 65 KiB packed
        else if (gzip)
            sent = DirectoryServer::gzipped(body);
        DirectoryServer::Fault fault = bookFault("GET", 1, status, sent);
        if (gzip)
            fault.contentEncoding = "gzip";
        m_server->addFault(fault);
        await(ab().pullAb(ForcePullAb::current));
        QTRY_VERIFY(!book.pullBusy);
        QCOMPARE(book.pulledOk, pulled);
        QCOMPARE(book.pullErrorText.value(), error.isEmpty() ? QString() : failedTip() + error);
        QCOMPARE(ids(book.bookPeers.value()), peers);
        // Two peers mean the earlier content was kept, and the colours have to be kept along with
        // it. An emptied book, in the next check, loses its tags and colours too.
        if (peers.size() == 2)
            QCOMPARE(book.tagColorMap.value().value(QStringLiteral("x")), qint64(0xFF463BD6));
        if (peers.isEmpty())
            QVERIFY(book.bookTags.value().isEmpty() && book.tagColorMap.value().isEmpty());
    }

    // Only a 200 with an empty body, "null" in any case, or an object
    // without "error" succeeds; a failure is a red toast and the push error.
    void legacyPushReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // after the tip; none: success
        QTest::newRow("empty") << 200 << QByteArray() << QString();
        QTest::newRow("NULL") << 200 << QByteArray("NULL") << QString();
        QTest::newRow("nUlL") << 200 << QByteArray("nUlL") << QString();
        QTest::newRow("an object") << 200 << QByteArray("{}") << QString();
        QTest::newRow("500 oops") << 500 << QByteArray("oops") << QStringLiteral("HTTP 500, oops");
        QTest::newRow("error member") << 200 << QByteArray("{\"error\":\"full\"}") << QStringLiteral("full");
        QTest::newRow("403 object") << 403 << QByteArray("{}") << QStringLiteral("HTTP 403");
        // The asterisk stands for a message whose wording is left open. The test then asks just
        // that something longer than five characters follows the tip.
        QTest::newRow("200 long non-JSON") << 200 << QByteArray(200, 'z') << QStringLiteral("*");
    }
    void legacyPushReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        LegacyAb &book = pullLegacy(sampleDoc());
        m_server->addFault(bookFault("POST", 1, status, body));
        // A change of colour is used because it can be seen in the model and goes out as a push of
        // the whole document.
        const bool ok = await(ab().setTagColor(QStringLiteral("x"), 0xFF010203));
        QCOMPARE(ok, error.isEmpty());
        const QLabel *toast = overlay.findChild<QLabel *>(QStringLiteral("redToast"));
        if (error.isEmpty()) {
            QVERIFY(book.pushErrorText.value().isEmpty());
            QVERIFY(!toast);
        } else {
            QVERIFY(book.pushErrorText.value().startsWith(pushTip()));
            if (error != QStringLiteral("*"))
                QCOMPARE(book.pushErrorText.value(), pushTip() + error);
            else
                QVERIFY(book.pushErrorText.value().size() > pushTip().size() + 5);
            QVERIFY(toast);
            QCOMPARE(toast->text(), book.pushErrorText.value());
        }
        // The change is kept either way and goes with the next push.
        QCOMPARE(book.tagColorMap.value().value(QStringLiteral("x")), qint64(0xFF010203));
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // In the second row tag_colors is an object and not a text holding one. It is then treated
    // like a missing member, so "a" gets a derived colour and not the 1 it contains.
    void legacyColoursAreDerivedAndWritten_data()
    {
        QTest::addColumn<QString>("colors");
        QTest::newRow("no tag_colors") << QString();
        QTest::newRow("tag_colors an object") << QStringLiteral(",\"tag_colors\":{\"a\":1}");
    }
    void legacyColoursAreDerivedAndWritten()
    {
        QFETCH(QString, colors);
        LegacyAb &book = pullLegacy(QStringLiteral("{\"tags\":[\"a\",\"b\",\"blue\"]") + colors + QStringLiteral("}"));
        // The colours given so far, in tag order. Each is passed on when the next one is derived,
        // so the order of the tags is part of the result and the test has to repeat it in the same
        // order.
        QList<QRgb> given;
        for (const QString &tag : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("blue")}) {
            const QRgb color = shell::str2color2(tag, given).rgba();
            QCOMPARE(book.tagColorMap.value().value(tag), qint64(color));
            given.append(color);
        }
        // Deleting no peers changes nothing but still pushes the document, which is a handy way to
        // see that the derived colours reach the server.
        QVERIFY(await(ab().deletePeers({})));
        const QJsonObject written = QJsonDocument::fromJson(serverDoc().value(QLatin1String("tag_colors")).toString().toUtf8()).object();
        QCOMPARE(written.size(), 3);
        QCOMPARE(written.value(QLatin1String("b")).toInteger(), qint64(given[1]));
    }

    // Adding known ids fills only what is missing; no password is kept.
    void legacyAddingPeersMerges()
    {
        LegacyAb &book = pullLegacy(sampleDoc());
        const QJsonObject p1{{QStringLiteral("id"), QStringLiteral("p1")}, {QStringLiteral("alias"), QStringLiteral("new")},
                             {QStringLiteral("username"), QString()}, {QStringLiteral("hostname"), QStringLiteral("h2")},
                             {QStringLiteral("hash"), QStringLiteral("d2")}, {QStringLiteral("password"), QStringLiteral("secret")},
                             {QStringLiteral("tags"), QJsonArray{QStringLiteral("y")}}};
        const QJsonObject p2{{QStringLiteral("id"), QStringLiteral("p2")}, {QStringLiteral("alias"), QStringLiteral("other")}};
        const QJsonObject p3{{QStringLiteral("id"), QStringLiteral("p3")}, {QStringLiteral("password"), QStringLiteral("pw3")}};
        QCOMPARE(await(ab().addPeersTo({p1, p2, p3}, QStringLiteral("Legacy address book"))), std::nullopt);
        const PeerPtr first = book.find(QStringLiteral("p1"));
        QCOMPARE(first->alias, QStringLiteral("new"));
        QCOMPARE(first->username, QStringLiteral("u1"));
        QCOMPARE(first->hostname, QStringLiteral("h2"));
        QCOMPARE(first->hash, QStringLiteral("d2"));
        QCOMPARE(first->tags, QStringList{QStringLiteral("x")});
        QCOMPARE(book.find(QStringLiteral("p2"))->alias, QStringLiteral("Desk"));
        QVERIFY(book.find(QStringLiteral("p3"))->password.isEmpty());
        const QByteArray posted = m_server->requestsTo("POST", QStringLiteral("/api/ab")).last().body;
        // Looks for the member name and both values in the bytes sent, so a password hidden in
        // some other member would be found as well.
        QVERIFY(!posted.contains("password") && !posted.contains("secret") && !posted.contains("pw3"));

        // A push refused: the untranslated failure text.
        m_server->addFault(bookFault("POST", 1, 500, QByteArray("{}")));
        const QJsonObject p4{{QStringLiteral("id"), QStringLiteral("p4")}};
        QCOMPARE(await(ab().addPeersTo({p4}, QStringLiteral("Legacy address book"))), std::optional<QString>(QStringLiteral("Failed to push to server")));
    }

    // Renames move the colour; a clash, an unchanged hash and the note send
    // nothing; a colour for a name that is not a tag still pushes.
    void legacyTagChanges()
    {
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        LegacyAb &book = pullLegacy(sampleDoc());
        // Counts the pushes so far, so the steps below can tell a change that was sent from one
        // that was settled locally.
        const auto posts = [this] { return m_server->requestsTo("POST", QStringLiteral("/api/ab")).size(); };

        QVERIFY(!await(ab().renameTag(QStringLiteral("x"), QStringLiteral("y"))));
        QCOMPARE(posts(), 0);
        QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("redToast"))->text(), QStringLiteral("Tag y already exists"));
        // The hash given is the one p1 already has, so the call reports success without a push.
        // The note in the next call gives false instead, as it is not changed on this kind of
        // book.
        QVERIFY(await(ab().changePersonalHashPassword(QStringLiteral("p1"), QStringLiteral("d1"))));
        QVERIFY(!await(ab().changeNote(QStringLiteral("p1"), QStringLiteral("later"))));
        QCOMPARE(posts(), 0);

        ab().current().selectedTagList.set({QStringLiteral("x")});
        QVERIFY(await(ab().renameTag(QStringLiteral("x"), QStringLiteral("c"))));
        QCOMPARE(book.bookTags.value(), (QStringList{QStringLiteral("c"), QStringLiteral("y")}));
        QCOMPARE(book.find(QStringLiteral("p1"))->tags, QStringList{QStringLiteral("c")});
        QCOMPARE(book.tagColorMap.value().value(QStringLiteral("c")), qint64(0xFF463BD6));
        QVERIFY(!book.tagColorMap.value().contains(QStringLiteral("x")));
        QCOMPARE(book.selectedTagList.value(), QStringList{QStringLiteral("c")});
        // The colour moves with the name: "c" has the same 4282792918 that "x" had in the sample.
        QVERIFY(serverDoc().value(QLatin1String("tag_colors")).toString().contains(QStringLiteral("\"c\":4282792918")));

        QVERIFY(await(ab().setTagColor(QStringLiteral("nope"), 0xFF000001)));
        // The rename was the first push and the colour for "nope" the second. That second one
        // reports success although the colour is not kept in the map.
        QCOMPARE(posts(), 2);
        QVERIFY(!book.tagColorMap.value().contains(QStringLiteral("nope")));

        // Deleting a tag reaches three places besides the tag list: the tags of the peers, the
        // selected filter and the document on the server.
        QVERIFY(await(ab().deleteTag(QStringLiteral("c"))));
        QVERIFY(book.find(QStringLiteral("p1"))->tags.isEmpty());
        QVERIFY(book.selectedTagList.value().isEmpty());
        QCOMPARE(serverDoc().value(QLatin1String("tags")).toArray(), QJsonArray{QStringLiteral("y")});
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // Changes made while a push waits on a slow server go out together in
    // one follow-up push: the server ends with all of them.
    void legacyPushesOneAtATime()
    {
        pullLegacy(sampleDoc());
        // No status and no body, so the server answers as usual, just 400 ms later. During that
        // time the first push is open and the other changes are made.
        m_server->addFault(bookFault("POST", 1, std::nullopt, std::nullopt, 400));
        bool firstDone = false;
        bool firstOk = false;
        // A coroutine lambda keeps its captures in the lambda object and not in the coroutine, so
        // it must be a named variable that lives until the coroutine has ended. It also writes to
        // firstOk and firstDone by reference, so the test must not leave the scope before
        // firstDone is set.
        auto first = [&]() -> QCoro::Task<void> {
            QStringList tags{QStringLiteral("a")};
            firstOk = co_await ab().addTags(tags);
            firstDone = true;
        };
        first();
        // The call above runs up to its first real wait and returns. Waiting for the request to
        // arrive makes sure the document with "a" has already gone out, so "b" and the alias
        // cannot join the first push.
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab")).size(), 1);
        bool secondOk = false;
        bool thirdOk = false;
        auto more = [&]() -> QCoro::Task<void> {
            QStringList tags{QStringLiteral("b")};
            secondOk = co_await ab().addTags(tags);
        };
        // Started without waiting, so that this change and the alias below are both made while the
        // first push is open.
        more();
        thirdOk = await(ab().changeAlias(QStringLiteral("p1"), QStringLiteral("Lab PC")));
        QTRY_VERIFY(firstDone);
        QVERIFY(firstOk && secondOk && thirdOk);
        // Three changes, two requests: the first carries "a", the second carries "b" and the alias
        // together. Callers whose changes were combined still each get their own true.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab")).size(), 2);
        QCOMPARE(serverDoc().value(QLatin1String("tags")).toArray(),
                 (QJsonArray{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(serverDoc().value(QLatin1String("peers")).toArray()[0].toObject().value(QLatin1String("alias")).toString(), QStringLiteral("Lab PC"));
    }

    // A book not read from the server in this run pushes nothing: a cached
    // copy or one whose pull failed would replace the server's whole book.
    void legacyUnreadBookPushesNothing()
    {
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        LegacyAb &book = pullLegacy(sampleDoc());
        const QString refused = pushTip() + QStringLiteral("The address book has not been read from the server yet");
        // Repeats for later pulls as well, so a pull by the second window further down fails like
        // the one in this window.
        DirectoryServer::Fault gateway = bookFault("GET", -1, 502, kGatewayPage);
        gateway.contentType = "text/html";
        m_server->addFault(gateway);
        await(ab().pullAb(ForcePullAb::current));
        QTRY_VERIFY(!book.pullBusy);
        QVERIFY(!book.pullErrorText.value().isEmpty());
        QVERIFY(!await(ab().addTags({QStringLiteral("a")})));
        QCOMPARE(book.pushErrorText.value(), refused);
        QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("redToast"))->text(), refused);
        // The refused change is not made locally either. This differs from a push that the server
        // turns down, where the change stays in the model.
        QVERIFY(!book.bookTags.value().contains(QStringLiteral("a")));

        // The cache of this book restored in a later window, its pull failing.
        const QString cache = cacheText();
        QVERIFY(cache.contains(QStringLiteral("Legacy address book")));
        AccountWindow next;
        await(next.session->abModel->loadCache());
        auto restored = std::dynamic_pointer_cast<LegacyAb>(next.session->abModel->book(QStringLiteral("Legacy address book")));
        QVERIFY(restored);
        QCOMPARE(ids(restored->bookPeers.value()), (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
        // The restored book has its peers but has not been read from the server in this window.
        // That state, not the lack of content, is what blocks the push.
        QVERIFY(!restored->readFromServer());
        next.session->userModel->userName.set(QStringLiteral("ann"));
        QVERIFY(!await(restored->deletePeers({QStringLiteral("p1")})));
        // Counts over the whole test, so it covers the refused tag in the first window and the
        // refused deletion in the second.
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab")).isEmpty());
        next.session->userModel->userName.set(QString());
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // A sync sends only real changes, quietly.
    void legacySyncFromRecent()
    {
        LegacyAb &book = pullLegacy(sampleDoc());
        // A copy by value, so changing it leaves the book's own record alone. The sync is handed
        // records from outside and has to compare them with its own.
        Peer same = *book.find(QStringLiteral("p1"));
        same.tags = {QStringLiteral("other")};
        // The records differ in nothing but their tags. Tags belong to the book and are not taken
        // from a recent session, so this counts as no change and nothing is sent.
        await(book.syncFromRecent({copyPeer(same)}));
        QVERIFY(m_server->requestsTo("POST", QStringLiteral("/api/ab")).isEmpty());
        Peer renamed = same;
        renamed.hostname = QStringLiteral("h9");
        Peer added;
        added.id = QStringLiteral("r7");
        // One change to a known peer and one unknown peer in the same call give a single push. The
        // hostname of p1 becomes "h9" while its tag "x" stays, and with p1, p2 and r7 the server
        // ends with three peers.
        await(book.syncFromRecent({copyPeer(renamed), copyPeer(added)}));
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab")).size(), 1);
        QCOMPARE(book.find(QStringLiteral("p1"))->hostname, QStringLiteral("h9"));
        QCOMPARE(book.find(QStringLiteral("p1"))->tags, QStringList{QStringLiteral("x")});
        QCOMPARE(serverDoc().value(QLatin1String("peers")).toArray().size(), 3);
    }
};

TAVELIN_TEST(TstAbModel)
#include "tst_ab_model.moc"
