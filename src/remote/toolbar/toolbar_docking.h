// Where the session toolbar is docked: the window edge, the fraction along
// it, the options that keep them per peer, the geometry of placing and
// dragging the toolbar, and the window-wide cache that lets a rebuilt
// toolbar of a session show at once where it was.
#pragma once

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::engine {
class Engine;
}

namespace quillon::remote {

// In this order; ties of the nearest-edge search go the same way.
enum class ToolbarEdge { top, right, bottom, left };
inline constexpr std::array<ToolbarEdge, 4> kToolbarEdges{ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom,
                                                          ToolbarEdge::left};

// "top", "right", "bottom", "left".
QString toolbarEdgeName(ToolbarEdge edge);
// Exactly one of the names; top for anything else.
ToolbarEdge toolbarEdgeFromName(const QString &name);
inline bool isHorizontalEdge(ToolbarEdge edge)
{
    return edge == ToolbarEdge::top || edge == ToolbarEdge::bottom;
}

// The options of the docking. Per peer: the edge, the fraction, and the
// fraction along the top edge kept while four-edge docking is off. Local
// (every session): the fraction's bounds on horizontal edges and the
// four-edge setting, on only for "Y".
struct ToolbarDockOptionKeys
{
    static QString edge() { return QStringLiteral("remote-menubar-edge"); }
    static QString fraction() { return QStringLiteral("remote-menubar-frac"); }
    static QString dragX() { return QStringLiteral("remote-menubar-drag-x"); }
    static QString dragLeft() { return QStringLiteral("remote-menubar-drag-left"); }
    static QString dragRight() { return QStringLiteral("remote-menubar-drag-right"); }
    static QString allowMultiEdge() { return QStringLiteral("allow-multi-edge-toolbar-dock"); }
};

// The shortest decimal text that reads back as the same number, always with
// a point ("0.0", "0.25", "1.0").
QString toolbarFractionText(double fraction);
// A stored fraction; none for an empty text or one that is no finite number.
std::optional<double> parseToolbarFraction(const QString &text);

// What the cache keeps of a session's toolbar.
struct ToolbarDockingOptions
{
    ToolbarEdge edge = ToolbarEdge::top;
    double fraction = 0.5;
    bool allowMultiEdge = false; // the four-edge setting when written
    bool operator==(const ToolbarDockingOptions &) const = default;
};

// Per window, in the window's registry; entries live as long as the window.
class ToolbarDockingCache
{
public:
    static std::shared_ptr<ToolbarDockingCache> of(engine::Engine &engine);
    // The text of the session id.
    static QString cacheKey(const QString &sessionId) { return sessionId; }

    std::optional<ToolbarDockingOptions> cached(const QString &sessionId) const;
    void cache(ToolbarEdge edge, bool allowMultiEdge, const QString &sessionId, double fraction);

private:
    QHash<QString, ToolbarDockingOptions> m_entries;
};

namespace detail {

// The alignment (x, y), each -1..1, that puts a w x h toolbar's top-left
// corner at ((W - w)(x + 1)/2, (H - h)(y + 1)/2) of a W x H area.
QPointF _alignmentForEdge(ToolbarEdge edge, double fraction);
// The same corner written out.
QPointF _toolbarOffsetForEdge(ToolbarEdge edge, QSizeF area, QSizeF toolbar, double fraction);
// The size, or 360 x 40 before one is known, turned to lie along the edge.
QSizeF _toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size);
// (left, right) on horizontal edges, (0, 1) on vertical ones.
std::pair<double, double> _fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// Raised to low, then lowered to high: a low above high gives high.
double _clampToolbarFraction(double value, double low, double high);
// The stored fraction text that applies to an edge.
QString _toolbarRawFraction(ToolbarEdge edge, const QString &dragX, bool allowMultiEdge, const QString &fraction);
// The fraction of a drag at position with the toolbar grabbed grab from its
// start; 0.5 when the toolbar does not fit; both in bounds.
double _fractionForAlignedDrag(double position, double grab, double low, double extent, double high, double length);
// The edge nearest to p; the preview edge keeps its place until another is
// more than 50 nearer. Without four-edge docking, dockEdge.
ToolbarEdge _nearestToolbarEdge(QPointF p, QSizeF area, bool allowMultiEdge, ToolbarEdge dockEdge,
                                std::optional<ToolbarEdge> previewEdge);
// Where along a toolbar of size on edge the pointer holds it.
double _dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF size, std::optional<double> grabAlong);

} // namespace detail

} // namespace quillon::remote
