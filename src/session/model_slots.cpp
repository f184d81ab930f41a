/*
 * Keeps the one process-wide set of model factories, which the setter replaces whole and the
 * getter hands out by reference, and fits pointer positions to the peer's display rectangle.
 * Access takes no lock, so the set has to be in place before sessions read it.
 */
#include "session/model_slots.h"

#include <algorithm>

namespace quillon::session {

namespace {

SessionModelFactories &factories()
{
    // Process-wide: the same factories serve every window.
    static SessionModelFactories value;
    return value;
}

} // namespace

void setSessionModelFactories(SessionModelFactories value)
{
    factories() = std::move(value);
}

std::optional<QPointF> SessionInputModel::getPointInRemoteRect(bool isLocalDesktop, const std::optional<QString> &peerPlatform,
                                                               const QString &kind, const QString &evtType, const QRect &rect,
                                                               int buttons, double x, double y)
{
    // With left 0 and width 1920 the largest x is 1920 for Windows and 1919 for others, an unknown
    // platform included.
    const double inset = peerPlatform == QLatin1String("Windows") ? 0 : 1;
    const double minX = rect.left();
    const double maxX = double(rect.left()) + rect.width() - inset;
    const double minY = rect.top();
    const double maxY = double(rect.top()) + rect.height() - inset;
    auto snap = [](double v, double low, double high) {
        if (v < low && low - v <= 5)
            return low;
        if (v > high && v - high <= 5)
            return high;
        return v;
    };
    // Snapping precedes the inside tests, so with a largest x of 1919 a point at 1923 becomes 1919
    // and counts as inside.
    x = snap(x, minX, maxX);
    y = snap(y, minY, maxY);
    const bool xIn = x >= minX && x <= maxX;
    const bool yIn = y >= minY && y <= maxY;
    if (isLocalDesktop) {
        if (kind == QLatin1String("mouse") && (!xIn || !yIn) && !(buttons == 1 && evtType == QLatin1String("up")))
            return std::nullopt;
        return QPointF(x, y);
    }
    if (!xIn && !yIn)
        return std::nullopt;
    // The inner max keeps the bounds in order for an empty rectangle, where the inset puts the
    // maximum below the minimum and std::clamp would be undefined.
    return QPointF(std::clamp(x, minX, std::max(minX, maxX)), std::clamp(y, minY, std::max(minY, maxY)));
}

const SessionModelFactories &sessionModelFactories()
{
    return factories();
}

} // namespace quillon::session
