/*
 * Recognizes two taps in quick succession by keeping the first one undecided until the second
 * arrives. When the first finger lifts, registerFirstTap() holds its arena, starts the timer and
 * stores the tracker in m_firstTap. A second touch must pass the checks in addAllowedPointer(),
 * and its lift makes registerSecondTap() accept both entries. A timeout, or a rejection that
 * leaves the first tap without a partner, goes through reset(), which gives up the first tap and
 * releases its arena.
 */
#include "input/double_tap_gesture_recognizer.h"

#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/tap_tracker.h"

namespace quillon::input {

DoubleTapGestureRecognizer::DoubleTapGestureRecognizer(GestureDispatcher &dispatcher)
    : GestureRecognizer(dispatcher), m_doubleTapTimer(dispatcher.clock().createTimer())
{
}

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() = default;

bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerEvent &down) const
{
    // The button and callback checks apply to the first tap only. A second touch passes here with
    // any button, and addAllowedPointer() compares it with the first.
    if (!m_firstTap && (down.buttons != kPrimaryButton || (!onDoubleTapDown && !onDoubleTap)))
        return false;
    return GestureRecognizer::isPointerAllowed(down);
}

void DoubleTapGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    if (m_firstTap) {
        // The distant touch is left untracked, while the first tap keeps waiting and its timer
        // keeps running.
        if (!m_firstTap->isWithinGlobalTolerance(down, kDoubleTapSlop))
            return; // too far away to be the second tap
        if (!m_firstTap->hasElapsedMinTime() || !m_firstTap->hasSameButton(down)) {
            // Touch screens may report one touch as two: start over from this one.
            reset();
            trackTap(down);
            return;
        }
        if (onDoubleTapDown) {
            const TapDownDetails details{down.position, down.localPosition, kindForPointer(down.pointer)};
            invokeCallback("onDoubleTapDown", [&] { onDoubleTapDown(details); });
        }
    }
    trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const PointerEvent &down)
{
    // The timer limits the gap between the first lift and the second touch, not how long the
    // second finger stays down.
    m_doubleTapTimer->stop();
    auto tracker = std::make_shared<TapTracker>(clock(), router(), down, arena().add(down.pointer, this),
                                                kDoubleTapMinTime);
    m_trackers.insert(down.pointer, tracker);
    tracker->startTrackingPointer(this, [this](const PointerEvent &event) { handleEvent(event); });
}

void DoubleTapGestureRecognizer::handleEvent(const PointerEvent &event)
{
    const std::shared_ptr<TapTracker> tracker = m_trackers.value(event.pointer);
    if (!tracker)
        return;
    switch (event.type) {
    case PointerEvent::Type::up:
        if (!m_firstTap)
            registerFirstTap(tracker);
        else
            registerSecondTap(tracker);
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

void DoubleTapGestureRecognizer::rejectGesture(int pointer)
{
    std::shared_ptr<TapTracker> tracker = m_trackers.value(pointer);
    // A registered first tap has already left m_trackers, so it has to be looked up separately.
    if (!tracker && m_firstTap && m_firstTap->pointer == pointer)
        tracker = m_firstTap;
    if (tracker)
        reject(tracker);
}

void DoubleTapGestureRecognizer::reject(const std::shared_ptr<TapTracker> &tracker)
{
    m_trackers.remove(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    freezeTracker(*tracker);
    // While a first tap waits, losing it or the last tracked finger ends the whole attempt: a
    // second finger that drags too far empties m_trackers and takes the first tap with it. With no
    // first tap, only this tracker goes.
    if (m_firstTap) {
        if (tracker == m_firstTap || m_trackers.isEmpty())
            reset();
    }
}

void DoubleTapGestureRecognizer::dispose()
{
    reset();
    GestureRecognizer::dispose();
}

void DoubleTapGestureRecognizer::reset()
{
    m_doubleTapTimer->stop();
    if (m_firstTap) {
        // m_firstTap is cleared before reject(), which would otherwise see a waiting first tap and
        // call reset() again. The arena is released last, once this recognizer has given up its
        // entry.
        const std::shared_ptr<TapTracker> tracker = std::exchange(m_firstTap, nullptr);
        reject(tracker);
        arena().release(tracker->pointer, this);
    }
    clearTrackers();
}

void DoubleTapGestureRecognizer::registerFirstTap(const std::shared_ptr<TapTracker> &tracker)
{
    if (!m_doubleTapTimer->isActive())
        m_doubleTapTimer->start(kDoubleTapTimeout, [this] { reset(); });
    arena().hold(tracker->pointer, this);
    freezeTracker(*tracker);
    // The order matters. This tap leaves m_trackers first, so that clearTrackers() does not reject
    // it, and m_firstTap is set only afterwards, because reject() would otherwise reset the
    // attempt on finding the map empty.
    m_trackers.remove(tracker->pointer);
    clearTrackers();
    m_firstTap = tracker;
}

void DoubleTapGestureRecognizer::registerSecondTap(const std::shared_ptr<TapTracker> &tracker)
{
    // Both entries are accepted before reset(), which resolves the first tap as rejected and
    // releases its held arena.
    m_firstTap->entry.resolve(GestureDisposition::accepted);
    tracker->entry.resolve(GestureDisposition::accepted);
    freezeTracker(*tracker);
    m_trackers.remove(tracker->pointer);
    if (onDoubleTap)
        invokeCallback("onDoubleTap", [&] { onDoubleTap(); });
    reset();
}

void DoubleTapGestureRecognizer::clearTrackers()
{
    // Iterates over a copy, since reject() removes entries from m_trackers.
    const QList<std::shared_ptr<TapTracker>> trackers = m_trackers.values();
    for (const auto &tracker : trackers)
        reject(tracker);
}

// Stops the event routing only; the arena entry stays undecided, which lets the first tap wait for
// the second.
void DoubleTapGestureRecognizer::freezeTracker(TapTracker &tracker)
{
    tracker.stopTrackingPointer();
}

} // namespace quillon::input
