/*
 * Turns JSON texts exchanged with the core into typed values, and a device selection back into
 * JSON. The parsers do not throw on bad input: they log a warning and return an empty result, and
 * the list parsers drop a bad entry while keeping the others. The address book cache is also tied
 * to the access token it was written with.
 */
#include "core_peer_forms.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quillon::forms {

namespace {

// The cache object when it reads and belongs to this access token.
std::optional<QJsonObject> cacheFor(const QString &text, const QString &accessToken, const char *logPrefix)
{
    // No token or no text means there is simply no cache, so this returns without a warning.
    if (accessToken.isEmpty() || text.isEmpty())
        return std::nullopt;
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << QLatin1String(logPrefix) + error;
        return std::nullopt;
    }
    // A cache written for another sign-in is someone else's data.
    if (object->value(QLatin1String("access_token")).toString() != accessToken)
        return std::nullopt;
    return object;
}

QString textOf(const QJsonObject &object, const char *key)
{
    // A missing key or a value that is not a string gives an empty text.
    return object.value(QLatin1String(key)).toString();
}

} // namespace

std::optional<QJsonArray> parseAbCache(const QString &text, const QString &accessToken)
{
    const auto object = cacheFor(text, accessToken, "load ab cache: ");
    if (!object)
        return std::nullopt;
    const QJsonValue entries = object->value(QLatin1String("ab_entries"));
    if (!entries.isArray()) {
        qCWarning(lcBridge) << "load ab cache: no \"ab_entries\" list";
        return std::nullopt;
    }
    return entries.toArray();
}

QList<TrustedDevice> parseTrustedDevices(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Failed to read trusted devices: " + error;
        return {};
    }
    QList<TrustedDevice> devices;
    const QJsonArray items = object->value(QLatin1String("devices")).toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        // An item that is not an object becomes an empty one, which then fails the record_id check
        // and is skipped.
        const QJsonObject item = items[i].toObject();
        const QJsonValue recordValue = item.value(QLatin1String("record_id"));
        const auto time = jsonInteger(item.value(QLatin1String("time")));
        const auto expires = jsonInteger(item.value(QLatin1String("expires_at")));
        QByteArray recordId;
        bool recordOk = recordValue.isArray() && !recordValue.toArray().isEmpty();
        for (const QJsonValue &byte : recordValue.toArray()) {
            const auto b = jsonInteger(byte);
            // The ID is stored as a list of byte values: [1, 255] becomes two bytes, while a 256,
            // a -1 or a text rejects the whole device.
            if (!b || *b < 0 || *b > 255) {
                recordOk = false;
                break;
            }
            recordId.append(char(*b));
        }
        if (!recordOk || !time || !expires) {
            qCWarning(lcBridge) << "trusted device" << i << "cannot be read; skipped";
            continue;
        }
        devices.append({recordId, *time, *expires, textOf(item, "id"), textOf(item, "name"), textOf(item, "platform")});
    }
    // Newest first; the stable sort keeps devices with equal times in their stored order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    return devices;
}

// An expiry of 0 means no limit and gives no value, while a past one gives 0. The rest is rounded
// to the nearest day of 86400000 ms: 129600000 ms left is 1.5 days and gives 2, and 36000000 ms is
// about 0.42 and gives 0.
std::optional<qint64> trustedDeviceDaysLeft(qint64 expiresAt, qint64 nowMs)
{
    if (expiresAt == 0)
        return std::nullopt;
    if (expiresAt <= nowMs)
        return 0;
    return qint64(std::llround(double(expiresAt - nowMs) / 86400000.0));
}

QString trustedDeviceSelection(const QList<QByteArray> &recordIds)
{
    QJsonArray list;
    for (const QByteArray &id : recordIds) {
        QJsonArray bytes;
        // Goes through uchar because char may be signed: byte 0xFF has to be written as 255, the
        // form parseTrustedDevices() reads, and not as -1.
        for (const char c : id)
            bytes.append(int(uchar(c)));
        list.append(bytes);
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

std::optional<AccountAuthState> parseAccountAuthResult(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Failed to read the account sign-in state: " + error;
        return std::nullopt;
    }
    AccountAuthState state;
    state.stateMsg = textOf(*object, "state_msg");
    state.failedMsg = textOf(*object, "failed_msg");
    // The optional fields are set only when the type fits, so a caller can tell a missing url from
    // an empty one.
    if (const QJsonValue url = object->value(QLatin1String("url")); url.isString())
        state.url = url.toString();
    if (const QJsonValue launched = object->value(QLatin1String("url_launched")); launched.isBool())
        state.urlLaunched = launched.toBool();
    if (const QJsonValue body = object->value(QLatin1String("auth_body")); body.isObject())
        state.authBody = body.toObject();
    return state;
}

QStringList parseStoredPeerIds(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "Failed to read the stored peer IDs: " + error;
        return {};
    }
    QStringList ids;
    for (const QJsonValue &item : *items) {
        // Empty strings are dropped along with values that are not strings, so the returned IDs
        // are non-empty.
        if (item.isString() && !item.toString().isEmpty())
            ids.append(item.toString());
        else
            qCWarning(lcBridge) << "a stored peer ID that is not a text; skipped";
    }
    return ids;
}

QJsonObject parseLoginDeviceInfo(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Failed to decode get device info: " + error;
        return {};
    }
    return *object;
}

QString twoFactorSecret(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("secret=([^&]+)"));
    // Takes the first match up to the next & or the end: "secret=ABC&digits=6" gives "ABC".
    // Without a match the captured text is empty.
    return pattern.match(text).captured(1);
}

} // namespace quillon::forms
