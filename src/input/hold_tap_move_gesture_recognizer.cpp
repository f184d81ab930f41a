/*
 * Recognizes a tap followed by a second touch that is held or moved, and reports that touch as a
 * drag. Each down it takes gets a tracker in m_trackers and a place in the pointer's arena. The
 * first up turns its tracker into m_firstTap and holds the arena; the next accepted down becomes
 * m_secondTap, and resolve starts the drag after 300 ms or once the touch leaves the slop.
 * m_firstTap and m_secondTap are never both set. reject and reset call each other, so each empties
 * its own records before it calls on.
 */
#include "input/hold_tap_move_gesture_recognizer.h"

#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/input_log.h"
#include "input/tap_tracker.h"

#include <exception>

namespace quillon::input {

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(GestureDispatcher &dispatcher)
    : GestureRecognizer(dispatcher), m_firstTapUpTimer(dispatcher.clock().createTimer()),
      m_secondTapDownTimer(dispatcher.clock().createTimer())
{
}

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() = default;

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent &down) const
{
    // The button and the callbacks are checked only while no first tap waits; a later touch is
    // judged against that tap in addAllowedPointer.
    if (!m_firstTap
        && (down.buttons != kPrimaryButton || (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd)))
        return false;
    return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    if (m_firstTap) {
        if (!m_firstTap->isWithinGlobalTolerance(down, kDoubleTapSlop))
            return; // too far from the first tap
        if (!m_firstTap->hasElapsedMinTime() || !m_firstTap->hasSameButton(down))
            reset(); // too early or another button: this touch is a new first tap
    }
    trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const PointerEvent &down)
{
    stopFirstTapUpTimer();
    stopSecondTapDownTimer();
    auto tracker = std::make_shared<TapTracker>(clock(), router(), down, arena().add(down.pointer, this),
                                                kDoubleTapMinTime);
    m_trackers.insert(down.pointer, tracker);
    m_lastDownEvent = down;
    tracker->startTrackingPointer(this, [this](const PointerEvent &event) { handleEvent(event); });
}

void HoldTapMoveGestureRecognizer::handleEvent(const PointerEvent &event)
{
    const std::shared_ptr<TapTracker> tracker = m_trackers.value(event.pointer);
    if (!tracker)
        return;
    switch (event.type) {
    case PointerEvent::Type::up:
        // The middle case needs two fingers: both go down, the first to lift becomes the first
        // tap, and the second to lift is rejected, which drops the first tap too.
        if (!m_firstTap && !m_secondTap)
            registerFirstTap(tracker);
        else if (!m_secondTap)
            reject(tracker);
        else if (tracker == m_secondTap)
            endSecondTap(tracker);
        break;
    case PointerEvent::Type::down:
        // addAllowedPointer added this route while the same down was being handed out, so the
        // second touch is registered by its own down.
        if (m_firstTap && !m_secondTap)
            registerSecondTap(tracker);
        break;
    case PointerEvent::Type::move:
        if (tracker->isWithinGlobalTolerance(event, kTouchSlop))
            break;
        if (m_firstTap && tracker->pointer == m_firstTap->pointer) {
            reject(tracker);
        } else if (tracker == m_secondTap) {
            // Leaving the slop before the timer ends starts the drag now, so the same event gives
            // a start and then an update.
            if (!m_holdDragStarted)
                resolve();
            if (onHoldDragUpdate) {
                const DragUpdateDetails details{event.delta, event.position, event.localPosition};
                invokeCallback("onHoldDragUpdate", [&] { onHoldDragUpdate(details); });
            }
        }
        break;
    case PointerEvent::Type::cancel:
        reject(tracker);
        break;
    }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(const std::shared_ptr<TapTracker> &tracker)
{
    startFirstTapUpTimer();
    // The up is routed before the dispatcher sweeps, so this hold comes in time to put the sweep
    // off.
    arena().hold(tracker->pointer, this);
    freezeTracker(*tracker);
    m_trackers.remove(tracker->pointer);
    m_firstTap = tracker;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(const std::shared_ptr<TapTracker> &tracker)
{
    if (m_firstTap) {
        stopFirstTapUpTimer();
        // m_firstTap is emptied before the release, since a sweep run by it may call
        // rejectGesture, which would otherwise find the first tap and reset everything.
        freezeTracker(*m_firstTap);
        // Its arena is left to the others: no later reset would let it go.
        arena().release(std::exchange(m_firstTap, nullptr)->pointer, this);
    }
    startSecondTapDownTimer();
    arena().hold(tracker->pointer, this);
    m_secondTap = tracker;
}

// The second touch is lifted: the drag ends. The pending start is dropped too,
// so that a lift before 300 ms reports no start after its end; and the touch
// is let go, so that its arena is not left held.
void HoldTapMoveGestureRecognizer::endSecondTap(const std::shared_ptr<TapTracker> &tracker)
{
    stopSecondTapDownTimer();
    // An end is reported even when no drag started, as for a lift after 120 ms without a move.
    if (onHoldDragEnd)
        invokeCallback("onHoldDragEnd", [&] { onHoldDragEnd(DragEndDetails{}); });
    // Both records go before the entry is resolved, so the rejectGesture that may follow finds no
    // tracker and does not reset.
    m_secondTap.reset();
    m_holdDragStarted = false;
    m_trackers.remove(tracker->pointer);
    freezeTracker(*tracker);
    tracker->entry.resolve(GestureDisposition::rejected);
    arena().release(tracker->pointer, this);
}

void HoldTapMoveGestureRecognizer::startFirstTapUpTimer()
{
    if (!m_firstTapUpTimer->isActive())
        m_firstTapUpTimer->start(kDoubleTapTimeout, [this] { reset(); });
}

void HoldTapMoveGestureRecognizer::stopFirstTapUpTimer()
{
    m_firstTapUpTimer->stop();
}

void HoldTapMoveGestureRecognizer::startSecondTapDownTimer()
{
    if (!m_secondTapDownTimer->isActive())
        m_secondTapDownTimer->start(kDoubleTapTimeout, [this] { resolve(); });
}

void HoldTapMoveGestureRecognizer::stopSecondTapDownTimer()
{
    m_secondTapDownTimer->stop();
}

void HoldTapMoveGestureRecognizer::resolve()
{
    // When a move led here the timer is still running and would report a second start.
    stopSecondTapDownTimer();
    if (m_firstTap)
        m_firstTap->entry.resolve(GestureDisposition::accepted);
    if (m_secondTap)
        m_secondTap->entry.resolve(GestureDisposition::accepted);
    m_holdDragStarted = true;
    if (onHoldDragStart) {
        const DragStartDetails details{QPointF(), QPointF(),
                                       m_lastDownEvent ? kindForPointer(m_lastDownEvent->pointer) : std::nullopt};
        invokeCallback("onHoldDragStart", [&] { onHoldDragStart(details); });
    }
}

void HoldTapMoveGestureRecognizer::reject(const std::shared_ptr<TapTracker> &tracker)
{
    try {
        m_holdDragStarted = false;
        m_trackers.remove(tracker->pointer);
        tracker->entry.resolve(GestureDisposition::rejected);
        freezeTracker(*tracker);
        reset();
    } catch (const std::exception &error) {
        qCWarning(lcInput) << "Failed to _reject:" << error.what();
    }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer)
{
    std::shared_ptr<TapTracker> tracker = m_trackers.value(pointer);
    if (!tracker && m_firstTap && m_firstTap->pointer == pointer)
        tracker = m_firstTap;
    if (tracker)
        reject(tracker);
}

void HoldTapMoveGestureRecognizer::dispose()
{
    reset();
    GestureRecognizer::dispose();
}

void HoldTapMoveGestureRecognizer::reset()
{
    m_holdDragStarted = false;
    stopFirstTapUpTimer();
    stopSecondTapDownTimer();
    if (m_firstTap) {
        // Moving the tap out first lets the nested reset inside reject find nothing. The release
        // comes after the reject: with one other member in the arena, a 300 ms wait that runs out
        // takes this recognizer out, and the put-off sweep then accepts the other.
        const std::shared_ptr<TapTracker> tracker = std::exchange(m_firstTap, nullptr);
        reject(tracker);
        arena().release(tracker->pointer, this);
    }
    if (m_secondTap) {
        const std::shared_ptr<TapTracker> tracker = std::exchange(m_secondTap, nullptr);
        reject(tracker);
        arena().release(tracker->pointer, this);
    }
    clearTrackers();
}

void HoldTapMoveGestureRecognizer::clearTrackers()
{
    // A copy, since reject takes trackers out of m_trackers and its nested reset may clear the
    // rest; a tracker rejected twice is no longer listed in its arena the second time, so nothing
    // is resolved again.
    const QList<std::shared_ptr<TapTracker>> trackers = m_trackers.values();
    for (const auto &tracker : trackers)
        reject(tracker);
}

void HoldTapMoveGestureRecognizer::freezeTracker(TapTracker &tracker)
{
    tracker.stopTrackingPointer();
}

} // namespace quillon::input
