// The account records and their tolerant readers: users, rights, the usage
// report's windows (local calendar days) and the cookie intake.
#include "time_zone_scope.h"
#include "account/account_cookies.h"
#include "account/account_errors.h"
#include "account/account_records.h"
#include "test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace quillon::account;

namespace {

// Qt 5's QJsonDocument accepts only an object or array at the top level, so the text is wrapped in
// brackets and element 0 is taken back out. A bare scalar can then be read the same way as a map.
// Malformed text gives an empty array, and at(0) then yields an undefined value rather than
// failing.
QJsonValue parse(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    return document.array().at(0);
}

} // namespace

// Qt Test runs the private slots as test functions and feeds userReader, rights and report from
// the slot of the same name ending in _data, one run per row. The column names there must match
// the QFETCH names and types. No fixture state is shared; whatever depends on a clock or zone sets
// it up inside its own function.
class TstAccountRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two kinds of bad input are kept apart. A wrong id prefix, an empty or non-text name, or a
    // value that is not a map rejects the whole user, while unusable rights merely fall back to 0
    // and the user stays readable. The siteadmin value in unreadable rows is a filler that is not
    // compared.
    void userReader_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("siteadmin");
        QTest::newRow("plain") << QByteArray(R"({"_id":"user/d/1","name":"Ann","siteadmin":1026})") << true << qint64(1026);
        // This value exceeds a signed 32-bit integer, so the rights must be held in 64 bits to
        // stay positive and distinct from the -1 of the next row.
        QTest::newRow("all rights") << QByteArray(R"({"_id":"user/d/1","name":"Ann","siteadmin":4294967295})") << true << qint64(4294967295LL);
        QTest::newRow("minus one") << QByteArray(R"({"_id":"user/d/1","name":"Ann","siteadmin":-1})") << true << qint64(-1);
        QTest::newRow("text rights") << QByteArray(R"({"_id":"user/d/1","name":"Ann","siteadmin":"2"})") << true << qint64(0);
        QTest::newRow("fraction rights") << QByteArray(R"({"_id":"user/d/1","name":"Ann","siteadmin":2.5})") << true << qint64(0);
        QTest::newRow("no rights") << QByteArray(R"({"_id":"user/d/1","name":"Ann"})") << true << qint64(0);
        QTest::newRow("node id") << QByteArray(R"({"_id":"node/d/1","name":"Ann"})") << false << qint64(0);
        QTest::newRow("empty name") << QByteArray(R"({"_id":"user/d/1","name":""})") << false << qint64(0);
        QTest::newRow("number name") << QByteArray(R"({"_id":"user/d/1","name":5})") << false << qint64(0);
        QTest::newRow("not a map") << QByteArray(R"(["user/d/1"])") << false << qint64(0);
    }
    void userReader()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(qint64, siteadmin);
        const std::optional<AccountIdentity> identity = AccountIdentity::fromServer(parse(json.constData()));
        QCOMPARE(identity.has_value(), readable);
        if (identity)
            QCOMPARE(identity->siteadmin, siteadmin);
    }

    // 1026 is 1024 + 2. Comparing it with 1024 alone shows that bit 2 grants managing users, and
    // that bit 1024 takes away changing one's own password. Full rights, written as 4294967295 or
    // as -1, override that restriction even though bit 1024 is set in both.
    void rights_data()
    {
        QTest::addColumn<qint64>("siteadmin");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("ownPassword");
        QTest::newRow("none") << qint64(0) << false << true;
        QTest::newRow("1026") << qint64(1026) << true << false;
        QTest::newRow("1024") << qint64(1024) << false << false;
        QTest::newRow("all 32 bits") << qint64(4294967295LL) << true << true;
        QTest::newRow("minus one") << qint64(-1) << true << true;
    }
    void rights()
    {
        QFETCH(qint64, siteadmin);
        QFETCH(bool, manage);
        QFETCH(bool, ownPassword);
        const AccountIdentity identity{QStringLiteral("user/d/1"), QStringLiteral("a"), siteadmin};
        QCOMPARE(identity.mayManageUsers(), manage);
        QCOMPARE(identity.mayChangeOwnPassword(), ownPassword);
    }

    void startCountsCalendarDays()
    {
        // The zone has to be in force before the local times below are built, because their UTC
        // offset is derived from it.
        tavelin::test::TimeZoneScope berlin("Europe/Berlin");
        const QDateTime time(QDate(2024, 4, 2), QTime(10, 0), Qt::LocalTime);
        // Six days back from 2 April is 27 March, before the clocks went forward on 31 March,
        // hence the winter offset of 3600. Subtracting 6 x 86,400 s from local midnight would land
        // at 23:00 on 26 March, one calendar day too early.
        const QDateTime start = AccountUsage::start(time, 6);
        QCOMPARE(start.date(), QDate(2024, 3, 27));
        QCOMPARE(start.time(), QTime(0, 0));
        QCOMPARE(start.offsetFromUtc(), 3600);
        // Across the month and the clock change, not 6 x 86,400 s back.
        QCOMPARE(start.toUTC(), QDateTime(QDate(2024, 3, 26), QTime(23, 0), Qt::UTC));
    }

    void report_data()
    {
        // now: 2024-06-10 12:00 local (UTC here); entries as [protocol, length, time].
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<int>("today");
        QTest::addColumn<int>("seven");
        QTest::addColumn<int>("thirty");
        QTest::addColumn<int>("sessions");
        // An entry's time is the end of the session. This one ends at 00:10, so 1800 s began at
        // 23:40 the day before: 600 s count for today and the full 1800 s for the longer windows.
        const QByteArray at0010 = QByteArray::number(QDateTime(QDate(2024, 6, 10), QTime(0, 10), Qt::UTC).toMSecsSinceEpoch());
        QTest::newRow("across midnight") << QByteArray(R"([{"protocol":2,"length":1800,"time":)" + at0010 + "}]") << 600
                                         << 1800 << 1800 << 1;
        QTest::newRow("text protocol, ISO time")
            << QByteArray(R"([{"protocol":"2","length":1800,"time":"2024-06-10T00:10:00Z"}])") << 600 << 1800 << 1800 << 1;
        QTest::newRow("other protocol") << QByteArray(R"([{"protocol":1,"length":60,"time":)" + at0010 + "}]") << 0 << 0 << 0 << 0;
        QTest::newRow("other protocol text") << QByteArray(R"([{"protocol":"1","length":60,"time":)" + at0010 + "}]") << 0
                                             << 0 << 0 << 0;
        QTest::newRow("length 0") << QByteArray(R"([{"protocol":2,"length":0,"time":)" + at0010 + "}]") << 0 << 0 << 0 << 0;
        QTest::newRow("length over a year")
            << QByteArray(R"([{"protocol":2,"length":31536001,"time":)" + at0010 + "}]") << 0 << 0 << 0 << 0;
        // 31536000 s is 365 days and the longest length accepted. The session covers every window
        // from its start up to 00:10 today: the seven-day window opens on 4 June, giving 6 full
        // days plus 600 s, and the thirty-day one on 12 May, giving 29 full days plus 600 s.
        QTest::newRow("length of a year") << QByteArray(R"([{"protocol":2,"length":31536000,"time":)" + at0010 + "}]") << 600
                                          << 6 * 86400 + 600 << 29 * 86400 + 600 << 1;
        QTest::newRow("fractional length") << QByteArray(R"([{"protocol":2,"length":60.5,"time":)" + at0010 + "}]") << 0 << 0
                                           << 0 << 0;
        QTest::newRow("future end") << QByteArray(R"([{"protocol":2,"length":60,"time":"2024-06-10T12:00:01Z"}])") << 0 << 0
                                    << 0 << 0;
        QTest::newRow("end exactly at the 30-day start")
            << QByteArray(R"([{"protocol":2,"length":60,"time":"2024-05-12T00:00:00Z"}])") << 0 << 0 << 0 << 0;
        // Of the 60 s, one falls inside the window, and that is enough to count the session. In
        // the row before, the overlap is zero and the session is not counted either.
        QTest::newRow("a second after the 30-day start")
            << QByteArray(R"([{"protocol":2,"length":60,"time":"2024-05-12T00:00:01Z"}])") << 0 << 0 << 1 << 1;
        QTest::newRow("time zero") << QByteArray(R"([{"protocol":2,"length":60,"time":0}])") << 0 << 0 << 0 << 0;
        QTest::newRow("time too large") << QByteArray(R"([{"protocol":2,"length":60,"time":8640000000000000}])") << 0 << 0 << 0 << 0;
        QTest::newRow("time unparsable") << QByteArray(R"([{"protocol":2,"length":60,"time":"yesterday"}])") << 0 << 0 << 0 << 0;
        QTest::newRow("time true") << QByteArray(R"([{"protocol":2,"length":60,"time":true}])") << 0 << 0 << 0 << 0;
        // Unusable elements are passed over one by one, so the valid entry after them still
        // contributes its 60 s.
        QTest::newRow("non-map entries skipped")
            << QByteArray(R"([1,"x",null,{"protocol":2,"length":60,"time":"2024-06-10T11:00:00Z"}])") << 60 << 60 << 60 << 1;
        QTest::newRow("entries not a list") << QByteArray(R"({"a":1})") << 0 << 0 << 0 << 0;
    }
    void report()
    {
        QFETCH(QByteArray, entries);
        QFETCH(int, today);
        QFETCH(int, seven);
        QFETCH(int, thirty);
        QFETCH(int, sessions);
        // The rows are written for UTC, so the zone is fixed before now is built as local time; in
        // another zone the day boundaries would shift and the expected seconds with them.
        tavelin::test::TimeZoneScope utc("UTC");
        const QDateTime now(QDate(2024, 6, 10), QTime(12, 0), Qt::LocalTime);
        // The second user's 9 s session is a decoy: if the reader mixed up users, the sums would
        // be 9 too high and sessions one too high.
        const QByteArray json = R"({"groups":{"user/d/1":{"entries":)" + entries + R"(},"user/d/2":{"entries":[{"protocol":2,"length":9,"time":"2024-06-10T11:00:00Z"}]}}})";
        const AccountUsage usage = AccountUsage::fromReport(QJsonDocument::fromJson(json).object(), QStringLiteral("user/d/1"), now);
        QCOMPARE(usage.today.count(), today);
        QCOMPARE(usage.lastSevenDays.count(), seven);
        QCOMPARE(usage.lastThirtyDays.count(), thirty);
        QCOMPARE(usage.sessions, sessions);
    }

    void reportWithoutUserOrGroups()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // A user absent from the group map is a normal case and gives zero usage, whereas groups
        // of the wrong type raise AccountFormatError.
        const AccountUsage none = AccountUsage::fromReport(QJsonDocument::fromJson(R"({"groups":{}})").object(),
                                                           QStringLiteral("user/d/1"), now);
        QCOMPARE(none.sessions, 0);
        QCOMPARE(none.lastThirtyDays.count(), 0);
        try {
            AccountUsage::fromReport(QJsonDocument::fromJson(R"({"groups":[]})").object(), QStringLiteral("user/d/1"), now);
            // Reached only when nothing was thrown; without it a silently accepted report would
            // pass.
            QFAIL("a report without a group map was read");
        } catch (const AccountFormatError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid account report."));
        }
    }

    void sessionExpiresAtItsInstant()
    {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1718000000000LL, Qt::UTC);
        const AccountSession session{QStringLiteral("https://a"), QStringLiteral("c"), QStringLiteral("s"), at};
        // The expiry instant itself already counts as expired; one millisecond earlier the session
        // is still valid.
        QVERIFY(session.expiredAt(at));
        QVERIFY(!session.expiredAt(at.addMSecs(-1)));
    }

    void enumerationTexts()
    {
        QCOMPARE(accountLoginText(AccountLogin::verificationRequired), QStringLiteral("AccountLogin.verificationRequired"));
        QCOMPARE(accountPasswordChangeText(AccountPasswordChange::previouslyUsed), QStringLiteral("AccountPasswordChange.previouslyUsed"));
        QCOMPARE(accountDeviceStatusLabel(AccountDeviceStatus::unknown), QStringLiteral("待刷新"));
        // Pins the numeric value, so inserting or reordering enumerators ahead of failed breaks
        // this check.
        QCOMPARE(int(AccountPasswordChange::failed), 4);
    }

    void cookieIntake()
    {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1718000000000LL, Qt::UTC);
        CookieJar jar;
        // Max-Age is relative, so parsing needs now to turn it into an absolute expiry.
        jar.receive(parseSetCookies({"a=1", "b=2; Path=/; Secure", "xid=x; Max-Age=60; Expires=Wed, 21 Oct 2099 07:28:00 GMT"}, now), now);
        // Cookies are sent in the order received, as name and value without their attributes.
        QCOMPARE(jar.header(now), QByteArray("a=1; b=2; xid=x"));
        // Max-Age wins over Expires.
        QCOMPARE(*jar.find(QStringLiteral("xid"))->expiry, now.addSecs(60));
        // An overwrite keeps its place; Max-Age 0 removes; a past Expires removes.
        jar.receive(parseSetCookies({"a=3\nxid=; Max-Age=0", "b=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, now), now);
        // The first string above holds two cookies separated by a newline, the form in which Qt
        // joins repeated Set-Cookie headers. Had it not been split, xid would still be here.
        QCOMPARE(jar.header(now), QByteArray("a=3"));
        // Without Max-Age, Expires sets the expiry. The last check looks a century ahead, to 2124,
        // when c has lapsed but a, which has no expiry, is still sent.
        jar.receive(parseSetCookies({"c=4; Expires=Wed, 21 Oct 2099 07:28:00 GMT"}, now), now);
        QVERIFY(jar.find(QStringLiteral("c"))->expiry.has_value());
        QCOMPARE(jar.find(QStringLiteral("c"))->expiry->date(), QDate(2099, 10, 21));
        // An expired cookie stays in the jar but is no longer sent.
        QCOMPARE(jar.header(now.addYears(100)), QByteArray("a=3"));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its generated moc file included after the
// definition; otherwise the meta-object through which Qt Test finds the slots is not defined.
TAVELIN_TEST(TstAccountRecords)
#include "tst_account_records.moc"
