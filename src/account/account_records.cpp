/*
 * Turns JSON from the account service into plain values, and enum values into text. jsonInteger is
 * the shared gate for numbers: the identity reader, the entry times and the report's protocol and
 * length go through it, so a fraction or a value beyond 64 bits counts as absent. A report is read
 * in one pass that skips an unusable entry and adds an accepted one to three windows ending now. A
 * report without a group map is the one input that throws.
 */
#include "account_records.h"

#include "account_errors.h"

#include <QDate>
#include <QJsonArray>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace quillon::account {

// Gives 3 for 3.0, and none for 3.5, for the string "3" or for a missing key.
std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 itself does not fit; every double below it that is integral does.
    if (!std::isfinite(number) || std::floor(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

std::optional<AccountIdentity> AccountIdentity::fromServer(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("_id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!id.isString() || !id.toString().startsWith(QLatin1String("user/")))
        return std::nullopt;
    if (!name.isString() || name.toString().isEmpty())
        return std::nullopt;
    AccountIdentity identity;
    identity.id = id.toString();
    identity.name = name.toString();
    // A missing or unreadable siteadmin becomes 0 and does not reject the identity, unlike a bad
    // id or name.
    identity.siteadmin = jsonInteger(object.value(QLatin1String("siteadmin"))).value_or(0);
    return identity;
}

QDateTime AccountUsage::start(const QDateTime &time, int days)
{
    // Calendar days, not 86,400-second steps: a day across a clock change is 23 or 25 hours.
    const QDate day = time.toLocalTime().date().addDays(-days);
    // Where a clock change skips midnight, startOfDay gives the first moment that day has.
    return day.startOfDay(Qt::LocalTime);
}

namespace {

// The end of an entry comes as ISO text or as integral milliseconds since the epoch; the limits of
// the millisecond range are themselves excluded.
std::optional<QDateTime> entryEnd(const QJsonValue &time)
{
    if (time.isString()) {
        const QDateTime parsed = QDateTime::fromString(time.toString(), Qt::ISODateWithMs);
        if (!parsed.isValid())
            return std::nullopt;
        return parsed;
    }
    const std::optional<qint64> ms = jsonInteger(time);
    if (!ms || *ms <= 0 || *ms >= 8640000000000000LL)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// The seconds of an entry that fall after windowStart. An entry of 3600 seconds that ended 10
// minutes after midnight gives min(600, 3600) = 600 for today; one that ended before the window
// gives a negative span, clamped to 0.
qint64 partAfter(const QDateTime &windowStart, const QDateTime &end, qint64 length)
{
    const qint64 seconds = windowStart.msecsTo(end) / 1000; // truncated toward zero
    return std::clamp(std::min(seconds, length), qint64(0), length);
}

} // namespace

AccountUsage AccountUsage::fromReport(const QJsonObject &data, const QString &userId, const QDateTime &now)
{
    const QJsonValue groups = data.value(QLatin1String("groups"));
    if (!groups.isObject())
        throw AccountFormatError("Invalid account report.");
    const QJsonValue group = groups.toObject().value(userId);
    // A user without a group, or a group without an entry list, ends in an empty list and a usage
    // of zero, not in an error.
    const QJsonValue entries = group.isObject() ? group.toObject().value(QLatin1String("entries")) : QJsonValue();
    // The day of now counts too, so going 29 days back covers 30 calendar days, and 6 back covers
    // seven.
    const QDateTime start30 = start(now, 29);
    const QDateTime start7 = start(now, 6);
    const QDateTime startToday = start(now, 0);
    qint64 today = 0;
    qint64 seven = 0;
    qint64 thirty = 0;
    AccountUsage usage;
    const QJsonArray list = entries.isArray() ? entries.toArray() : QJsonArray();
    for (const QJsonValue &element : list) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        const QJsonValue protocol = entry.value(QLatin1String("protocol"));
        // An empty optional also differs from 2, so null or a fraction fails the first test; the
        // second test lets the string "2" through.
        if (jsonInteger(protocol) != 2 && !(protocol.isString() && protocol.toString() == QLatin1String("2")))
            continue;
        const std::optional<qint64> length = jsonInteger(entry.value(QLatin1String("length")));
        if (!length || *length <= 0 || *length > 31536000)
            continue;
        const std::optional<QDateTime> end = entryEnd(entry.value(QLatin1String("time")));
        // An entry that ended exactly at start30 has no second inside the longest window and is
        // not counted as a session.
        if (!end || *end > now || !(*end > start30))
            continue;
        today += partAfter(startToday, *end, *length);
        seven += partAfter(start7, *end, *length);
        thirty += partAfter(start30, *end, *length);
        ++usage.sessions;
    }
    usage.today = std::chrono::seconds(today);
    usage.lastSevenDays = std::chrono::seconds(seven);
    usage.lastThirtyDays = std::chrono::seconds(thirty);
    return usage;
}

QString accountLoginText(AccountLogin value)
{
    switch (value) {
    case AccountLogin::signedIn:
        return QStringLiteral("AccountLogin.signedIn");
    case AccountLogin::verificationRequired:
        return QStringLiteral("AccountLogin.verificationRequired");
    case AccountLogin::invalid:
        return QStringLiteral("AccountLogin.invalid");
    }
    return {};
}

QString accountPasswordChangeText(AccountPasswordChange value)
{
    switch (value) {
    case AccountPasswordChange::changed:
        return QStringLiteral("AccountPasswordChange.changed");
    case AccountPasswordChange::incorrect:
        return QStringLiteral("AccountPasswordChange.incorrect");
    case AccountPasswordChange::previouslyUsed:
        return QStringLiteral("AccountPasswordChange.previouslyUsed");
    case AccountPasswordChange::tooCommon:
        return QStringLiteral("AccountPasswordChange.tooCommon");
    case AccountPasswordChange::failed:
        return QStringLiteral("AccountPasswordChange.failed");
    }
    return {};
}

QString accountDeviceStatusText(AccountDeviceStatus value)
{
    switch (value) {
    case AccountDeviceStatus::online:
        return QStringLiteral("AccountDeviceStatus.online");
    case AccountDeviceStatus::offline:
        return QStringLiteral("AccountDeviceStatus.offline");
    case AccountDeviceStatus::unknown:
        return QStringLiteral("AccountDeviceStatus.unknown");
    }
    return {};
}

QString accountDeviceStatusLabel(AccountDeviceStatus value)
{
    switch (value) {
    case AccountDeviceStatus::online:
        return QStringLiteral("在线");
    case AccountDeviceStatus::offline:
        return QStringLiteral("离线");
    case AccountDeviceStatus::unknown:
        return QStringLiteral("待刷新");
    }
    return {};
}

} // namespace quillon::account
