/*
 * Reads displays out of a peer's JSON, answers questions about the current display and platform,
 * and turns cached peer state into text and back. Display::fromEvent vets the geometry, and
 * PeerInfo::setDisplays stores a list and its length. Nothing here keeps currentDisplay in step
 * with that list, so the lookups test it on use and differ in what they return for -1 or a stale
 * index. CachedPeerData::toString and fromString must agree on key names and value types; the
 * reading helpers throw, and fromString turns that into an empty result.
 */
#include "session/peer_info.h"

#include "session/session_log.h"

#include <quillon/display_geometry.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillon::session {

namespace {

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A bare char literal converts to bool more readily than to QString and would land here, so text
// must be passed as a QString.
QString jsonText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString jsonText(const QString &text)
{
    // A JSON string as the writer of a one-element list spells it.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A missing key reads as an undefined value, so it throws just as a wrong type does.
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

std::optional<Display> Display::fromEvent(const QJsonObject &o)
{
    Display d;
    // Geometry beyond what a display can have is refused, not clamped.
    const auto offset = [&o](const char *key, double &out) {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        const double v = value.toDouble();
        // Written as a negated test so that NaN is refused too. A value that is no number reads as
        // 0 and passes.
        if (!(std::abs(v) <= QUILLON_DISPLAY_MAX_OFFSET))
            return false;
        out = v;
        return true;
    };
    // A native size that is no number stays unknown (-1).
    const auto side = [&o](const char *key, int low, int &out) {
        const QJsonValue value = o.value(QLatin1String(key));
        // With low at 1 a non-number is not let off here: it reads as 0 and is refused below.
        if (value.isUndefined() || (low < 0 && !value.isDouble()))
            return true;
        const double v = value.toDouble();
        // Comes before the cast, because converting a double outside the range of int is
        // undefined. The cast drops fractions, so 1.9 becomes 1.
        if (!(v >= low && v <= QUILLON_DISPLAY_MAX_SIDE))
            return false;
        out = static_cast<int>(v);
        return true;
    };
    if (!offset("x", d.x) || !offset("y", d.y) || !side("width", 1, d.width) || !side("height", 1, d.height)
        || !side("original_width", -1, d.originalWidth) || !side("original_height", -1, d.originalHeight))
        return std::nullopt;
    // toInt gives 0 for a JSON true, so only the number 1 turns this on.
    d.cursorEmbedded = o.value(QLatin1String("cursor_embedded")).toInt() == 1;
    const QJsonValue scaled = o.value(QLatin1String("scaled_width"));
    if (scaled.isUndefined())
        return d;
    // The value may be a number or text. A fraction in either form, such as 1706.5, reads as 0 and
    // takes the logging branch.
    const int sw = scaled.isDouble() ? scaled.toInt() : scaled.toString().toInt();
    if (sw > 0 && d.width > 0) {
        // Width 3840 with a scaled width of 1920 gives 2.0; 1920 with 2560 would give 0.75 and is
        // raised to 1.0.
        d.scale = std::max(1.0, double(d.width) / sw);
    } else {
        qCInfo(lcSession).noquote() << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0")
                                           .arg(scaled.isDouble() ? QString::number(scaled.toDouble()) : scaled.toString())
                                           .arg(d.width);
    }
    return d;
}

bool Display::operator==(const Display &other) const
{
    return x == other.x && y == other.y && width == other.width && height == other.height && cursorEmbedded == other.cursorEmbedded;
}

// A native size of 1280x720 at scale 1.5 matches a display of 1920x1080. An unknown native size
// (-1) stays negative after scaling, so it matches no size that fromEvent accepts.
bool Display::isOriginalResolution() const
{
    const double s = scale > 1 ? scale : 1.0;
    // std::round rounds halves away from zero.
    return width == std::lround(originalWidth * s) && height == std::lround(originalHeight * s);
}

QString Resolution::toString() const
{
    return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height);
}

// displaysCount is a shared pointer, so copies of a PeerInfo have their own lists but write the
// same counter. currentDisplay is left alone and may point past a shorter list.
void PeerInfo::setDisplays(QList<Display> list)
{
    displays = std::move(list);
    // Set after the list is replaced, so that code reacting to the count finds the new displays.
    displaysCount->set(static_cast<int>(displays.size()));
}

QList<Display> PeerInfo::getCurDisplays() const
{
    if (currentDisplay == -1)
        return displays;
    if (currentDisplay < 0 || currentDisplay >= displays.size())
        return {};
    return {displays[currentDisplay]};
}

// Falls back to the first display: with two displays, a currentDisplay of 1 gives the second,
// while 0, -1 or 5 gives the first.
std::optional<Display> PeerInfo::tryGetDisplay() const
{
    if (displays.isEmpty())
        return std::nullopt;
    if (currentDisplay >= 1 && currentDisplay < displays.size())
        return displays[currentDisplay];
    return displays.first();
}

// No fallback here: -1, whether passed or current, and an index past the end give nothing.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const
{
    const int index = display.value_or(currentDisplay);
    if (displays.isEmpty() || index < 0 || index >= displays.size())
        return std::nullopt;
    return displays[index];
}

// The result is never below 1.0, even for an unknown index or a scale field set lower.
double PeerInfo::scaleOfDisplay(int display) const
{
    if (display < 0 || display >= displays.size())
        return 1.0;
    return displays[display].scale > 1 ? displays[display].scale : 1.0;
}

// When all displays are shown at once, the first one answers for the set, through tryGetDisplay.
bool PeerInfo::cursorEmbedded() const
{
    const std::optional<Display> display = tryGetDisplay();
    return display && display->cursorEmbedded;
}

// Compares with a JSON true, so a missing key, the number 1 and the text "true" count as no.
bool PeerInfo::isWayland() const
{
    return platformAdditions.value(QLatin1String("is_wayland")) == QJsonValue(true);
}

bool PeerInfo::isInstalled() const
{
    return platform != QLatin1String("Windows") || platformAdditions.value(QLatin1String("is_installed")) == QJsonValue(true);
}

bool PeerInfo::isAmyuniIdd() const
{
    return platformAdditions.value(QLatin1String("idd_impl")) == QJsonValue(QStringLiteral("amyuni_idd"));
}

bool PeerInfo::isQuillonIdd() const
{
    return platformAdditions.value(QLatin1String("idd_impl")) == QJsonValue(QStringLiteral("quillon_idd"));
}

int PeerInfo::amyuniVirtualDisplayCount() const
{
    return platformAdditions.value(QLatin1String("amyuni_virtual_displays")).toInt(0);
}

QList<int> PeerInfo::QuillonVirtualDisplays() const
{
    QList<int> out;
    // A missing key gives an empty list; an entry that is not a whole number comes out as 0.
    for (const QJsonValue &index : platformAdditions.value(QLatin1String("quillon_virtual_displays")).toArray())
        out.append(index.toInt());
    return out;
}

bool PeerInfo::isValidDisplay(int display) const
{
    if (display == -1)
        return !displays.isEmpty();
    return display >= 0 && display < displays.size();
}

// Joined by hand because QJsonObject sorts its keys and could not keep this order. permissions is
// dereferenced unchecked and must not be null.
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
            // Goes into the new map made with data, so the result shares no grants with the object
            // that wrote the text.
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
