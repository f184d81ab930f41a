/*
 * Parses JSON and plain-text answers into typed records, and supplies the helpers the readers
 * build on. jsonObject and jsonArray run parseDocument and then check the top-level kind;
 * jsonInteger guards whole numbers and portOf narrows them to ports. Readers of independent
 * entries skip a bad one and keep the rest, while the peer-tab readers reject the whole list,
 * because position carries meaning there. Status readers test their plain-text markers before
 * trying JSON. No state is shared, so calls are independent of each other.
 */
#include "core_result_forms.h"

#include <QJsonDocument>
#include <QSet>

#include <cmath>


namespace quillon::forms {

// Tests the value rather than its spelling: 3 and 3.0 both give 3, while 3.5, the text "3", null
// and a missing member give nothing.
std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2^63 itself is out of range; everything below converts exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    // toInteger is used because a JSON integer can hold digits that a double cannot: for
    // 9007199254740993, d is 9007199254740992, but toInteger still returns the original number.
    // The cast value is only its fallback.
    return value.toInteger(static_cast<qint64>(d));
}

namespace {

// Writes to error only on failure, and only when a pointer was given, so a caller's text is left
// untouched on success.
std::optional<QJsonDocument> parseDocument(const QString &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    return doc;
}

// Accepts 0 to 65535 inclusive. 65536, 80.5 and the text "80" give nothing. The range test also
// makes the cast to int lossless.
std::optional<int> portOf(const QJsonValue &value)
{
    const auto n = jsonInteger(value);
    if (!n || *n < 0 || *n > 65535)
        return std::nullopt;
    return int(*n);
}

} // namespace

std::optional<QJsonObject> jsonObject(const QString &text, QString *error)
{
    const auto doc = parseDocument(text, error);
    if (!doc)
        return std::nullopt;
    // The text is valid JSON at this point, so Qt has no error to report and the reason is
    // supplied here; "[1]" ends up in this branch.
    if (!doc->isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return doc->object();
}

std::optional<QJsonArray> jsonArray(const QString &text, QString *error)
{
    const auto doc = parseDocument(text, error);
    if (!doc)
        return std::nullopt;
    if (!doc->isArray()) {
        if (error)
            *error = QStringLiteral("not a JSON list");
        return std::nullopt;
    }
    return doc->array();
}

std::optional<QHash<QString, QString>> parseGlobalOptions(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Invalid server config: " + error;
        return std::nullopt;
    }
    QHash<QString, QString> options;
    for (auto it = object->begin(); it != object->end(); ++it) {
        // A number or boolean is not converted to text: {"a": "1", "b": 1} keeps only "a". The log
        // line names the key but not the value.
        if (it.value().isString())
            options.insert(it.key(), it.value().toString());
        else
            qCWarning(lcBridge).noquote() << "option" << it.key() << "is not a text; skipped";
    }
    return options;
}

std::optional<PeerSyncRecord> parsePeerSync(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Failed to get hostname:" << error;
        return std::nullopt;
    }
    PeerSyncRecord record;
    // Each lookup falls back to an empty value, so a missing or wrongly typed "info" or "hostname"
    // ends as an empty host name and does not fail the record.
    record.hostname = object->value(QLatin1String("info")).toObject().value(QLatin1String("hostname")).toString();
    const QJsonArray rules = object->value(QLatin1String("port_forwards")).toArray();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const QJsonArray rule = rules[i].toArray();
        // The size is tested before any element is used. [8080, "localhost", 80] becomes local
        // port 8080, host "localhost" and remote port 80; a rule of two or four elements leaves
        // both ports empty and is skipped.
        const auto local = rule.size() == 3 ? portOf(rule[0]) : std::nullopt;
        const auto remote = rule.size() == 3 ? portOf(rule[2]) : std::nullopt;
        if (!local || !remote || !rule[1].isString()) {
            qCWarning(lcBridge) << "port-forward rule" << i << "is not [local port, host, remote port]; skipped";
            continue;
        }
        record.portForwards.append({*local, rule[1].toString(), *remote});
    }
    return record;
}

QString labelWithHostname(const QString &label, const QString &hostname)
{
    // This is a plain substring test. "Office" with host "PC1" becomes "Office@PC1", while
    // "my-pc1" stays as it is. The empty host name is tested first so that no bare "@" is
    // appended.
    if (hostname.isEmpty() || label.contains(hostname, Qt::CaseInsensitive))
        return label;
    return label + QLatin1Char('@') + hostname;
}

QList<LanguageEntry> parseLangs(const QString &text)
{
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "Failed to read the language list: " + error;
        return {};
    }
    QList<LanguageEntry> langs;
    for (qsizetype i = 0; i < items->size(); ++i) {
        const QJsonArray pair = items->at(i).toArray();
        // The code must not be empty, though the name may be. A non-list item turns into an empty
        // array and fails the size test before its elements are read.
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString() || pair[0].toString().isEmpty()) {
            qCWarning(lcBridge) << "language entry" << i << "is not [code, name]; skipped";
            continue;
        }
        langs.append({pair[0].toString(), pair[1].toString()});
    }
    return langs;
}

// status starts as Failed, so the early return for an absent answer only has to set the error
// text.
HttpStatus parseHttpStatus(const std::optional<QString> &answer)
{
    HttpStatus status;
    if (!answer) {
        status.error = QStringLiteral("The HTTP request failed");
        return status;
    }
    // Exactly one space means running. It has to be tested before parsing, since a lone space is
    // not valid JSON and would be reported as a failed reply.
    if (*answer == QLatin1String(" ")) {
        status.state = HttpStatus::State::Running;
        return status;
    }
    // Used for both unreadable JSON and members of the wrong type, so the caller sees the raw
    // answer after the message in either case.
    const auto fail = [&] {
        status.state = HttpStatus::State::Failed;
        status.error = QStringLiteral("Failed to parse response.\n") + *answer;
        return status;
    };
    const auto object = jsonObject(*answer);
    if (!object)
        return fail();
    const auto code = jsonInteger(object->value(QLatin1String("status_code")));
    const QJsonValue headers = object->value(QLatin1String("headers"));
    const QJsonValue body = object->value(QLatin1String("body"));
    // The status code is required and limited to 0..999; headers and body may be absent or null
    // and then come out empty. All checks run before reply is filled, so a failed status does not
    // carry a partial reply.
    if (!code || *code < 0 || *code > 999 || !(headers.isObject() || headers.isUndefined() || headers.isNull())
        || !(body.isString() || body.isUndefined() || body.isNull()))
        return fail();
    status.state = HttpStatus::State::Done;
    status.reply.statusCode = int(*code);
    status.reply.body = body.toString();
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
        if (it.value().isString())
            status.reply.headers.insert(it.key(), it.value().toString());
        else
            qCWarning(lcBridge) << "HTTP header" << it.key() << "is not a text; skipped";
    }
    return status;
}

// The empty answer means success here, not missing data. Any text other than a single space is
// taken unchanged as the error message, so even two spaces count as a failure.
AsyncStatus parseAsyncStatus(const QString &answer)
{
    if (answer == QLatin1String(" "))
        return {AsyncStatus::State::Running, {}};
    if (answer.isEmpty())
        return {AsyncStatus::State::Done, {}};
    return {AsyncStatus::State::Failed, answer};
}

std::optional<SocksProxy> parseSocks(const QStringList &items)
{
    if (items.size() != 3)
        return std::nullopt;
    return SocksProxy{items[0], items[1], items[2]};
}

std::optional<QList<bool>> parsePeerTabVisible(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "failed to get peer tab visible list:" << error;
        return std::nullopt;
    }
    // A well-formed list of another length is turned down without a log line, unlike a list with a
    // wrong element type.
    if (items->size() != kPeerTabCount)
        return std::nullopt;
    QList<bool> visible;
    for (const QJsonValue &item : *items) {
        if (!item.isBool()) {
            qCWarning(lcBridge) << "failed to get peer tab visible list: not a list of booleans";
            // One bad element discards the list: skipping it would shift the later flags onto the
            // wrong tabs. A number such as 1 is not accepted for true.
            return std::nullopt;
        }
        visible.append(item.toBool());
    }
    return visible;
}

std::optional<QList<int>> parsePeerTabOrder(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "failed to get peer tab order list: " + error;
        return std::nullopt;
    }
    if (items->size() != kPeerTabCount)
        return std::nullopt;
    // A repeated or missing index would lose a tab: only an order of all five counts.
    QList<int> order;
    // Five items, each in range and none seen before, must cover 0 to 4, so no separate test for a
    // missing index is needed. [4,0,1,2,3] passes; [0,1,2,3,3] fails at its last item.
    QSet<int> seen;
    for (const QJsonValue &item : *items) {
        const auto index = jsonInteger(item);
        if (!index || *index < 0 || *index >= kPeerTabCount || seen.contains(int(*index))) {
            qCWarning(lcBridge) << "failed to get peer tab order list: not an order of the five tabs";
            return std::nullopt;
        }
        seen.insert(int(*index));
        order.append(int(*index));
    }
    return order;
}

int parsePeerTabIndex(const QString &text)
{
    bool ok = false;
    const int index = text.trimmed().toInt(&ok);
    // " 3 " gives 3, while "5", "-1", "abc" and a number too large for int give 0. The caller
    // cannot tell a stored 0 from this fallback.
    return ok && index >= 0 && index < kPeerTabCount ? index : 0;
}

std::optional<Position> parseDraggablePosition(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // A comma used as the decimal sign makes extra parts: "1,5,20" splits into three and is turned
    // down. "1.5, 20" gives x 1.5 and y 20, as the parts are trimmed.
    if (parts.size() != 2)
        return std::nullopt;
    bool okX = false;
    bool okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return Position{x, y};
}

std::optional<bool> parseMenubarPinned(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto object = jsonObject(text);
    // Fails without a log line. An unset flag stays distinct from a stored false, and a "pin"
    // given as 1 or "true" counts as unset.
    if (!object || !object->value(QLatin1String("pin")).isBool())
        return std::nullopt;
    return object->value(QLatin1String("pin")).toBool();
}

DownloadData parseDownloadData(const QString &answer)
{
    DownloadData data;
    // The plain-text error form is tested before JSON. mid(6) drops the six characters of
    // "error:", so "error:disk full" leaves "disk full".
    if (answer.startsWith(QLatin1String("error:"))) {
        data.kind = DownloadData::Kind::Error;
        data.error = answer.mid(6);
        return data;
    }
    const auto object = jsonObject(answer);
    if (!object)
        return data;
    const QJsonValue total = object->value(QLatin1String("total_size"));
    const auto totalSize = jsonInteger(total);
    const auto downloaded = jsonInteger(object->value(QLatin1String("downloaded_size")));
    const QJsonValue finished = object->value(QLatin1String("finished"));
    const QJsonValue error = object->value(QLatin1String("error"));
    // "total_size" must be present, though it may be null while unknown; a missing one is
    // undefined, not null, and fails. data is still untouched here, so returning it reports
    // Unreadable.
    if ((!totalSize && !total.isNull()) || !downloaded || !finished.isBool()
        || !(error.isString() || error.isNull() || error.isUndefined()))
        return data;
    data.kind = DownloadData::Kind::Progress;
    data.totalSize = totalSize;
    data.downloadedSize = *downloaded;
    data.finished = finished.toBool();
    data.error = error.toString();
    return data;
}

ResolvedApiServer parseResolvedApiServer(const QString &answer)
{
    const QString prefix = QStringLiteral("Failed to resolve API server: ");
    QString error;
    const auto object = jsonObject(answer, &error);
    if (!object)
        return {{}, prefix + error};
    // A text "error" wins even when "url" is also present; a null "error" falls through to the
    // url. Failures put the prefix in error, so that member is not empty for them.
    if (object->value(QLatin1String("error")).isString())
        return {{}, prefix + object->value(QLatin1String("error")).toString()};
    if (!object->value(QLatin1String("url")).isString())
        return {{}, prefix + QStringLiteral("no url in the answer")};
    return {object->value(QLatin1String("url")).toString(), {}};
}

} // namespace quillon::forms
