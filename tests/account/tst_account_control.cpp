// The gateway's control socket against the local account service: shared
// requests, replies matched by action and tag, the socket's end and its
// reopening, pushed changes, malformed frames and the log.
#include "time_zone_scope.h"
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "log_capture.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QDate>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <ctime>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Limits wide enough for a local service, so that a test which expects an answer does not fail on
// a slow machine. A test about a deadline copies the result and shortens one field, for instance
// tagged to 400ms. The two ping intervals are not set here and keep the defaults of
// AccountTimeouts.
AccountTimeouts controlTimeouts()
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 3000ms;
    t.computers = t.report = t.tagged = t.password = t.relayCookies = 3000ms;
    return t;
}

// The id is not filled in here; the service's copy has one after addUser, which is why the rig
// reads ids back from the service.
AccountService::User controlUser(const QString &name, const QString &password, qint64 siteadmin)
{
    AccountService::User user;
    user.name = name;
    user.password = password;
    user.siteadmin = siteadmin;
    return user;
}

// Covers kind, body and binary. The repeat count and the delay keep their defaults, so a test that
// needs them sets times or delayMs on the returned value. With the default count a fault is spent
// on one request, and the next one gets the ordinary answer.
AccountService::Fault controlFault(AccountService::Fault::Kind kind, QByteArray body = {}, bool binary = false)
{
    AccountService::Fault fault;
    fault.kind = kind;
    fault.body = std::move(body);
    fault.binary = binary;
    return fault;
}

// Awaits the task and turns its outcome into a string, so one QCOMPARE checks both the exception
// type and its text. A different std::exception gives "other failure: " with its message, and a
// task that completes gives "no failure", so a mismatch shows what really happened. A task already
// held in a variable has to be moved in.
template<typename E, typename T>
QString controlFailure(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
    } catch (const E &error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception &other) {
        return QStringLiteral("other failure: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("no failure");
}

// Text and binary frames of one socket in arrival order ("b:" before a binary one).
struct FrameLog
{
    // The lambdas hold this log's address and stay connected for the socket's lifetime, so the log
    // must not be moved, and the socket must not deliver frames after the log is gone. Frames
    // delivered before the construction are missing, so create it before control returns to the
    // event loop.
    explicit FrameLog(QWebSocket *socket)
    {
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString &text) { frames << text; });
        // Hex keeps zero and non-printable bytes visible: the bytes 00 01 ff are logged as
        // "b:0001ff".
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this](const QByteArray &data) { frames << QStringLiteral("b:") + QString::fromLatin1(data.toHex()); });
    }
    QStringList frames;
};

// Uses the notation of FrameLog, so that what one relay end sent and the other received can be
// compared with the same strings.
QStringList agentFrames(const RecordingAgent *agent)
{
    QStringList list;
    for (const auto &frame : agent->frames)
        list << (frame.binary ? QStringLiteral("b:") + QString::fromLatin1(frame.data.toHex()) : QString::fromUtf8(frame.data));
    return list;
}

// A service with three users and demo's computers, and a gateway for it.
struct ControlRig
{
    // The order matters: users come first because the computers need demo's id, and the gateway
    // comes last because it takes its address from the listening service. If listen() fails,
    // QVERIFY2 leaves the constructor and gateway stays null.
    explicit ControlRig(AccountTimeouts timeouts = controlTimeouts(), qint64 demoRights = 0)
        : service(TestCertificateAuthority::shared().local())
    {
        service.addUser(controlUser(QStringLiteral("demo"), QStringLiteral("demo-pass-1"), demoRights));
        service.addUser(controlUser(QStringLiteral("bob"), QStringLiteral("bob-pass-1"), 0));
        service.addUser(controlUser(QStringLiteral("Alice"), QStringLiteral("alice-pass-1"), 2));
        service.addUser(controlUser(QStringLiteral("carl"), QStringLiteral("carl-pass-1"), 0));
        // Position 0 is demo because it was added first; adding a user before it would give the
        // computers to someone else.
        demoId = service.users().at(0).id;
        // The number after the owner is the connection state. Desk's 5 contains bit 1 and counts
        // as online, so this is the computer the relay tests can open.
        service.addComputer({QStringLiteral("node/tavelin/desk"), QStringLiteral("Desk"), QStringLiteral("mesh/tavelin/home"),
                             demoId, 5, QStringLiteral("desk-tag"), false});
        // Laptop's 4 lacks bit 1: it is listed and known, but offline, and connectDesktop refuses
        // it.
        service.addComputer({QStringLiteral("node/tavelin/laptop"), QStringLiteral("Laptop"),
                             QStringLiteral("mesh/tavelin/home"), demoId, 4, {}, false});
        QVERIFY2(service.listen(), "the account service could not listen");
        // The service's certificate comes from the same test authority, so the gateway has to be
        // given that authority's CA to accept the TLS connection.
        gateway = std::make_unique<AccountGateway>(QUrl(service.origin()), QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()},
                                                   timeouts);
    }
    // Any other login result gives false; an exception from the login passes through to the test.
    bool signIn(const QString &name = QStringLiteral("demo"), const QString &password = QStringLiteral("demo-pass-1"))
    {
        return await(gateway->login(name, password)) == AccountLogin::signedIn;
    }
    // One entry for each opening of the control socket. Tests count them to tell a reopening (2)
    // from a gateway that stayed closed (1), and compare the cookies the openings sent.
    QList<AccountService::Request> upgrades() const
    {
        QList<AccountService::Request> list;
        for (const auto &request : service.requests) {
            if (request.upgrade && request.path == QLatin1String("/control.ashx"))
                list.append(request);
        }
        return list;
    }
    // The name must belong to a user of the service, as the result of the lookup is dereferenced
    // unchecked.
    QString idOf(const QString &name) const { return service.userNamed(name)->id; }
    // The next relay to this computer is answered by a recording agent.
    void recordRelaysTo(const QString &computerId)
    {
        // The registration outlasts one relay: in relayEnds the second connectDesktop is paired
        // without another call here. Each relay appends its own agent, so agents.first() stays the
        // one of the first relay. The callback holds the rig's address, so the rig must not be
        // moved.
        service.agentCas = {TestCertificateAuthority::shared().caCertificate()};
        service.registerAgent(computerId, [this](const QUrl &address, const QList<QSslCertificate> &cas) {
            agents.append(new RecordingAgent(address, cas));
            return agents.last();
        });
    }
    // Fills in just the id. Desk and laptop built this way differ in nothing else, yet one is
    // connected and the other refused, so the gateway decides by what it knows of the id and not
    // by the online flag passed in.
    AccountComputer computer(const QString &id) const
    {
        AccountComputer c;
        c.id = id;
        return c;
    }
    // The agent's end opens the same path as the app's end, so the list can hold both. The tests
    // take first() as the app's end, since the agent is called after the app's socket is open.
    QList<AccountService::Request> relayUpgrades() const
    {
        QList<AccountService::Request> list;
        for (const auto &request : service.requests) {
            if (request.upgrade && request.path == QLatin1String("/meshrelay.ashx"))
                list.append(request);
        }
        return list;
    }
    // QPointer entries turn null when an agent is deleted; the list does not own them. Being
    // declared before the service, it is destroyed after it, so the callback registered there does
    // not outlive the list it appends to.
    QList<QPointer<RecordingAgent>> agents;

    AccountService service;
    // Declared after the service and so destroyed before it: the gateway's sockets go while their
    // peer still exists.
    std::unique_ptr<AccountGateway> gateway;
    QString demoId;
};

} // namespace

// Each test builds its own rig, so passwords, faults and recorded requests do not carry over
// between tests or data rows. QCoro tasks start running when they are called: a test can hold the
// task, wait with QTRY until its request has reached the service, interfere, and await the outcome
// afterwards.
class TstAccountControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void computersShareOneRequest()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        // Each entry tests one parsing rule. node/t/2 has no name, user/t/3 is no node id and
        // "text" is no object, so these are dropped. node/t/5 is kept, but its conn is a string
        // and counts as offline. The value of mesh/t/b is an object instead of an array, so the
        // whole group is skipped. node/t/6 is kept without its numeric tag.
        const QByteArray nodes = R"({"action":"nodes","nodes":{
            "mesh/t/a":[{"_id":"node/t/1","name":"one","conn":5,"agent":{"tag":"T1"}},
                        {"_id":"node/t/2","conn":1},
                        {"_id":"user/t/3","name":"user","conn":1},
                        {"_id":"node/t/4","name":"four","conn":4},
                        "text",
                        {"_id":"node/t/5","name":"five","conn":"5"}],
            "mesh/t/b":{"_id":"node/t/7","name":"seven","conn":1},
            "mesh/t/c":[{"_id":"node/t/6","name":"six","conn":1,"agent":{"tag":7}}]}})";
        rig.service.addFault(QStringLiteral("nodes"), controlFault(AccountService::Fault::Kind::reply, nodes));
        // Both calls are made before either is awaited, so the second finds the first one's
        // request open and joins it.
        auto first = rig.gateway->computers();
        auto second = rig.gateway->computers();
        const QList<AccountComputer> a = await(std::move(first));
        const QList<AccountComputer> b = await(std::move(second));
        QCOMPARE(rig.service.controlActions.count(QStringLiteral("nodes")), 1);
        QStringList ids;
        for (const AccountComputer &computer : a)
            ids << computer.id + (computer.online ? QStringLiteral(" online") : QStringLiteral(" offline"));
        // Groups a and c follow each other, and entries keep their place within the group. conn 1
        // gives online, 4 gives offline.
        QCOMPARE(ids, QStringList({QStringLiteral("node/t/1 online"), QStringLiteral("node/t/4 offline"),
                                   QStringLiteral("node/t/5 offline"), QStringLiteral("node/t/6 online")}));
        QCOMPARE(b.size(), a.size());
        QCOMPARE(a.at(0).agentTag, std::optional<QString>(QStringLiteral("T1")));
        QCOMPARE(a.at(0).groupId, QStringLiteral("mesh/t/a"));
        // The tag 7 is a number, so the optional stays empty instead of holding "7".
        QVERIFY(!a.at(3).agentTag);
        QCOMPARE(a.at(3).groupId, QStringLiteral("mesh/t/c"));
        // Offline computers are known too; entries dropped while parsing are not.
        QCOMPARE(rig.gateway->knownComputerIds(),
                 QStringList({QStringLiteral("node/t/1"), QStringLiteral("node/t/4"), QStringLiteral("node/t/5"), QStringLiteral("node/t/6")}));

        // The service's own list: conn 5 online, 4 offline; an unasked "nodes" replaces the known ids.
        const QList<AccountComputer> own = await(rig.gateway->computers());
        QCOMPARE(own.size(), 2);
        QVERIFY(own.at(0).online && !own.at(1).online);
        rig.service.removeComputer(QStringLiteral("node/tavelin/desk"));
        rig.service.pushNodes();
        // No task belongs to a pushed list, so the test polls until the gateway has handled the
        // frame.
        QTRY_COMPARE(rig.gateway->knownComputerIds(), QStringList{QStringLiteral("node/tavelin/laptop")});
    }

    // Covers both directions: the gateway sends its own ping once the shortened interval has
    // passed, and answers a ping from the service with a pong. The messages are compared as exact
    // compact JSON.
    void pings()
    {
        AccountTimeouts timeouts = controlTimeouts();
        timeouts.applicationPing = 200ms;
        ControlRig rig(timeouts);
        QVERIFY(rig.signIn());
        QTRY_VERIFY(rig.service.controlMessages.contains(QStringLiteral("{\"action\":\"ping\"}")));
        rig.service.pushControl("{\"action\":\"ping\"}");
        QTRY_VERIFY(rig.service.controlMessages.contains(QStringLiteral("{\"action\":\"pong\"}")));
    }

    // This is about the ping frames of the WebSocket protocol, not the JSON messages of pings().
    // With no pong coming back the gateway has to give the connection up by itself.
    void withheldPongsCloseTheSocket()
    {
        AccountTimeouts timeouts = controlTimeouts();
        timeouts.protocolPing = 200ms;
        ControlRig rig(timeouts);
        // Added before signIn because the login opens the control socket, and the fault applies to
        // that opening.
        rig.service.addFault(QStringLiteral("/control.ashx"), controlFault(AccountService::Fault::Kind::withholdPongs));
        QVERIFY(rig.signIn());
        // Longer than the default 5 seconds of QTRY_VERIFY, as a ping has to be sent and its
        // answer missed before the socket closes.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.gateway->controlOpen(), 10000);
        // 1001 is the protocol's "going away" code; the service notes it when the gateway's close
        // frame arrives.
        QTRY_COMPARE(rig.service.withheldPongCloseCode, 1001);
    }

    // A userinfo whose id starts with "node/" must not become the signed-in user. The login itself
    // still succeeds, userId() stays empty, and the first request that needs a user tries one
    // reopening before it reports the login as expired.
    void userinfoOfANodeIsNoUser()
    {
        ControlRig rig;
        AccountService::Fault fault = controlFault(AccountService::Fault::Kind::firstMessage,
                                                   R"({"action":"userinfo","userinfo":{"_id":"node/t/1","name":"n"}})");
        // Repeats the fault for later openings. Used once, it would let the reopened socket name
        // demo, and usage() would succeed.
        fault.times = -1;
        rig.service.addFault(QStringLiteral("/control.ashx"), fault);
        QVERIFY(rig.signIn());
        QVERIFY(!rig.gateway->userId());
        QCOMPARE(controlFailure<AccountAuthenticationExpired>(rig.gateway->usage()), QStringLiteral("The account login has expired."));
        // Without a user the request ends before anything is sent, so the service sees no
        // "report".
        QVERIFY(!rig.service.controlActions.contains(QStringLiteral("report")));
        // The reopening replaced the socket that named no user, and closed it.
        QCOMPARE(rig.upgrades().size(), 2);
        QTRY_COMPARE(rig.service.socketsClosedByPeer, 1);
    }

    // Four kinds of waiting request meet the same socket end, and each has to fail with its own
    // type and text instead of running into its deadline. After that the login is still valid, and
    // the next request reopens the socket without a password.
    void socketEndFailsWaitingRequests()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        using Kind = AccountService::Fault::Kind;
        for (const char *action : {"nodes", "report", "changepassword"})
            rig.service.addFault(QString::fromLatin1(action), controlFault(Kind::noAnswer));
        auto computers = rig.gateway->computers();
        auto usage = rig.gateway->usage();
        auto password = rig.gateway->changeOwnPassword(QStringLiteral("demo-pass-1"), QStringLiteral("demo-pass-2"));
        // creditReply sends nothing on the control socket and just waits for a matching reply, so
        // the count below is 3 and not 4.
        auto credit = rig.gateway->creditReply(QStringLiteral("77"));
        // Dropping the socket earlier could hit a request that has not been sent yet, which is a
        // different case.
        QTRY_COMPARE(rig.service.controlActions.size(), 3);
        rig.service.dropControl();
        QCOMPARE(controlFailure<AccountStateError>(std::move(computers)), QStringLiteral("The account connection closed."));
        QCOMPARE(controlFailure<AccountHttpError>(std::move(usage)), QStringLiteral("Account connection closed."));
        // Has its own text because the service may have received the change already: the caller
        // learns that the result is unknown, not that the old password still holds.
        QCOMPARE(controlFailure<AccountHttpError>(std::move(password)), QStringLiteral("Password result was not received."));
        QCOMPARE(controlFailure<AccountHttpError>(std::move(credit)), QStringLiteral("Account connection closed."));
        QVERIFY(!rig.gateway->controlOpen());
        QVERIFY(rig.gateway->knownComputerIds().isEmpty());
        // The identity outlives the socket, while the computer ids known from it are cleared.
        QVERIFY(rig.gateway->identity().has_value());

        // Two callers, one reopening with the same cookies.
        auto again = rig.gateway->computers();
        auto also = rig.gateway->computers();
        QCOMPARE(await(std::move(again)).size(), 2);
        QCOMPARE(await(std::move(also)).size(), 2);
        // One opening from the login and one shared by both callers; a reopening for each caller
        // would make 3.
        QCOMPARE(rig.upgrades().size(), 2);
        QCOMPARE(rig.upgrades().at(1).headers.value("cookie"), rig.upgrades().at(0).headers.value("cookie"));
        // The unanswered request from before the drop plus a single shared one after it.
        QCOMPARE(rig.service.controlActions.count(QStringLiteral("nodes")), 2);
    }

    // The counterpart of a plain socket end: when the service revokes the session, the cookies are
    // dropped, so the next request fails at once and no second upgrade is attempted.
    void pushedCloseEndsTheLogin()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        rig.service.revokeSessions(rig.demoId);
        QTRY_VERIFY(rig.gateway->cookieJar().isEmpty());
        QCOMPARE(controlFailure<AccountAuthenticationExpired>(rig.gateway->computers()), QStringLiteral("The account login has expired."));
        QCOMPARE(rig.upgrades().size(), 1);
    }

    // The sent column separates two sources of refusal. With false the gateway decides alone and
    // "changepassword" must not reach the service; with true the result comes from the service's
    // answer.
    void passwordChange_data()
    {
        QTest::addColumn<qint64>("rights");
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("sent");
        const QString current = QStringLiteral("demo-pass-1");
        QTest::newRow("changed") << qint64(0) << current << "fresh-pass-9" << int(AccountPasswordChange::changed) << true;
        QTest::newRow("256 characters") << qint64(0) << current << QString(256, QLatin1Char('k')) << int(AccountPasswordChange::changed) << true;
        // One character over the limit: 256 is sent and accepted, 257 is refused before sending.
        QTest::newRow("257 characters") << qint64(0) << current << QString(257, QLatin1Char('k')) << int(AccountPasswordChange::failed) << false;
        QTest::newRow("equal") << qint64(0) << current << current << int(AccountPasswordChange::failed) << false;
        QTest::newRow("empty new") << qint64(0) << current << QString() << int(AccountPasswordChange::failed) << false;
        QTest::newRow("empty old") << qint64(0) << QString() << "fresh-pass-9" << int(AccountPasswordChange::failed) << false;
        // The right 1024 blocks a password change in the gateway.
        QTest::newRow("siteadmin 1024") << qint64(1024) << current << "fresh-pass-9" << int(AccountPasswordChange::failed) << false;
        // 4294967295 has all 32 bits set and so includes 1024, yet the change goes through: the
        // full value is an exception and a plain test of that bit would break this row.
        QTest::newRow("all rights") << qint64(4294967295LL) << current << "fresh-pass-9" << int(AccountPasswordChange::changed) << true;
        QTest::newRow("wrong current") << qint64(0) << "not-it-1" << "fresh-pass-9" << int(AccountPasswordChange::incorrect) << true;
        QTest::newRow("recent") << qint64(0) << current << "older-pass-1" << int(AccountPasswordChange::previouslyUsed) << true;
        QTest::newRow("common") << qint64(0) << current << "password1" << int(AccountPasswordChange::tooCommon) << true;
        // The gateway has no lower limit except empty, so this one is sent and refused by the
        // service.
        QTest::newRow("too short") << qint64(0) << current << "k3y" << int(AccountPasswordChange::failed) << true;
    }
    void passwordChange()
    {
        QFETCH(qint64, rights);
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(int, expected);
        QFETCH(bool, sent);
        // The rights have to be in place before the login, because the gateway decides from the
        // identity it received there.
        ControlRig rig(controlTimeouts(), rights);
        QVERIFY(rig.signIn());
        // Makes "older-pass-1" a recently used password for the "recent" row; the other rows are
        // not affected.
        rig.service.previousPasswords[rig.demoId] << QStringLiteral("older-pass-1");
        QCOMPARE(int(await(rig.gateway->changeOwnPassword(oldPassword, newPassword))), expected);
        QCOMPARE(rig.service.controlActions.contains(QStringLiteral("changepassword")), sent);
        const QString now = rig.service.userNamed(QStringLiteral("demo"))->password;
        // Checks the service's stored password as well as the returned value: in every row that is
        // not "changed" it must still be the old one.
        QCOMPARE(now, expected == int(AccountPasswordChange::changed) ? newPassword : QStringLiteral("demo-pass-1"));
    }

    // Each notification differs from a usable one in a single field: the user, the titleid or the
    // msgid. "$user" stands for demo's id, which is known once the rig exists. The empty reply of
    // the last row means no answer at all.
    void passwordNotificationsForOthersAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("reply");
        const QByteArray notify = R"({"action":"msg","type":"notify","tag":"ServerNotify",)";
        QTest::newRow("another user") << notify + R"("titleid":4,"msgid":20,"userid":"user/tavelin/other"})";
        QTest::newRow("titleid 3") << notify + R"("titleid":3,"msgid":20,"userid":"$user"})";
        QTest::newRow("unknown msgid") << notify + R"("titleid":4,"msgid":22,"userid":"$user"})";
        QTest::newRow("silence") << QByteArray();
    }
    void passwordNotificationsForOthersAreIgnored()
    {
        QFETCH(QByteArray, reply);
        AccountTimeouts timeouts = controlTimeouts();
        // An ignored notification leaves the change waiting, so each row lasts until this
        // deadline; 400ms keeps them short.
        timeouts.password = 400ms;
        ControlRig rig(timeouts);
        QVERIFY(rig.signIn());
        using Kind = AccountService::Fault::Kind;
        rig.service.addFault(QStringLiteral("changepassword"),
                             reply.isEmpty() ? controlFault(Kind::noAnswer)
                                             : controlFault(Kind::reply, QByteArray(reply).replace("$user", rig.demoId.toUtf8())));
        // A timeout is the proof that the notification was ignored. Had it been taken as the
        // answer, the call would have returned a result instead.
        QCOMPARE(controlFailure<AccountTimeoutError>(rig.gateway->changeOwnPassword(QStringLiteral("demo-pass-1"), QStringLiteral("fresh-pass-9"))),
                 QStringLiteral("The account request timed out."));
        // The next change is answered again.
        const QString current = rig.service.userNamed(QStringLiteral("demo"))->password;
        QCOMPARE(await(rig.gateway->changeOwnPassword(current, QStringLiteral("fresh-pass-8"))), AccountPasswordChange::changed);
    }

    // Demo has no rights, so the gateway refuses by itself and the service sees no "users"
    // request. Alice's siteadmin of 2 is enough to ask for the list.
    void managedUsers()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        QCOMPARE(controlFailure<AccountHttpError>(rig.gateway->managedUsers()), QStringLiteral("Account cannot manage users."));
        QVERIFY(!rig.service.controlActions.contains(QStringLiteral("users")));

        ControlRig manager;
        QVERIFY(manager.signIn(QStringLiteral("Alice"), QStringLiteral("alice-pass-1")));
        QStringList names;
        for (const AccountIdentity &user : await(manager.gateway->managedUsers()))
            names << user.name;
        // Sorted by name; the rig added them as demo, bob, Alice, carl.
        QCOMPARE(names, QStringList({QStringLiteral("Alice"), QStringLiteral("bob"), QStringLiteral("carl"), QStringLiteral("demo")}));
        // "$tag" is filled with the tag of the request, so the reply is matched and its content
        // gets judged. Here "users" is an object where a list is expected, which gives an error of
        // its own and not a timeout.
        manager.service.addFault(QStringLiteral("users"), controlFault(AccountService::Fault::Kind::reply,
                                                                       R"({"action":"users","users":{},"tag":"$tag"})"));
        QCOMPARE(controlFailure<AccountHttpError>(manager.gateway->managedUsers()), QStringLiteral("User list unavailable."));
        // A reply sent twice completes once; the second finds nothing open.
        manager.service.addFault(QStringLiteral("users"), controlFault(AccountService::Fault::Kind::twice));
        QCOMPARE(await(manager.gateway->managedUsers()).size(), 4);
        // Asks once more because the surplus copy may arrive while this request is open; its old
        // tag must keep it from completing the new one.
        QCOMPARE(await(manager.gateway->managedUsers()).size(), 4);
    }

    // Shows that one enrollment request can be open at a time, that a timeout frees the place for
    // the next one, and that "meshes" is matched by "tag" but "createmesh" by "responseid".
    void taggedRequests()
    {
        AccountTimeouts timeouts = controlTimeouts();
        // The first request has to run into this deadline. It also limits the second one, whose
        // replies the test must push within 400ms.
        timeouts.tagged = 400ms;
        ControlRig rig(timeouts);
        QVERIFY(rig.signIn());
        // Unanswered: the first waits out its deadline, the second's replies come from the test.
        AccountService::Fault silent;
        silent.kind = AccountService::Fault::Kind::noAnswer;
        rig.service.addFault(QStringLiteral("meshes"), silent);
        rig.service.addFault(QStringLiteral("createmesh"), silent);
        auto first = rig.gateway->requestEnrollment(QStringLiteral("meshes"), {{QStringLiteral("x"), 1}});
        try {
            // Refused while the first request is still open. The failure has to be a
            // DesktopEnrollmentError with the value group; another exception type would leave the
            // test function.
            await(rig.gateway->requestEnrollment(QStringLiteral("meshes"), {}));
            QFAIL("a second tagged request was sent");
        } catch (const DesktopEnrollmentError &error) {
            QCOMPARE(error.failure, DesktopEnrollmentFailure::group);
        }
        QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("meshes")));
        // The caller's fields come first, then the action and the key. The tag is sent as a string
        // of digits, not as a JSON number.
        const QRegularExpression meshes(QStringLiteral(R"re(^\{"x":1,"action":"meshes","tag":"(\d{1,10})"\}$)re"));
        const QRegularExpressionMatch sent = meshes.match(rig.service.controlMessages.last());
        QVERIFY2(sent.hasMatch(), qPrintable(rig.service.controlMessages.last()));
        // Ten digits alone would allow values up to 9999999999; the tag has to fit into 32 bits.
        QVERIFY(sent.captured(1).toULongLong() <= 4294967295ULL);
        // Has to finish before the next request is made, which would otherwise be refused like the
        // one above.
        QCOMPARE(controlFailure<AccountTimeoutError>(std::move(first)), QStringLiteral("The account request timed out."));

        auto create = rig.gateway->requestEnrollment(QStringLiteral("createmesh"), {{QStringLiteral("meshname"), QStringLiteral("Desk")}});
        QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("createmesh")));
        const QRegularExpression created(QStringLiteral(R"re(^\{"meshname":"Desk","action":"createmesh","responseid":"(\d+)"\}$)re"));
        const QString responseId = created.match(rig.service.controlMessages.last()).captured(1);
        // A message of another shape gives an empty capture; without this check the replies below
        // would carry an empty id.
        QVERIFY(!responseId.isEmpty());
        // Matched by "responseid" only, and by the action.
        rig.service.pushControl(R"({"action":"createmesh","tag":")" + responseId.toUtf8() + R"(","meshid":"wrong key"})");
        rig.service.pushControl(R"({"action":"meshes","responseid":")" + responseId.toUtf8() + R"(","meshid":"wrong action"})");
        rig.service.pushControl(R"({"action":"createmesh","responseid":")" + responseId.toUtf8() + R"(","meshid":"mesh/t/new"})");
        QCOMPARE(await(std::move(create)).value(QLatin1String("meshid")).toString(), QStringLiteral("mesh/t/new"));
    }

    // The waiter is registered before anything is pushed. The reply with id 40 must leave it
    // waiting; the one with id 41 completes it and is returned as a whole object, from which the
    // test reads "order".
    void creditReplies()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        auto credit = rig.gateway->creditReply(QStringLiteral("41"));
        rig.service.pushControl(R"({"action":"tlCreditBalance","responseid":"40","balance":1})");
        rig.service.pushControl(R"({"action":"tlCreditOrder","responseid":"41","order":"o-1"})");
        QCOMPARE(await(std::move(credit)).value(QLatin1String("order")).toString(), QStringLiteral("o-1"));
    }

    // A pushed change of rights updates the identity if it concerns the signed-in user, and is
    // ignored if it concerns someone else.
    void accountChanges()
    {
        ControlRig rig;
        QVERIFY(rig.signIn(QStringLiteral("Alice"), QStringLiteral("alice-pass-1")));
        QCOMPARE(rig.gateway->identity()->siteadmin, qint64(2));
        rig.service.setRights(rig.idOf(QStringLiteral("bob")), 4);
        // Without this round trip the next check could pass just because the change for bob had
        // not arrived yet.
        await(rig.gateway->computers()); // frames of one socket arrive in order
        QCOMPARE(rig.gateway->identity()->siteadmin, qint64(2));
        rig.service.setRights(rig.idOf(QStringLiteral("Alice")), 0);
        await(rig.gateway->computers());
        QCOMPARE(rig.gateway->identity()->siteadmin, qint64(0));
        // The new rights take effect at once, without another login: with 0 left, Alice is refused
        // like demo in managedUsers.
        QCOMPARE(controlFailure<AccountHttpError>(rig.gateway->managedUsers()), QStringLiteral("Account cannot manage users."));
    }

    // The report starts at a local midnight, so the zones have to differ in their offset: Auckland
    // is half a day ahead of UTC and often has the next date already.
    void usageReport_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("Auckland") << QByteArray("Pacific/Auckland");
        QTest::newRow("UTC") << QByteArray("UTC");
    }
    void usageReport()
    {
        QFETCH(QByteArray, zone);
        // Set before the rig and kept to the end of the test, because the expected midnights below
        // are computed in the same zone as the gateway's request.
        const tavelin::test::TimeZoneScope local(zone.constData());
        ControlRig rig;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Two of the five entries count. 600 is within seven days, and 600 + 1200 = 1800 within
        // thirty. The 3000 are forty days old, the 500 end in 1 instead of 2, and the 700 belong
        // to bob.
        rig.service.usage = {{rig.demoId, now.addDays(-2), 600, 2},
                             {rig.demoId, now.addDays(-10), 1200, 2},
                             {rig.demoId, now.addDays(-40), 3000, 2},
                             {rig.demoId, now.addDays(-3), 500, 1},
                             {rig.idOf(QStringLiteral("bob")), now.addDays(-1), 700, 2}};
        QVERIFY(rig.signIn());
        // Taken on both sides of the request, so that the end time it sent can be checked against
        // a range without knowing the exact second.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const AccountUsage usage = await(rig.gateway->usage());
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(usage.sessions, 2);
        QCOMPARE(usage.lastSevenDays.count(), 600);
        QCOMPARE(usage.lastThirtyDays.count(), 1800);
        const QRegularExpression report(QStringLiteral(R"re(^\{"action":"report","type":1,"groupBy":1,"start":(\d+),"end":(\d+)\}$)re"));
        const QRegularExpressionMatch sent = report.match(rig.service.controlMessages.last());
        QVERIFY2(sent.hasMatch(), qPrintable(rig.service.controlMessages.last()));
        // Local midnight 29 calendar days back (the day may have turned since the request: either is fine).
        const qint64 start = sent.captured(1).toLongLong();
        // 29 days back plus today makes thirty calendar days.
        QVERIFY(start == QDate::currentDate().addDays(-29).startOfDay().toSecsSinceEpoch()
                || start == QDate::currentDate().addDays(-30).startOfDay().toSecsSinceEpoch());
        const qint64 end = sent.captured(2).toLongLong();
        // The end is one second past the moment of asking, so both bounds are shifted by 1.
        QVERIFY(end >= before + 1 && end <= after + 1);
    }

    // A "nodes" request stays open while unusable frames arrive. None of them may complete it,
    // fail it or close the socket; the next proper list has to complete it as usual.
    void malformedFramesCrashNothing()
    {
        AccountTimeouts timeouts = controlTimeouts();
        timeouts.computers = 120s; // 65 MiB through TLS in the sanitizer build is slow
        ControlRig rig(timeouts);
        QVERIFY(rig.signIn());
        using Kind = AccountService::Fault::Kind;
        // Keeps the service from answering, so that just the frames pushed below can complete the
        // request.
        rig.service.addFault(QStringLiteral("nodes"), controlFault(Kind::noAnswer));
        auto computers = rig.gateway->computers();
        QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("nodes")));
        // Cut off in the middle. The next frame has an array at the top, the one after that has an
        // array as "nodes", and the last has an array as its action. A frame wrongly taken as the
        // list would end the request with no computers instead of 2.
        rig.service.pushControl("{\"action\":");
        rig.service.pushControl("[{\"action\":\"nodes\",\"nodes\":{}}]");
        rig.service.pushControl(R"({"action":"nodes","nodes":[]})");
        rig.service.pushControl(R"({"action":"nodes","nodes":{"mesh/t/a":[]}})", true);
        rig.service.pushControl(R"({"action":["nodes"],"nodes":{"mesh/t/a":[]}})");
        // An unasked list also serves a waiting request, which is how this one completes although
        // its own answer was withheld.
        rig.service.pushNodes();
        QCOMPARE(await(std::move(computers)).size(), 2);

        // A message over 64 MiB closes the socket, which fails the waiting request.
        rig.service.addFault(QStringLiteral("nodes"), controlFault(Kind::noAnswer));
        auto waiting = rig.gateway->computers();
        // Waits until the second request is on its way, so that the large message meets an open
        // request.
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("nodes")), 2);
        // 65 MiB are 68157440 bytes, just above the limit of 67108864. The content does not
        // matter, as the size alone has to end the connection.
        rig.service.pushControl(QByteArray(65 * 1024 * 1024, 'x'));
        QCOMPARE(controlFailure<AccountStateError>(std::move(waiting)), QStringLiteral("The account connection closed."));
        QVERIFY(!rig.gateway->controlOpen());
    }

    // Follows one desktop connection through its stages: the app's end opens the relay, the
    // control socket asks the computer to join, the agent connects to the address it was given,
    // and frames then pass in both directions with their order and kind kept.
    void relayCarriesFramesBothWays()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        rig.recordRelaysTo(QStringLiteral("node/tavelin/desk"));
        // The task yields a raw pointer and the caller owns the socket.
        std::unique_ptr<QWebSocket> relay(await(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))));
        QVERIFY(relay);
        // Created right after the await, with no event loop in between, so that the "c" frame is
        // not missed.
        FrameLog app(relay.get());

        const QList<AccountService::Request> upgrades = rig.relayUpgrades();
        QVERIFY(!upgrades.isEmpty());
        // The slashes of the node id have to be percent-encoded. The id names this relay and is
        // used again for the agent's end; auth is the cookie of the app's end.
        const QRegularExpression browserQuery(
            QStringLiteral(R"re(^browser=1&p=2&nodeid=node%2Ftavelin%2Fdesk&id=([A-Za-z0-9_-]{24})&auth=[0-9a-f]+$)re"));
        const QRegularExpressionMatch browser = browserQuery.match(QString::fromLatin1(upgrades.first().query));
        QVERIFY2(browser.hasMatch(), upgrades.first().query.constData());
        const QString relayId = browser.captured(1);

        // Searches the messages because the control socket has carried others as well. The result
        // is empty until the tunnel request arrives, which the QTRY below relies on.
        auto tunnelText = [&rig] {
            for (const QString &message : rig.service.controlMessages) {
                if (message.contains(QLatin1String(R"("type":"tunnel")")))
                    return message;
            }
            return QString();
        };
        QTRY_VERIFY(!tunnelText().isEmpty());
        const QJsonObject tunnel = QJsonDocument::fromJson(tunnelText().toUtf8()).object();
        // Compared as raw text, because parsing would hide the order of the keys.
        QVERIFY(tunnelText().startsWith(QStringLiteral(R"({"action":"msg","type":"tunnel","nodeid":"node/tavelin/desk","value":")")));
        QVERIFY(tunnelText().endsWith(QStringLiteral(R"(","usage":2})")));
        const QRegularExpression agentValue(
            QStringLiteral(R"re(^\*/meshrelay\.ashx\?p=2&nodeid=node%2Ftavelin%2Fdesk&id=([A-Za-z0-9_-]{24})&rauth=[0-9a-f]+$)re"));
        const QRegularExpressionMatch value = agentValue.match(tunnel.value(QLatin1String("value")).toString());
        QVERIFY2(value.hasMatch(), qPrintable(tunnel.value(QLatin1String("value")).toString()));
        // The shared id is what lets the service join the two ends; the cookies differ, auth here
        // and rauth there.
        QCOMPARE(value.captured(1), relayId);

        QTRY_COMPARE(rig.agents.size(), 1);
        RecordingAgent *agent = rig.agents.first();
        // The leading "*" stands for the service's own address: the agent gets scheme, host and
        // port with the rest of the value appended, hence mid(1).
        QCOMPARE(agent->address().toString(QUrl::FullyEncoded),
                 QStringLiteral("wss://127.0.0.1:%1").arg(rig.service.port()) + tunnel.value(QLatin1String("value")).toString().mid(1));
        // The service sends "c" to both ends once they are paired, so nothing is sent before it
        // has arrived.
        QTRY_COMPARE(app.frames, QStringList{QStringLiteral("c")});
        relay->sendTextMessage(QStringLiteral("one"));
        // The length has to be given, since the data starts with a zero byte and would otherwise
        // be read as empty.
        relay->sendBinaryMessage(QByteArray("\x00\x01\xff", 3));
        relay->sendTextMessage(QStringLiteral("three"));
        QTRY_COMPARE(agentFrames(agent), QStringList({QStringLiteral("c"), QStringLiteral("one"), QStringLiteral("b:0001ff"),
                                                      QStringLiteral("three")}));
        agent->socket()->sendBinaryMessage(QByteArray("\x02", 1));
        agent->socket()->sendTextMessage(QStringLiteral("back"));
        QTRY_COMPARE(app.frames, QStringList({QStringLiteral("c"), QStringLiteral("b:02"), QStringLiteral("back")}));

        // The agent's credit state reaches the app as it is.
        QSignalSpy ended(relay.get(), &QWebSocket::disconnected);
        // 4408 is in the range left to applications and has no name in the enum, hence the cast.
        // The app has to see this very code and not a general one.
        agent->socket()->close(QWebSocketProtocol::CloseCode(4408));
        QVERIFY(ended.wait(5000));
        QCOMPARE(int(relay->closeCode()), 4408);
    }

    void relayEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("control closed") << "control";
        QTest::newRow("next desktop") << "next";
        QTest::newRow("app closes") << "app";
        QTest::newRow("agent aborts") << "abort";
    }
    // Each row ends a paired relay from a different side. The app's socket has to be disconnected
    // in all of them; what the agent sees depends on the row.
    void relayEnds()
    {
        QFETCH(QString, how);
        ControlRig rig;
        QVERIFY(rig.signIn());
        rig.recordRelaysTo(QStringLiteral("node/tavelin/desk"));
        std::unique_ptr<QWebSocket> relay(await(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))));
        // Once the relay is paired the agent exists, so agents.first() can be used.
        QTRY_COMPARE(rig.service.relaysPaired, 1);
        RecordingAgent *agent = rig.agents.first();
        QSignalSpy ended(relay.get(), &QWebSocket::disconnected);
        QSignalSpy closeFrame(relay.get(), &QWebSocket::aboutToClose);
        std::unique_ptr<QWebSocket> next;
        if (how == QLatin1String("control")) {
            rig.service.dropControl();
        } else if (how == QLatin1String("next")) {
            // A second desktop replaces the first even for the same computer. The old relay
            // already has its close code when the new one is handed over.
            next.reset(await(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))));
            QCOMPARE(int(relay->closeCode()), 1000);
            QTRY_COMPARE(rig.service.relaysPaired, 2);
        } else if (how == QLatin1String("app")) {
            // The agent must not see this code: the check at the end expects 1000 for it.
            relay->close(QWebSocketProtocol::CloseCodeProtocolError);
        } else {
            agent->socket()->abort();
        }
        // In the "next" row the signal may have come during the await above, and wait() alone
        // would then miss it and run into its limit.
        QVERIFY(ended.count() > 0 || ended.wait(5000));
        if (how == QLatin1String("abort"))
            QCOMPARE(closeFrame.count(), 0); // cut, not closed
        else
            QTRY_VERIFY(agent->ended);
        if (how == QLatin1String("next") || how == QLatin1String("app"))
            QCOMPARE(agent->closeCode, 1000);
    }

    // Covers refusals before a relay exists: a computer that is offline, one that is not in the
    // list, and a second opening while the first still waits for its cookies. No relay socket may
    // be opened in any of these cases.
    void relayRefused()
    {
        AccountTimeouts timeouts = controlTimeouts();
        timeouts.relayCookies = 400ms;
        ControlRig rig(timeouts);
        QVERIFY(rig.signIn());
        for (const char *id : {"node/tavelin/laptop", "node/tavelin/elsewhere"}) {
            QCOMPARE(controlFailure<AccountStateError>(rig.gateway->connectDesktop(rig.computer(QString::fromLatin1(id)))),
                     QStringLiteral("The device is unavailable to this account."));
        }
        // The refusals above come from the gateway's own list, so no relay cookie was requested.
        QVERIFY(!rig.service.controlActions.contains(QStringLiteral("authcookie")));

        rig.service.addFault(QStringLiteral("authcookie"), controlFault(AccountService::Fault::Kind::noAnswer));
        auto first = rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")));
        QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("authcookie")));
        // Desk itself is available; the refusal is due to the first opening, which is still
        // waiting for its cookie answer.
        QCOMPARE(controlFailure<AccountStateError>(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))),
                 QStringLiteral("The device is unavailable to this account."));
        QCOMPARE(controlFailure<AccountTimeoutError>(std::move(first)), QStringLiteral("The account request timed out."));
        QVERIFY(rig.relayUpgrades().isEmpty());
    }

    // The computer disappears from the account's list while its relay is being opened. The gateway
    // has to check again before it calls the agent: the app's socket is opened, but no tunnel
    // request follows.
    void relayOpeningSeesTheAccountChange()
    {
        ControlRig rig;
        QVERIFY(rig.signIn());
        AccountService::Fault late = controlFault(AccountService::Fault::Kind::delay);
        // The pause leaves time for the new list to arrive before the cookies. Without it the
        // opening could be finished first.
        late.delayMs = 300;
        rig.service.addFault(QStringLiteral("authcookie"), late);
        auto opening = rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")));
        QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("authcookie")));
        // The service still relays to the computer; the app's list no longer has it.
        rig.service.pushControl(R"({"action":"nodes","nodes":{"mesh/tavelin/home":[{"_id":"node/tavelin/laptop","name":"Laptop","conn":4}]}})");
        QCOMPARE(controlFailure<AccountStateError>(std::move(opening)), QStringLiteral("The account connection changed."));
        // One upgrade shows that the opening went on after the list had changed and was stopped at
        // the later check.
        QCOMPARE(rig.relayUpgrades().size(), 1);
        QVERIFY(!rig.service.controlMessages.last().contains(QLatin1String("tunnel")));
    }

    // connectDesktop returns as soon as the app's end is open and does not wait for an agent. With
    // no agent coming, the service closes the relay after its pairing time of 300ms.
    void unpairedRelayIsClosed()
    {
        ControlRig rig;
        rig.service.relayPairingMs = 300;
        QVERIFY(rig.signIn());
        // No agent answers for this computer.
        std::unique_ptr<QWebSocket> relay(await(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))));
        QSignalSpy ended(relay.get(), &QWebSocket::disconnected);
        QVERIFY(ended.wait(5000));
        QCOMPARE(rig.service.relaysPaired, 0);
    }

    // Each query is wrong in one respect. "$auth" and "$id" are taken from a relay already opened,
    // "$fresh" is a cookie not used so far. The last two rows need the fresh one, or they would be
    // refused for the spent cookie and prove nothing about the computer or the protocol number.
    void serviceRefusesForeignRelayEnds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("unknown cookie") << "browser=1&p=2&nodeid=node%2Ftavelin%2Fdesk&id=abc&auth=feedbeef";
        QTest::newRow("reused cookie") << "browser=1&p=2&nodeid=node%2Ftavelin%2Fdesk&id=abc&auth=$auth";
        QTest::newRow("agent end with the browser's cookie") << "p=2&nodeid=node%2Ftavelin%2Fdesk&id=$id&rauth=$auth";
        QTest::newRow("other user's computer") << "browser=1&p=2&nodeid=node%2Ftavelin%2Fbob&id=abc&auth=$fresh";
        QTest::newRow("protocol 1") << "browser=1&p=1&nodeid=node%2Ftavelin%2Fdesk&id=abc&auth=$fresh";
    }
    void serviceRefusesForeignRelayEnds()
    {
        QFETCH(QString, query);
        ControlRig rig;
        // Online and owned by bob, so that the owner is the one reason left to refuse demo's
        // cookie.
        rig.service.addComputer({QStringLiteral("node/tavelin/bob"), QStringLiteral("Bob's"), QStringLiteral("mesh/tavelin/bob"),
                                 rig.idOf(QStringLiteral("bob")), 1, {}, false});
        QVERIFY(rig.signIn());
        // A relay that was opened: its browser cookie is spent.
        std::unique_ptr<QWebSocket> opened(await(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))));
        const QUrlQuery used(QString::fromLatin1(rig.relayUpgrades().first().query));
        QString fresh;
        {
            // A fresh browser cookie of the same user, asked for on a second control socket of the session.
            QWebSocket probe(rig.service.origin());
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setCaCertificates({TestCertificateAuthority::shared().caCertificate()});
            probe.setSslConfiguration(ssl);
            QNetworkRequest request(QUrl(QStringLiteral("wss://127.0.0.1:%1/control.ashx").arg(rig.service.port())));
            request.setRawHeader("X-Tavelin-Client", "probe");
            // The gateway's session cookie makes the probe the same user without a second login.
            request.setRawHeader("Cookie", rig.upgrades().first().headers.value("cookie"));
            QStringList answers;
            connect(&probe, &QWebSocket::textMessageReceived, &probe, [&answers](const QString &text) { answers << text; });
            connect(&probe, &QWebSocket::connected, &probe, [&probe] { probe.sendTextMessage(QStringLiteral(R"({"action":"authcookie"})")); });
            probe.open(request);
            // The single question leads to two frames, because the service sends one by itself on
            // opening; the answer is the second.
            QTRY_COMPARE(answers.size(), 2);
            fresh = QJsonDocument::fromJson(answers.at(1).toUtf8()).object().value(QLatin1String("cookie")).toString();
        }
        QVERIFY(!fresh.isEmpty());
        query.replace(QLatin1String("$auth"), used.queryItemValue(QStringLiteral("auth")))
            .replace(QLatin1String("$id"), used.queryItemValue(QStringLiteral("id")))
            .replace(QLatin1String("$fresh"), fresh);
        QWebSocket end(rig.service.origin());
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({TestCertificateAuthority::shared().caCertificate()});
        end.setSslConfiguration(ssl);
        // fromEncoded keeps the %2F in the query as written, so the service receives the same form
        // as from the gateway.
        QNetworkRequest request(QUrl::fromEncoded(QStringLiteral("wss://127.0.0.1:%1/meshrelay.ashx?").arg(rig.service.port()).toUtf8()
                                                  + query.toUtf8()));
        request.setRawHeader("X-Tavelin-Client", "probe");
        QSignalSpy ended(&end, &QWebSocket::disconnected);
        end.open(request);
        QVERIFY(ended.wait(5000));
        // The refusal is a close frame on an opened WebSocket, not a failed upgrade, which is why
        // there is a close code to compare.
        QCOMPARE(int(end.closeCode()), int(QWebSocketProtocol::CloseCodePolicyViolated));
    }

    // Leads the gateway through login, list, password change, reopening, report, relay and revoked
    // session, so that each of these paths has the chance to log something before the lines are
    // searched.
    void logHoldsNoSecrets()
    {
        // Comes before the rig, so that the lines written during setup and login are captured too.
        LogCapture log;
        ControlRig rig;
        QVERIFY(rig.signIn());
        await(rig.gateway->computers());
        QCOMPARE(await(rig.gateway->changeOwnPassword(QStringLiteral("demo-pass-1"), QStringLiteral("fresh-pass-9"))),
                 AccountPasswordChange::changed);
        rig.service.dropControl();
        QTRY_VERIFY(!rig.gateway->controlOpen());
        // The socket has just been dropped, so this request also runs the reopening with the
        // stored cookies.
        await(rig.gateway->usage());
        rig.recordRelaysTo(QStringLiteral("node/tavelin/desk"));
        std::unique_ptr<QWebSocket> relay(await(rig.gateway->connectDesktop(rig.computer(QStringLiteral("node/tavelin/desk")))));
        QTRY_COMPARE(rig.service.relaysPaired, 1);
        const QUrlQuery relayQuery(QString::fromLatin1(rig.relayUpgrades().first().query));
        const QUrlQuery agentQuery(rig.agents.first()->address());
        rig.service.revokeSessions(rig.demoId);
        QTRY_VERIFY(rig.gateway->cookieJar().isEmpty());
        const AccountService::Session &session = rig.service.sessions.first();
        // With no lines captured the loop below would pass without checking anything.
        QVERIFY(!log.lines().isEmpty());
        for (const QString &line : log.lines()) {
            // An empty value in this list would make every line fail, since each string contains
            // the empty one; a missing query item therefore shows up as a failure.
            for (const QString &secret : {session.xid, session.signature, QStringLiteral("demo-pass-1"), QStringLiteral("fresh-pass-9"),
                                          relayQuery.queryItemValue(QStringLiteral("auth")), relayQuery.queryItemValue(QStringLiteral("id")),
                                          agentQuery.queryItemValue(QStringLiteral("rauth"))})
                QVERIFY2(!line.contains(secret), qPrintable(line));
            // Stricter than the search above: no URL may be logged together with its query,
            // whatever the query holds.
            QVERIFY2(!line.contains(QLatin1Char('?')), qPrintable(line));
        }
    }
};

// The class with Q_OBJECT is declared in this .cpp, so the generated moc code has to be included
// after it.
TAVELIN_TEST(TstAccountControl)
#include "tst_account_control.moc"
