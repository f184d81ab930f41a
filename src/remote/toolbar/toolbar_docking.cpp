/*
 * Converts between a docking edge with a fraction along it and the forms the toolbar needs: option
 * text, alignment, corner offset and drag position. The functions in detail are pure, so the same
 * input gives the same place; only ToolbarDockingCache holds state. For a drag, the size, bounds
 * and grab offset worked out for an edge are what _fractionForAlignedDrag takes, and
 * _toolbarOffsetForEdge turns its fraction back into a corner.
 */
#include "remote/toolbar/toolbar_docking.h"

#include "engine/engine.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quillon::remote {

QString toolbarEdgeName(ToolbarEdge edge)
{
    switch (edge) {
    case ToolbarEdge::right: return QStringLiteral("right");
    case ToolbarEdge::bottom: return QStringLiteral("bottom");
    case ToolbarEdge::left: return QStringLiteral("left");
    case ToolbarEdge::top: break;
    }
    return QStringLiteral("top");
}

ToolbarEdge toolbarEdgeFromName(const QString &name)
{
    // Comparing with toolbarEdgeName keeps reading and writing on one set of names. The match is
    // case-sensitive, so "Left" gives top.
    for (ToolbarEdge edge : kToolbarEdges) {
        if (name == toolbarEdgeName(edge))
            return edge;
    }
    return ToolbarEdge::top;
}

QString toolbarFractionText(double fraction)
{
    if (fraction == 0)
        fraction = 0; // no "-0.0"
    QString text = QString::number(fraction, 'f', QLocale::FloatingPointShortest);
    // The shortest form of 1 is "1", which becomes "1.0". Infinity and NaN get no suffix.
    if (!text.contains(QLatin1Char('.')) && std::isfinite(fraction))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> parseToolbarFraction(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// ToolbarDockingCache

std::shared_ptr<ToolbarDockingCache> ToolbarDockingCache::of(engine::Engine &engine)
{
    return engine.registry().put(std::make_shared<ToolbarDockingCache>());
}

std::optional<ToolbarDockingOptions> ToolbarDockingCache::cached(const QString &sessionId) const
{
    const auto it = m_entries.constFind(cacheKey(sessionId));
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

void ToolbarDockingCache::cache(ToolbarEdge edge, bool allowMultiEdge, const QString &sessionId, double fraction)
{
    // A second write for the same session replaces the whole entry.
    m_entries.insert(cacheKey(sessionId), ToolbarDockingOptions{edge, fraction, allowMultiEdge});
}

namespace detail {

QPointF _alignmentForEdge(ToolbarEdge edge, double fraction)
{
    // Maps 0..1 to -1..1: 0.25 gives -0.5 and 0.5 gives 0, the centre.
    const double a = 2 * fraction - 1;
    switch (edge) {
    case ToolbarEdge::right: return {1, a};
    case ToolbarEdge::bottom: return {a, 1};
    case ToolbarEdge::left: return {-1, a};
    case ToolbarEdge::top: break;
    }
    return {a, -1};
}

QPointF _toolbarOffsetForEdge(ToolbarEdge edge, QSizeF area, QSizeF toolbar, double fraction)
{
    // The space left over on each axis. A 360 x 40 toolbar on top of a 1000 x 600 area at 0.25
    // starts at 640 * 0.25 = 160. A toolbar larger than the area makes this negative.
    const double dw = area.width() - toolbar.width();
    const double dh = area.height() - toolbar.height();
    switch (edge) {
    case ToolbarEdge::right: return {dw, dh * fraction};
    case ToolbarEdge::bottom: return {dw * fraction, dh};
    case ToolbarEdge::left: return {0, dh * fraction};
    case ToolbarEdge::top: break;
    }
    return {dw * fraction, 0};
}

QSizeF _toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size)
{
    const QSizeF known = size.value_or(isHorizontalEdge(edge) ? QSizeF(360, 40) : QSizeF(40, 360));
    const double longer = std::max(known.width(), known.height());
    const double shorter = std::min(known.width(), known.height());
    return isHorizontalEdge(edge) ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

std::pair<double, double> _fractionBoundsForEdge(ToolbarEdge edge, double left, double right)
{
    return isHorizontalEdge(edge) ? std::pair{left, right} : std::pair{0.0, 1.0};
}

double _clampToolbarFraction(double value, double low, double high)
{
    // Unlike std::clamp, this order of min and max stays defined when low is above high.
    return std::min(std::max(value, low), high);
}

QString _toolbarRawFraction(ToolbarEdge edge, const QString &dragX, bool allowMultiEdge, const QString &fraction)
{
    const QString middle = QStringLiteral("0.5");
    if (allowMultiEdge) {
        if (!fraction.isEmpty())
            return fraction;
        // dragX belongs to the top edge, so it stands in for a missing fraction only there; a left
        // edge without a fraction starts at the middle.
        if (edge == ToolbarEdge::top && !dragX.isEmpty())
            return dragX;
        return middle;
    }
    return dragX.isEmpty() ? middle : dragX;
}

double _fractionForAlignedDrag(double position, double grab, double low, double extent, double high, double length)
{
    const double free = extent - length;
    // Inverse of the offset: position 500, grab 100, extent 1000 and length 360 give 400 / 640 =
    // 0.625. The test also keeps a zero space out of the division.
    const double raw = free > 0 ? (position - grab) / free : 0.5;
    return _clampToolbarFraction(raw, low, high);
}

ToolbarEdge _nearestToolbarEdge(QPointF p, QSizeF area, bool allowMultiEdge, ToolbarEdge dockEdge,
                                std::optional<ToolbarEdge> previewEdge)
{
    if (!allowMultiEdge)
        return dockEdge;
    // Same order as kToolbarEdges, since the loop uses one index for both.
    const std::array<double, 4> distances{p.y(), area.width() - p.x(), area.height() - p.y(), p.x()};
    ToolbarEdge best = ToolbarEdge::top;
    double bestDistance = 0;
    for (size_t i = 0; i < kToolbarEdges.size(); ++i) {
        double distance = distances[i];
        // With left previewed at 80, it counts as 30, so top at 40 does not take over but top at
        // 29 does.
        if (previewEdge && *previewEdge == kToolbarEdges[i])
            distance -= 50;
        if (i == 0 || distance < bestDistance) {
            best = kToolbarEdges[i];
            bestDistance = distance;
        }
    }
    return best;
}

double _dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF size, std::optional<double> grabAlong)
{
    const double extent = isHorizontalEdge(edge) ? size.width() : size.height();
    return std::min(std::max(grabAlong.value_or(0), 0.0), extent);
}

} // namespace detail

} // namespace quillon::remote
