// What every directory-server request shares: addresses, reply readers and
// the paging loop, the last against the local directory server.
#include "core_fixture.h"
#include "directory_server.h"
#include "log_capture.h"
#include "test_main.h"

#include "directory/directory_api.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace {

// Builds a reply by hand, so the readers run without a network. An empty contentType leaves the
// header out altogether, which lets a row check how a reader judges the body by its content alone.
shell::HttpResponse response(int status, const QByteArray &body, const QString &contentType = QStringLiteral("application/json"))
{
    shell::HttpResponse out;
    out.statusCode = status;
    out.body = body;
    if (!contentType.isEmpty())
        out.headers.insert(QStringLiteral("Content-Type"), contentType);
    return out;
}

// The title is broken across two lines, yet the rows expect "502 Bad Gateway", so a reader has to
// fold the line break and the space into one space. The token=secret text is there for
// objectReplies, which checks that it never reaches the log's wording.
const QByteArray kErrorPage = "<!DOCTYPE html>\n<html><head><title>502 Bad\n Gateway</title></head><body><h1>502 Bad Gateway</h1>"
                              "<p>token=secret</p></body></html>";

} // namespace

// The readers get hand-made replies, while the paging tests send real HTTP requests to a server
// started inside each test, so no test depends on what another left behind. Qt Test pairs a slot
// with the one of the same name ending in _data and runs it once for each row.
class TstDirectoryApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An error member in the object decides before the status does: 500 with {"error":"boom"}
    // gives just "boom" and counts as coming from the server. Without one, the message is put
    // together from the status and whatever can be told from the body.
    void objectReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("error"); // empty: the object is read
        QTest::addColumn<bool>("fromServer");
        // The two lengths lie on either side of the limit for quoting a body: 127 characters are
        // shown as they are, 128 give way to the JSON parser's complaint. The letter z matters
        // too, as objectReplies searches the log's text for "zz".
        const QByteArray long128(128, 'z');
        const QByteArray long127(127, 'z');
        QTest::newRow("object") << 200 << QByteArray(R"({"a":1})") << QString() << QString() << false;
        QTest::newRow("server error with 200") << 200 << QByteArray(R"({"error":"Admin required!"})") << QString()
                                               << QStringLiteral("Admin required!") << true;
        QTest::newRow("server error with 500") << 500 << QByteArray(R"({"error":"boom"})") << QString() << QStringLiteral("boom") << true;
        QTest::newRow("null error is no error") << 200 << QByteArray(R"({"error":null,"a":1})") << QString() << QString() << false;
        // An error that is not a string is shown as compact JSON and still counts as the server's
        // own.
        QTest::newRow("error not a text") << 200 << QByteArray(R"({"error":{"code":3}})") << QString() << QStringLiteral("{\"code\":3}") << true;
        // A readable object does not make up for a bad status. With no error member to show, only
        // the status is left for the message.
        QTest::newRow("object with 403") << 403 << QByteArray("{}") << QString() << QStringLiteral("HTTP 403") << false;
        // A short text stands alone when the status is 200; with another status, as in the next
        // row, "HTTP 500, " goes in front of it.
        QTest::newRow("short text with 200") << 200 << QByteArray("Bad token") << QStringLiteral("text/plain") << QStringLiteral("Bad token") << false;
        QTest::newRow("short text with 500") << 500 << QByteArray("oops") << QString() << QStringLiteral("HTTP 500, oops") << false;
        QTest::newRow("127 characters") << 200 << long127 << QString() << QString::fromLatin1(long127) << false;
        QTest::newRow("128 characters") << 200 << long128 << QString() << QStringLiteral("The reply is not valid JSON (illegal value at byte 1)")
                                        << false;
        QTest::newRow("empty with 502") << 502 << QByteArray() << QString() << QStringLiteral("HTTP 502, The reply is empty") << false;
        // Broken JSON below the length limit is treated like any other short text and quoted, so
        // no parser message appears here.
        QTest::newRow("truncated JSON") << 200 << QByteArray("{\"name\":\"ann\",\"display_name\":\"Ann") << QString()
                                        << QStringLiteral("{\"name\":\"ann\",\"display_name\":\"Ann") << false;
        QTest::newRow("array") << 200 << QByteArray("[1]") << QString() << QStringLiteral("[1]") << false;
        // For a page only the title is shown, never the markup or the text around it, and the
        // status is named even when it is 200, as the next row expects.
        QTest::newRow("HTML page by type") << 502 << kErrorPage << QStringLiteral("text/html; charset=utf-8")
                                           << QStringLiteral("HTTP 502, 502 Bad Gateway") << false;
        // No content type is given here, so the page has to be recognised by its first tag after
        // the leading spaces. The &amp; in the title has to come out as a plain ampersand.
        QTest::newRow("HTML page by its start") << 200 << QByteArray("  <html><title>Login &amp; more</title></html>") << QString()
                                                << QStringLiteral("HTTP 200, Login & more") << false;
        QTest::newRow("HTML without title") << 404 << QByteArray("<p>nothing</p>") << QStringLiteral("text/html") << QStringLiteral("HTTP 404") << false;
    }
    void objectReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, error);
        QFETCH(bool, fromServer);
        try {
            // Throws DirectoryError for a reply that can't be used, so the line after it is
            // reached only by rows that expect no error.
            readObjectReply(response(status, body, contentType));
            QVERIFY2(error.isEmpty(), "the reply was read");
        } catch (const DirectoryError &failure) {
            // text() may quote the body, as the row with 127 characters shows, while what() is the
            // wording for the log. That is why the two are checked separately.
            QCOMPARE(failure.text(), error);
            QCOMPARE(failure.fromServer(), fromServer);
            // The status goes along with every failure here, even when it is 200 and the message
            // doesn't mention it.
            QCOMPARE(failure.statusCode(), std::optional<int>(status));
            // The log's text never quotes the body, the server's own error aside.
            if (!fromServer)
                QVERIFY(!QString::fromUtf8(failure.what()).contains(QStringLiteral("zz")) && !QString::fromUtf8(failure.what()).contains(QStringLiteral("secret")));
        }
    }

    // The body is 10 bytes long while the header promises 40. The length has to be compared before
    // the body is judged, or this short text would simply be quoted like the truncated JSON in
    // objectReplies. Both readers word it alike, but one throws and the other returns the text.
    void cutReply()
    {
        shell::HttpResponse cut = response(200, "{\"name\":\"a");
        cut.headers.insert(QStringLiteral("content-length"), QStringLiteral("40"));
        QCOMPARE(failureText([&] { readObjectReply(cut); }), QStringLiteral("The connection closed after 10 of 40 bytes of the reply"));
        QCOMPARE(readActionReply(cut), QStringLiteral("The connection closed after 10 of 40 bytes of the reply"));
    }

    void arrayReplies()
    {
        QCOMPARE(readArrayReply(response(200, R"([{"name":"a"}])")).size(), 1);
        // An empty list is valid JSON, so the failure comes from the status alone.
        QCOMPARE(failureText([] { readArrayReply(response(500, "[]")); }), QStringLiteral("HTTP 500"));
        try {
            readArrayReply(response(200, "{}"));
            QFAIL("an object read as a list");
        } catch (const DirectoryError &failure) {
            QCOMPARE(failure.text(), QStringLiteral("{}"));
        }
    }

    // readActionReply returns its error as text instead of throwing, and an empty string means
    // success. Success takes a 200 with an empty body: even "{}" comes back as an error. An empty
    // body with 403 gives only "HTTP 403", without the remark about an empty reply that
    // readObjectReply adds.
    void actionReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("success") << 200 << QByteArray() << QString();
        QTest::newRow("error member") << 200 << QByteArray(R"({"error":"no such tag"})") << QStringLiteral("no such tag");
        QTest::newRow("403 empty") << 403 << QByteArray() << QStringLiteral("HTTP 403");
        QTest::newRow("500 text") << 500 << QByteArray("database down") << QStringLiteral("HTTP 500, database down");
        QTest::newRow("200 with a body") << 200 << QByteArray("ok") << QStringLiteral("ok");
        QTest::newRow("200 object without error") << 200 << QByteArray("{}") << QStringLiteral("{}");
        QTest::newRow("HTML page") << 502 << kErrorPage << QStringLiteral("HTTP 502, 502 Bad Gateway");
    }
    void actionReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // The content type follows from the first character: a body starting with '<' is sent as
        // HTML, the others carry no type at all.
        QCOMPARE(readActionReply(response(status, body, body.startsWith('<') ? QStringLiteral("text/html") : QString())), error);
    }

    void addresses()
    {
        QCOMPARE(apiUrl(QStringLiteral("http://h:21114"), QStringLiteral("/api/currentUser")).toString(), QStringLiteral("http://h:21114/api/currentUser"));
        // Paged requests keep scheme, host, port and path and only their own query.
        const QueryItems query{{QStringLiteral("current"), QStringLiteral("1")}, {QStringLiteral("accessible"), QString()}};
        // The items keep the order of the list, current before accessible, and an item with an
        // empty value still gets its equals sign. The base path /base stays in front of the API
        // path.
        QCOMPARE(apiQueryUrl(QStringLiteral("https://h:8443/base?key=x#f"), QStringLiteral("/api/users"), query).toString(QUrl::FullyEncoded),
                 QStringLiteral("https://h:8443/base/api/users?current=1&accessible="));
        QCOMPARE(apiQueryUrl(QStringLiteral("http://h"), QStringLiteral("/api/peers"), query).toString(QUrl::FullyEncoded),
                 QStringLiteral("http://h/api/peers?current=1&accessible="));
    }

    // Each value has to end up as exactly one path segment, so characters that would split the
    // path or begin a query or fragment are escaped: "a/../b" becomes "a%2F..%2Fb". Dots within a
    // longer name are harmless and stay.
    void pathSegments_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("segment"); // empty: refused
        QTest::newRow("plain guid") << QStringLiteral("01890b5a-7c1e") << QStringLiteral("01890b5a-7c1e");
        QTest::newRow("slash") << QStringLiteral("a/../b") << QStringLiteral("a%2F..%2Fb");
        QTest::newRow("query and fragment") << QStringLiteral("a?x=1#y") << QStringLiteral("a%3Fx%3D1%23y");
        QTest::newRow("percent and space") << QStringLiteral("50% off") << QStringLiteral("50%25%20off");
        QTest::newRow("dots inside") << QStringLiteral("a..b") << QStringLiteral("a..b");
        // Escaping can't help a segment made of dots alone, since URL handling takes it as a step
        // within the path, so it is refused. An empty value is refused as well, as the address
        // would then name the whole collection instead of one entry.
        QTest::newRow("two dots") << QStringLiteral("..") << QString();
        QTest::newRow("one dot") << QStringLiteral(".") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void pathSegments()
    {
        QFETCH(QString, value);
        QFETCH(QString, segment);
        if (segment.isEmpty()) {
            // Only the refusal itself is checked, not its wording.
            QVERIFY(!failureText([&] { pathSegment(value); }).isEmpty());
            return;
        }
        QCOMPARE(pathSegment(value), segment);
        // The request still goes to that one entry.
        const QUrl url = apiUrl(QStringLiteral("http://h/base"), QStringLiteral("/api/ab/tags/") + pathSegment(value));
        // Decoding once has to give back the raw value: "50%25%20off" becomes "50% off". A value
        // escaped twice would still show a %25 here, and an unescaped question mark or hash would
        // turn up as a query or fragment in the next check.
        QCOMPARE(url.path(QUrl::FullyDecoded), QStringLiteral("/base/api/ab/tags/") + value);
        QVERIFY(!url.hasQuery() && !url.hasFragment());
    }

    // QJsonObject sorts its keys, so a fixed order of members needs a writer of its own; here z
    // has to stay ahead of a. An undefined value drops its member, whereas null is written out.
    void orderedMembers()
    {
        QCOMPARE(orderedJson({{QStringLiteral("z"), 1}, {QStringLiteral("a"), QStringLiteral("x\"y")}, {QStringLiteral("skip"), QJsonValue::Undefined},
                              {QStringLiteral("n"), QJsonValue::Null}, {QStringLiteral("o"), QJsonObject{{QStringLiteral("k"), true}}}}),
                 QByteArray("{\"z\":1,\"a\":\"x\\\"y\",\"n\":null,\"o\":{\"k\":true}}"));
    }

    // pages is the number of requests the server should see, entries the number of objects handed
    // over. A total of 250 takes pages of 100, 100 and 50. In the last row three full pages bring
    // 300 entries, and the empty fourth one ends the pull.
    void paging_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("entries");
        QTest::newRow("no total: one page") << -1 << 1 << 0;
        QTest::newRow("nothing") << 0 << 1 << 0;
        QTest::newRow("one page") << 100 << 1 << 100;
        QTest::newRow("three pages") << 250 << 3 << 250;
        // More announced than the server has: stops at the first empty page.
        QTest::newRow("total never reached") << 100000 << 4 << 300;
    }
    void paging()
    {
        QFETCH(int, total);
        QFETCH(int, pages);
        QFETCH(int, entries);
        DirectoryServer server;
        QVERIFY(server.start());
        // How many entries the server really has: the announced total, except for 300 in the last
        // row, and 0 where -1 stands for no total.
        const int available = total == 100000 ? 300 : std::max(total, 0);
        server.route("GET", QStringLiteral("/api/peers"), [total, available](const DirectoryServer::Request &request, const QString &) {
            const QUrlQuery query(request.query);
            const int page = query.queryItemValue(QStringLiteral("current")).toInt();
            QJsonArray data;
            // Pages count from 1, so page 3 of 250 covers the indexes 200 to 249. The ids repeat
            // after 150 entries, which shows that repeated ones are passed on: dropping them would
            // give 150 instead of 250.
            for (int i = (page - 1) * kPageSize; i < std::min(page * kPageSize, available); ++i)
                data.append(QJsonObject{{QStringLiteral("id"), QString::number(i % 150)}});
            QJsonObject reply{{QStringLiteral("data"), data}};
            if (total >= 0)
                reply.insert(QStringLiteral("total"), total);
            return DirectoryServer::Reply::json(reply);
        }, false);
        QNetworkAccessManager network;
        int taken = 0;
        int lastStatus = 0;
        // The coroutine works on references to network and server, so both have to outlive the
        // pull; await below holds this scope until it has ended.
        auto request = [&](int page) -> QCoro::Task<shell::HttpResponse> {
            const QueryItems query{{QStringLiteral("current"), QString::number(page)}, {QStringLiteral("pageSize"), QString::number(kPageSize)}};
            QNetworkReply *reply = network.get(QNetworkRequest(apiQueryUrl(server.url(), QStringLiteral("/api/peers"), query)));
            co_await reply;
            shell::HttpResponse out;
            out.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.body = reply->readAll();
            // The coroutine resumes on the reply's finished signal, where deleting the reply at
            // once is not allowed, so that is left to the event loop. Status and body have been
            // copied out by then.
            reply->deleteLater();
            co_return out;
        };
        await(pullPages(request, [&](const QJsonObject &) { ++taken; }, &lastStatus));
        QCOMPARE(server.requestsTo("GET", QStringLiteral("/api/peers")).size(), pages);
        QCOMPARE(taken, entries);
        QCOMPARE(lastStatus, 200);
        // Compares with the literal 100 rather than kPageSize, so a change of the constant shows
        // up here.
        QCOMPARE(QUrlQuery(server.requests().last().query).queryItemValue(QStringLiteral("pageSize")), QStringLiteral("100"));
    }

    // A server announcing 1e15 entries with new ones on every page: the pull
    // ends at 1,000 pages or 100,000 entries with what came, logged once.
    void pagingStopsAtItsLimits_data()
    {
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("pages");
        // Both limits meet in this row: 1000 pages of 100 make exactly 100,000 entries.
        QTest::newRow("pages of 100") << 100 << 1000;
        // Here the entries run out first: 14 pages bring 98,000, and the 15th would make 105,000,
        // so only its first 2,000 are taken.
        QTest::newRow("pages of 7000") << 7000 << 15;
    }
    void pagingStopsAtItsLimits()
    {
        QFETCH(int, perPage);
        QFETCH(int, pages);
        DirectoryServer server;
        QVERIFY(server.start());
        server.route("GET", QStringLiteral("/api/peers"), [perPage](const DirectoryServer::Request &request, const QString &) {
            const int page = QUrlQuery(request.query).queryItemValue(QStringLiteral("current")).toInt();
            QJsonArray data;
            // The server ignores the requested page size and sends perPage entries. Each id joins
            // page and index, so none repeats and the size of the set below equals the number of
            // entries taken.
            for (int i = 0; i < perPage; ++i)
                data.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-%2").arg(page).arg(i)}});
            return DirectoryServer::Reply::json(QJsonObject{{QStringLiteral("total"), 1e15}, {QStringLiteral("data"), data}});
        }, false);
        QNetworkAccessManager network;
        int asked = 0;
        auto request = [&](int page) -> QCoro::Task<shell::HttpResponse> {
            ++asked;
            const QueryItems query{{QStringLiteral("current"), QString::number(page)}, {QStringLiteral("pageSize"), QString::number(kPageSize)}};
            QNetworkReply *reply = network.get(QNetworkRequest(apiQueryUrl(server.url(), QStringLiteral("/api/peers"), query)));
            co_await reply;
            shell::HttpResponse out;
            out.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.body = reply->readAll();
            reply->deleteLater();
            co_return out;
        };
        QSet<QString> taken;
        // Has to exist before the pull starts, or the line logged at the limit would be missed.
        LogCapture log;
        await(pullPages(request, [&](const QJsonObject &entry) { taken.insert(entry.value(QLatin1String("id")).toString()); }));
        QCOMPARE(asked, pages);
        QCOMPARE(taken.size(), 100000);
        // The first entry of the last page, "15-0" in the second row, shows that the page crossing
        // the limit is used up to it and not thrown away whole.
        QVERIFY(taken.contains(QStringLiteral("%1-0").arg(pages)));
        QCOMPARE(log.count(QStringLiteral("a paged list ends")), 1);
    }

    // Requests carry passwords and tokens: the server keeps the recent ones only.
    void serverKeepsRecentRequestsOnly()
    {
        DirectoryServer server;
        QVERIFY(server.start());
        QNetworkAccessManager network;
        // Twenty more than the server keeps, so the oldest ones have to be gone at the end.
        const int sent = int(DirectoryServer::kRecentRequests) + 20;
        int answered = 0;
        for (int i = 0; i < sent; ++i) {
            QNetworkRequest request(QUrl(server.url() + QStringLiteral("/api/login")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            const QByteArray body = QStringLiteral(R"({"username":"nobody","password":"secret-%1","type":"account"})").arg(i).toUtf8();
            QNetworkReply *reply = network.post(request, body);
            // The finished signal comes for refused logins too, so every request is counted,
            // whatever its answer.
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &answered] {
                ++answered;
                reply->deleteLater();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered, sent, 60000);
        const QList<DirectoryServer::Request> kept = server.requests();
        QCOMPARE(kept.size(), DirectoryServer::kRecentRequests);
        QSet<QByteArray> bodies;
        for (const DirectoryServer::Request &request : kept)
            bodies.insert(request.body);
        // Only the first and the last body are looked for. The requests go out without waiting for
        // one another, so the exact order in between is not relied on.
        QVERIFY(!bodies.contains(R"({"username":"nobody","password":"secret-0","type":"account"})"));
        QVERIFY(bodies.contains(QStringLiteral(R"({"username":"nobody","password":"secret-%1","type":"account"})").arg(sent - 1).toUtf8()));
    }

    void pagingStopsAtAFailedPage()
    {
        DirectoryServer server;
        QVERIFY(server.start());
        server.route("GET", QStringLiteral("/api/users"), [](const DirectoryServer::Request &, const QString &) {
            // Each page holds one entry while 300 are announced, so the loop has reason to ask for
            // a second page.
            return DirectoryServer::Reply::json(QJsonObject{{QStringLiteral("total"), 300},
                                                            {QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("a")}}}}});
        }, false);
        DirectoryServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/api/users");
        fault.status = 500;
        fault.body = R"({"error":"Admin required!"})";
        int pagesServed = 0;
        QNetworkAccessManager network;
        auto request = [&](int) -> QCoro::Task<shell::HttpResponse> {
            // The fault is added just before the second request is sent: the first page comes from
            // the route above, the second gets the 500.
            if (++pagesServed == 2)
                server.addFault(fault);
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(server.url() + QStringLiteral("/api/users"))));
            co_await reply;
            shell::HttpResponse out;
            out.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.body = reply->readAll();
            reply->deleteLater();
            co_return out;
        };
        int taken = 0;
        int lastStatus = 0;
        // failureText gives the wording with "the server answered: " in front of the server's
        // error, whereas text() in objectReplies gives the error alone.
        QCOMPARE(failureText([&] { await(pullPages(request, [&](const QJsonObject &) { ++taken; }, &lastStatus)); }),
                 QStringLiteral("the server answered: Admin required!"));
        // Entries are handed over page by page, so the one from the first page has arrived
        // although the pull then fails. The status is also set before the error is thrown, which
        // lets a caller tell 500 from other failures.
        QCOMPARE(taken, 1);
        QCOMPARE(lastStatus, 500);
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
TAVELIN_TEST(TstDirectoryApi)
#include "tst_directory_api.moc"
