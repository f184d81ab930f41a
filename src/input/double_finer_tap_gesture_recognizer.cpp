/*
 * Recognizes a tap by two fingers by counting how many have lifted when a fixed window closes. The
 * first touch starts the window's timer, and each allowed finger gets a tracker and has its arena
 * held, so no winner is settled early. timeoutCheck() then either accepts the tracked fingers
 * through resolve() or gives them up through reset(). Both ways end in reset(), which releases the
 * arenas.
 */
#include "input/double_finer_tap_gesture_recognizer.h"

#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/input_log.h"
#include "input/tap_tracker.h"

namespace quillon::input {

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(GestureDispatcher &dispatcher)
    : GestureRecognizer(dispatcher), m_firstTapDownTimer(dispatcher.clock().createTimer())
{
}

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() = default;

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerEvent &down) const
{
    // With neither callback set the pointer is refused, so an unused recognizer does not compete
    // in the arena.
    if (down.buttons != kPrimaryButton || (!onDoubleFinerTapDown && !onDoubleFinerTap))
        return false;
    return GestureRecognizer::isPointerAllowed(down);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    qCDebug(lcInput) << "addAllowedPointer";
    if (!m_started) {
        m_started = true;
        m_firstDownEvent = down;
        if (!m_firstTapDownTimer->isActive())
            m_firstTapDownTimer->start(kDoubleTapTimeout, [this] { timeoutCheck(); });
    } else if (onDoubleFinerTapDown) {
        const TapDownDetails details{down.position, down.localPosition, kindForPointer(down.pointer)};
        invokeCallback("onDoubleFinerTapDown", [&] { onDoubleFinerTapDown(details); });
    }
    trackTap(down);
}

void DoubleFinerTapGestureRecognizer::trackTap(const PointerEvent &down)
{
    auto tracker = std::make_shared<TapTracker>(clock(), router(), down, arena().add(down.pointer, this),
                                                kDoubleTapMinTime);
    m_trackers.insert(down.pointer, tracker);
    tracker->startTrackingPointer(this, [this](const PointerEvent &event) { handleEvent(event); });
    // The arena waits for the end of the window.
    arena().hold(down.pointer, this);
    // Kept apart from m_trackers, because reject() drops a finger's tracker while its arena stays
    // held until reset().
    m_heldPointers.insert(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const PointerEvent &event)
{
    const std::shared_ptr<TapTracker> tracker = m_trackers.value(event.pointer);
    if (!tracker)
        return;
    switch (event.type) {
    case PointerEvent::Type::up:
        qCDebug(lcInput) << "PointerUpEvent";
        // The tracker stays in place, as the decision waits for the window's end: two fingers
        // lifted after 120 ms are still reported at 300 ms. A finger rejected earlier has no
        // tracker and does not get here, so its lift is not counted.
        m_liftedPointers.insert(event.pointer);
        break;
    case PointerEvent::Type::move:
        if (!tracker->isWithinGlobalTolerance(event, kTouchSlop))
            reject(tracker);
        break;
    case PointerEvent::Type::cancel:
        reject(tracker);
        break;
    case PointerEvent::Type::down:
        break;
    }
}

void DoubleFinerTapGestureRecognizer::timeoutCheck()
{
    m_started = false;
    // One or three lifted fingers lead to reset() and no callback.
    if (m_liftedPointers.size() == 2)
        resolve();
    else
        reset();
    m_liftedPointers.clear();
}

void DoubleFinerTapGestureRecognizer::resolve()
{
    if (onDoubleFinerTap) {
        // The tap belongs to no single finger, so both positions are left at the origin; only the
        // kind is taken from the first touch.
        const TapDownDetails details{QPointF(), QPointF(),
                                     m_firstDownEvent ? kindForPointer(m_firstDownEvent->pointer) : std::nullopt};
        invokeCallback("onDoubleFinerTap", [&] { onDoubleFinerTap(details); });
    }
    // Works on a copied list, since resolving an entry may lead back to rejectGesture(), which
    // changes m_trackers.
    const QList<std::shared_ptr<TapTracker>> trackers = m_trackers.values();
    for (const auto &tracker : trackers)
        tracker->entry.resolve(GestureDisposition::accepted);
    // Must follow the acceptance above, because reset() resolves the remaining entries as
    // rejected.
    reset();
}

void DoubleFinerTapGestureRecognizer::reject(const std::shared_ptr<TapTracker> &tracker)
{
    // Removed before the entry is resolved: if that calls rejectGesture() for the same pointer, no
    // tracker is found and the recursion stops. Callers must pass their own shared pointer, not a
    // reference into the map.
    m_trackers.remove(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    tracker->stopTrackingPointer();
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer)
{
    if (const std::shared_ptr<TapTracker> tracker = m_trackers.value(pointer))
        reject(tracker);
}

void DoubleFinerTapGestureRecognizer::dispose()
{
    reset();
    GestureRecognizer::dispose();
}

// Also lets go of the arenas it held, so that the other recognizers of the
// fingers get their result.
void DoubleFinerTapGestureRecognizer::reset()
{
    m_firstTapDownTimer->stop();
    clearTrackers();
    // The set is emptied before the releases, so a nested reset() does not release the same
    // pointers again.
    const QSet<int> held = std::exchange(m_heldPointers, {});
    for (const int pointer : held)
        arena().release(pointer, this);
}

void DoubleFinerTapGestureRecognizer::clearTrackers()
{
    const QList<std::shared_ptr<TapTracker>> trackers = m_trackers.values();
    for (const auto &tracker : trackers)
        reject(tracker);
}

} // namespace quillon::input
