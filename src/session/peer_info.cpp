#include "session/peer_info.h"

#include "session/session_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <stdexcept>

namespace quillon::session {

namespace {

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString jsonText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString jsonText(const QString &text)
{
    // A JSON string as the writer of a one-element list spells it.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QJsonObject objectOf(const QJsonObject &o, const char *key)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (!value.isObject())
        throw std::runtime_error(std::string("\"") + key + "\" is not an object");
    return value.toObject();
}

bool boolOf(const QJsonObject &o, const char *key)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (!value.isBool())
        throw std::runtime_error(std::string("\"") + key + "\" is not true or false");
    return value.toBool();
}

} // namespace

Display Display::fromEvent(const QJsonObject &o)
{
    Display d;
    if (o.contains(QLatin1String("x")))
        d.x = o.value(QLatin1String("x")).toDouble();
    if (o.contains(QLatin1String("y")))
        d.y = o.value(QLatin1String("y")).toDouble();
    if (o.contains(QLatin1String("width")))
        d.width = o.value(QLatin1String("width")).toInt();
    if (o.contains(QLatin1String("height")))
        d.height = o.value(QLatin1String("height")).toInt();
    d.cursorEmbedded = o.value(QLatin1String("cursor_embedded")).toInt() == 1;
    d.originalWidth = o.value(QLatin1String("original_width")).toInt(-1);
    d.originalHeight = o.value(QLatin1String("original_height")).toInt(-1);
    const QJsonValue scaled = o.value(QLatin1String("scaled_width"));
    if (scaled.isUndefined())
        return d;
    const int sw = scaled.isDouble() ? scaled.toInt() : scaled.toString().toInt();
    if (sw > 0 && d.width > 0) {
        d.scale = std::max(1.0, double(d.width) / sw);
    } else {
        qCInfo(lcSession).noquote() << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0")
                                           .arg(scaled.isDouble() ? QString::number(scaled.toDouble()) : scaled.toString())
                                           .arg(d.width);
    }
    return d;
}

bool PeerInfo::isValidDisplay(int display) const
{
    if (display == -1)
        return !displays.isEmpty();
    return display >= 0 && display < displays.size();
}

QString CachedPeerData::toString() const
{
    QJsonObject grants;
    for (auto it = permissions->cbegin(); it != permissions->cend(); ++it)
        grants.insert(it.key(), it.value());
    return QStringLiteral("{\"updatePrivacyMode\":") + jsonText(updatePrivacyMode) + QStringLiteral(",\"peerInfo\":") + jsonText(peerInfo)
        + QStringLiteral(",\"lastCursorId\":") + jsonText(lastCursorId) + QStringLiteral(",\"permissions\":") + jsonText(grants)
        + QStringLiteral(",\"secure\":") + jsonText(secure) + QStringLiteral(",\"direct\":") + jsonText(direct)
        + QStringLiteral(",\"streamType\":") + jsonText(streamType) + QLatin1Char('}');
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString &text)
{
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!document.isObject())
            throw std::runtime_error("not an object");
        const QJsonObject o = document.object();
        CachedPeerData data;
        data.updatePrivacyMode = objectOf(o, "updatePrivacyMode");
        data.peerInfo = objectOf(o, "peerInfo");
        data.lastCursorId = objectOf(o, "lastCursorId");
        const QJsonObject grants = objectOf(o, "permissions");
        for (auto it = grants.begin(); it != grants.end(); ++it) {
            if (!it.value().isBool())
                throw std::runtime_error("permission \"" + it.key().toStdString() + "\" is not true or false");
            data.permissions->insert(it.key(), it.value().toBool());
        }
        data.secure = boolOf(o, "secure");
        data.direct = boolOf(o, "direct");
        const QJsonValue streamType = o.value(QLatin1String("streamType"));
        if (!streamType.isString())
            throw std::runtime_error("\"streamType\" is not a text");
        data.streamType = streamType.toString();
        return data;
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace quillon::session
