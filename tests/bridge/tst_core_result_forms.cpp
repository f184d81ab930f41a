// Readers of the option, HTTP, common-query and peer answers of the core:
// good answers, wrong item counts, non-JSON and empty texts.
#include "test_values.h"
#include "test_main.h"

#include "bridge/core_peer_forms.h"
#include "bridge/core_result_forms.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillon::forms;

namespace {

using tavelin::test::startsWith;

} // namespace

// Checks parsers by handing them literal answer texts and comparing what comes back, so the
// expected fallback for each bad input is fixed here. Qt Test runs the private slots; one whose
// name ends in _data fills a table, and the slot of the same name without the suffix then runs
// once per row, fetching the columns by name and type. Renaming a slot or column therefore means
// changing both halves. The slots share no fields, so none depends on another having run. The
// second class in the file follows the same pattern for other answers.
class TstOptionForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void globalOptions()
    {
        // The three members are a filled text, an empty text and a number, because the reader must
        // treat each differently.
        const auto options = parseGlobalOptions(QStringLiteral("{\"api-server\":\"https://a\",\"key\":\"\",\"n\":3}"));
        QVERIFY(options);
        QCOMPARE(options->value(QStringLiteral("api-server")), QStringLiteral("https://a"));
        // Asks contains() rather than value(), since value() gives an empty text both for a stored
        // empty option and for a missing one.
        QVERIFY(options->contains(QStringLiteral("key")));
        // Not a text: left out, so it reads as empty like a missing member.
        QVERIFY(!options->contains(QStringLiteral("n")));
        QCOMPARE(options->value(QStringLiteral("relay-server")), QString());
    }

    // The last row is valid JSON, but its root is a list. Options need an object, so it fails like
    // the other two rows.
    void globalOptionsThatDoNotRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << QStringLiteral("api-server=x");
        QTest::newRow("a list") << QStringLiteral("[\"a\"]");
    }
    void globalOptionsThatDoNotRead()
    {
        QFETCH(QString, text);
        // Must come before the call, as Qt Test matches messages when they are logged. It also
        // requires the warning: the row fails if no matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Invalid server config: ")));
        QVERIFY(!parseGlobalOptions(text));
    }

    void peerRecordReadsHostnameAndRules()
    {
        // Of the five rules, the second has two items instead of three, the third gives its first
        // port as a text, and the fourth has port 70000, above the limit of 65535. That leaves the
        // first and the last.
        const auto record = parsePeerSync(QStringLiteral(
            "{\"info\":{\"hostname\":\"office-pc\"},\"port_forwards\":"
            "[[8080,\"localhost\",80],[1,\"x\"],[\"22\",\"h\",22],[70000,\"h\",1],[3389,\"10.0.0.2\",3389]]}"));
        QVERIFY(record);
        QCOMPARE(record->hostname, QStringLiteral("office-pc"));
        // Rules of the wrong count, type or port range are skipped, the others kept in order.
        const QList<PortForwardRule> expected{{8080, QStringLiteral("localhost"), 80},
                                              {3389, QStringLiteral("10.0.0.2"), 3389}};
        QCOMPARE(record->portForwards, expected);

        // Here info is a text instead of an object and port_forwards is missing. The record still
        // exists with empty fields, so having a record does not mean that a host name is known.
        const auto bare = parsePeerSync(QStringLiteral("{\"info\":\"?\"}"));
        QVERIFY(bare);
        QVERIFY(bare->hostname.isEmpty());
        QVERIFY(bare->portForwards.isEmpty());

        // An empty text, unlike the odd but valid object above, gives no record at all and must
        // log a warning.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to get hostname:")));
        QVERIFY(!parsePeerSync(QString()));
    }

    // The host name is added after an "@" only if the label does not contain it yet. The search
    // ignores case and finds it inside other text, as with "office" in "Boss (OFFICE)".
    void tabLabelWithHostname_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("expected");
        QTest::newRow("appended") << QStringLiteral("123456789") << QStringLiteral("office") << QStringLiteral("123456789@office");
        QTest::newRow("already there, other case") << QStringLiteral("Boss (OFFICE)") << QStringLiteral("office")
                                                    << QStringLiteral("Boss (OFFICE)");
        // Without a host name the label stays as it is, with no "@" left dangling at its end.
        QTest::newRow("empty host name") << QStringLiteral("123") << QString() << QStringLiteral("123");
    }
    void tabLabelWithHostname()
    {
        QFETCH(QString, label);
        QFETCH(QString, hostname);
        QFETCH(QString, expected);
        QCOMPARE(labelWithHostname(label, hostname), expected);
    }

    void languages()
    {
        // An entry needs exactly two texts. "de" has one item, "fr" has three and 7 is not a list,
        // so only "en" and "it" remain, in their original order.
        const auto langs = parseLangs(
            QStringLiteral("[[\"en\",\"English\"],[\"de\"],[\"fr\",\"Français\",\"x\"],7,[\"it\",\"Italiano\"]]"));
        const QList<LanguageEntry> expected{{QStringLiteral("en"), QStringLiteral("English")},
                                            {QStringLiteral("it"), QStringLiteral("Italiano")}};
        QCOMPARE(langs, expected);
        // A root of the wrong kind and an empty text both give an empty list, so the result alone
        // does not tell a caller that reading failed.
        QVERIFY(parseLangs(QStringLiteral("{}")).isEmpty());
        QVERIFY(parseLangs(QString()).isEmpty());
    }

    // The answer column is optional because an absent answer and an empty one fail with different
    // errors. The state is carried as an int, which test columns and failure messages handle
    // directly.
    void httpStatus_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("statusCode");
        using S = HttpStatus::State;
        // A single space marks a request that is still running. The reader must not trim it away,
        // because an empty text counts as a failed parse below.
        QTest::newRow("running") << std::optional<QString>(QStringLiteral(" ")) << int(S::Running) << QString() << 0;
        QTest::newRow("absent") << std::optional<QString>() << int(S::Failed) << QStringLiteral("The HTTP request failed") << 0;
        QTest::newRow("reply") << std::optional<QString>(QStringLiteral(
            "{\"status_code\":201,\"headers\":{\"content-type\":\"application/json\",\"x-n\":5},\"body\":\"{}\"}"))
                               << int(S::Done) << QString() << 201;
        // A missing body is accepted, whereas a body that is present but not a text makes the
        // whole answer fail, as the last row shows.
        QTest::newRow("reply without body") << std::optional<QString>(QStringLiteral("{\"status_code\":204,\"headers\":{}}"))
                                            << int(S::Done) << QString() << 204;
        // The error repeats the raw answer after a line break, so the text that could not be read
        // stays visible. The status code remains 0 in the failed rows.
        QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("<html>"))
                                  << int(S::Failed) << QStringLiteral("Failed to parse response.\n<html>") << 0;
        QTest::newRow("empty text") << std::optional<QString>(QString())
                                    << int(S::Failed) << QStringLiteral("Failed to parse response.\n") << 0;
        QTest::newRow("no status code") << std::optional<QString>(QStringLiteral("{\"body\":\"x\"}"))
                                        << int(S::Failed) << QStringLiteral("Failed to parse response.\n{\"body\":\"x\"}") << 0;
        // The text "200" is not converted to a number, so the answer fails just as if the code
        // were missing.
        QTest::newRow("status code as text") << std::optional<QString>(QStringLiteral("{\"status_code\":\"200\"}"))
                                             << int(S::Failed) << QStringLiteral("Failed to parse response.\n{\"status_code\":\"200\"}") << 0;
        QTest::newRow("body not a text") << std::optional<QString>(QStringLiteral("{\"status_code\":200,\"body\":{}}"))
                                         << int(S::Failed) << QStringLiteral("Failed to parse response.\n{\"status_code\":200,\"body\":{}}") << 0;
    }
    void httpStatus()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(int, state);
        QFETCH(QString, error);
        QFETCH(int, statusCode);
        const HttpStatus status = parseHttpStatus(answer);
        QCOMPARE(int(status.state), state);
        QCOMPARE(status.error, error);
        // Compared for failed and running rows too, which pins that no status code is filled in
        // unless the state is Done.
        QCOMPARE(status.reply.statusCode, statusCode);
    }

    void httpReplyHeadersAndBody()
    {
        // The doubled backslash puts a JSON escape into the text, so the parser has to decode it
        // to "é". The numeric header x-n is dropped without failing the reply.
        const HttpStatus status = parseHttpStatus(QStringLiteral(
            "{\"status_code\":200,\"headers\":{\"content-type\":\"text/plain\",\"x-n\":5},\"body\":\"h\\u00e9llo\"}"));
        QCOMPARE(status.state, HttpStatus::State::Done);
        QCOMPARE(status.reply.body, QStringLiteral("héllo"));
        QCOMPARE(status.reply.headers.value(QStringLiteral("content-type")), QStringLiteral("text/plain"));
        QVERIFY(!status.reply.headers.contains(QStringLiteral("x-n")));
    }

    // A space means running here as well, but an empty text means success, the opposite of the
    // HTTP reader. A message such as "Not available" becomes the error unchanged.
    void asyncStatus()
    {
        QCOMPARE(parseAsyncStatus(QStringLiteral(" ")).state, AsyncStatus::State::Running);
        QCOMPARE(parseAsyncStatus(QString()).state, AsyncStatus::State::Done);
        const AsyncStatus failed = parseAsyncStatus(QStringLiteral("Not available"));
        QCOMPARE(failed.state, AsyncStatus::State::Failed);
        QCOMPARE(failed.error, QStringLiteral("Not available"));
    }

    // The count alone decides: four items are refused even though the extra one is empty, and two
    // are not filled up with an empty password.
    void socksNeedsExactlyThreeItems_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("proxy");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("two") << QStringList{QStringLiteral("h:1080"), QStringLiteral("u")} << false;
        QTest::newRow("three") << QStringList{QStringLiteral("h:1080"), QStringLiteral("u"), QStringLiteral("p")} << true;
        QTest::newRow("four") << QStringList{QStringLiteral("h:1080"), QStringLiteral("u"), QStringLiteral("p"), QString()} << false;
    }
    void socksNeedsExactlyThreeItems()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, proxy);
        const auto socks = parseSocks(items);
        QCOMPARE(socks.has_value(), proxy);
        // Guards both the optional and the indexes, since the other rows hold no proxy and some
        // have fewer than three items. A wrong has_value() has already ended the slot at the
        // comparison above.
        if (proxy) {
            QCOMPARE(socks->address, items[0]);
            QCOMPARE(socks->username, items[1]);
            QCOMPARE(socks->password, items[2]);
        }
    }

    // Needs exactly five JSON booleans. The numbers 1 and 0 are not taken as true and false, and a
    // list of the wrong length is refused instead of being cut or padded.
    void peerTabVisible_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::newRow("five booleans") << QStringLiteral("[true,false,true,true,false]") << true;
        QTest::newRow("four") << QStringLiteral("[true,false,true,true]") << false;
        QTest::newRow("six") << QStringLiteral("[true,false,true,true,false,true]") << false;
        QTest::newRow("numbers") << QStringLiteral("[1,0,1,1,0]") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not JSON") << QStringLiteral("true,false") << false;
    }
    void peerTabVisible()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        const auto visible = parsePeerTabVisible(text);
        QCOMPARE(visible.has_value(), read);
        // The extra parentheses around the list are needed: without them the preprocessor would
        // split the braces at their commas into separate macro arguments. The same holds for the
        // other braced values compared below.
        if (read)
            QCOMPARE(*visible, (QList<bool>{true, false, true, true, false}));
    }

    // A valid order holds each index from 0 to 4 exactly once. "[0,0,1,2,3]" has the right length
    // and range but repeats 0 and lacks 4, so checking length and range is not enough.
    void peerTabOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::newRow("an order of five") << QStringLiteral("[4,0,3,1,2]") << true;
        QTest::newRow("four") << QStringLiteral("[0,1,2,3]") << false;
        QTest::newRow("repeated index") << QStringLiteral("[0,0,1,2,3]") << false;
        QTest::newRow("index out of range") << QStringLiteral("[0,1,2,3,5]") << false;
        // Truncating 4.5 to 4 would turn this into the valid order 0 to 4, so the reader has to
        // refuse fractions before converting.
        QTest::newRow("fractional index") << QStringLiteral("[0,1,2,3,4.5]") << false;
        QTest::newRow("an object") << QStringLiteral("{\"0\":1}") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void peerTabOrder()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        const auto order = parsePeerTabOrder(text);
        QCOMPARE(order.has_value(), read);
        if (read)
            QCOMPARE(*order, (QList<int>{4, 0, 3, 1, 2}));
    }

    // The result is a plain int, with 0 as the fallback for anything outside 0 to 4 or not a
    // number. A caller thus gets a usable index but cannot tell a fallback from a stored 0.
    void peerTabIndex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::newRow("in range") << QStringLiteral("3") << 3;
        QTest::newRow("last") << QStringLiteral("4") << 4;
        QTest::newRow("above") << QStringLiteral("5") << 0;
        QTest::newRow("negative") << QStringLiteral("-1") << 0;
        QTest::newRow("not a number") << QStringLiteral("two") << 0;
        QTest::newRow("empty") << QString() << 0;
    }
    void peerTabIndex()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QCOMPARE(parsePeerTabIndex(text), index);
    }

    // The text is two numbers with a comma between them. Decimals and negative values are allowed,
    // so a position is not limited to whole or positive coordinates.
    void draggablePosition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("whole") << QStringLiteral("10,20") << true << 10.0 << 20.0;
        QTest::newRow("decimal") << QStringLiteral("12.5,-3") << true << 12.5 << -3.0;
        // The zeros in this and the following rows only fill the columns. They are not compared,
        // because a refused text gives no position.
        QTest::newRow("empty") << QString() << false << 0.0 << 0.0;
        QTest::newRow("one number") << QStringLiteral("10") << false << 0.0 << 0.0;
        QTest::newRow("three numbers") << QStringLiteral("1,2,3") << false << 0.0 << 0.0;
        QTest::newRow("not numbers") << QStringLiteral("a,b") << false << 0.0 << 0.0;
    }
    void draggablePosition()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(double, x);
        QFETCH(double, y);
        const auto position = parseDraggablePosition(text);
        QCOMPARE(position.has_value(), read);
        if (read)
            QCOMPARE(*position, (Position{x, y}));
    }

    // Compares with an empty optional so that "nothing readable stored" stays distinct from false.
    // The text "true" is not converted to a boolean.
    void menubarPinned()
    {
        QCOMPARE(parseMenubarPinned(QStringLiteral("{\"pin\":true}")), std::optional<bool>(true));
        QCOMPARE(parseMenubarPinned(QStringLiteral("{\"pin\":\"true\"}")), std::optional<bool>());
        QCOMPARE(parseMenubarPinned(QString()), std::optional<bool>());
    }

    // The kind says how the answer was read, not how the download went. An answer starting with
    // "error:" gives Error with the prefix removed, while a download that failed is still Progress
    // and carries its own error text.
    void downloadData_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        using K = DownloadData::Kind;
        QTest::newRow("core error") << QStringLiteral("error:Downloader not found") << int(K::Error)
                                    << QStringLiteral("Downloader not found");
        QTest::newRow("progress") << QStringLiteral(
            "{\"total_size\":1000,\"downloaded_size\":250,\"finished\":false,\"error\":null}") << int(K::Progress) << QString();
        // A null total size is normal before the size is known. A missing downloaded size, in
        // contrast, makes the answer unreadable, as the last row shows.
        QTest::newRow("size unknown yet") << QStringLiteral(
            "{\"total_size\":null,\"downloaded_size\":0,\"finished\":false,\"error\":null}") << int(K::Progress) << QString();
        QTest::newRow("failed download") << QStringLiteral(
            "{\"total_size\":9,\"downloaded_size\":3,\"finished\":true,\"error\":\"disk full\"}") << int(K::Progress)
                                         << QStringLiteral("disk full");
        // Unreadable answers leave the error empty, so testing the error text alone would mistake
        // them for a download that is going well.
        QTest::newRow("empty") << QString() << int(K::Unreadable) << QString();
        QTest::newRow("not JSON") << QStringLiteral("downloading") << int(K::Unreadable) << QString();
        QTest::newRow("no downloaded size") << QStringLiteral("{\"total_size\":9,\"finished\":false}") << int(K::Unreadable)
                                            << QString();
    }
    void downloadData()
    {
        QFETCH(QString, answer);
        QFETCH(int, kind);
        QFETCH(QString, error);
        const DownloadData data = parseDownloadData(answer);
        QCOMPARE(int(data.kind), kind);
        QCOMPARE(data.error, error);
    }

    void downloadProgressNumbers()
    {
        // Both sizes exceed 4294967295, the largest unsigned 32-bit value, so a narrower type
        // would wrap. They differ by one byte, so rounding to a coarser value would show as well.
        const DownloadData known = parseDownloadData(QStringLiteral(
            "{\"total_size\":5000000000,\"downloaded_size\":4999999999,\"finished\":false,\"error\":null}"));
        QCOMPARE(known.totalSize, std::optional<qint64>(5000000000));
        QCOMPARE(known.downloadedSize, qint64(4999999999));
        // With no total there is nothing to compare the 7 bytes with, so finished has to come from
        // its own member and not from the sizes.
        const DownloadData unknown = parseDownloadData(QStringLiteral(
            "{\"total_size\":null,\"downloaded_size\":7,\"finished\":true,\"error\":null}"));
        QVERIFY(!unknown.totalSize);
        QVERIFY(unknown.finished);
    }

    // In each row exactly one of url and error is filled. An object with neither member gets a
    // reason of its own, so an empty url does not come back without an explanation.
    void resolvedApiServer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("url") << QStringLiteral("{\"url\":\"https://api.example\"}") << QStringLiteral("https://api.example")
                             << QString();
        QTest::newRow("error") << QStringLiteral("{\"error\":\"bad address\"}") << QString()
                               << QStringLiteral("Failed to resolve API server: bad address");
        QTest::newRow("neither") << QStringLiteral("{}") << QString()
                                 << QStringLiteral("Failed to resolve API server: no url in the answer");
    }
    void resolvedApiServer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, url);
        QFETCH(QString, error);
        const ResolvedApiServer resolved = parseResolvedApiServer(answer);
        QCOMPARE(resolved.url, url);
        QCOMPARE(resolved.error, error);
        // Anything unreadable is an error too, never an empty address taken as valid.
        QVERIFY(parseResolvedApiServer(QStringLiteral("https://x")).error.startsWith(
            QStringLiteral("Failed to resolve API server: ")));
    }
};

// Where a result may have no value, the tables here write -1 for it, which works because neither
// an entry count nor a number of days left is negative.
class TstPeerForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The cache counts only if the token stored in it equals the one passed in. With "t1" stored,
    // asking for "t2" gives nothing, which keeps the entries of one sign-in from showing under
    // another.
    void addressBookCacheBelongsToItsToken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("entries"); // -1: not used
        const QString cache = QStringLiteral("{\"access_token\":\"t1\",\"ab_entries\":[{\"name\":\"My\"},{\"name\":\"Team\"}]}");
        QTest::newRow("same token") << cache << QStringLiteral("t1") << 2;
        QTest::newRow("another token") << cache << QStringLiteral("t2") << -1;
        QTest::newRow("signed out") << cache << QString() << -1;
        QTest::newRow("empty cache") << QString() << QStringLiteral("t1") << -1;
        QTest::newRow("not JSON") << QStringLiteral("garbage") << QStringLiteral("t1") << -1;
        // A matching token is not enough: without ab_entries the cache is unused, rather than read
        // as an address book list with no entries.
        QTest::newRow("no entries") << QStringLiteral("{\"access_token\":\"t1\"}") << QStringLiteral("t1") << -1;
    }
    void addressBookCacheBelongsToItsToken()
    {
        QFETCH(QString, text);
        QFETCH(QString, token);
        QFETCH(int, entries);
        const auto books = parseAbCache(text, token);
        // An empty list would give 0 here, so -1 keeps "not used" apart from "used but empty".
        QCOMPARE(books ? int(books->size()) : -1, entries);
    }

    void trustedDevicesNewestFirstAndBadOnesSkipped()
    {
        // Three devices are dropped: 300 does not fit in a byte, "04" is a text instead of a list,
        // and the one with record id 5 has no time. The remaining times 10, 30 and 20 sort to 30,
        // 20, 10. The device with record id 6 shows that id, name and platform may be missing.
        const auto devices = parseTrustedDevices(QStringLiteral(
            "{\"devices\":["
            "{\"record_id\":[1,2],\"time\":10,\"expires_at\":0,\"id\":\"a\",\"name\":\"A\",\"platform\":\"Linux\"},"
            "{\"record_id\":[3],\"time\":30,\"expires_at\":99,\"id\":\"b\",\"name\":\"B\",\"platform\":\"Windows\"},"
            "{\"record_id\":[300],\"time\":40,\"expires_at\":0},"
            "{\"record_id\":\"04\",\"time\":50,\"expires_at\":0},"
            "{\"record_id\":[5],\"expires_at\":0},"
            "{\"record_id\":[6],\"time\":20,\"expires_at\":0}]}"));
        QCOMPARE(devices.size(), 3);
        QCOMPARE(devices[0].id, QStringLiteral("b"));
        QCOMPARE(devices[0].recordId, QByteArray("\x03", 1));
        QCOMPARE(devices[1].recordId, QByteArray("\x06", 1));
        // The list [1,2] becomes two raw bytes, not the digits as text.
        QCOMPARE(devices[2].recordId, QByteArray("\x01\x02", 2));
        QCOMPARE(devices[2].platform, QStringLiteral("Linux"));
        QVERIFY(parseTrustedDevices(QStringLiteral("[]")).isEmpty());
        QVERIFY(parseTrustedDevices(QString()).isEmpty());
    }

    // Times are in milliseconds, and the days left are rounded to the nearest whole day: 1.5 days
    // gives 2, while one day and a second gives 1.
    void trustedDeviceDays_data()
    {
        QTest::addColumn<qint64>("expiresAt");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("days"); // -1: "Forever"
        const qint64 day = 86400000;
        const qint64 now = 1700000000000;
        // An expiry of 0 means that the device never expires. It must be caught before
        // subtracting, or it would look like a time long past and give an expired device.
        QTest::newRow("never expires") << qint64(0) << now << qint64(-1);
        QTest::newRow("expired") << now - 1 << now << qint64(0);
        QTest::newRow("expires now") << now << now << qint64(0);
        QTest::newRow("one and a half days rounds up") << now + day + day / 2 << now << qint64(2);
        QTest::newRow("a bit over a day rounds down") << now + day + 1000 << now << qint64(1);
        QTest::newRow("thirty days") << now + 30 * day << now << qint64(30);
    }
    void trustedDeviceDays()
    {
        QFETCH(qint64, expiresAt);
        QFETCH(qint64, now);
        QFETCH(qint64, days);
        // An expired device gives the value 0, while one that never expires gives no value, so
        // callers must test for a value and not for zero.
        QCOMPARE(trustedDeviceDaysLeft(expiresAt, now).value_or(-1), days);
    }

    void trustedDeviceSelectionIsListOfByteLists()
    {
        // The byte 0xff has to come out as 255. Where char is signed, writing it without
        // converting to unsigned first would give -1. An empty id stays in the output as an empty
        // list, so positions are kept.
        const QString json = trustedDeviceSelection({QByteArray("\x01\xff", 2), QByteArray()});
        QCOMPARE(json, QStringLiteral("[[1,255],[]]"));
    }

    // Covers an unreadable answer, one still waiting and a finished one. While waiting, the result
    // exists but its JSON null members become empty optionals, so the presence of a result does
    // not mean that the sign-in is done.
    void accountAuthResult()
    {
        QVERIFY(!parseAccountAuthResult(QString()));
        QVERIFY(!parseAccountAuthResult(QStringLiteral("nope")));
        const auto waiting = parseAccountAuthResult(QStringLiteral(
            "{\"state_msg\":\"Requesting account auth\",\"failed_msg\":\"\",\"url\":null,\"url_launched\":null,"
            "\"auth_body\":null}"));
        QVERIFY(waiting);
        QCOMPARE(waiting->stateMsg, QStringLiteral("Requesting account auth"));
        QVERIFY(!waiting->url);
        QVERIFY(!waiting->urlLaunched);
        QVERIFY(!waiting->authBody);
        const auto done = parseAccountAuthResult(QStringLiteral(
            "{\"state_msg\":\"\",\"failed_msg\":\"\",\"url\":\"https://idp/x\",\"url_launched\":true,"
            "\"auth_body\":{\"access_token\":\"tok\"}}"));
        QVERIFY(done);
        QCOMPARE(done->url, std::optional<QString>(QStringLiteral("https://idp/x")));
        // Being optional, this keeps a launch that was not reported (null) apart from a reported
        // true or false.
        QCOMPARE(done->urlLaunched, std::optional<bool>(true));
        QVERIFY(done->authBody);
        QCOMPARE(done->authBody->value(QStringLiteral("access_token")).toString(), QStringLiteral("tok"));
    }

    // An empty text, an empty list and a text that is not JSON all give an empty list. Within a
    // list, items that are not texts are skipped one by one: 2 is not turned into "2", and "1"
    // survives beside it.
    void storedPeerIds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty text") << QString() << QStringList();
        QTest::newRow("empty list") << QStringLiteral("[]") << QStringList();
        QTest::newRow("ids") << QStringLiteral("[\"1\",\"2\"]") << QStringList{QStringLiteral("1"), QStringLiteral("2")};
        QTest::newRow("non-texts skipped") << QStringLiteral("[\"1\",2,null]") << QStringList{QStringLiteral("1")};
        QTest::newRow("not JSON") << QStringLiteral("1,2") << QStringList();
    }
    void storedPeerIds()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, ids);
        QCOMPARE(parseStoredPeerIds(text), ids);
    }

    void loginDeviceInfo()
    {
        QCOMPARE(parseLoginDeviceInfo(QStringLiteral("{\"os\":\"linux\"}")).value(QStringLiteral("os")).toString(),
                 QStringLiteral("linux"));
        // Placed after the good call, so only the bad one can satisfy it. The root "[1]" is valid
        // JSON but not an object, which gives an empty object plus the warning.
        QTest::ignoreMessage(QtWarningMsg, startsWith(QStringLiteral("Failed to decode get device info: ")));
        QCOMPARE(parseLoginDeviceInfo(QStringLiteral("[1]")), QJsonObject());
    }

    // The secret is the value of one query parameter, ending at the next "&", so the issuer must
    // not leak into it. A URL without that parameter gives an empty text.
    void twoFactorSecretFromUrl()
    {
        QCOMPARE(twoFactorSecret(QStringLiteral("otpauth://totp/me?secret=ABC234&issuer=x")), QStringLiteral("ABC234"));
        QCOMPARE(twoFactorSecret(QStringLiteral("otpauth://totp/me?issuer=x")), QString());
    }
};

// The .moc include below has to stay after both classes: they use Q_OBJECT inside a .cpp file, so
// their generated meta-object code is compiled here and needs the full definitions.
TAVELIN_TEST(TstOptionForms)
TAVELIN_TEST(TstPeerForms)
#include "tst_core_result_forms.moc"
