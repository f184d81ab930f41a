// The signed-in user: its records, and sign-in, refresh and sign-out of a
// main window over the stand-in core against the local directory server.
#include "account_window.h"
#include "directory_server.h"
#include "full_log_capture.h"
#include "platform_fixture.h"
#include "test_main.h"
#include "test_values.h"

#include "directory/ab_model.h"
#include "directory/directory_api.h"
#include "directory/group_model.h"
#include "directory/user_model.h"
#include "session/ffi.h"
#include "shell/server_config.h"
#include "ui/overlay_dialog_manager.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace {

// The exact text the app stores for ann after a refresh or a sign-in. It is compared as text, so
// the order of the members counts. Tests also store it beforehand, to begin with a user who is
// already known.
const QString kAnnInfo = QStringLiteral(R"({"name":"ann","display_name":"Ann Lee","avatar":"","status":1})");

// An invalid text gives an empty object instead of a failure, so a broken literal shows up as
// absent members.
QJsonObject jsonOf(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// The tests run a main window's user model against a server on this machine and check three
// places: what the model shows, what the core stored, and which requests the server received.
class TstUserModel : public QObject
{
    Q_OBJECT

private:
    // The window is declared after the server and so is destroyed before it, the same order that
    // cleanup() follows.
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<AccountWindow> m_window;

    // Both references point into the present window. They must not be kept beyond cleanup().
    QuillonImpl &core() { return m_window->core(); }
    UserModel &user() { return *m_window->session->userModel; }
    QString local(const char *key) { return core().mainGetLocalOption(QLatin1String(key)); }
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }
    // An empty option sends the requests through the core and "N" sends them directly. init()
    // chooses the direct route, so a test that does not call this runs on that one.
    void route(bool viaCore) { setLocal("enable-http-through-core", viaCore ? QString() : QStringLiteral("N")); }
    // A token the server issued, stored as the app stores it.
    QString signedInAs(const QString &name, const QString &info = {})
    {
        // The server knows this token, so requests that carry it are accepted until it is revoked.
        // Only the stored options are set here: the model shows no user until a refresh runs or
        // the test sets the name itself.
        const QString token = m_server->issueToken(name);
        setLocal("access_token", token);
        setLocal("user_info", info);
        return token;
    }
    // Both caches hold the token of the sign-in they belong to. Empty lists are enough, since the
    // tests using this only ask whether the stored text is still there.
    void storeCaches(const QString &token)
    {
        await(core().mainSaveAb(QStringLiteral(R"({"access_token":"%1","ab_entries":[]})").arg(token).toUtf8()));
        await(core().mainSaveGroup(QStringLiteral(R"({"access_token":"%1","device_groups":[],"users":[],"peers":[]})").arg(token)));
    }
    // The body that identifies this device. A refresh and a sign-out send the same two members,
    // and the tests compare the whole object, so an additional member would fail them.
    QJsonObject deviceBody()
    {
        return {{QStringLiteral("id"), await(core().mainGetMyId())}, {QStringLiteral("uuid"), await(core().mainGetUuid())}};
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        // The three users cover the ways to sign in: ann with the password alone, ben with an
        // e-mailed code, cleo with a second factor.
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1"), QStringLiteral("Ann Lee")));
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("ben-pass-2"), QString(), DirectoryServer::SignInCheck::emailCode));
        auto cleo = DirectoryServer::User::make(QStringLiteral("cleo"), QStringLiteral("cleo-pass-3"), QStringLiteral("Cleo"),
                                                DirectoryServer::SignInCheck::secondFactor);
        // cleo also stands for the less common values, an administrator with status -1, so that
        // signIn() sees both of them arrive.
        cleo.isAdmin = true;
        cleo.status = -1;
        m_server->addUser(cleo);
        m_window = std::make_unique<AccountWindow>();
        // The core is reached through the window, so the address can only be set once the window
        // exists. From here on the app talks to this test's server.
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        route(false);
        // Token, stored user and both caches live in the core's storage and are emptied by hand,
        // so a test does not begin signed in with what an earlier one stored.
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        await(core().mainClearAb());
        await(core().mainClearGroup());
    }
    void cleanup()
    {
        // The window goes first, while the server it talks to is still there.
        m_window.reset();
        m_server.reset();
    }

    // ---- records ----

    void userRecords_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // Compared only for records that can be read. The 0 and false in the failing rows are
        // fillers.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("admin");
        QTest::newRow("full") << QByteArray(R"({"name":"ann","display_name":"Ann","avatar":"a","email":"e","note":"n","verifier":null,"status":1,"is_admin":true})")
                              << QString() << int(UserStatus::kNormal) << true;
        QTest::newRow("disabled") << QByteArray(R"({"name":"a","status":0})") << QString() << int(UserStatus::kDisabled) << false;
        QTest::newRow("unverified") << QByteArray(R"({"name":"a","status":-1})") << QString() << int(UserStatus::kUnverified) << false;
        // A number outside the known ones reads as normal and is not an error. The next row leaves
        // the status out and gets normal as well.
        QTest::newRow("other status") << QByteArray(R"({"name":"a","status":7})") << QString() << int(UserStatus::kNormal) << false;
        // The text "true" does not make an administrator; the member has to be the JSON boolean.
        // It is not an error either, unlike a name or a status of the wrong type.
        QTest::newRow("admin only for true") << QByteArray(R"({"name":"a","is_admin":"true"})") << QString() << int(UserStatus::kNormal) << false;
        QTest::newRow("name a number") << QByteArray(R"({"name":5})") << QStringLiteral("\"name\" is not a text") << 0 << false;
        QTest::newRow("status a text") << QByteArray(R"({"status":"1"})") << QStringLiteral("\"status\" is not a number") << 0 << false;
        QTest::newRow("verifier a number") << QByteArray(R"({"verifier":1})") << QStringLiteral("\"verifier\" is not a text") << 0 << false;
    }
    void userRecords()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(int, status);
        QFETCH(bool, admin);
        const QJsonObject record = QJsonDocument::fromJson(json).object();
        // Good rows expect an empty text here, so an unexpected failure is reported with its
        // reason before any value is compared.
        QCOMPARE(failureText([&] { UserPayload::fromJson(record); }), error);
        if (!error.isEmpty())
            return;
        const UserPayload user = UserPayload::fromJson(record);
        QCOMPARE(int(user.status), status);
        QCOMPARE(user.isAdmin, admin);
    }

    void writtenForms()
    {
        // The e-mail address and the administrator flag are given on purpose: both are read, but
        // neither may appear in the stored form below.
        UserPayload user = UserPayload::fromJson(jsonOf(R"({"name":"ann","display_name":"Ann Lee","avatar":"a.png","email":"e","status":-1,"is_admin":true})"));
        // The stored form: these four members in this order, nothing else.
        QCOMPARE(user.toJson(), QByteArray(R"({"name":"ann","display_name":"Ann Lee","avatar":"a.png","status":-1})"));
        user.status = UserStatus::kDisabled;
        QCOMPARE(user.toJson(), QByteArray(R"({"name":"ann","display_name":"Ann Lee","avatar":"a.png","status":0})"));
        // The group cache takes even less, the two names without avatar and status.
        QCOMPARE(user.toGroupCacheJson(), jsonOf(R"({"name":"ann","display_name":"Ann Lee"})"));
        // A display name of blanks counts as none, so the user name is shown instead.
        user.displayName = QStringLiteral("  ");
        QCOMPARE(user.displayNameOrName(), QStringLiteral("ann"));

        // The password and the second-factor code are not set, and the written request leaves them
        // out entirely. "autoLogin" is written as true although nothing here sets it. The
        // comparison is on bytes, so the order of the members is part of what is checked.
        LoginRequest request;
        request.username = QStringLiteral("ann");
        request.id = QStringLiteral("123");
        request.uuid = QStringLiteral("u");
        request.type = QStringLiteral("email_code");
        request.verificationCode = QStringLiteral("000111");
        request.secret = QStringLiteral("s");
        request.deviceInfo = jsonOf(R"({"os":"linux"})");
        QCOMPARE(request.toJson(), QByteArray(R"({"username":"ann","id":"123","uuid":"u","autoLogin":true,"type":"email_code",)"
                                              R"("verificationCode":"000111","secret":"s","deviceInfo":{"os":"linux"}})"));

        QCOMPARE(RequestException(403, QString()).toString(), QStringLiteral("RequestException, statusCode: 403, error: "));
        // Nulls read like absent members: tfa_type and user are given as null and the access token
        // is not given at all, and the three end up equally unset. A wrong type is different and
        // fails, as the last two checks show.
        const LoginResponse response = LoginResponse::fromJson(jsonOf(R"({"type":"email_check","tfa_type":null,"secret":"s","user":null})"));
        QCOMPARE(response.type, std::optional<QString>(QStringLiteral("email_check")));
        QVERIFY(!response.tfaType && !response.user && !response.accessToken);
        QVERIFY(!failureText([] { LoginResponse::fromJson(jsonOf(R"({"access_token":5})")); }).isEmpty());
        QVERIFY(!failureText([] { LoginResponse::fromJson(jsonOf(R"({"user":"ann"})")); }).isEmpty());
    }

    void accountLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("handle") << QStringLiteral("ann") << QStringLiteral("Ann Lee") << QStringLiteral("Ann Lee (@ann)") << QStringLiteral("Ann Lee");
        QTest::newRow("same as the name") << QStringLiteral("ann") << QStringLiteral("ann") << QStringLiteral("ann") << QStringLiteral("ann");
        QTest::newRow("blank display name") << QStringLiteral("ann") << QStringLiteral("  ") << QStringLiteral("ann") << QStringLiteral("ann");
        // The label trims both names, so " Ann " and " ann " give "Ann (@ann)". The plain display
        // name is handed on with its blanks.
        QTest::newRow("trimmed") << QStringLiteral(" ann ") << QStringLiteral(" Ann ") << QStringLiteral("Ann (@ann)") << QStringLiteral(" Ann ");
        // Without a user name there is no account and the label is empty, even though a display
        // name is set. The shown name does not look at that and still gives "Ann".
        QTest::newRow("signed out") << QString() << QStringLiteral("Ann") << QString() << QStringLiteral("Ann");
    }
    void accountLabel()
    {
        QFETCH(QString, name);
        QFETCH(QString, display);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        // The two values are set directly, with no server involved. Being signed in depends on the
        // user name alone here, which is what the last comparison checks.
        user().userName.set(name);
        user().displayName.set(display);
        QCOMPARE(user().accountLabelWithHandle(), label);
        QCOMPARE(user().displayNameOrUserName(), shown);
        QCOMPARE(user().isLogin(), !name.isEmpty());
    }

    // ---- current user ----

    void refreshOnBothRoutes_data()
    {
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("direct") << false;
        QTest::newRow("through the core") << true;
    }
    void refreshOnBothRoutes()
    {
        QFETCH(bool, viaCore);
        // Both routes must lead to the same request and the same result, so the checks below do
        // not ask which one was taken.
        route(viaCore);
        // No user is stored along with the token, so the name and display name seen afterwards can
        // only have come from the server's reply.
        const QString token = signedInAs(QStringLiteral("ann"));
        // An error from earlier is put in place to show that a successful refresh removes it.
        user().networkError.set(QStringLiteral("old failure"));
        await(user().refreshCurrentUser());
        const auto requests = m_server->requestsTo("POST", QStringLiteral("/api/currentUser"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].headers.value("authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(requests[0].headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(requests[0].json(), deviceBody());
        QCOMPARE(user().userName.value(), QStringLiteral("ann"));
        QCOMPARE(user().displayName.value(), QStringLiteral("Ann Lee"));
        QVERIFY(user().networkError.value().isEmpty());
        QVERIFY(!user().isServerError.value());
        // The stored copy is looked at only after settling, since the refresh may be over before
        // the write is.
        m_window->settle();
        QCOMPARE(local("user_info"), kAnnInfo);
        QCOMPARE(local("access_token"), token);
    }

    void refreshWithoutTokenAsksNothing()
    {
        // init() left the token empty. The refresh then ends without a single request, because
        // there is nobody to ask about.
        await(user().refreshCurrentUser());
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!user().isLogin());
    }

    void refreshShowsTheStoredUserFirst()
    {
        // The stored names differ from those the server will send, so the checks can tell which of
        // the two is being shown.
        signedInAs(QStringLiteral("ann"), QStringLiteral(R"({"name":"ann-before","display_name":"Before","avatar":"b.png","status":1})"));
        DirectoryServer::Fault slow = faultOn("POST", "/api/currentUser");
        // The delay leaves time to look at the window before the reply. The refresh is started but
        // not awaited, and the stored user has to be visible right away, before the event loop
        // runs again.
        slow.delayMs = 300;
        m_server->addFault(slow);
        auto refresh = user().refreshCurrentUser();
        QCOMPARE(user().userName.value(), QStringLiteral("ann-before"));
        QCOMPARE(user().avatar.value(), QStringLiteral("b.png"));
        await(std::move(refresh));
        QCOMPARE(user().userName.value(), QStringLiteral("ann"));
    }

    // Both answers end the sign-in, but they treat the caches differently: 401 clears the address
    // book and group caches, while 400 removes the token and the user and leaves both caches in
    // place.
    void refreshStatusSignsOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cachesCleared");
        QTest::newRow("401: token no longer live") << 401 << true;
        QTest::newRow("400") << 400 << false;
    }
    void refreshStatusSignsOut()
    {
        QFETCH(int, status);
        QFETCH(bool, cachesCleared);
        const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
        storeCaches(token);
        // For 401 the token is really revoked and the server answers by itself. It has no such
        // natural case for 400, so that reply is prescribed by a fault.
        if (status == 401)
            m_server->revokeToken(token);
        else
            m_server->addFault([&] {
                auto fault = faultOn("POST", "/api/currentUser");
                fault.status = status;
                fault.body = R"({"error":"Bad request"})";
                return fault;
            }());
        await(user().refreshCurrentUser());
        // Polled instead of checked once, since the sign-out that the reply sets off may end later
        // than the refresh itself.
        QTRY_VERIFY(!user().isLogin());
        m_window->settle();
        QVERIFY(local("access_token").isEmpty());
        QVERIFY(local("user_info").isEmpty());
        QCOMPARE(await(core().mainLoadAb()).isEmpty(), cachesCleared);
        QCOMPARE(await(core().mainLoadGroup()).isEmpty(), cachesCleared);
        // Being signed out by the server is not a network problem, so no error may be left on
        // display.
        QVERIFY(user().networkError.value().isEmpty());
    }

    void malformedCurrentUser_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("cut");
        // Only the start is compared, because some texts go on with details such as a position or
        // a byte count.
        QTest::addColumn<QString>("error"); // the start of the network error
        QTest::addColumn<bool>("serverError");
        // The error is made of the status and a text found in the page, not of the HTML itself.
        QTest::newRow("HTML 502 page") << 502 << kGatewayPage << QByteArray("text/html") << false << QStringLiteral("HTTP 502, 502 Bad Gateway") << false;
        // The text value is never closed: 200 filler characters follow the opening quote and then
        // the body ends. The parser has to report this as an unterminated string.
        QTest::newRow("truncated JSON") << 200 << QByteArray("{\"name\":\"ann\",\"display_name\":\"") + QByteArray(200, 'x') << QByteArray("application/json")
                                        << false << QStringLiteral("The reply is not valid JSON (unterminated string") << false;
        QTest::newRow("name a number") << 200 << QByteArray(R"({"name":5})") << QByteArray("application/json") << false
                                       << QStringLiteral("The server's user record cannot be read: \"name\" is not a text") << false;
        // Valid JSON with a good status is not sufficient: a reply that names no user must not
        // replace the one being shown.
        QTest::newRow("empty object") << 200 << QByteArray("{}") << QByteArray("application/json") << false
                                      << QStringLiteral("The server's reply names no user") << false;
        // A list is valid JSON but not a user record. The body itself then serves as the error
        // text.
        QTest::newRow("a list") << 200 << QByteArray(R"([{"name":"ann"}])") << QByteArray("application/json") << false
                                << QStringLiteral(R"([{"name":"ann"}])") << false;
        // Status, body and type are not used in this row; the connection is closed in the middle
        // of the body instead.
        QTest::newRow("cut connection") << 200 << QByteArray() << QByteArray() << true << QStringLiteral("The connection closed after ") << false;
        // An "error" member marks the failure as the server's own, whatever the status: this row
        // has 200 and the next one 500, and both show the member's text. A 500 without that member
        // falls back to "HTTP 500" and does not count as a server error.
        QTest::newRow("server error") << 200 << QByteArray(R"({"error":"The account is disabled"})") << QByteArray("application/json") << false
                                      << QStringLiteral("The account is disabled") << true;
        QTest::newRow("server error with 500") << 500 << QByteArray(R"({"error":"database down"})") << QByteArray("application/json") << false
                                               << QStringLiteral("database down") << true;
        QTest::newRow("500 without error") << 500 << QByteArray("{}") << QByteArray("application/json") << false << QStringLiteral("HTTP 500") << false;
    }
    void malformedCurrentUser()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, cut);
        QFETCH(QString, error);
        QFETCH(bool, serverError);
        const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
        auto fault = faultOn("POST", "/api/currentUser");
        if (cut) {
            fault.cutMidBody = true;
        } else {
            fault.status = status;
            fault.body = body;
            fault.contentType = contentType;
        }
        m_server->addFault(fault);
        // Announced before the refresh, because Qt Test takes the expectation in advance. It also
        // fails the test if the warning never comes, so this checks that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to refreshCurrentUser: ")));
        await(user().refreshCurrentUser());
        // The actual text is given as the message, as a failed startsWith() would otherwise only
        // say "false".
        QVERIFY2(user().networkError.value().startsWith(error), qPrintable(user().networkError.value()));
        QCOMPARE(user().isServerError.value(), serverError);
        // Nothing is lost: the token, the stored user and the user shown stay.
        m_window->settle();
        QCOMPARE(local("access_token"), token);
        QCOMPARE(local("user_info"), kAnnInfo);
        QCOMPARE(user().userName.value(), QStringLiteral("ann"));
    }

    // The two routes put a limit on the same size but report it differently, so the expected text
    // depends on the route.
    void bigCurrentUserReply_data()
    {
        QTest::addColumn<bool>("viaCore");
        QTest::addColumn<QString>("error");
        QTest::newRow("direct") << false << QStringLiteral("The reply is larger than 64 MiB");
        // The core stops reading at the same size and reports a failed request.
        QTest::newRow("through the core") << true << QStringLiteral("The HTTP request failed");
    }
    void bigCurrentUserReply()
    {
        QFETCH(bool, viaCore);
        QFETCH(QString, error);
        route(viaCore);
        const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
        auto fault = faultOn("POST", "/api/currentUser");
        // 100 MiB is well above the limit of 64 MiB, so the reading has to stop before the end of
        // the body.
        fault.bodyMiB = 100;
        m_server->addFault(fault);
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to refreshCurrentUser: ")));
        await(user().refreshCurrentUser());
        QCOMPARE(user().networkError.value(), error);
        m_window->settle();
        // An oversized reply is a failed refresh and not a sign-out: the token and the stored user
        // stay.
        QCOMPARE(local("access_token"), token);
        QCOMPARE(local("user_info"), kAnnInfo);
    }

    void oneRefreshAtATime()
    {
        signedInAs(QStringLiteral("ann"));
        auto slow = faultOn("POST", "/api/currentUser");
        slow.delayMs = 500;
        // Just the first request is slowed down. The refresh at the end of the test must not wait
        // for another half second.
        slow.times = 1;
        m_server->addFault(slow);
        auto first = user().refreshCurrentUser();
        // Once the server has the request, the first refresh is certainly waiting for its reply,
        // which the second one needs to run into.
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 1);
        // The second clears the error and asks nothing.
        user().networkError.set(QStringLiteral("old failure"));
        await(user().refreshCurrentUser());
        QVERIFY(user().networkError.value().isEmpty());
        // The second refresh has returned by now while the first was still waiting, so it neither
        // queued up nor waited for the other one's result.
        await(std::move(first));
        // Only the first asked, and only the first pulled the books.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 1);
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/ab/personal")).size(), 1);
        QCOMPARE(user().userName.value(), QStringLiteral("ann"));
        // Done: the next one asks again.
        await(user().refreshCurrentUser());
        // The guard is released when a refresh ends. If it stayed set, the count would remain at 1
        // and the user would never be refreshed again.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 2);
    }

    void signOutDuringASlowRefresh()
    {
        signedInAs(QStringLiteral("ann"), kAnnInfo);
        auto slow = faultOn("POST", "/api/currentUser");
        // Long enough for the sign-out to finish first. What is tested is a reply that names ann
        // and arrives when nobody is signed in any more.
        slow.delayMs = 800;
        slow.times = 1;
        m_server->addFault(slow);
        auto refresh = user().refreshCurrentUser();
        // The sign-out begins only after the request has reached the server; otherwise the refresh
        // might not have asked at all.
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 1);
        await(user().logOut());
        await(std::move(refresh)); // its reply came after the sign-out
        m_window->settle();
        // The late reply must bring back neither the shown user nor the stored one. Either would
        // make the app look signed in without a token.
        QVERIFY(!user().isLogin());
        QVERIFY(local("user_info").isEmpty());
        QVERIFY(local("access_token").isEmpty());

        // A new sign-in's refresh runs while an older reply is on its way,
        // and the older reply changes nothing.
        signedInAs(QStringLiteral("ann"));
        slow.delayMs = 1500;
        // The first use consumed the fault, since it applies once, so it is added again with the
        // longer delay. It hits ann's refresh and leaves cleo's undelayed.
        m_server->addFault(slow);
        auto older = user().refreshCurrentUser();
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 2);
        await(user().logOut());
        signedInAs(QStringLiteral("cleo"));
        await(user().refreshCurrentUser());
        // Three requests mean cleo's refresh really asked while ann's was still pending. The rule
        // of one refresh at a time must not hold back a new sign-in after a sign-out.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 3);
        QCOMPARE(user().userName.value(), QStringLiteral("cleo"));
        // ann's reply arrives here, after cleo is shown and stored. Both are compared again,
        // because the older reply could overwrite either of them.
        await(std::move(older));
        m_window->settle();
        QCOMPARE(user().userName.value(), QStringLiteral("cleo"));
        QCOMPARE(local("user_info"), QStringLiteral(R"({"name":"cleo","display_name":"Cleo","avatar":"","status":-1})"));
    }

    // ---- sign-in ----

    void signIn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tfaType"); // empty: no code asked
        QTest::addColumn<bool>("viaCore");
        QTest::addColumn<QString>("info");
        QTest::newRow("password") << QStringLiteral("ann") << QStringLiteral("ann-pass-1") << QString() << false << kAnnInfo;
        QTest::newRow("password through the core") << QStringLiteral("ann") << QStringLiteral("ann-pass-1") << QString() << true << kAnnInfo;
        QTest::newRow("e-mail code") << QStringLiteral("ben") << QStringLiteral("ben-pass-2") << QStringLiteral("email_check") << false
                                     << QStringLiteral(R"({"name":"ben","display_name":"","avatar":"","status":1})");
        QTest::newRow("second factor") << QStringLiteral("cleo") << QStringLiteral("cleo-pass-3") << QStringLiteral("tfa_check") << false
                                       << QStringLiteral(R"({"name":"cleo","display_name":"Cleo","avatar":"","status":-1})");
    }
    void signIn()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, tfaType);
        QFETCH(bool, viaCore);
        QFETCH(QString, info);
        route(viaCore);
        // The request starts out with what belongs to this device; name, password and type are
        // added by the caller.
        LoginRequest request = await(LoginRequest::forThisDevice(core()));
        request.username = name;
        request.password = password;
        request.type = QStringLiteral("account");
        LoginResponse response = await(user().login(request));
        // Taken with value(0), so a missing request gives an empty body and a failed check instead
        // of an index out of range.
        const QByteArray sent = m_server->requestsTo("POST", QStringLiteral("/api/login")).value(0).body;
        QVERIFY2(sent.startsWith("{\"username\":\"" + name.toUtf8() + "\",\"password\":\""), sent.constData());
        // A sign-in must not carry a token: at this point there is none that belongs to the user.
        QVERIFY(!m_server->requests().value(0).headers.contains("authorization"));
        if (!tfaType.isEmpty()) {
            // Both kinds of code come back with the type "email_check". Whether a mailed code or a
            // second factor is meant is told by tfa_type alone, so a caller has to look at both
            // members.
            QCOMPARE(response.type, std::optional<QString>(QStringLiteral("email_check")));
            QCOMPARE(response.tfaType, std::optional<QString>(tfaType));
            // The right password alone signs nobody in while a code is outstanding, even though
            // the reply already names the user.
            QVERIFY(!user().isLogin());
            const QString code = m_server->lastCode(name);
            LoginRequest second = await(LoginRequest::forThisDevice(core()));
            second.username = response.user->name;
            second.type = QStringLiteral("email_code");
            second.verificationCode = code;
            // The second factor goes out twice, as the verification code and as the second-factor
            // code. An e-mailed code is sent in the first member only.
            if (tfaType == QLatin1String("tfa_check"))
                second.tfaCode = code;
            // The secret from the first reply ties the code to the sign-in that was begun with the
            // password.
            second.secret = response.secret;
            response = await(user().login(second));
        }
        QCOMPARE(response.type, std::optional<QString>(QStringLiteral("access_token")));
        QVERIFY(response.accessToken && m_server->isLive(*response.accessToken));
        QCOMPARE(user().userName.value(), name);
        // Of the two users checked here beside cleo neither is an administrator, so the flag has
        // to come from the reply and cannot be a fixed value.
        QCOMPARE(user().isAdmin.value(), name == QLatin1String("cleo"));
        m_window->settle();
        QCOMPARE(local("user_info"), info);
        // Storing the token is the caller's.
        QVERIFY(local("access_token").isEmpty());
    }

    void signInFailures_data()
    {
        QTest::addColumn<int>("status"); // 0: the server's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("toast");
        // A refusal in the server's own reply reaches the caller with status code 0 and the
        // server's text, unlike the rows below, where the status is carried along.
        QTest::newRow("wrong password") << 0 << QByteArray() << QStringLiteral("nope") << QStringLiteral("RequestException, statusCode: 0, error: Wrong username or password")
                                        << QString();
        QTest::newRow("403 without error") << 403 << QByteArray("{}") << QStringLiteral("ann-pass-1") << QStringLiteral("RequestException, statusCode: 403, error: ")
                                           << QString();
        QTest::newRow("429 with error") << 429 << QByteArray(R"({"error":"Too many attempts"})") << QStringLiteral("ann-pass-1")
                                        << QStringLiteral("RequestException, statusCode: 429, error: Too many attempts") << QString();
        // The one failure here that shows a toast as well. The toast is the short "HTTP 502",
        // while the caller gets the longer text with the page's words.
        QTest::newRow("HTML 502") << 502 << kGatewayPage << QStringLiteral("ann-pass-1") << QStringLiteral("HTTP 502, 502 Bad Gateway")
                                  << QStringLiteral("HTTP 502");
        // The reply is valid JSON with status 200, but the token is a number. The sign-in has to
        // fail on that and leave nobody signed in.
        QTest::newRow("token of the wrong type") << 200 << QByteArray(R"({"type":"access_token","access_token":5})") << QStringLiteral("ann-pass-1")
                                                 << QStringLiteral("\"access_token\" is not a text") << QString();
    }
    void signInFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, password);
        QFETCH(QString, failure);
        QFETCH(QString, toast);
        QWidget overlay;
        overlay.resize(800, 600);
        // The toast is placed on this widget, which is where it is looked for below. The overlay
        // is taken away again at the end, before the local widget is destroyed.
        shell::setRootOverlay(m_window->engine, &overlay);
        if (status != 0) {
            auto fault = faultOn("POST", "/api/login");
            fault.status = status;
            fault.body = body;
            // A body beginning with "<" is the HTML page. Its content type follows from that, so
            // the rows need no column for it.
            fault.contentType = body.startsWith('<') ? "text/html" : "application/json";
            m_server->addFault(fault);
        }
        // Each warning belongs to one row: a body that is no JSON, or a reply that is JSON but no
        // valid record. An expectation without its message fails a test, so they are set only
        // where the message is due.
        if (body.startsWith('<'))
            QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("login: jsonDecode resp body failed: ")));
        if (status == 200)
            QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("login: jsonDecode LoginResponse failed: ")));
        LoginRequest request = await(LoginRequest::forThisDevice(core()));
        request.username = QStringLiteral("ann");
        request.password = password;
        request.type = QStringLiteral("account");
        QString text;
        // The failures arrive as different types that give their text in different ways. They are
        // brought to one text here, so that the rows can name what they expect.
        try {
            await(user().login(request));
        } catch (const RequestException &error) {
            text = error.toString();
        } catch (const DirectoryError &error) {
            text = error.text();
        } catch (const std::exception &error) {
            text = QString::fromUtf8(error.what());
        }
        QCOMPARE(text, failure);
        // No toast means no such label. The missing label is turned into an empty text, which
        // matches the rows without one.
        auto *shown = overlay.findChild<QLabel *>(QStringLiteral("redToast"));
        QCOMPARE(shown ? shown->text() : QString(), toast);
        QVERIFY(!user().isLogin());
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    // Without a server to reach, the failure says so: no address set, or
    // the address that could not be reached.
    void signInWithoutAServer_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("none set") << false << false;
        QTest::newRow("none set, through the core") << false << true;
        QTest::newRow("nothing listens") << true << false;
        QTest::newRow("nothing listens, through the core") << true << true;
    }
    void signInWithoutAServer()
    {
        QFETCH(bool, set);
        QFETCH(bool, viaCore);
        route(viaCore);
        QString api;
        // Started only to get a real address with a port. The server is destroyed at the end of
        // this block, so nothing listens there when the sign-in is sent.
        if (set) {
            DirectoryServer gone;
            QVERIFY(gone.start());
            api = gone.url();
        }
        // Replaces the address init() had set. In the rows without a server this stores an empty
        // text, which counts as no address at all.
        await(core().mainSetOption(QStringLiteral("api-server"), api));
        LoginRequest request = await(LoginRequest::forThisDevice(core()));
        request.username = QStringLiteral("ann");
        request.password = QStringLiteral("ann-pass-1");
        request.type = QStringLiteral("account");
        QString text;
        try {
            await(user().login(request));
        } catch (const DirectoryError &error) {
            text = error.text();
        }
        // The reason behind the colon comes from below and differs by route and system, so only
        // the part with the address is compared. Without an address the text is fixed.
        if (set)
            QVERIFY2(text.startsWith(api + QStringLiteral(" cannot be reached: ")), qPrintable(text));
        else
            QCOMPARE(text, QStringLiteral("No API server is set"));
        QVERIFY(!user().isLogin());
    }

    // A code sign-in ends after three wrong codes: the right one no longer signs in.
    void wrongCodesEndTheSignIn()
    {
        LoginRequest request = await(LoginRequest::forThisDevice(core()));
        request.username = QStringLiteral("ben");
        request.password = QStringLiteral("ben-pass-2");
        request.type = QStringLiteral("account");
        const LoginResponse asked = await(user().login(request));
        QCOMPARE(asked.type, std::optional<QString>(QStringLiteral("email_check")));
        const QString code = m_server->lastCode(QStringLiteral("ben"));
        // Sends one code for the sign-in begun above, with the same secret each time. A success
        // gives the reply's type and a refusal the server's text, so a wrongly accepted code would
        // show up as "access_token" in the comparisons.
        auto send = [&](const QString &guess) -> QString {
            LoginRequest second = await(LoginRequest::forThisDevice(core()));
            second.username = QStringLiteral("ben");
            second.type = QStringLiteral("email_code");
            second.verificationCode = guess;
            second.secret = asked.secret;
            try {
                const LoginResponse reply = await(user().login(second));
                return reply.type.value_or(QString());
            } catch (const RequestException &error) {
                return error.error();
            }
        };
        // The wrong code must not happen to be the right one: "000000" is used unless the server
        // drew exactly that, and then "111111".
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(send(wrong), QStringLiteral("Wrong code"));
        QCOMPARE(send(wrong), QStringLiteral("Wrong code"));
        // The third wrong code gets a different answer from the first two, as the server ends the
        // sign-in with it. The right code sent next is then answered as expired, not as wrong.
        QCOMPARE(send(wrong), QStringLiteral("Too many wrong codes, please sign in again"));
        QCOMPARE(send(code), QStringLiteral("The sign-in has expired, please sign in again"));
        QVERIFY(!user().isLogin());
    }

    void signInOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<bool>("viaCore");
        // A "common-oidc/" entry carries a JSON list of providers. When one is there the plain
        // "oidc/" entries are ignored, even the one standing before it, so Okta is the only
        // result.
        QTest::newRow("the common list decides alone")
            << QStringList{QStringLiteral("oidc/google"), QStringLiteral(R"(common-oidc/[{"name":"Okta","icon":"<svg/>"}])"), QStringLiteral("oidc/github")}
            << QStringList{QStringLiteral("Okta")} << false;
        // Plain entries lose their prefix and keep the server's order. An entry without a known
        // prefix, such as "x", is passed over.
        QTest::newRow("oidc entries in order") << QStringList{QStringLiteral("oidc/google"), QStringLiteral("x"), QStringLiteral("oidc/github")}
                                               << QStringList{QStringLiteral("google"), QStringLiteral("github")} << false;
        QTest::newRow("through the core") << QStringList{QStringLiteral("oidc/google")} << QStringList{QStringLiteral("google")} << true;
        QTest::newRow("none") << QStringList{} << QStringList{} << false;
    }
    void signInOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, providers);
        QFETCH(bool, viaCore);
        route(viaCore);
        m_server->setLoginOptions(options);
        QStringList names;
        // Asked with the engine and the core alone, so the providers can be listed without a
        // signed-in user. Only their names are compared.
        for (const QJsonObject &provider : await(UserModel::queryOidcLoginOptions(m_window->engine, core())))
            names.append(provider.value(QStringLiteral("name")).toString());
        QCOMPARE(names, providers);
        const auto requests = m_server->requestsTo("GET", QStringLiteral("/api/login-options"));
        QCOMPARE(requests.size(), 1);
        // The options are requested before anyone has signed in, so the request carries no
        // authorization header.
        QVERIFY(!requests[0].headers.contains("authorization"));
    }

    void signInOptionsFailures()
    {
        auto fault = faultOn("GET", "/api/login-options");
        fault.status = 404;
        m_server->addFault(fault);
        try {
            await(UserModel::queryOidcLoginOptions(m_window->engine, core()));
            // Reached only if nothing was thrown. An empty provider list would hide the failure
            // from the caller, so a 404 has to be an exception.
            QFAIL("a 404 gave providers");
        } catch (const RequestException &error) {
            // The fault has no body with an "error" text, so the exception carries the status and
            // a general text.
            QCOMPARE(error.statusCode(), 404);
            QCOMPARE(error.error(), QStringLiteral("Request failed"));
        }
        // No address: no providers and no request.
        await(core().mainSetOption(QStringLiteral("api-server"), QStringLiteral("  ")));
        QVERIFY(await(UserModel::queryOidcLoginOptions(m_window->engine, core())).isEmpty());
        QCOMPARE(m_server->requests().size(), 1);
    }

    // ---- sign-out ----

    void signOut_data()
    {
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("direct") << false;
        QTest::newRow("through the core") << true;
    }
    void signOut()
    {
        QFETCH(bool, viaCore);
        route(viaCore);
        const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
        storeCaches(token);
        // Makes the model show ann, so the later check that nobody is signed in is about a real
        // change.
        await(user().refreshCurrentUser());
        // What a sign-out must leave alone.
        await(core().mainStoreFav({QStringLiteral("111"), QStringLiteral("222")}));
        // These settings belong to the device or to the user's habits and not to the sign-in. Each
        // gets a value other than its default, so that a sign-out clearing too much would be seen.
        await(core().mainSetPeerOption(QStringLiteral("111"), QStringLiteral("alias"), QStringLiteral("Office")));
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Team")));
        setLocal("sync-ab-with-recent-sessions", QStringLiteral("Y"));
        setLocal("sync-ab-tags", QStringLiteral("Y"));
        setLocal("filter-ab-by-intersection", QStringLiteral("Y"));

        await(user().logOut());
        const auto requests = m_server->requestsTo("POST", QStringLiteral("/api/logout"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].headers.value("authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(requests[0].headers.value("content-type"), QByteArray("application/json"));
        // The sign-out names the device as well as the token, with the same body as a refresh.
        QCOMPARE(requests[0].json(), deviceBody());
        // The token has to be dead on the server too. Removing it from the local storage alone
        // would leave the session open there.
        QVERIFY(!m_server->isLive(token));
        QVERIFY(!user().isLogin());
        QVERIFY(local("access_token").isEmpty());
        QVERIFY(local("user_info").isEmpty());
        QVERIFY(await(core().mainLoadAb()).isEmpty());
        QVERIFY(await(core().mainLoadGroup()).isEmpty());
        QCOMPARE(await(core().mainGetFav()), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
        QCOMPARE(await(core().mainGetPeerOption(QStringLiteral("111"), QStringLiteral("alias"))), QStringLiteral("Office"));
        QCOMPARE(core().getLocalUiOption(QStringLiteral("current-ab-name")), QStringLiteral("Team"));
        QCOMPARE(local("sync-ab-with-recent-sessions"), QStringLiteral("Y"));
        QCOMPARE(local("sync-ab-tags"), QStringLiteral("Y"));
        QCOMPARE(local("filter-ab-by-intersection"), QStringLiteral("Y"));

        // init() does not clear these, so they are put back here before the next test.
        await(core().mainStoreFav({}));
        await(core().setLocalUiOption(QStringLiteral("current-ab-name"), QString()));
        for (const char *key : {"sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection"})
            setLocal(key, QString());
    }

    void signOutFromASilentServer_data()
    {
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("direct") << false;
        QTest::newRow("through the core") << true;
    }
    void signOutFromASilentServer()
    {
        QFETCH(bool, viaCore);
        route(viaCore);
        signedInAs(QStringLiteral("ann"), kAnnInfo);
        auto silent = faultOn("POST", "/api/logout");
        // The server takes the request and never replies. This is different from a server that is
        // gone, where the request fails by itself.
        silent.noAnswer = true;
        m_server->addFault(silent);
        QWidget overlay;
        // The dialog manager needs an overlay to show the waiting dialog on.
        shell::setRootOverlay(m_window->engine, &overlay);
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("request /api/logout failed: err=")));
        QElapsedTimer elapsed;
        elapsed.start();
        // Started without waiting, so the dialog can be seen while the request is under way.
        // Exactly one is open now and none after the sign-out.
        auto signingOut = user().logOut();
        // "Waiting" shows while the server is asked, and goes with the sign-out.
        QCOMPARE(m_window->session->dialogManager().tags().size(), 1);
        await(std::move(signingOut));
        // The sign-out gives up on the server after 2 s, long before the
        // request's own 30 s deadline; the margin is for a loaded machine.
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(m_window->session->dialogManager().tags().isEmpty());
        // The local side is cleaned up although the server never confirmed. A silent server must
        // not keep the user signed in on this device.
        QVERIFY(local("access_token").isEmpty());
        QVERIFY(local("user_info").isEmpty());
        QVERIFY(!user().isLogin());
        shell::setRootOverlay(m_window->engine, nullptr);
        // The request the sign-out left behind ends once the server goes.
        m_server.reset();
        QTRY_COMPARE_WITH_TIMEOUT(shell::httpRequestsInFlight(m_window->engine), 0, 10000);
    }

    // While the server is told of a sign-out, nothing goes out with the
    // token and a pull begun before it brings nothing back.
    void pullsDuringASlowSignOut()
    {
        const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
        // Set directly instead of by a refresh, which would add requests of its own to those
        // counted here.
        user().userName.set(QStringLiteral("ann"));
        m_server->setDeviceGroups({QStringLiteral("Lab")});
        // The server has a peer to give, so an empty list at the end means that the result was
        // dropped and not that there was nothing to read.
        m_server->setGroupPeers({DirectoryServer::groupPeer(QStringLiteral("111"), QStringLiteral("ann"), QStringLiteral("Lab"))});
        GroupModel &groups = *m_window->session->groupModel;
        // The pull begun before has read all but its last list, the peers.
        const QString peersPath = QStringLiteral("/api/peers");
        auto heldList = faultOn("GET", "/api/peers");
        heldList.held = true;
        // Holds just the first request for the peers. A later one would be answered normally and
        // not wait for the release.
        heldList.times = 1;
        m_server->addFault(heldList);
        auto before = groups.pull(true);
        // Now the first pull has its other lists and waits for the last one, the latest point at
        // which a sign-out can overtake it.
        QTRY_COMPARE(m_server->requestsTo("GET", peersPath).size(), 1);
        auto heldSignOut = faultOn("POST", "/api/logout");
        // Keeps the sign-out in its waiting phase, so that the steps below happen while the server
        // is being told.
        heldSignOut.held = true;
        m_server->addFault(heldSignOut);
        QWidget overlay;
        shell::setRootOverlay(m_window->engine, &overlay);
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("request /api/logout failed: err=")));
        auto signingOut = user().logOut();
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/logout")).size(), 1);
        // Counted after the sign-out request has arrived. What comes later in the server's list
        // was sent during or after the sign-out and is checked for the token.
        const qsizetype told = m_server->requests().size();
        // Still signed in for the app while the server is told.
        auto during = groups.pull(true);
        // One held request is let go, which confirms that the first pull was still waiting for its
        // peers and the second one had not been held as well.
        QCOMPARE(m_server->releaseHeld(peersPath), 1);
        await(std::move(before));
        // The pull begun before ended while the sign-out waits: what it read is dropped.
        if (!signingOut.isReady())
            QVERIFY(groups.peers.value().isEmpty());
        await(std::move(during));
        const QList<DirectoryServer::Request> sent = m_server->requests().mid(told);
        // Without this the loop below could pass over an empty list and prove nothing. The second
        // pull does send requests, only without the token.
        QVERIFY(!sent.isEmpty());
        for (const DirectoryServer::Request &request : sent)
            QVERIFY2(!request.headers.value("authorization").contains(token.toUtf8()), request.path.toUtf8().constData());
        // The sign-out gives up on the silent server after its 2 s.
        await(std::move(signingOut));
        // Lets go of what is still held, the sign-out request that nobody waits for any longer.
        m_server->releaseHeld();
        QVERIFY(!user().isLogin());
        // Neither the pull from before nor the one during the sign-out may leave peers behind once
        // the user is gone.
        QVERIFY(groups.peers.value().isEmpty());
        shell::setRootOverlay(m_window->engine, nullptr);
    }

    void signOutFromAGoneServer()
    {
        signedInAs(QStringLiteral("ann"), kAnnInfo);
        // Kept before the server is destroyed, since its address is passed to the sign-out
        // afterwards.
        const QString gone = m_server->url();
        m_server.reset(); // nothing listens there any more
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("request /api/logout failed: err=")));
        // The address is given explicitly here and says which server to tell. That it cannot be
        // reached is logged but does not stop the local sign-out.
        await(user().logOut(gone));
        QVERIFY(local("access_token").isEmpty());
        QVERIFY(!user().isLogin());
        m_server = std::make_unique<DirectoryServer>();
    }

    void newApiServerSignsOutAtTheOldOne()
    {
        DirectoryServer next;
        QVERIFY(next.start());
        const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
        await(user().refreshCurrentUser());
        // The server settings know nothing of the user model themselves. They get the sign-out as
        // a callback, which is how a change of the address reaches the signed-in user.
        shell::ServerConfigContext context{m_window->engine, core(), serverChangeSignOut(m_window->session->userModel), {}};
        shell::ServerErrors errors{std::make_shared<shell::ErrorText>(), std::make_shared<shell::ErrorText>(), std::make_shared<shell::ErrorText>()};
        // The sign-out has to go to the address that was set before this call. The token is of no
        // use at the new server and must not be shown to it.
        QVERIFY(await(shell::setServerConfig(context, std::nullopt, errors, shell::ServerConfig::make({}, {}, next.url(), {}))));
        // Polled, as the settings call may return before the sign-out it set off has finished.
        QTRY_VERIFY(!user().isLogin());
        // The old server was told, with the token it issued; the new one heard nothing.
        const auto requests = m_server->requestsTo("POST", QStringLiteral("/api/logout"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].headers.value("authorization"), "Bearer " + token.toUtf8());
        QVERIFY(next.requests().isEmpty());
        m_window->settle();
        QVERIFY(local("access_token").isEmpty());

        // Nobody signed in: nothing to tell.
        QVERIFY(await(shell::setServerConfig(context, std::nullopt, errors, shell::ServerConfig::make({}, {}, m_server->url(), {}))));
        QVERIFY(next.requests().isEmpty());
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/logout")).size(), 1);
    }

    // ---- the caches of the signed-in user ----

    void cachesOfTheSignedInUser()
    {
        // Only the token is stored. The caches below carry the same one, which is what lets them
        // be loaded for this sign-in.
        const QString token = signedInAs(QStringLiteral("ann"));
        // Four entries, of which two can be read: "x" is no object and the third has a number as
        // its id. Each is dropped by itself, unlike in a list of recent sessions, where one bad
        // record empties the result.
        await(core().mainSaveGroup(QStringLiteral(R"({"access_token":"%1","device_groups":[{"name":"Lab"}],"users":[],)"
                                                  R"("peers":[{"id":"1","loginName":"ann"},"x",{"id":5},{"id":"2"}]})").arg(token)));
        await(core().mainSaveAb(QStringLiteral(R"({"access_token":"%1","ab_entries":[{"name":"My address book","guid":"g1"}]})").arg(token).toUtf8()));
        GroupModel &groups = *m_window->session->groupModel;
        // One expected message stands for one warning, so the two bad entries need two of these
        // lines.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("load group cache: ")));
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("load group cache: ")));
        await(groups.loadCache());
        await(m_window->session->abModel->loadCache());
        // Bad records are skipped; the group tab's list holds the model's records.
        QCOMPARE(groups.peers.value().size(), 2);
        QCOMPARE(groups.peers.value()[0]->loginName, QStringLiteral("ann"));
        // The event has no "peers", so the list takes the records from the model. The comparison
        // that follows is on pointers and holds only if the list has the very same records and not
        // copies.
        QVERIFY(await(m_window->platform->tryHandle(QJsonObject{{QStringLiteral("name"), QStringLiteral("load_group_peers")}})));
        QCOMPARE(groups.peersModel().peers(), groups.peers.value());
        QCOMPARE(m_window->session->abModel->addressBookNames(), QStringList{QStringLiteral("My address book")});

        // A later window of another sign-in ignores them.
        AccountWindow other;
        // Another token than the one in the caches. They belong to a different sign-in, so both
        // models must stay empty instead of showing the first user's data.
        other.core().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("another-token"));
        other.settle();
        await(other.session->groupModel->loadCache());
        await(other.session->abModel->loadCache());
        QVERIFY(other.session->groupModel->peers.value().isEmpty());
        QVERIFY(other.session->abModel->addressBookNames().isEmpty());
    }

    // ---- what the log sees ----

    void logsKeepSecrets()
    {
        // The list grows during the test with what is only known at run time: the code, the secret
        // of the sign-in and the tokens.
        QStringList secrets{QStringLiteral("ben-pass-2"), QStringLiteral("ann-pass-1")};
        {
            // Captures for the length of this block. It begins before the first request, so the
            // sign-in itself is covered.
            FullLogCapture log;
            // Sign-in with an e-mail code, its refresh, a 401 and a sign-out.
            LoginRequest request = await(LoginRequest::forThisDevice(core()));
            request.username = QStringLiteral("ben");
            request.password = QStringLiteral("ben-pass-2");
            request.type = QStringLiteral("account");
            const LoginResponse asked = await(user().login(request));
            // The code has been used up by the time the log is checked, but it must not appear
            // there even so.
            secrets.append(m_server->lastCode(QStringLiteral("ben")));
            secrets.append(*asked.secret);
            LoginRequest second = await(LoginRequest::forThisDevice(core()));
            second.type = QStringLiteral("email_code");
            second.verificationCode = m_server->lastCode(QStringLiteral("ben"));
            second.secret = asked.secret;
            const LoginResponse signedIn = await(user().login(second));
            secrets.append(*signedIn.accessToken);
            // Signing in does not store the token, so this is done here. Without it the refresh
            // below would send nothing and have nothing to log.
            setLocal("access_token", *signedIn.accessToken);
            await(user().refreshCurrentUser());
            // The next refresh gets a 401, so the messages of a sign-out forced by the server are
            // captured too.
            m_server->revokeToken(*signedIn.accessToken);
            await(user().refreshCurrentUser());
            QTRY_VERIFY(!user().isLogin());

            // The second half goes through the core, which handles the requests by other code and
            // could log them differently.
            route(true);
            const QString token = signedInAs(QStringLiteral("ann"), kAnnInfo);
            secrets.append(token);
            await(user().refreshCurrentUser());
            await(user().logOut());
            m_window->settle();
            const QString text = log.text();
            // Guards the checks below: an empty log would hold no secrets either, and they would
            // pass without having looked at anything.
            QVERIFY2(text.contains(QStringLiteral("tavelin.")), "debug lines were captured");
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(!secret.isEmpty() && !text.contains(secret), qPrintable(QStringLiteral("the log holds a secret: ") + secret));
            // Looks for the header itself and not only for the known tokens, in any case, so a
            // logged header is found even if its value was shortened or masked.
            QVERIFY(!text.contains(QStringLiteral("Bearer"), Qt::CaseInsensitive));
            QVERIFY(!text.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
        }
    }
};

TAVELIN_TEST(TstUserModel)
#include "tst_user_model.moc"
