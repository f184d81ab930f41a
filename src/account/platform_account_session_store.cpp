/*
 * Converts a saved login to and from a small JSON text and carries it over the method channel.
 * Saving packs the user name into the text beside the session; reading takes the name from the
 * answer first and then decodes the text against that name. A text that fails a check costs only
 * the session, so the name can still fill the form. Errors of the channel pass through to the
 * caller.
 */
#include "platform_account_session_store.h"

#include "account/ordered_json.h"
#include "engine/method_channel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVariantMap>

namespace quillon::account {

namespace {

constexpr qint64 kMaxEpochMilliseconds = 8640000000000000LL;

const QRegularExpression &cookiePattern()
{
    // Compiled on the first call, so an ordinary call finds _cookieValue, defined below, already
    // initialised.
    static const QRegularExpression pattern(PlatformAccountSessionStore::_cookieValue);
    return pattern;
}

} // namespace

// At least one character is required, so an empty cookie or signature fails: "abc%3D" passes, "a;
// b" does not.
const QString PlatformAccountSessionStore::_cookieValue = QStringLiteral("^[A-Za-z0-9_~%/+=.-]+$");

QString PlatformAccountSessionStore::encode(const QString &username, const AccountSession &session)
{
    const OrderedJson record = {{"username", jsonString(username)},
                                {"origin", jsonString(session.origin)},
                                {"cookie", jsonString(session.cookie)},
                                {"signature", jsonString(session.signature)},
                                {"expiresAt", session.expiresAt.toMSecsSinceEpoch()}};
    return QString::fromUtf8(jsonBytes(record));
}

std::optional<AccountSession> PlatformAccountSessionStore::_decode(const QString &username,
                                                                   const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QLatin1String("username"));
    // The comparison is exact, letter case included: a session stored for "ann" is not handed to
    // "Ann".
    if (!name.isString() || name.toString() != username)
        return std::nullopt;
    const QJsonValue origin = object.value(QLatin1String("origin"));
    const QJsonValue cookie = object.value(QLatin1String("cookie"));
    const QJsonValue signature = object.value(QLatin1String("signature"));
    const std::optional<qint64> expiresAt = jsonInteger(object.value(QLatin1String("expiresAt")));
    if (!origin.isString() || !cookie.isString() || !signature.isString() || !expiresAt)
        return std::nullopt;
    if (!cookiePattern().match(cookie.toString()).hasMatch() || !cookiePattern().match(signature.toString()).hasMatch())
        return std::nullopt;
    // Checked in both directions before a date is made from the number.
    if (*expiresAt > kMaxEpochMilliseconds || *expiresAt < -kMaxEpochMilliseconds)
        return std::nullopt;
    // The expiry is not compared with the clock here, so a session already past it is still
    // returned and the caller has to look.
    return AccountSession{origin.toString(), cookie.toString(), signature.toString(),
                          QDateTime::fromMSecsSinceEpoch(*expiresAt, Qt::UTC)};
}

bool PlatformAccountSessionStore::isMissingChannel(const engine::MethodCallError &error)
{
    return error.code() == QLatin1String("MissingPluginException");
}

QCoro::Task<std::optional<SavedAccount>> PlatformAccountSessionStore::read()
{
    const QVariant answer = co_await m_channel.invokeMethod(QStringLiteral("read"));
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    const QVariant name = map.value(QStringLiteral("username"));
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
        co_return std::nullopt;
    const QString username = name.toString();
    const QVariant session = map.value(QStringLiteral("session"));
    // A session that is missing or not a string goes on as none, and the result then holds the
    // name alone.
    co_return SavedAccount{username, _decode(username, session.typeId() == QMetaType::QString
                                                           ? std::optional<QString>(session.toString())
                                                           : std::nullopt)};
}

QCoro::Task<void> PlatformAccountSessionStore::save(QString username, std::optional<AccountSession> session)
{
    QVariantMap arguments{{QStringLiteral("username"), username}};
    // Without a session the key is left out of the call altogether, not sent empty.
    if (session)
        arguments.insert(QStringLiteral("session"), encode(username, *session));
    co_await m_channel.invokeMethod(QStringLiteral("save"), arguments);
}

QCoro::Task<void> PlatformAccountSessionStore::clearSession()
{
    co_await m_channel.invokeMethod(QStringLiteral("clearSession"));
}

} // namespace quillon::account
