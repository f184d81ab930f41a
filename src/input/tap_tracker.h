// Per-pointer state of the recognizers that count taps.
#pragma once

#include "input/gesture_arena.h"
#include "input/pointer_router.h"

#include <chrono>
#include <memory>

namespace quillon::input {

class GestureClock;
class GestureTimer;

// timeout turns true when the duration has passed since creation.
class CountdownZoned
{
public:
    CountdownZoned(GestureClock &clock, std::chrono::milliseconds duration);
    ~CountdownZoned();
    bool timeout() const { return m_timeout; }

private:
    bool m_timeout = false;
    std::unique_ptr<GestureTimer> m_timer;
};

class TapTracker
{
public:
    TapTracker(GestureClock &clock, PointerRouter &router, const PointerEvent &down, GestureArenaEntry entry,
               std::chrono::milliseconds doubleTapMinTime);
    ~TapTracker();
    TapTracker(const TapTracker &) = delete;
    TapTracker &operator=(const TapTracker &) = delete;

    // Routes the pointer's events to handler, on behalf of owner.
    void startTrackingPointer(const void *owner, PointerRouter::Handler handler);
    void stopTrackingPointer();
    bool isWithinGlobalTolerance(const PointerEvent &event, double tolerance) const;
    bool hasElapsedMinTime() const { return m_doubleTapMinTimeCountdown.timeout(); }
    bool hasSameButton(const PointerEvent &event) const { return event.buttons == initialButtons; }
    bool isTrackingPointer() const { return m_owner != nullptr; }

    const int pointer;
    const GestureArenaEntry entry;
    const QPointF initialGlobalPosition;
    const int initialButtons;

private:
    PointerRouter &m_router;
    CountdownZoned m_doubleTapMinTimeCountdown;
    const void *m_owner = nullptr;
};

} // namespace quillon::input
