// The account service's replies: the usage report, a user object and the
// Set-Cookie intake. The first byte picks the reader.
#include "fuzz_support.h"

#include "account/account_cookies.h"
#include "account/account_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdio>
#include <cstdlib>

using namespace quillon::account;

// Feeds arbitrary bytes to three parsers of server replies and checks what must hold for whatever
// they accept. The first byte selects the parser and the rest is its input. Rejected input is a
// normal outcome, except that a usage report may only throw under one condition.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // A first byte of 7 gives 7 % 3 = 1, the identity reader; a one-byte input leaves that reader
    // an empty payload.
    const int reader = data[0] % 3;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // The clock is fixed so that a saved input replays identically.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1718000000000LL, Qt::UTC);
    if (reader == 0) {
        const QJsonObject report = QJsonDocument::fromJson(input).object();
        try {
            const AccountUsage usage = AccountUsage::fromReport(report, QStringLiteral("user/x/1"), now);
            FUZZ_CHECK(usage.today.count() >= 0 && usage.today <= usage.lastSevenDays);
            FUZZ_CHECK(usage.lastSevenDays <= usage.lastThirtyDays && usage.sessions >= 0);
            // Widening first matters: 69 * 31536000 already exceeds a signed 32-bit range.
            FUZZ_CHECK(usage.lastThirtyDays.count() <= qint64(usage.sessions) * 31536000);
        } catch (const std::exception &) {
            // Throwing is accepted only when "groups" is missing or not an object.
            FUZZ_CHECK(!report.value(QLatin1String("groups")).isObject());
        }
    } else if (reader == 1) {
        const QJsonDocument document = QJsonDocument::fromJson(input);
        // Failed parses and non-objects arrive here as an array, empty unless the input held one.
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (const std::optional<AccountIdentity> identity = AccountIdentity::fromServer(value)) {
            FUZZ_CHECK(identity->id.startsWith(QLatin1String("user/")) && !identity->name.isEmpty());
        }
    } else {
        CookieJar jar;
        // Splitting on '\r' lets one input carry several cookies, so duplicate names can meet in
        // the jar.
        jar.receive(parseSetCookies(input.split('\r'), now), now);
        QSet<QString> names;
        for (const CookieJar::Entry &entry : jar.active(now)) {
            FUZZ_CHECK(!names.contains(entry.name));
            names.insert(entry.name);
            // An expiry equal to now already counts as expired.
            FUZZ_CHECK(!entry.expiry || *entry.expiry > now);
        }
        FUZZ_CHECK(jar.active(now.addSecs(qint64(500) * 366 * 86400)).size() <= jar.entries().size());
    }
    return 0;
}
