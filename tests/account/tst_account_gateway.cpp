// The account gateway against a real local account service (HTTPS and WSS
// with a CA made at run time): sign-in, codes, cookies, redirects, restore,
// sign-out, the control socket's first answer, faults, trust and the log.
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "log_capture.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;
using Fault = AccountService::Fault;
using Kind = AccountService::Fault::Kind;

namespace {

const TestCertificateAuthority &authority()
{
    static const TestCertificateAuthority ca;
    return ca;
}

AccountTimeouts shortTimeouts()
{
    AccountTimeouts t;
    // Long enough for a TLS handshake on a loaded machine; short enough for the time-outs tested.
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 2000ms;
    return t;
}

Fault statusFault(int status, QByteArray location = {}, int times = 1)
{
    Fault fault;
    fault.kind = Kind::status;
    fault.status = status;
    fault.location = std::move(location);
    fault.times = times;
    return fault;
}

Fault bodyFault(Kind kind, QByteArray body, bool withLength = true)
{
    Fault fault;
    fault.kind = kind;
    fault.body = std::move(body);
    fault.withLength = withLength;
    return fault;
}

Fault socketFault(Kind kind, QByteArray first = {}, bool binary = false)
{
    Fault fault;
    fault.kind = kind;
    fault.status = 403;
    fault.body = std::move(first);
    fault.binary = binary;
    return fault;
}

QByteArray codePage(const QByteArray &hwstate)
{
    QByteArray page = "<script>var loginMode = \"4\";</script>";
    if (!hwstate.isNull())
        page += "<input type=hidden name=\"hwstate\" value=\"" + hwstate + "\">";
    return page;
}

struct Service
{
    explicit Service(const IssuedCertificate &certificate = authority().local())
        : service(certificate)
    {
        service.addUser({QStringLiteral("demo"), QStringLiteral("pass word&1"), {}, 0, false, {}});
        service.addUser({QStringLiteral("coded"), QStringLiteral("coded-pass"), {}, 1026, true, {QStringLiteral("123456")}});
        QVERIFY2(service.listen(), "the account service could not listen");
    }
    std::unique_ptr<AccountGateway> gateway(AccountTimeouts timeouts = {}, bool trusted = true, QString origin = {})
    {
        QList<QSslCertificate> cas;
        if (trusted)
            cas.append(authority().caCertificate());
        return std::make_unique<AccountGateway>(QUrl(origin.isEmpty() ? service.origin() : origin), cas, timeouts);
    }
    QList<AccountService::Request> httpRequests() const
    {
        QList<AccountService::Request> list;
        for (const auto &request : service.requests) {
            if (!request.upgrade)
                list.append(request);
        }
        return list;
    }
    AccountService service;
};

// The failure text of a task that must fail with E.
template<typename E, typename T>
QString failureOf(QCoro::Task<T> &&task)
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

} // namespace

class TstAccountGateway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void origins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text");
        QTest::newRow("no path") << "https://a.example" << true << "https://a.example";
        QTest::newRow("slash") << "https://a.example/" << true << "https://a.example";
        QTest::newRow("default port") << "https://a.example:443/" << true << "https://a.example";
        QTest::newRow("port") << "https://127.0.0.1:8443/" << true << "https://127.0.0.1:8443";
        QTest::newRow("ipv6") << "https://[::1]:8443/" << true << "https://[::1]:8443";
        QTest::newRow("http") << "http://a.example/" << false << "";
        QTest::newRow("user") << "https://u@a.example/" << false << "";
        QTest::newRow("path") << "https://a.example/x" << false << "";
        QTest::newRow("query") << "https://a.example/?q" << false << "";
        QTest::newRow("fragment") << "https://a.example/#f" << false << "";
    }
    void origins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        QFETCH(QString, text);
        try {
            AccountGateway gateway{QUrl(origin), {}};
            QVERIFY(accepted);
            QCOMPARE(gateway.originText(), text);
        } catch (const AccountArgumentError &error) {
            QVERIFY(!accepted);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The account server requires an HTTPS origin."));
        }
    }

    void formEncoding()
    {
        QCOMPARE(encodeAccountForm({{QStringLiteral("a b"), QStringLiteral("x-._~y/+&=é")}, {QStringLiteral("k"), QString()}}),
                 QByteArray("a+b=x-._~y%2F%2B%26%3D%C3%A9&k="));
        QCOMPARE(encodeAccountForm({}), QByteArray());
    }

    void signIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        const int none = -1;
        QTest::newRow("password") << "demo" << "pass word&1" << "" << int(AccountLogin::signedIn) << none;
        QTest::newRow("wrong password") << "demo" << "pass word" << "" << int(AccountLogin::invalid) << none;
        QTest::newRow("unknown user") << "nobody" << "x" << "" << int(AccountLogin::invalid) << none;
        QTest::newRow("code") << "coded" << "coded-pass" << "123456" << int(AccountLogin::verificationRequired)
                              << int(AccountLogin::signedIn);
        QTest::newRow("wrong code") << "coded" << "coded-pass" << "000000" << int(AccountLogin::verificationRequired)
                                    << int(AccountLogin::verificationRequired);
    }
    void signIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(int, first);
        QFETCH(int, second);
        Service s;
        auto gateway = s.gateway();
        LogCapture log;
        QCOMPARE(int(await(gateway->login(user, password))), first);
        if (second >= 0) {
            QVERIFY(gateway->hwstate().has_value());
            QCOMPARE(int(await(gateway->verify(code))), second);
        }
        const bool signedIn = (second >= 0 ? second : first) == int(AccountLogin::signedIn);
        QCOMPARE(gateway->controlOpen(), signedIn);
        QCOMPARE(gateway->userId().has_value(), signedIn);
        if (signedIn) {
            QCOMPARE(gateway->identity()->name, user);
            QVERIFY(!gateway->hwstate());
            // Without "remember" the service gives cookies of the session only: nothing to store.
            QVERIFY(!gateway->sessionForStorage());
        }
        // Every request and the socket carry the origin and the client tag; GETs never "remember".
        for (const auto &request : s.service.requests) {
            QCOMPARE(request.headers.value("origin"), s.service.origin().toUtf8());
            QCOMPARE(request.headers.value("x-tavelin-client"), QByteArray("windows-v1"));
            QVERIFY(!request.headers.contains("x-tavelin-remember"));
        }
        // The log holds no secret.
        QStringList secrets{password, code};
        for (const auto &entry : gateway->cookieJar().entries())
            secrets.append(entry.value);
        for (const auto &session : s.service.sessions)
            secrets << session.xid << session.signature;
        secrets.removeAll(QString());
        for (const QString &line : log.lines()) {
            for (const QString &secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }

    void codeForms()
    {
        Service s;
        auto gateway = s.gateway();
        // No verification pending: invalid, nothing sent.
        QCOMPARE(await(gateway->verify(QStringLiteral("123456"))), AccountLogin::invalid);
        QVERIFY(s.service.requests.isEmpty());

        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, codePage("a@b+c")));
        // The GET "/" takes the rule: it is answered with the code page, then the login post too.
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, codePage("a@b+c")));
        QCOMPARE(await(gateway->login(QStringLiteral("coded"), QStringLiteral("coded-pass"))), AccountLogin::verificationRequired);
        QCOMPARE(*gateway->hwstate(), QStringLiteral("a@b+c"));
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, codePage(QByteArray())));
        QCOMPARE(await(gateway->verify(QStringLiteral("123456"))), AccountLogin::verificationRequired);
        QVERIFY(s.httpRequests().last().body.endsWith("&hwstate=a%40b%2Bc"));
        QCOMPARE(s.httpRequests().last().body, QByteArray("action=tokenlogin&token=123456&hwstate=a%40b%2Bc"));
        // The page without a hidden state: "" and the next post has no hwstate.
        QCOMPARE(*gateway->hwstate(), QString());
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, "<script>var loginMode = '1';</script>"));
        QCOMPARE(await(gateway->verify(QStringLiteral("123456"))), AccountLogin::invalid);
        QCOMPARE(s.httpRequests().last().body, QByteArray("action=tokenlogin&token=123456"));
        // Any mode but "4": invalid without a socket.
        QCOMPARE(s.service.socketsOpened, 0);
        QVERIFY(!gateway->hwstate());
    }

    void endedVerification()
    {
        Service s;
        auto gateway = s.gateway();
        QCOMPARE(await(gateway->login(QStringLiteral("coded"), QStringLiteral("coded-pass"))), AccountLogin::verificationRequired);
        QCOMPARE(await(gateway->verify(QStringLiteral("123456"))), AccountLogin::signedIn);
        // The state was used up: the service shows its plain login page.
        QCOMPARE(await(gateway->login(QStringLiteral("coded"), QStringLiteral("coded-pass"))), AccountLogin::verificationRequired);
        const QString used = *gateway->hwstate();
        QCOMPARE(await(gateway->verify(QStringLiteral("123456"))), AccountLogin::signedIn);
        QVERIFY(!used.isEmpty());
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, codePage(used.toUtf8())));
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, codePage(used.toUtf8())));
        QCOMPARE(await(gateway->login(QStringLiteral("coded"), QStringLiteral("coded-pass"))), AccountLogin::verificationRequired);
        QCOMPARE(await(gateway->verify(QStringLiteral("123456"))), AccountLogin::invalid);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location"); // "%1": the port; "%2": another service's port
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("failure"); // "" : the page arrives
        QTest::newRow("four 302 then 200") << 302 << "/" << 4 << "";
        QTest::newRow("five 302") << 302 << "/" << 5 << "Too many account redirects.";
        QTest::newRow("301 absolute") << 301 << "https://127.0.0.1:%1/" << 1 << "";
        QTest::newRow("303") << 303 << "/?next=1" << 1 << "";
        QTest::newRow("307") << 307 << "/" << 1 << "Unexpected account response.";
        QTest::newRow("308") << 308 << "/" << 1 << "Unexpected account response.";
        QTest::newRow("204") << 204 << "" << 1 << "Unexpected account response.";
        QTest::newRow("500") << 500 << "" << 1 << "Unexpected account response.";
        QTest::newRow("302 without location") << 302 << "" << 1 << "Unexpected account response.";
        QTest::newRow("other host, same port") << 302 << "https://localhost:%1/" << 1 << "Unexpected account redirect.";
        // Another service on the same host: its own origin, never sent this one's cookies.
        QTest::newRow("same host, other port") << 302 << "https://127.0.0.1:%2/" << 1 << "Unexpected account redirect.";
        QTest::newRow("user information") << 302 << "https://u@127.0.0.1:%1/" << 1 << "Unexpected account redirect.";
        QTest::newRow("http") << 302 << "http://127.0.0.1:%1/" << 1 << "Unexpected account redirect.";
    }
    void redirects()
    {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(int, times);
        QFETCH(QString, failure);
        Service s;
        auto gateway = s.gateway();
        std::unique_ptr<Service> other;
        if (location.contains(QLatin1String("%2"))) {
            other = std::make_unique<Service>();
            location.replace(QLatin1String("%2"), QString::number(other->service.port()));
        }
        if (location.contains(QLatin1String("%1")))
            location = location.arg(s.service.port());
        s.service.addFault(QStringLiteral("/"), statusFault(status, location.toUtf8(), times));
        if (failure.isEmpty()) {
            QVERIFY(AccountGateway::loginMode(await(gateway->request(QStringLiteral("/")))).has_value());
            QCOMPARE(s.service.requests.size(), times + 1);
        } else {
            QCOMPARE(failureOf<AccountHttpError>(gateway->request(QStringLiteral("/"))), failure);
        }
        if (other)
            QVERIFY(other->service.requests.isEmpty());
    }

    void redirectAfterPostDropsTheForm()
    {
        Service s;
        s.service.redirectAfterSignIn = true;
        auto gateway = s.gateway();
        QCOMPARE(await(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))), AccountLogin::signedIn);
        const auto http = s.httpRequests();
        QCOMPARE(http.size(), 3);
        QCOMPARE(http.at(1).method, QByteArray("POST"));
        QCOMPARE(http.at(2).method, QByteArray("GET"));
        QVERIFY(http.at(2).body.isEmpty());
        QVERIFY(http.at(2).headers.value("cookie").startsWith("xid="));
    }

    void cookieOrderAndExpiry()
    {
        Service s;
        auto gateway = s.gateway();
        Fault first = bodyFault(Kind::rawBody, "<p>hello</p>");
        first.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2; Path=/x; Domain=elsewhere.example"}};
        s.service.addFault(QStringLiteral("/"), first);
        await(gateway->request(QStringLiteral("/")));
        Fault second = statusFault(302, "/");
        second.headers = {{"Set-Cookie", "a=3"},
                          {"Set-Cookie", "xid=v; Max-Age=100"},
                          {"Set-Cookie", "xid.sig=w; Max-Age=50; Expires=Wed, 21 Oct 2099 07:28:00 GMT"}};
        s.service.addFault(QStringLiteral("/"), second);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        await(gateway->request(QStringLiteral("/")));
        // Set-Cookie of a redirect counts; the overwrite keeps its place; no domain or path filter.
        QCOMPARE(s.service.requests.at(1).headers.value("cookie"), QByteArray("a=1; b=2"));
        QCOMPARE(s.service.requests.at(2).headers.value("cookie"), QByteArray("a=3; b=2; xid=v; xid.sig=w"));
        const std::optional<AccountSession> pair = gateway->authenticatedCookiePair();
        QVERIFY(pair);
        QCOMPARE(pair->cookie, QStringLiteral("v"));
        QVERIFY(pair->expiresAt >= before.addSecs(50) && pair->expiresAt < before.addSecs(60));
        // Max-Age 0 removes xid; without an expiry the pair never makes a session.
        Fault third = bodyFault(Kind::rawBody, "<p/>");
        third.headers = {{"Set-Cookie", "xid=; Max-Age=0"}};
        s.service.addFault(QStringLiteral("/"), third);
        await(gateway->request(QStringLiteral("/")));
        QVERIFY(!gateway->cookieJar().find(QStringLiteral("xid")));
        gateway->receiveCookies({{QStringLiteral("xid"), QStringLiteral("v"), std::nullopt}});
        QVERIFY(!gateway->authenticatedCookiePair());
    }

    void rememberedSessionRestores()
    {
        Service s;
        auto gateway = s.gateway();
        gateway->setRemember(true);
        QCOMPARE(await(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))), AccountLogin::signedIn);
        QCOMPARE(s.httpRequests().at(1).headers.value("x-tavelin-remember"), QByteArray("1"));
        QVERIFY(!s.httpRequests().at(0).headers.contains("x-tavelin-remember"));
        const std::optional<AccountSession> session = gateway->sessionForStorage();
        QVERIFY(session);
        QCOMPARE(session->origin, s.service.origin());
        QVERIFY(session->expiresAt > QDateTime::currentDateTimeUtc().addDays(29));
        gateway->dispose();

        auto again = s.gateway();
        QVERIFY(await(again->restore(*session)));
        QVERIFY(again->controlOpen());
        QCOMPARE(again->identity()->name, QStringLiteral("demo"));

        // Signed out: the saved pair is refused and the jar left empty.
        await(again->signOut());
        QVERIFY(again->cookieJar().isEmpty());
        QVERIFY(s.service.sessions.first().revoked);
        auto third = s.gateway();
        QVERIFY(!await(third->restore(*session)));
        QVERIFY(third->cookieJar().isEmpty());
    }

    void restoreRefusedWithoutTraffic_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("expiresInMs");
        QTest::newRow("other origin") << "https://127.0.0.2:1" << 60000;
        QTest::newRow("expired") << "" << -1;
        QTest::newRow("expiring now") << "" << 0;
    }
    void restoreRefusedWithoutTraffic()
    {
        QFETCH(QString, origin);
        QFETCH(int, expiresInMs);
        Service s;
        auto gateway = s.gateway();
        const AccountSession session{origin.isEmpty() ? s.service.origin() : origin, QStringLiteral("c"), QStringLiteral("s"),
                                     QDateTime::currentDateTimeUtc().addMSecs(expiresInMs)};
        QVERIFY(!await(gateway->restore(session)));
        QVERIFY(s.service.requests.isEmpty());
    }

    void restoreWithSilentSocket()
    {
        Service s;
        auto gateway = s.gateway(shortTimeouts());
        gateway->setRemember(true);
        QCOMPARE(await(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))), AccountLogin::signedIn);
        const AccountSession session = *gateway->sessionForStorage();
        s.service.addFault(QStringLiteral("/control.ashx"), socketFault(Kind::silentSocket));
        QCOMPARE(failureOf<AccountHttpError>(gateway->restore(session)), QStringLiteral("Could not verify the saved login."));
        QVERIFY(gateway->cookieJar().isEmpty());
        QVERIFY(!gateway->controlOpen());
    }

    void signOut()
    {
        Service s;
        auto gateway = s.gateway();
        await(gateway->signOut());
        QVERIFY(s.service.requests.isEmpty()); // an empty jar: nothing sent
        QCOMPARE(await(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))), AccountLogin::signedIn);
        s.service.addFault(QStringLiteral("/logout"), statusFault(500));
        QCOMPARE(failureOf<AccountHttpError>(gateway->signOut()), QStringLiteral("Unexpected account response."));
        QVERIFY(gateway->cookieJar().isEmpty());
        QVERIFY(!gateway->controlOpen());
        QVERIFY(s.service.requests.last().headers.value("cookie").contains("xid="));
    }

    void firstAnswerFaults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("binary");
        QTest::newRow("silent") << int(Kind::silentSocket) << QByteArray() << false;
        QTest::newRow("dropped") << int(Kind::dropSocket) << QByteArray() << false;
        QTest::newRow("invalid JSON") << int(Kind::firstMessage) << QByteArray("{\"action\":") << false;
        QTest::newRow("array") << int(Kind::firstMessage) << QByteArray("[{\"action\":\"userinfo\"}]") << false;
        QTest::newRow("wrong types") << int(Kind::firstMessage) << QByteArray("{\"action\":7,\"userinfo\":\"x\"}") << false;
        QTest::newRow("binary") << int(Kind::firstMessage) << QByteArray("{\"action\":\"userinfo\"}") << true;
        QTest::newRow("closed noauth") << int(Kind::firstMessage) << QByteArray("{\"action\":\"close\",\"cause\":\"noauth\"}") << false;
        QTest::newRow("closed expired") << int(Kind::firstMessage) << QByteArray("{\"action\":\"close\",\"cause\":\"expired\"}") << false;
    }
    void firstAnswerFaults()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, first);
        QFETCH(bool, binary);
        Service s;
        auto gateway = s.gateway(shortTimeouts());
        s.service.addFault(QStringLiteral("/control.ashx"), socketFault(Kind(kind), first, binary));
        QCOMPARE(await(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))), AccountLogin::invalid);
        QVERIFY(!gateway->controlOpen());
        QVERIFY(!gateway->sessionForStorage());
    }

    void oversizedFirstMessage()
    {
        Service s;
        auto gateway = s.gateway(shortTimeouts());
        Fault fault = socketFault(Kind::firstMessage);
        fault.bodySize = 65 * 1024 * 1024;
        s.service.addFault(QStringLiteral("/control.ashx"), fault);
        QSignalSpy closed(&s.service, &AccountService::socketClosed);
        QCOMPARE(await(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))), AccountLogin::invalid);
        QVERIFY(closed.count() > 0 || closed.wait(5000));
    }

    void refusedUpgradeFails()
    {
        Service s;
        auto gateway = s.gateway(shortTimeouts());
        s.service.addFault(QStringLiteral("/control.ashx"), socketFault(Kind::refuseUpgrade));
        QVERIFY(failureOf<AccountHttpError>(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1")))
                    .startsWith(QLatin1String("The account connection failed")));
        // A refused saved-login check without any answer is the same failure, not "false".
        QVERIFY(!gateway->controlOpen());
    }

    void bodyFaults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<QString>("failure");
        const qint64 cap = AccountGateway::kMaxBodyBytes;
        QTest::newRow("stall after head") << int(Kind::stallAfterHead) << qint64(100) << true << "The account request timed out.";
        QTest::newRow("stall mid-body") << int(Kind::stallMidBody) << qint64(100) << true << "The account request timed out.";
        QTest::newRow("no answer") << int(Kind::noAnswer) << qint64(0) << true << "The account request timed out.";
        QTest::newRow("over 64 MiB declared") << int(Kind::rawBody) << cap + 1 << true << "The reply is larger than 64 MiB";
        QTest::newRow("over 64 MiB undeclared") << int(Kind::rawBody) << cap + 1 << false << "The reply is larger than 64 MiB";
    }
    void bodyFaults()
    {
        QFETCH(int, kind);
        QFETCH(qint64, size);
        QFETCH(bool, withLength);
        QFETCH(QString, failure);
        Service s;
        AccountTimeouts timeouts = shortTimeouts();
        if (size > 1000)
            timeouts.requestOpen = timeouts.head = timeouts.body = 60s; // a large body on a loaded machine
        auto gateway = s.gateway(timeouts);
        Fault fault = bodyFault(Kind(kind), {}, withLength);
        fault.bodySize = size;
        s.service.addFault(QStringLiteral("/"), fault);
        QElapsedTimer clock;
        clock.start();
        try {
            const QString body = await(gateway->request(QStringLiteral("/")));
            QVERIFY2(failure.isEmpty(), "the request did not fail");
            QCOMPARE(body.size(), size);
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), failure);
        }
        if (failure.contains(QLatin1String("timed out")))
            QVERIFY(clock.elapsed() < 8000);
    }

    void invalidUtf8IsAFormatError()
    {
        Service s;
        auto gateway = s.gateway();
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::rawBody, "ok \xC3\x28 broken"));
        QVERIFY(!failureOf<AccountFormatError>(gateway->request(QStringLiteral("/"))).startsWith(QLatin1String("other")));
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::cut, QByteArray(4000, 'x')));
        QVERIFY(failureOf<AccountHttpError>(gateway->request(QStringLiteral("/"))) != QLatin1String("no failure"));
    }

    void disposeAbortsAStalledRequest()
    {
        Service s;
        auto gateway = s.gateway(); // 8 s deadlines: the dispose must end it first
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::stallAfterHead, "x"));
        connect(&s.service, &AccountService::requestSeen, gateway.get(),
                [&] { QTimer::singleShot(100, gateway.get(), [&] { gateway->dispose(); }); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf<AccountStateError>(gateway->request(QStringLiteral("/"))), QStringLiteral("The account connection closed."));
        QVERIFY(clock.elapsed() < 6000);
        QVERIFY(gateway->disposed());
    }

    void socketOpeningAfterDisposeCloses()
    {
        Service s;
        auto gateway = s.gateway();
        QSignalSpy closed(&s.service, &AccountService::socketClosed);
        connect(&s.service, &AccountService::requestSeen, gateway.get(), [&] {
            if (s.service.requests.last().upgrade)
                gateway->dispose();
        });
        QCOMPARE(failureOf<AccountStateError>(gateway->login(QStringLiteral("demo"), QStringLiteral("pass word&1"))),
                 QStringLiteral("The account connection closed."));
        QVERIFY(!gateway->controlOpen());
        QVERIFY(gateway->cookieJar().isEmpty());
        // The service either never saw the socket or saw it end.
        QTRY_COMPARE_WITH_TIMEOUT(s.service.socketsOpened, closed.count(), 5000);
    }

    void deletedDuringARequest()
    {
        Service s;
        auto gateway = s.gateway();
        s.service.addFault(QStringLiteral("/"), bodyFault(Kind::stallAfterHead, "x"));
        bool ended = false;
        auto run = [](AccountGateway *g, bool *ended) -> QCoro::Task<void> {
            try {
                co_await g->request(QStringLiteral("/"));
            } catch (const std::exception &) {
            }
            *ended = true;
        };
        run(gateway.get(), &ended);
        QTRY_VERIFY_WITH_TIMEOUT(!s.service.requests.isEmpty(), 5000);
        gateway.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
    }

    void trust_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("otherName");
        QTest::newRow("untrusted CA") << false << false;
        QTest::newRow("certificate for another name") << true << true;
    }
    void trust()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, otherName);
        Service s(otherName ? authority().otherName() : authority().local());
        auto gateway = s.gateway({}, trusted);
        // A refusal of its own kind: the pages tell it apart from an outage.
        const QString failure = failureOf<AccountCertificateError>(gateway->request(QStringLiteral("/")));
        QVERIFY2(!failure.startsWith(QLatin1String("other")) && failure != QLatin1String("no failure"), qPrintable(failure));
        QVERIFY(s.service.requests.isEmpty());
    }

    void noCodeIgnoresCertificateErrors()
    {
        QStringList offenders;
        for (const char *folder : {"/src", "/tests/support"}) {
            QDirIterator it(QStringLiteral(TAVELIN_SOURCE_DIR) + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                if (file.readAll().contains("ignoreSslErrors"))
                    offenders.append(file.fileName());
            }
        }
        QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QLatin1Char(' '))));
    }

    void portalFromTheEnvironment()
    {
        const QByteArray previous = qgetenv("TAVELIN_ACCOUNT_PORTAL");
        qputenv("TAVELIN_ACCOUNT_PORTAL", "http://127.0.0.1:1/");
        QCOMPARE(accountPortal(), QUrl(QStringLiteral("https://account.tavelin.example/")));
        qputenv("TAVELIN_ACCOUNT_PORTAL", "https://127.0.0.1:4433");
        QCOMPARE(accountPortal(), QUrl(QStringLiteral("https://127.0.0.1:4433")));
        if (previous.isEmpty())
            qunsetenv("TAVELIN_ACCOUNT_PORTAL");
        else
            qputenv("TAVELIN_ACCOUNT_PORTAL", previous);
    }

    void theProgram()
    {
        QTemporaryDir dir;
        QProcess program;
        const QString journal = dir.filePath(QStringLiteral("journal.jsonl"));
        program.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/account_service"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                       QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/account_demo.json"), QStringLiteral("--journal"),
                       journal, QStringLiteral("--ca"), dir.filePath(QStringLiteral("ca.pem"))});
        QVERIFY(program.waitForStarted(10000));
        QString origin;
        QString ca;
        QString password;
        QString code;
        QElapsedTimer clock;
        clock.start();
        while ((origin.isEmpty() || ca.isEmpty() || code.isEmpty()) && clock.elapsed() < 30000) {
            if (!program.canReadLine() && !program.waitForReadyRead(1000))
                continue;
            while (program.canReadLine()) {
                const QStringList words = QString::fromUtf8(program.readLine()).trimmed().split(QLatin1Char(' '));
                if (words.value(0) == QLatin1String("origin"))
                    origin = words.value(1);
                else if (words.value(0) == QLatin1String("ca"))
                    ca = words.value(1);
                else if (words.value(0) == QLatin1String("account") && words.value(1) == QLatin1String("coded"))
                    password = words.value(3);
                else if (words.value(0) == QLatin1String("code") && words.value(1) == QLatin1String("coded") && code.isEmpty())
                    code = words.value(2);
            }
        }
        QVERIFY2(!origin.isEmpty() && !ca.isEmpty() && !code.isEmpty() && !password.isEmpty(),
                 program.readAllStandardError().constData());
        AccountGateway gateway(QUrl(origin), QSslCertificate::fromPath(ca));
        QCOMPARE(await(gateway.login(QStringLiteral("coded"), password)), AccountLogin::verificationRequired);
        QCOMPARE(await(gateway.verify(code)), AccountLogin::signedIn);
        QCOMPARE(gateway.identity()->name, QStringLiteral("coded"));
        gateway.dispose();
        program.terminate();
        program.waitForFinished(5000);
        QFile lines(journal);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QByteArray written = lines.readAll();
        QVERIFY(written.contains("\"path\":\"/control.ashx\""));
        QVERIFY(!written.contains(password.toUtf8()) && !written.contains(code.toUtf8()));
    }
};

TAVELIN_TEST(TstAccountGateway)
#include "tst_account_gateway.moc"
