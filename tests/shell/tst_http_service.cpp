// The HTTP service over both routes: the test core for the core's side, a
// real local HTTP server for the direct route.
#include "core_fixture.h"
#include "local_http_server.h"
#include "test_main.h"

#include "shell/http_service.h"

#include <QTest>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

namespace {

// Sends requests through HttpService and checks which side answered them, the scripted core or the
// local HTTP server, and what came back. A test first queues the core's answers: route() supplies
// the option and proxy state that pick the route, and the core's side then needs an answer for
// main_http_request and one for each main_get_http_status poll. send() builds a service on the
// shared engine, makes one request and waits for its result. init() and cleanup() rebuild the
// engine and the server around each test, so a handler set in one test does not reach the next.
QByteArray reply(int status, const QString &body)
{
    // The core hands back a finished request as one object with these three keys. The fixed x-a
    // header lets a test check that headers survive the trip.
    const QJsonObject object{{QStringLiteral("status_code"), status},
                             {QStringLiteral("headers"), QJsonObject{{QStringLiteral("x-a"), QStringLiteral("1")}}},
                             {QStringLiteral("body"), body}};
    // Wrapping the text in a one-element array makes Qt escape it as a JSON string: toJson gives
    // ["{...}"], mid(1) drops the opening bracket and chopped(1) the closing one. What remains is
    // placed after the 0, so the payload is a string that holds JSON, not a nested object.
    return "[0, " + QJsonDocument(QJsonArray{QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "]";
}

} // namespace

class TstHttpService : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;
    // Built on m_core.lookup(), so it stands after m_core and is destroyed before it.
    std::unique_ptr<BoundEngine> m_bound;
    std::unique_ptr<LocalHttpServer> m_server;

    // Queues the two answers from which a service picks its route. Tests that send two requests
    // call it twice, once for each.
    void route(const char *option, bool proxy)
    {
        // The option is put between the quotes without escaping, so it must be plain text: "N"
        // gives ["N", true].
        m_core.script("main_get_local_option", QByteArray("[\"") + option + "\", true]");
        m_core.script("main_get_proxy_status", proxy ? "[0, true]" : "[0, false]");
    }
    // The service lives until await returns. Anything two sends share therefore belongs to the
    // engine or the binding, not to the service object.
    HttpResponse send(HttpMethod method, std::optional<HttpHeaders> headers = std::nullopt, std::optional<QString> body = std::nullopt,
                      std::chrono::milliseconds deadline = HttpService::kDeadline, const QString &path = QStringLiteral("/api/x"))
    {
        HttpService service(m_bound->engine, m_bound->binding, deadline);
        return await(service.sendRequest(QUrl(m_server->url(path)), method, std::move(headers), std::move(body)));
    }

private Q_SLOTS:
    void init()
    {
        m_core.reset();
        m_bound = std::make_unique<BoundEngine>(m_core.lookup());
        // The default handler answers any path with the body "direct", which no scripted core
        // reply uses, so the body alone tells the route.
        m_server = std::make_unique<LocalHttpServer>([](const RecordedRequest &) { return CannedResponse{200, "direct", {}}; });
    }
    void cleanup()
    {
        m_server.reset();
        m_bound.reset();
    }

    // The direct route needs both an option of exactly "N" and no proxy. An unset option arrives
    // as empty text and counts as on.
    void routeTable_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("viaCore");
        QTest::newRow("off, no proxy: direct") << QByteArray("N") << false << false;
        QTest::newRow("off, proxy: core") << QByteArray("N") << true << true;
        QTest::newRow("unset: core") << QByteArray("") << false << true;
        QTest::newRow("on: core") << QByteArray("Y") << false << true;
    }
    void routeTable()
    {
        QFETCH(QByteArray, option);
        QFETCH(bool, proxy);
        QFETCH(bool, viaCore);
        route(option.constData(), proxy);
        // Scripted for the direct row too, where these answers must stay unused; the call count at
        // the end checks that.
        m_core.script("main_http_request", "[0, null]");
        m_core.script("main_get_http_status", reply(200, QStringLiteral("core")));
        const HttpResponse response = send(HttpMethod::Get);
        QCOMPARE(response.body, viaCore ? QByteArray("core") : QByteArray("direct"));
        // Counting on both sides shows that the other route was not tried as well, which the body
        // alone would not reveal.
        QCOMPARE(m_server->requests().size(), viaCore ? 0 : 1);
        QCOMPARE(m_core.callsOf(QStringLiteral("main_http_request")).size(), viaCore ? 1 : 0);
    }

    // Through the core a quick reply is seen within a millisecond of its
    // end; a slow request is then asked no more often than the fixed 100 ms
    // polling asks, give or take the quick checks at its start.
    void statusChecksBackOff()
    {
        using namespace std::chrono_literals;
        // Adds up the pauses instead of sleeping, so ten seconds of polling are checked at once.
        std::chrono::milliseconds waited{0};
        int checks = 0;
        for (int check = 0; waited < 10s; ++check, ++checks) {
            const std::chrono::milliseconds pause = HttpService::pollPause(check);
            QVERIFY(pause > 0ms && pause <= HttpService::kPollInterval);
            // Checks 0 to 7 must each pause 1 ms; from 8 ms on the pause may grow up to
            // kPollInterval.
            if (waited < 8ms)
                QCOMPARE(pause, 1ms);
            waited += pause;
        }
        // With a 100 ms interval this allows 10 s / 100 ms + 16 = 116 checks.
        QVERIFY2(checks <= 10s / HttpService::kPollInterval + 16, qPrintable(QString::number(checks)));
        // A very large check number must still give the full interval, so growth by shifting or
        // doubling must not overflow into a short or negative pause.
        QCOMPARE(HttpService::pollPause(1 << 30), HttpService::kPollInterval);
    }

    void headersThroughTheCore()
    {
        // The answers for both requests of this test are queued here, in the order in which each
        // operation will be called.
        route("", false);
        m_core.script("main_http_request", "[0, null]");
        // A blank text means the request is still running, so the service must ask again instead
        // of parsing it.
        m_core.script("main_get_http_status", "[0, \" \"]");
        m_core.script("main_get_http_status", reply(201, QStringLiteral("made")));
        m_core.script("main_http_request", "[0, null]");
        m_core.script("main_get_http_status", reply(200, QString()));
        route("", false);

        const HttpResponse made = send(HttpMethod::Get);
        QCOMPARE(made.statusCode, 201);
        QCOMPARE(made.headers.value(QStringLiteral("x-a")), QStringLiteral("1"));
        // The arguments are the URL, the method in lower case, the body and the headers as JSON
        // text.
        auto call = m_core.callsOf(QStringLiteral("main_http_request")).at(0)[QStringLiteral("args")].toArray();
        QCOMPARE(call[0].toString(), m_server->url(QStringLiteral("/api/x")));
        QCOMPARE(call[1].toString(), QStringLiteral("get"));
        // A body that was not given crosses as null, not as an empty string.
        QVERIFY(call[2].isNull());
        // With no headers given, the service fills in the JSON content type. Comparing parsed
        // objects leaves key order out of it.
        QCOMPARE(QJsonDocument::fromJson(call[3].toString().toUtf8()).object(),
                 QJsonObject({{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}));
        // Polled again after the first " ".
        QCOMPARE(m_core.callsOf(QStringLiteral("main_get_http_status")).size(), 2);

        send(HttpMethod::Post, HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}}, QStringLiteral("{}"));
        call = m_core.callsOf(QStringLiteral("main_http_request")).at(1)[QStringLiteral("args")].toArray();
        QCOMPARE(call[1].toString(), QStringLiteral("post"));
        QCOMPARE(call[2].toString(), QStringLiteral("{}"));
        // Headers from the caller replace the default ones: no Content-Type is added beside
        // Authorization.
        QCOMPARE(QJsonDocument::fromJson(call[3].toString().toUtf8()).object(),
                 QJsonObject({{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}}));
    }

    void headersDirect()
    {
        route("N", false);
        send(HttpMethod::Get);
        route("N", false);
        send(HttpMethod::Delete, HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}}, QStringLiteral("{\"a\":1}"));
        const auto &requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        // The direct route fills in the same default as the core route when no headers are given.
        QCOMPARE(requests[0].headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(!requests[0].headers.contains("authorization"));
        QCOMPARE(requests[1].method, QByteArray("DELETE"));
        QCOMPARE(requests[1].headers.value("authorization"), QByteArray("Bearer t"));
        // A body given with DELETE must still be sent.
        QCOMPARE(requests[1].body, QByteArray("{\"a\":1}"));
    }

    // A window's direct requests share one client, yet each goes out as the
    // first did: a cookie the server set is not sent back.
    void directRequestsCarryNoCookies()
    {
        // Path=/ covers /api/x, so a client that kept cookies would return this one.
        m_server->setHandler([](const RecordedRequest &) {
            return CannedResponse{200, "ok", {{"Set-Cookie", "session=abc; Path=/"}}};
        });
        // The first request has no cookie to return yet; the second and third are the ones that
        // could carry it.
        for (int i = 0; i < 3; ++i) {
            route("N", false);
            QCOMPARE(send(HttpMethod::Post, std::nullopt, QStringLiteral("{}")).body, QByteArray("ok"));
        }
        const auto &requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        for (const RecordedRequest &request : requests)
            QVERIFY2(!request.headers.contains("cookie"), request.headers.value("cookie").constData());
    }

    // A direct request outlives its window: the reply still arrives whole
    // once the window (and its shared client) is gone.
    void directRequestOutlivesItsWindow()
    {
        // The 13 bytes go out in pieces of 4, 4, 4 and 1 with pauses between them, so the body is
        // still on its way when the window goes.
        CannedResponse paced{200, "a late answer", {}};
        paced.pieceBytes = 4;
        paced.pauseMs = 10;
        m_server->setHandler([paced](const RecordedRequest &) { return paced; });
        route("N", false);
        std::optional<HttpService> service(std::in_place, m_bound->engine, m_bound->binding);
        std::optional<HttpResponse> response;
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's
        // frame. It needs a name here, because a temporary would be gone at the first suspension
        // and leave the references dangling.
        auto run = [&]() -> QCoro::Task<void> {
            response = co_await service->sendRequest(QUrl(m_server->url(QStringLiteral("/api/x"))), HttpMethod::Get);
        };
        QCoro::Task<void> task = run();
        // The request must have reached the server before the window goes; otherwise the test
        // would cover a request that was never sent.
        QVERIFY(QTest::qWaitFor([&] { return !m_server->requests().isEmpty(); }));
        // Destroys the engine and the binding while the service and its request are still alive.
        m_bound.reset();
        QVERIFY(QTest::qWaitFor([&] { return response.has_value(); }));
        QCOMPARE(response->statusCode, 200);
        QCOMPARE(response->body, QByteArray("a late answer"));
        m_bound = std::make_unique<BoundEngine>(m_core.lookup());
    }

    // A 404 or a 500 comes back as an ordinary response on either route. Failures are kept for
    // requests that gave no usable reply.
    void errorStatusesAreResponses()
    {
        route("", false);
        m_core.script("main_http_request", "[0, null]");
        m_core.script("main_get_http_status", reply(404, QString()));
        QCOMPARE(send(HttpMethod::Get).statusCode, 404);
        m_server->setHandler([](const RecordedRequest &) { return CannedResponse{500, "boom", {}}; });
        route("N", false);
        const HttpResponse direct = send(HttpMethod::Get);
        QCOMPARE(direct.statusCode, 500);
        QCOMPARE(direct.body, QByteArray("boom"));
    }

    void badCoreReplies_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("error");
        // A null in place of the text means the core has no reply to give, so the error carries no
        // detail.
        QTest::newRow("failed") << QByteArray("[0, null]") << QStringLiteral("The HTTP request failed");
        // The status code must be a JSON number; the text "200" is refused. The error quotes the
        // whole payload after a line break.
        QTest::newRow("text status") << QByteArray("[0, \"{\\\"status_code\\\":\\\"200\\\",\\\"headers\\\":{},\\\"body\\\":\\\"\\\"}\"]")
                                     << QStringLiteral("Failed to parse response.\n{\"status_code\":\"200\",\"headers\":{},\"body\":\"\"}");
        QTest::newRow("not JSON") << QByteArray("[0, \"oops\"]") << QStringLiteral("Failed to parse response.\noops");
    }
    void badCoreReplies()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, error);
        route("", false);
        m_core.script("main_http_request", "[0, null]");
        m_core.script("main_get_http_status", status);
        QCOMPARE(failureText([&] { send(HttpMethod::Get); }), error);
    }

    void deadlineOnBothRoutes()
    {
        using namespace std::chrono_literals;
        route("", false);
        m_core.script("main_http_request", "[0, null]");
        for (int i = 0; i < 20; ++i)
            m_core.script("main_get_http_status", "[0, \" \"]");
        QCOMPARE(failureText([&] { send(HttpMethod::Get, std::nullopt, std::nullopt, 250ms); }), QStringLiteral("The HTTP request timed out"));

        // The server does not complete this answer, so nothing but the deadline can end the
        // request.
        m_server->setHandler([](const RecordedRequest &) { return CannedResponse(200, {}, {}, true); });
        route("N", false);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failureText([&] { send(HttpMethod::Get, std::nullopt, std::nullopt, 250ms); }), QStringLiteral("The HTTP request timed out"));
        // The bound is far above 250 ms to allow for a loaded machine, yet still catches a wait
        // that runs on past its deadline.
        QVERIFY(timer.elapsed() < 5000);
    }

    void deadlineHoldsWhenTheCoreNeverAnswers_data()
    {
        QTest::addColumn<QString>("silentOp");
        QTest::newRow("the request is never taken") << QStringLiteral("main_http_request");
        QTest::newRow("the poll is never answered") << QStringLiteral("main_get_http_status");
    }
    void deadlineHoldsWhenTheCoreNeverAnswers()
    {
        using namespace std::chrono_literals;
        QFETCH(QString, silentOp);
        route("", false);
        // The operation under test gets no answer. For the poll row the request itself must be
        // answered first, or the poll would not be reached.
        if (silentOp != QLatin1String("main_http_request"))
            m_core.script("main_http_request", "[0, null]");
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failureText([&] { send(HttpMethod::Get, std::nullopt, std::nullopt, 250ms); }), QStringLiteral("The HTTP request timed out"));
        QVERIFY(timer.elapsed() < 5000);
        // The core's late answer lands on a call nobody waits for any more.
        const QJsonArray calls = m_core.callsOf(silentOp);
        // One call means the service did not ask again while it waited. That call's port takes the
        // late answer below.
        QCOMPARE(calls.size(), 1);
        EngineObject code;
        code.type = EngineObject_kInt32;
        code.value.as_int32 = 0;
        EngineObject null;
        null.type = EngineObject_kNull;
        // Builds [0, null] by hand. The array points at locals, which stay in scope until
        // postCObject has returned.
        EngineObject *items[] = {&code, &null};
        EngineObject answer;
        answer.type = EngineObject_kArray;
        answer.value.as_array.length = 2;
        answer.value.as_array.values = items;
        QVERIFY(engine::Engine::postCObject(EnginePort(calls.at(0)[QStringLiteral("port")].toInteger()), &answer));
        // Runs the event loop so that the late answer is delivered inside this test, after the
        // request's own state is gone.
        QTest::qWait(50);
    }

    void redirectsAreNotFollowed()
    {
        // Another host (another port of this one) must never see the token.
        LocalHttpServer other([](const RecordedRequest &) { return CannedResponse(200, "other host"); });
        const QByteArray location = other.url(QStringLiteral("/collect")).toUtf8();
        m_server->setHandler([location](const RecordedRequest &) { return CannedResponse(302, {}, {{"Location", location}}); });
        route("N", false);
        const HttpResponse response = send(HttpMethod::Get, HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer t0ken")}});
        // The redirect is handed to the caller with its Location; following it is left to the
        // caller.
        QCOMPARE(response.statusCode, 302);
        QCOMPARE(response.headers.value(QStringLiteral("Location")), QString::fromUtf8(location));
        // Gives a wrongly followed redirect time to arrive before the other server's list is
        // checked.
        QTest::qWait(50);
        QVERIFY(other.requests().isEmpty());
    }

    void repliesOver64MiBFail_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("fails");
        const qint64 limit = HttpService::kMaxBodyBytes;
        // The limit itself is still allowed: 67108864 bytes pass and one more fails.
        QTest::newRow("64 MiB is read") << limit << limit << false;
        // Sends 10 bytes but announces 256 MiB, so the failure must come from the announced
        // length.
        QTest::newRow("announced larger, refused before the body") << qint64(10) << 4 * limit << true;
        // No length and no end: only reading with a limit stops it before the deadline.
        QTest::newRow("larger than it says") << limit + 1 << qint64(-1) << true;
    }
    void repliesOver64MiBFail()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, announced);
        QFETCH(bool, fails);
        // Both sizes are captured by value because the handler runs later, when the request
        // arrives.
        m_server->setHandler([size, announced](const RecordedRequest &) {
            CannedResponse response(200, QByteArray(size, 'x'));
            response.contentLength = announced;
            response.keepOpen = announced < 0;
            return response;
        });
        route("N", false);
        // 64 MiB through a local socket can outlast the usual deadline on a loaded machine.
        using namespace std::chrono_literals;
        if (fails) {
            QCOMPARE(failureText([&] { send(HttpMethod::Get, std::nullopt, std::nullopt, 60s); }),
                     QStringLiteral("The reply is larger than 64 MiB"));
        } else {
            QCOMPARE(send(HttpMethod::Get, std::nullopt, std::nullopt, 60s).body.size(), size);
        }
    }

    void coreRepliesOver64MiBFail()
    {
        route("", false);
        m_core.script("main_http_request", "[0, null]");
        // The limit also holds for a body the core has already read. ASCII letters keep the
        // character count equal to the byte count.
        m_core.script("main_get_http_status", reply(200, QString(HttpService::kMaxBodyBytes + 1, QLatin1Char('x'))));
        QCOMPARE(failureText([&] { send(HttpMethod::Get); }), QStringLiteral("The reply is larger than 64 MiB"));
    }

    void requestsToOneUrlTakeTurns()
    {
        route("", false);
        route("", false);
        m_core.script("main_http_request", "[0, null]");
        // The unfinished first poll leaves a gap in which a second request that did not wait could
        // start.
        m_core.script("main_get_http_status", "[0, \" \"]");
        m_core.script("main_get_http_status", reply(200, QStringLiteral("first")));
        m_core.script("main_http_request", "[0, null]");
        m_core.script("main_get_http_status", reply(200, QStringLiteral("second")));
        // Two services on one engine show that the turn is kept for the URL and not inside a
        // single service.
        HttpService a(m_bound->engine, m_bound->binding);
        HttpService b(m_bound->engine, m_bound->binding);
        QByteArray firstBody, secondBody;
        auto first = [&]() -> QCoro::Task<void> { firstBody = (co_await a.sendRequest(QUrl(m_server->url(QStringLiteral("/same"))), HttpMethod::Get)).body; };
        auto second = [&]() -> QCoro::Task<void> { secondBody = (co_await b.sendRequest(QUrl(m_server->url(QStringLiteral("/same"))), HttpMethod::Get)).body; };
        // The coroutines run at once up to their first suspension and go on after the returned
        // tasks are dropped. Starting first() before second() therefore decides whose turn comes
        // first.
        first();
        second();
        QTRY_VERIFY(!firstBody.isEmpty() && !secondBody.isEmpty());
        QCOMPARE(firstBody, QByteArray("first"));
        QCOMPARE(secondBody, QByteArray("second"));
        // The second request started only after the first one's answer.
        QStringList ops;
        for (const auto &call : m_core.calls()) {
            const QString op = call[QStringLiteral("op")].toString();
            if (op.startsWith(QLatin1String("main_http_request")) || op.startsWith(QLatin1String("main_get_http_status")))
                ops.append(op);
        }
        QCOMPARE(ops, (QStringList{QStringLiteral("main_http_request"), QStringLiteral("main_get_http_status"), QStringLiteral("main_get_http_status"),
                                   QStringLiteral("main_http_request"), QStringLiteral("main_get_http_status")}));
    }

    void authorisationHeadersAndDecoding()
    {
        m_core.script("main_get_local_option", "[\"tok\", true]");
        QCOMPARE(getHttpHeaders(m_bound->binding), (HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}}));
        // Without a token the header is still present, as "Bearer " with its trailing space.
        m_core.script("main_get_local_option", "[\"\", true]");
        QCOMPARE(getHttpHeaders(m_bound->binding).value(QStringLiteral("Authorization")), QStringLiteral("Bearer "));
        HttpResponse response;
        // Neither 0xFF nor 0xFE can occur in UTF-8. Each becomes one U+FFFD and the text around
        // them is kept, so decoding does not fail.
        response.body = QByteArray("ok \xff\xfe end");
        QCOMPARE(decodeHttpResponse(response), QStringLiteral("ok \uFFFD\uFFFD end"));
    }
};

TAVELIN_TEST(TstHttpService)
#include "tst_http_service.moc"
