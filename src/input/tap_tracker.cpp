/*
 * Follows one pointer for recognizers that count taps, keeping where and with which buttons it
 * went down, a minimum-time countdown and its event route.
 */
#include "input/tap_tracker.h"

#include "input/gesture_clock.h"

#include <QLineF>

namespace quillon::input {

CountdownZoned::CountdownZoned(GestureClock &clock, std::chrono::milliseconds duration) : m_timer(clock.createTimer())
{
    m_timer->start(duration, [this] { m_timeout = true; });
}

// Defined here because destroying the unique_ptr needs the full GestureTimer type, which the
// header only declares.
CountdownZoned::~CountdownZoned() = default;

TapTracker::TapTracker(GestureClock &clock, PointerRouter &router, const PointerEvent &down, GestureArenaEntry entry,
                       std::chrono::milliseconds doubleTapMinTime)
    : pointer(down.pointer), entry(entry), initialGlobalPosition(down.position), initialButtons(down.buttons),
      m_router(router), m_doubleTapMinTimeCountdown(clock, doubleTapMinTime)
{
}

TapTracker::~TapTracker() = default;

void TapTracker::startTrackingPointer(const void *owner, PointerRouter::Handler handler)
{
    m_owner = owner;
    m_router.addRoute(pointer, owner, std::move(handler));
}

void TapTracker::stopTrackingPointer()
{
    // Makes a second stop, or one without a start, do nothing.
    if (!m_owner)
        return;
    m_router.removeRoute(pointer, m_owner);
    m_owner = nullptr;
}

bool TapTracker::isWithinGlobalTolerance(const PointerEvent &event, double tolerance) const
{
    // The limit is inclusive: a move by (3, 4) has length 5 and passes a tolerance of 5.
    return QLineF(initialGlobalPosition, event.position).length() <= tolerance;
}

} // namespace quillon::input
