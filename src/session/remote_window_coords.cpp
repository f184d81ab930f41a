/*
 * Converts the records that describe a remote window's view to JSON texts and back, and finds the
 * record under a pointer position. Writing goes through Writer, which nests finished objects as
 * raw values; reading goes through readNumber and gives none as soon as one part is missing or of
 * the wrong kind. A received record becomes useful to findRemoteCoords once its offset is set,
 * since the offset does not travel in the JSON.
 */
#include "session/remote_window_coords.h"

#include "session/cursor_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace quillon::session {

namespace {

// A number as a real, never in exponent form: whole values keep a ".0".
QString real(double value)
{
    // JSON has no form for NaN or infinity, so both are written as zero.
    if (!std::isfinite(value))
        return QStringLiteral("0.0");
    // The bound keeps the value well inside qint64, where whole doubles convert exactly: 800
    // becomes "800.0".
    if (value == std::trunc(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value)) + QStringLiteral(".0");
    // Uses the fewest digits that read back as the same double, so 0.1 stays "0.1". A whole value
    // from 1e15 up comes out without a point and gets its ".0" below.
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Builds "{"k":v,...}" in the order the members are added.
class Writer
{
public:
    Writer &number(const char *key, double value) { return raw(key, real(value)); }
    Writer &text(const char *key, const QString &value)
    {
        // QJsonDocument takes an array or object, not a bare text, so the value is wrapped in an
        // array to have it escaped. Cutting the brackets turns ["scrollauto"] into "scrollauto",
        // quotes included.
        return raw(key, QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    }
    Writer &raw(const char *key, const QString &value)
    {
        // The first member opens the brace and later ones put a comma before themselves; done()
        // adds the closing brace. The value must already be valid JSON and the key is not escaped.
        m_out += m_out.isEmpty() ? QStringLiteral("{") : QStringLiteral(",");
        m_out += QLatin1Char('"') + QLatin1String(key) + QStringLiteral("\":") + value;
        return *this;
    }
    QString done() const { return m_out.isEmpty() ? QStringLiteral("{}") : m_out + QLatin1Char('}'); }

private:
    QString m_out;
};

// Leaves out untouched on failure. A number written as a text, such as "5", is refused and not
// converted.
bool readNumber(const QJsonObject &object, const char *key, double &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    out = value.toDouble();
    return true;
}

} // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel &model)
{
    CanvasCoords c;
    c.x = model.x;
    c.y = model.y;
    c.scale = model.scale;
    c.scrollX = model.scrollX;
    c.scrollY = model.scrollY;
    c.scrollStyle = model.scrollStyle;
    c.size = model.size;
    return c;
}

QString CanvasCoords::toJson() const
{
    // The size becomes a nested object, so it is finished first and then added raw; text() would
    // quote it.
    const QString sizeText = Writer().number("w", size.width()).number("h", size.height()).done();
    return Writer()
        .number("x", x)
        .number("y", y)
        .number("scale", scale)
        .number("scrollX", scrollX)
        .number("scrollY", scrollY)
        .text("scrollStyle", scrollStyleToString(scrollStyle))
        .raw("size", sizeText)
        .done();
}

std::optional<CanvasCoords> CanvasCoords::fromJson(const QJsonObject &object)
{
    CanvasCoords c;
    const QJsonValue style = object.value(QLatin1String("scrollStyle"));
    const QJsonValue size = object.value(QLatin1String("size"));
    double w = 0;
    double h = 0;
    // Reading stops at the first bad field, and the partly filled record is discarded.
    if (!readNumber(object, "x", c.x) || !readNumber(object, "y", c.y) || !readNumber(object, "scale", c.scale)
        || !readNumber(object, "scrollX", c.scrollX) || !readNumber(object, "scrollY", c.scrollY) || !style.isString() || !size.isObject()
        || !readNumber(size.toObject(), "w", w) || !readNumber(size.toObject(), "h", h))
        return std::nullopt;
    const QString name = style.toString();
    // An unknown style name falls back to scrollauto, whereas a style that is not a text fails the
    // whole record above.
    c.scrollStyle = name == QLatin1String("scrollbar")    ? ScrollStyle::scrollbar
                    : name == QLatin1String("scrolledge") ? ScrollStyle::scrolledge
                                                          : ScrollStyle::scrollauto;
    c.size = QSizeF(w, h);
    return c;
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel &model)
{
    return CursorCoords{model.offset()};
}

QString CursorCoords::toJson() const
{
    return Writer().number("offset_x", offset.x()).number("offset_y", offset.y()).done();
}

std::optional<CursorCoords> CursorCoords::fromJson(const QJsonObject &object)
{
    double x = 0;
    double y = 0;
    if (!readNumber(object, "offset_x", x) || !readNumber(object, "offset_y", y))
        return std::nullopt;
    return CursorCoords{QPointF(x, y)};
}

QString RemoteWindowCoords::rectToJson(const QRect &rect)
{
    // Width and height are sent instead of the right and bottom edges, because QRect's right() is
    // left + width - 1: left 10 and width 100 give 109.
    return Writer().number("l", rect.left()).number("t", rect.top()).number("w", rect.width()).number("h", rect.height()).done();
}

std::optional<QRect> RemoteWindowCoords::rectFromJson(const QJsonObject &object)
{
    double l = 0;
    double t = 0;
    double w = 0;
    double h = 0;
    if (!readNumber(object, "l", l) || !readNumber(object, "t", t) || !readNumber(object, "w", w) || !readNumber(object, "h", h))
        return std::nullopt;
    // Screen and peer rectangles are whole pixels; anything beyond int is no frame.
    for (double v : {l, t, w, h}) {
        // Checked before the conversion to int, which must not see a value out of range. Even left
        // plus width then stays within 2e9, below the int limit of 2147483647.
        if (!std::isfinite(v) || std::abs(v) > 1e9)
            return std::nullopt;
    }
    // Halves round away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    return QRect(QPoint(int(std::lround(l)), int(std::lround(t))), QSize(int(std::lround(w)), int(std::lround(h))));
}

QString RemoteWindowCoords::toJson() const
{
    return Writer()
        .raw("canvas", canvas.toJson())
        .raw("cursor", cursor.toJson())
        .raw("windowRect", rectToJson(windowRect))
        .raw("remoteRect", rectToJson(remoteRect))
        .done();
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::fromJson(const QJsonObject &object)
{
    const QJsonValue canvas = object.value(QLatin1String("canvas"));
    const QJsonValue cursor = object.value(QLatin1String("cursor"));
    const QJsonValue window = object.value(QLatin1String("windowRect"));
    const QJsonValue remote = object.value(QLatin1String("remoteRect"));
    if (!canvas.isObject() || !cursor.isObject() || !window.isObject() || !remote.isObject())
        return std::nullopt;
    auto c = CanvasCoords::fromJson(canvas.toObject());
    auto k = CursorCoords::fromJson(cursor.toObject());
    auto w = rectFromJson(window.toObject());
    auto r = rectFromJson(remote.toObject());
    if (!c || !k || !w || !r)
        return std::nullopt;
    // The offset stays at (0, 0) here; the receiver has to fill it in.
    RemoteWindowCoords coords;
    coords.canvas = *c;
    coords.cursor = *k;
    coords.windowRect = *w;
    coords.remoteRect = *r;
    return coords;
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::fromJson(const QString &text)
{
    // Malformed text gives a null document, which is not an object and so ends as none.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

std::optional<RemoteWindowCoords> findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y, double r)
{
    // Brings the logical position into the pixels of the offsets and frames. With r = 2, x = 500
    // becomes 1000, which lies in a frame 800 wide at offset 900, spanning 900 to 1700.
    const double sx = x * r;
    const double sy = y * r;
    for (const RemoteWindowCoords &c : list) {
        // Both edges count as inside, so a point on an edge shared by two frames goes to the
        // earlier record.
        if (c.offset.x() <= sx && sx <= c.offset.x() + c.windowRect.width() && c.offset.y() <= sy && sy <= c.offset.y() + c.windowRect.height())
            return c;
    }
    return std::nullopt;
}

} // namespace quillon::session
