// The device groups of a main window over the stand-in core against the
// local directory server: the paged lists, their merge, the failures, the
// cache and the group tab's peer filter.
#include "account_window.h"
#include "directory_server.h"
#include "platform_fixture.h"
#include "test_main.h"
#include "test_values.h"

#include "directory/group_model.h"
#include "directory/peers.h"
#include "directory/user_model.h"
#include "session/ffi.h"
#include "ui/translate.h"

#include <QJsonArray>
#include <QTest>
#include <QUrlQuery>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace {

// A main window's bridge and session object, signed in by token.
struct GroupWindow
{
    // Setup runs in a fixed order: the bridge is installed on the engine, its start is awaited,
    // and only then is the session built on the same engine.
    GroupWindow()
    {
        platform = PlatformFFI::install(engine, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(platform->init(QStringLiteral("main")));
        session = session::FFI::create(engine);
    }
    ~GroupWindow()
    {
        // Pulls that are still running are waited for while the session and its models exist. The
        // session goes next, and settle() comes last because it asks the core through the
        // platform, which is still held here.
        waitForDirectoryPulls(*session);
        session.reset();
        settle();
    }
    QuillonImpl &core() { return platform->ffiBind(); }
    // The core answers in order: what was started before is done.
    void settle() { await(core().mainGetApiServer()); }

    // Members are destroyed in reverse order of declaration, so the engine outlives the platform
    // and session objects that were set up with it.
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;
};

// The three list helpers keep order and duplicates, so comparing their result checks the sorting
// and merging of a list as well as its contents.
QStringList namesOf(const QList<UserPayload> &users)
{
    QStringList names;
    for (const UserPayload &user : users)
        names.append(user.name);
    return names;
}

QStringList namesOf(const QList<DeviceGroupPayload> &groups)
{
    QStringList names;
    for (const DeviceGroupPayload &group : groups)
        names.append(group.name);
    return names;
}

// Each pointer is dereferenced without a check, so the list must hold no null peers.
QStringList idsOf(const QList<PeerPtr> &peers)
{
    QStringList ids;
    for (const PeerPtr &peer : peers)
        ids.append(peer->id);
    return ids;
}

// The total is passed separately from the data, so a page can claim more entries than it carries.
// With a total of 150 and two entries, the model still has to ask for a second page of 100.
QByteArray pageBody(int total, const QJsonArray &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("total"), total}, {QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
}

// Without a display name the field is still sent, as an empty text. The status of 1 is the same
// value that the model's user query asks for.
QJsonObject userEntry(const QString &name, const QString &displayName = {})
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("display_name"), displayName}, {QStringLiteral("status"), 1}};
}

// How a failing list fails.
enum class Failure { adminRequired, olderServer, disabledOnPeers, groupsMissing, groupsPageTwoHtml, truncatedUsers, totalNotANumber,
                     userNameNotText, peersCut, usersGatewayPage };
// What the lists are after it.
enum class After { unchanged, empty, groupsKept };

} // namespace

// The enums are columns of a data-driven test, and QTest passes those through QVariant, which
// needs the types declared to the meta-object system at global scope.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(After)

class TstGroupModel : public QObject
{
    Q_OBJECT

private:
    // The server is made before the window and dropped after it, because the window needs its
    // address in init() and may still have pulls to finish in cleanup().
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<GroupWindow> m_window;

    // The accessors reach into the current window, which init() replaces for every test, so
    // references taken from them must not be kept beyond one test.
    QuillonImpl &core() { return m_window->core(); }
    UserModel &user() { return *m_window->session->userModel; }
    GroupModel &groups() { return *m_window->session->groupModel; }
    // Waiting for the core here means that the next step of a test already works with the stored
    // value.
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }
    QString translated(const char *key) { return shell::translate(m_window->engine, QLatin1String(key)); }
    // Signed in as the window knows it: the stored token and the user name.
    QString signIn(const QString &name)
    {
        // The token is taken directly from the server object, not through a login request. A pull
        // needs both halves, the stored token and the user name, as noPullWithoutASignedInUser()
        // shows.
        const QString token = m_server->issueToken(name);
        setLocal("access_token", token);
        user().userName.set(name);
        return token;
    }
    QString cacheText()
    {
        // The core answers in order, so a cache write that a pull or reset has started but not
        // waited for is finished before the cache is read.
        m_window->settle();
        return await(core().mainLoadGroup());
    }
    QList<DirectoryServer::Request> listRequests(const char *path) { return m_server->requestsTo("GET", QLatin1String(path)); }
    // Gives a fault for a single GET of the path. The caller adds what goes wrong, such as a
    // status, a body, a delay or a cut, and hands it to the server with addFault().
    DirectoryServer::Fault faultOn(const char *path)
    {
        DirectoryServer::Fault fault;
        fault.method = "GET";
        fault.path = QLatin1String(path);
        fault.times = 1;
        return fault;
    }

private Q_SLOTS:
    // QTest calls this before every test and before every row of a data-driven one, so each starts
    // with a new server and a new window.
    void init()
    {
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("p1"), QStringLiteral("Ann Lee")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("p2")));
        auto cleo = DirectoryServer::User::make(QStringLiteral("cleo"), QStringLiteral("p3"), QStringLiteral("Cleo"));
        cleo.isAdmin = true;
        m_server->addUser(cleo);
        // The groups are given out of alphabetical order on purpose for the checks: a pull is
        // expected to show Lab before Office.
        m_server->setDeviceGroups({QStringLiteral("Office"), QStringLiteral("Lab")});
        // One peer belongs to a device group and the other to none, so both forms pass through
        // every pull that uses this default setup.
        m_server->setGroupPeers({DirectoryServer::groupPeer(QStringLiteral("111"), QStringLiteral("ann"), QStringLiteral("Lab"), QStringLiteral("ann-pc")),
                                 DirectoryServer::groupPeer(QStringLiteral("222"), QStringLiteral("ben"), QString(), QStringLiteral("ben-pc"))});
        m_window = std::make_unique<GroupWindow>();
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        setLocal("enable-http-through-core", QStringLiteral("N"));
        // Stored options and the group cache outlive a window, which theCacheShowsBeforeThePull()
        // relies on. They are emptied here so that no test begins with the sign-in or lists of the
        // one before.
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        await(core().mainClearGroup());
    }
    void cleanup()
    {
        // The window goes first, since its destructor waits for running pulls and those may still
        // need replies from the server.
        m_window.reset();
        m_server.reset();
    }

    // ---- the requests and the merge ----

    void pullsEveryPageOfEachList()
    {
        const QString token = signIn(QStringLiteral("ann"));
        QStringList many{QStringLiteral("ann")};
        // Together with ann this makes 250 names, user000 to user248 being the other 249. At 100
        // entries a page that is 100, 100 and 50, hence the three requests checked below.
        for (int i = 0; i < 249; ++i) {
            const QString name = QStringLiteral("user%1").arg(i, 3, 10, QLatin1Char('0'));
            m_server->addUser(DirectoryServer::User::make(name, QStringLiteral("x")));
            many.append(name);
        }
        // Only these names are listed from now on, so ben and cleo from init() do not add to the
        // 250.
        m_server->setListedUsers(many);
        // A query of the configured address gives way to the list's own.
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url() + QStringLiteral("?lang=en")));
        await(groups().pull());

        const auto users = listRequests("/api/users");
        QCOMPARE(users.size(), 3);
        for (int page = 1; page <= 3; ++page)
            QCOMPARE(users[page - 1].query, QStringLiteral("current=%1&pageSize=100&accessible=&status=1").arg(page));
        // When no request was recorded, value(0) gives an empty one, so the comparison fails with
        // a readable message instead of reading past the end of the list.
        QCOMPARE(listRequests("/api/peers").value(0).query, QStringLiteral("current=1&pageSize=100&accessible=&status=1"));
        QCOMPARE(listRequests("/api/device-group/accessible").value(0).query, QStringLiteral("current=1&pageSize=100"));
        // This covers every request of the pull, later pages included: each carries the token, and
        // none names a content type, as these GET requests have no body.
        for (const auto &request : m_server->requests()) {
            QCOMPARE(request.headers.value("authorization"), "Bearer " + token.toUtf8());
            QVERIFY(!request.headers.contains("content-type"));
        }
        QCOMPARE(groups().users.value().size(), 250);
        QCOMPARE(namesOf(groups().deviceGroups.value()), (QStringList{QStringLiteral("Lab"), QStringLiteral("Office")}));
        QCOMPARE(idsOf(groups().peers.value()), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
        const Peer &first = *groups().peers.value().first();
        QCOMPARE(first.loginName, QStringLiteral("ann"));
        QCOMPARE(first.hostname, QStringLiteral("ann-pc"));
        QCOMPARE(first.platform, QStringLiteral("Linux"));
        QCOMPARE(first.deviceGroupName, QStringLiteral("Lab"));
        QVERIFY(groups().pullError.value().isEmpty());
        QVERIFY(groups().pulledOnce());
        QVERIFY(!groups().isPulling.value());
    }

    void entriesMergeByNameAndTheSignedInUserLeads()
    {
        signIn(QStringLiteral("ann"));
        // Ann is listed last, Bob on both pages: once, at his first place, with the later record.
        m_server->route("GET", QStringLiteral("/api/users"), [](const DirectoryServer::Request &request, const QString &) {
            // The total of 150 makes the model fetch two pages, and the query's current value
            // tells which one is wanted. The merge gives bob, carl, ann, with bob's record taken
            // from page two; then ann, being signed in, moves to the front.
            if (QUrlQuery(request.query).queryItemValue(QStringLiteral("current")) == QLatin1String("1"))
                return DirectoryServer::Reply{200, pageBody(150, {userEntry(QStringLiteral("bob"), QStringLiteral("Old Bob")), userEntry(QStringLiteral("carl"))})};
            return DirectoryServer::Reply{200, pageBody(150, {userEntry(QStringLiteral("bob"), QStringLiteral("New Bob")), userEntry(QStringLiteral("ann"))})};
        });
        // Peers merge by id in the same way. The id 111 comes twice, so it keeps its first place
        // but ends with the login name carl from the later entry.
        m_server->setGroupPeers({DirectoryServer::groupPeer(QStringLiteral("111"), QStringLiteral("bob")),
                                 DirectoryServer::groupPeer(QStringLiteral("222"), QStringLiteral("carl")),
                                 DirectoryServer::groupPeer(QStringLiteral("111"), QStringLiteral("carl"))});
        await(groups().pull());
        QCOMPARE(namesOf(groups().users.value()), (QStringList{QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("carl")}));
        QCOMPARE(groups().users.value()[1].displayName, QStringLiteral("New Bob"));
        QCOMPARE(idsOf(groups().peers.value()), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
        QCOMPARE(groups().peers.value()[0]->loginName, QStringLiteral("carl"));
    }

    void onlinePeersAndTheSelectionOutliveAPull()
    {
        signIn(QStringLiteral("ann"));
        await(groups().pull());
        // The online flag is set here apart from the pulled lists. The next pull has to carry it
        // over by id, so 111 stays online while 222, which was not reported, stays offline.
        groups().peersModel().updateOnlineState({{QStringLiteral("onlines"), QStringLiteral("111")}});
        QVERIFY(groups().peers.value()[0]->online);
        // This flag says whether the selected name means a device group or a user. The name Lab is
        // still among the groups after the pull, so the selection stays.
        groups().isSelectedDeviceGroup.set(true);
        groups().selectedAccessibleItemName.set(QStringLiteral("Lab"));
        await(groups().pull());
        QCOMPARE(idsOf(groups().peers.value()), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
        QVERIFY(groups().peers.value()[0]->online);
        QVERIFY(!groups().peers.value()[1]->online);
        QCOMPARE(groups().selectedAccessibleItemName.value(), QStringLiteral("Lab"));

        // A selected user the server no longer lists is no selection.
        groups().isSelectedDeviceGroup.set(false);
        groups().selectedAccessibleItemName.set(QStringLiteral("ben"));
        m_server->setListedUsers({QStringLiteral("ann"), QStringLiteral("cleo")});
        await(groups().pull());
        QVERIFY(groups().selectedAccessibleItemName.value().isEmpty());
    }

    // ---- failures ----

    void failedLists_data()
    {
        // In the error column, upgrade and * are markers that failedLists() resolves, not literal
        // messages. An empty error means that pullError has to stay empty although one list
        // failed.
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("error"); // after the translated "pull_group_failed_tip: "; "*" any text
        QTest::addColumn<After>("after");
        QTest::newRow("Admin required!") << Failure::adminRequired << QStringLiteral("upgrade") << After::unchanged;
        QTest::newRow("older server's status column") << Failure::olderServer << QStringLiteral("upgrade") << After::unchanged;
        QTest::newRow("Disabled empties all") << Failure::disabledOnPeers << QStringLiteral("Account Disabled") << After::empty;
        // Device groups are the one list that may fail without failing the pull: the groups from
        // before stay, while the new users and peers are taken.
        QTest::newRow("no device groups (404)") << Failure::groupsMissing << QString() << After::groupsKept;
        QTest::newRow("HTML on device groups page 2") << Failure::groupsPageTwoHtml << QString() << After::groupsKept;
        QTest::newRow("truncated users") << Failure::truncatedUsers << QStringLiteral("*") << After::unchanged;
        QTest::newRow("total not a number") << Failure::totalNotANumber << QStringLiteral("*") << After::unchanged;
        QTest::newRow("user name not a text") << Failure::userNameNotText << QStringLiteral("*") << After::unchanged;
        QTest::newRow("peers cut mid-reply") << Failure::peersCut << QStringLiteral("*") << After::unchanged;
        QTest::newRow("gateway page on users") << Failure::usersGatewayPage << QStringLiteral("HTTP 502, 502 Bad Gateway") << After::unchanged;
    }
    // Each row makes one good pull and remembers its lists and cache, then changes what the server
    // would answer and stages the failure. The second pull therefore shows whether the model kept
    // the old state, emptied it or took in part of the new one.
    void failedLists()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, error);
        QFETCH(After, after);
        signIn(QStringLiteral("ann"));
        await(groups().pull());
        const QString cached = cacheText();
        // This makes sure that the first pull filled the cache, as otherwise comparing the cache
        // before and after the failure would prove nothing.
        QVERIFY(cached.contains(QLatin1String("ann-pc")));
        const QList<PeerPtr> peersBefore = groups().peers.value();
        const auto usersBefore = groups().users.value();
        const auto groupsBefore = groups().deviceGroups.value();
        // What a successful pull would bring now.
        m_server->setDeviceGroups({QStringLiteral("Zoo")});
        m_server->setGroupPeers({DirectoryServer::groupPeer(QStringLiteral("333"), QStringLiteral("cleo"))});
        m_server->setListedUsers({QStringLiteral("ann"), QStringLiteral("cleo")});

        switch (failure) {
        case Failure::adminRequired:
            m_server->setUsersRefusal(DirectoryServer::UsersRefusal::adminRequired);
            break;
        case Failure::olderServer:
            m_server->setUsersRefusal(DirectoryServer::UsersRefusal::ambiguousStatus);
            break;
        case Failure::disabledOnPeers: {
            // The refusal arrives with status 200, so it can only be noticed from the error field
            // in the body. It is staged on the peers list alone, yet all three lists must end up
            // empty.
            auto fault = faultOn("/api/peers");
            fault.status = 200;
            fault.body = QByteArray(R"({"error":"Account Disabled"})");
            m_server->addFault(fault);
            break;
        }
        case Failure::groupsMissing:
            m_server->setDeviceGroupsMissing(true);
            break;
        case Failure::groupsPageTwoHtml:
            // Page one succeeds and names Zoo, and its total of 150 calls for page two, which
            // fails. The group already gathered must be dropped again, because a list that was
            // only partly read may not replace the old one.
            m_server->route("GET", QStringLiteral("/api/device-group/accessible"), [](const DirectoryServer::Request &request, const QString &) {
                if (QUrlQuery(request.query).queryItemValue(QStringLiteral("current")) == QLatin1String("1"))
                    return DirectoryServer::Reply{200, pageBody(150, {QJsonObject{{QStringLiteral("name"), QStringLiteral("Zoo")}}})};
                return DirectoryServer::Reply{502, "<html><head><title>502 Bad Gateway</title></head></html>", "text/html"};
            });
            break;
        case Failure::truncatedUsers: {
            auto fault = faultOn("/api/users");
            fault.status = 200;
            // The HTTP reply itself is complete and has status 200, but its JSON ends inside the
            // data array, so the failure shows up only in parsing.
            fault.body = QByteArray(R"({"total":1,"data":[{"name":"x")");
            m_server->addFault(fault);
            break;
        }
        case Failure::totalNotANumber: {
            auto fault = faultOn("/api/users");
            fault.status = 200;
            // This body is valid JSON, and even its entry is well formed. Only the type of the
            // total is wrong, and that has to be enough to refuse the list.
            fault.body = QByteArray(R"({"total":"x","data":[{"name":"x"}]})");
            m_server->addFault(fault);
            break;
        }
        case Failure::userNameNotText: {
            auto fault = faultOn("/api/users");
            fault.status = 200;
            // Here the total is fine and a single entry has a number for its name. A pull refuses
            // the whole list for that, whereas the cache skips bad records one by one, as
            // badCacheRecordsAreSkipped() shows.
            fault.body = QByteArray(R"({"total":1,"data":[{"name":3}]})");
            m_server->addFault(fault);
            break;
        }
        case Failure::peersCut: {
            auto fault = faultOn("/api/peers");
            // The connection breaks inside the reply, unlike the truncated users row, where the
            // reply arrives whole. The users and groups lists are not touched by the fault, yet
            // they must stay unchanged too, so the three are taken over together.
            fault.cutMidBody = true;
            m_server->addFault(fault);
            break;
        }
        case Failure::usersGatewayPage: {
            auto fault = faultOn("/api/users");
            fault.status = 502;
            // The expected message is built from the status and the page's title, giving HTTP 502,
            // 502 Bad Gateway. The line breaks and the rest of the markup must not get into it.
            fault.body = QByteArray("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>nginx</body></html>");
            fault.contentType = "text/html";
            m_server->addFault(fault);
            break;
        }
        }
        // Besides hiding the warning, this requires it: QTest fails the row when no message of
        // this form arrives. Every row has to log its failure, including those that leave
        // pullError empty.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^get accessible ")));
        await(groups().pull());

        const QString prefix = translated("pull_group_failed_tip") + QStringLiteral(": ");
        // For the * marker any text will do, as long as something follows the translated prefix.
        // The upgrade marker is compared with the translated message, and other texts have to
        // match exactly.
        if (error.isEmpty())
            QCOMPARE(groups().pullError.value(), QString());
        else if (error == QLatin1String("*"))
            QVERIFY2(groups().pullError.value().size() > prefix.size() && groups().pullError.value().startsWith(prefix),
                     qPrintable(groups().pullError.value()));
        else if (error == QLatin1String("upgrade"))
            QCOMPARE(groups().pullError.value(), prefix + translated("upgrade_quillon_server_pro_to_{1.1.10}_tip"));
        else
            QCOMPARE(groups().pullError.value(), prefix + error);

        switch (after) {
        case After::unchanged:
            // The lists hold pointers, so this compares identity: the model must keep the very
            // same peer objects, not equal copies.
            QCOMPARE(groups().peers.value(), peersBefore);
            QCOMPARE(groups().users.value(), usersBefore);
            QCOMPARE(groups().deviceGroups.value(), groupsBefore);
            QCOMPARE(cacheText(), cached);
            break;
        case After::empty:
            QVERIFY(groups().peers.value().isEmpty());
            QVERIFY(groups().users.value().isEmpty());
            QVERIFY(groups().deviceGroups.value().isEmpty());
            break;
        case After::groupsKept:
            // Zoo is on the server by now but must not show, while users and peers are the new
            // ones. The cache is written as well, which the new peer id 333 proves.
            QCOMPARE(groups().deviceGroups.value(), groupsBefore);
            QCOMPARE(namesOf(groups().users.value()), (QStringList{QStringLiteral("ann"), QStringLiteral("cleo")}));
            QCOMPARE(idsOf(groups().peers.value()), QStringList{QStringLiteral("333")});
            QVERIFY(cacheText().contains(QLatin1String("\"333\"")));
            break;
        }
        QVERIFY(!groups().isPulling.value());
    }

    void anAdministratorGetsTheUsers()
    {
        // The server refuses the user list to those who are not administrators, the same setting
        // that fails the pull for ann in failedLists(). As cleo is an administrator, her pull
        // succeeds, and she leads the list ahead of ann and ben.
        m_server->setUsersRefusal(DirectoryServer::UsersRefusal::adminRequired);
        signIn(QStringLiteral("cleo"));
        await(groups().pull());
        QVERIFY(groups().pullError.value().isEmpty());
        QCOMPARE(namesOf(groups().users.value()), (QStringList{QStringLiteral("cleo"), QStringLiteral("ann"), QStringLiteral("ben")}));
    }

    // ---- who may pull ----

    void noPullWithoutASignedInUser()
    {
        int reloads = 0;
        m_window->platform->registerEventHandler(QStringLiteral("load_group_peers"), QStringLiteral("test"), [&reloads](const QJsonObject &) {
            // The count goes up before the coroutine starts. The inner lambda captures nothing,
            // which matters because it is a temporary and would be gone if its coroutine were
            // resumed later.
            ++reloads;
            return []() -> QCoro::Task<void> { co_return; }();
        });
        setLocal("access_token", m_server->issueToken(QStringLiteral("ann"))); // a token, but nobody signed in
        await(groups().pull());
        // A pull that is turned away leaves no trace: no request, no reload event, and it does not
        // count as the first pull either.
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(reloads, 0);
        QVERIFY(!groups().pulledOnce());

        // Signed in, but the last refresh failed: no pull either.
        user().userName.set(QStringLiteral("ann"));
        user().networkError.set(QStringLiteral("Connection refused"));
        await(groups().pull());
        QVERIFY(m_server->requests().isEmpty());

        user().networkError.set(QString());
        await(groups().pull());
        // The two pulls that were turned away raised no event, so this first real pull brings the
        // count to one.
        QCOMPARE(reloads, 1);
        // Unforced only until the first pull has ended.
        m_server->clearRequests();
        // After a finished pull an unforced call does nothing, while pull(true) asks the server
        // again and brings the reload count to two.
        await(groups().pull(false));
        QVERIFY(m_server->requests().isEmpty());
        await(groups().pull(true));
        QVERIFY(!m_server->requests().isEmpty());
        QCOMPARE(reloads, 2);
    }

    void aSignOutDuringAPullVoidsIt()
    {
        signIn(QStringLiteral("ann"));
        auto slow = faultOn("/api/peers");
        // The delay keeps the peers reply back long enough for the sign-out to fall into the
        // middle of the pull.
        slow.delayMs = 300;
        m_server->addFault(slow);
        // The task is kept without being awaited so that the test can act while the pull runs. The
        // wait below makes sure that the peers request has reached the server before the user
        // signs out.
        auto pulling = groups().pull();
        QTRY_COMPARE(listRequests("/api/peers").size(), 1);
        await(user().reset(true));
        // The pull still runs to its end, but its replies belong to a user who has left. They must
        // fill neither the lists nor the cache, and the pulling flag has to drop all the same.
        await(std::move(pulling));
        QVERIFY(groups().users.value().isEmpty());
        QVERIFY(groups().peers.value().isEmpty());
        QVERIFY(!groups().isPulling.value());
        QCOMPARE(cacheText(), QString());
    }

    void a401SignsOut()
    {
        const QString token = signIn(QStringLiteral("ann"));
        await(groups().pull());
        m_server->revokeToken(token);
        // Two warnings are required here, one for each of the two calls, because ignoreMessage()
        // covers a single message at a time.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^get accessible ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^get accessible ")));
        await(groups().pull());
        QCOMPARE(groups().lastStatusCode(), 401);
        // The sign-out may still be going on when pull() returns, so the login state and the lists
        // are polled rather than checked once.
        QTRY_VERIFY(!user().isLogin());
        QTRY_VERIFY(groups().users.value().isEmpty());
        QVERIFY(groups().peers.value().isEmpty());
        QCOMPARE(cacheText(), QString());
    }

    // ---- the cache ----

    void theCacheShowsBeforeThePull()
    {
        const QString token = signIn(QStringLiteral("ann"));
        // The search text does not narrow what is pulled or cached: all three users are expected
        // back from the cache below.
        groups().searchAccessibleItemNameText.set(QStringLiteral("ann"));
        await(groups().pull());
        const QString cached = cacheText();
        // The cache carries the token it was saved under, and loadCache() shows its lists only to
        // a window with that same token.
        QVERIFY(cached.startsWith(QStringLiteral("{\"access_token\":\"%1\",\"device_groups\":[").arg(token)));

        // The next start, before its pull: the lists of the cache, and the
        // user filter finds that user's peers by their login name.
        GroupWindow next;
        next.session->userModel->userName.set(QStringLiteral("ann"));
        int listened = 0;
        // Loading the cache has to tell the listener too, and just once, so that the restored
        // peers are shown without waiting for a pull.
        next.session->groupModel->addPeerUpdateListener([&listened] { ++listened; });
        await(next.session->groupModel->loadCache());
        const GroupModel &restored = *next.session->groupModel;
        QCOMPARE(namesOf(restored.deviceGroups.value()), (QStringList{QStringLiteral("Lab"), QStringLiteral("Office")}));
        QCOMPARE(namesOf(restored.users.value()), (QStringList{QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cleo")}));
        QCOMPARE(restored.users.value()[0].displayName, QStringLiteral("Ann Lee"));
        // The search text lee matches the display name Ann Lee, which leads to the login name ann
        // and so to peer 111. This only works if display names and login names both survive the
        // cache.
        QCOMPARE(idsOf(GroupPeerFilter(restored.users.value(), restored.deviceGroups.value(), QStringLiteral("lee"), {}, false)
                           .filter(restored.peers.value())),
                 QStringList{QStringLiteral("111")});
        QCOMPARE(listened, 1);
        QVERIFY(next.session->groupModel->cacheLoadTried());

        // Once per window.
        await(core().mainSaveGroup(QStringLiteral(R"({"access_token":"%1","device_groups":[{"name":"Other"}]})").arg(token)));
        // The cache now holds the single group Other under a valid token. If it were read again
        // there would be one group, so two groups show that the second call did nothing.
        await(next.session->groupModel->loadCache());
        QCOMPARE(restored.deviceGroups.value().size(), 2);

        // Another sign-in's cache is not shown.
        GroupWindow foreign;
        await(foreign.core().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("another-token")));
        await(foreign.session->groupModel->loadCache());
        QVERIFY(foreign.session->groupModel->deviceGroups.value().isEmpty());
    }

    void aPullThatStartsMeanwhileWinsOverTheCache()
    {
        const QString token = signIn(QStringLiteral("ann"));
        await(core().mainSaveGroup(QStringLiteral(R"({"access_token":"%1","device_groups":[{"name":"Stale"}],"users":[],"peers":[]})").arg(token)));
        auto loading = groups().loadCache();
        // Both tasks are started before either is awaited, so the pull is already running when the
        // cache answers. The group Stale must then be dropped, and the list stays empty until the
        // pull ends.
        auto pulling = groups().pull();
        await(std::move(loading));
        QVERIFY(groups().deviceGroups.value().isEmpty());
        await(std::move(pulling));
        QCOMPARE(namesOf(groups().deviceGroups.value()), (QStringList{QStringLiteral("Lab"), QStringLiteral("Office")}));
        // The attempt counts even though its result was thrown away, so the cache is not tried
        // again in this window.
        QVERIFY(groups().cacheLoadTried());
    }

    void badCacheRecordsAreSkipped()
    {
        const QString token = signIn(QStringLiteral("ann"));
        // Two device groups are bad, a bare text and one with a number for its name, and so is the
        // peer with a numeric id. That makes the three warnings expected below. The user without a
        // name is no bad record and stays in the list with an empty name.
        await(core().mainSaveGroup(QStringLiteral(R"({"access_token":"%1","device_groups":[{"name":"Lab"},"x",{"name":4}],)"
                                                  R"("users":[{"name":"ann","display_name":"Ann"},{"display_name":"nobody"}],)"
                                                  R"("peers":[{"id":"1","loginName":"ann"},{"id":5}]})").arg(token)));
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("load group cache: ")));
        await(groups().loadCache());
        QCOMPARE(namesOf(groups().deviceGroups.value()), QStringList{QStringLiteral("Lab")});
        QCOMPARE(namesOf(groups().users.value()), (QStringList{QStringLiteral("ann"), QString()}));
        QCOMPARE(idsOf(groups().peers.value()), QStringList{QStringLiteral("1")});
        QVERIFY(!groups().peers.value()[0]->online);
    }

    void resetKeepsTheSearchAndTheKindOfSelection()
    {
        signIn(QStringLiteral("ann"));
        // The cache is loaded first so that the check on cacheLoadTried() below means something:
        // the mark has to survive the reset, while the mark of the first pull does not.
        await(groups().loadCache());
        await(groups().pull());
        groups().searchAccessibleItemNameText.set(QStringLiteral("la"));
        groups().isSelectedDeviceGroup.set(true);
        groups().selectedAccessibleItemName.set(QStringLiteral("Lab"));
        groups().pullError.set(QStringLiteral("old"));
        await(groups().reset());
        QVERIFY(groups().deviceGroups.value().isEmpty());
        QVERIFY(groups().users.value().isEmpty());
        QVERIFY(groups().peers.value().isEmpty());
        QVERIFY(groups().selectedAccessibleItemName.value().isEmpty());
        QVERIFY(groups().pullError.value().isEmpty());
        QVERIFY(!groups().pulledOnce());
        QCOMPARE(groups().searchAccessibleItemNameText.value(), QStringLiteral("la"));
        // The selected name is cleared, but the choice between groups and users stays, as does the
        // search text. Both are settings of the view, not data of the user who was signed in.
        QVERIFY(groups().isSelectedDeviceGroup.value());
        QVERIFY(groups().cacheLoadTried());
        QCOMPARE(cacheText(), QString());
    }

    void onePeerUpdateListener()
    {
        signIn(QStringLiteral("ann"));
        QStringList calls;
        groups().addPeerUpdateListener([&calls] { calls.append(QStringLiteral("first")); });
        // There is room for one listener, so this call replaces the first. After the pull only the
        // second has been called, and once it is removed another pull adds no call.
        groups().addPeerUpdateListener([&calls] { calls.append(QStringLiteral("second")); });
        await(groups().pull());
        QCOMPARE(calls, QStringList{QStringLiteral("second")});
        groups().removePeerUpdateListener();
        await(groups().pull());
        QCOMPARE(calls.size(), 1);
    }

    // ---- the group tab's peer filter ----

    void peerFilter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("groupSelected");
        QTest::addColumn<QStringList>("ids");
        const QStringList all{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
        // With neither a search nor a selection every peer passes, including peer 3, whose user
        // and group are both unlisted, and peer 4, which has no login name.
        QTest::newRow("nothing") << QString() << QString() << false << all;
        // The search ignores case and matches parts of a name: LEE finds Ann Lee, whose login name
        // ann leads to peer 1.
        QTest::newRow("a user's display name") << QStringLiteral("LEE") << QString() << false << QStringList{QStringLiteral("1")};
        QTest::newRow("a user's name") << QStringLiteral("be") << QString() << false << QStringList{QStringLiteral("2")};
        // The search finds the listed group Lab, and its peers 1 and 4 pass. Peer 3 has the group
        // Lab2, which contains the text too but is not among the listed groups, so it stays out.
        QTest::newRow("device group that exists") << QStringLiteral("lab") << QString() << false
                                                  << QStringList{QStringLiteral("1"), QStringLiteral("4")};
        // Peer 3 has this very login name, but the search goes through the listed users and
        // groups, and ghost is in neither list.
        QTest::newRow("login name of nobody listed") << QStringLiteral("ghost") << QString() << false << QStringList{};
        QTest::newRow("user selected") << QString() << QStringLiteral("ann") << false << QStringList{QStringLiteral("1")};
        QTest::newRow("device group selected") << QString() << QStringLiteral("Lab") << true << QStringList{QStringLiteral("1"), QStringLiteral("4")};
        // Search and selection must both hold. Only peer 2 belongs to ben, and it is in no group,
        // so nothing is left.
        QTest::newRow("search and selection") << QStringLiteral("ben") << QStringLiteral("Lab") << true << QStringList{};
    }
    void peerFilter()
    {
        QFETCH(QString, search);
        QFETCH(QString, selected);
        QFETCH(bool, groupSelected);
        QFETCH(QStringList, ids);
        UserPayload ann;
        ann.name = QStringLiteral("ann");
        ann.displayName = QStringLiteral("Ann Lee");
        UserPayload ben;
        ben.name = QStringLiteral("ben");
        const QList<UserPayload> users{ann, ben};
        const QList<DeviceGroupPayload> deviceGroups{{QStringLiteral("Lab")}};
        auto peer = [](const char *id, const char *login, const char *group) {
            auto p = std::make_shared<Peer>();
            p->id = QLatin1String(id);
            p->loginName = QLatin1String(login);
            p->deviceGroupName = QLatin1String(group);
            return p;
        };
        // The four peers cover a user with a group, a user without one, a user and group that are
        // both unlisted, and a group without a user.
        const QList<PeerPtr> peers{peer("1", "ann", "Lab"), peer("2", "ben", ""), peer("3", "ghost", "Lab2"), peer("4", "", "Lab")};
        QCOMPARE(idsOf(GroupPeerFilter(users, deviceGroups, search, selected, groupSelected).filter(peers)), ids);
    }
};

TAVELIN_TEST(TstGroupModel)
#include "tst_group_model.moc"
