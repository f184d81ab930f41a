/*
 * Turns the pointer events of one gesture into onStart, onUpdate and onEnd calls. handleEvent
 * stores the position, update recalculates centroid and span, reconfigure makes them the new
 * baseline when a pointer came or went, and advanceStateMachine measures against that baseline.
 * The state runs from ready through possible to started, falls back to accepted when the count
 * changes, and returns to ready once the last pointer is gone. m_pointerQueue decides which
 * pointers count; the location hashes only supply their positions.
 */
#include "input/scale_gesture_recognizer.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace quillon::input {

namespace {

constexpr std::chrono::milliseconds kVelocityHorizon{100};
constexpr std::chrono::milliseconds kAssumePointerStopped{40};
constexpr double kMinFlingVelocity = 50.0;
constexpr double kMaxFlingVelocity = 8000.0;

double scaleSlop(PointerDeviceKind kind)
{
    return kind == PointerDeviceKind::mouse ? kPrecisePointerScaleSlop : kTouchSlop;
}

double panSlop(PointerDeviceKind kind)
{
    return kind == PointerDeviceKind::mouse ? kPrecisePointerPanSlop : kPanSlop;
}

} // namespace

void VelocityTracker::addPosition(std::chrono::milliseconds timeStamp, QPointF position)
{
    m_samples.push_back(Sample{timeStamp, position});
    while (m_samples.size() > 20)
        m_samples.pop_front();
}

// Averages over the whole run, not just the last two samples: x = 0, 12 and 30 at 0, 10 and 20 ms
// gives 30 px in 20 ms, so 1500 px/s.
QPointF VelocityTracker::velocity() const
{
    if (m_samples.size() < 2)
        return {};
    // The oldest sample of the run that ends at the newest one, without a pause
    // and within the horizon.
    const Sample &newest = m_samples.back();
    auto oldest = m_samples.rbegin();
    for (auto it = std::next(m_samples.rbegin()); it != m_samples.rend(); ++it) {
        // std::prev of a reverse iterator is the newer neighbour, so the second test is the gap
        // between adjacent samples. With times 0, 50 and 60 ms the run stops at 50, since that gap
        // exceeds 40.
        if (newest.time - it->time > kVelocityHorizon || std::prev(it)->time - it->time > kAssumePointerStopped)
            break;
        oldest = it;
    }
    const auto span = newest.time - oldest->time;
    if (span.count() <= 0)
        return {};
    return (newest.position - oldest->position) * (1000.0 / double(span.count()));
}

ScaleGestureRecognizer::ScaleGestureRecognizer(GestureDispatcher &dispatcher) : OneSequenceGestureRecognizer(dispatcher)
{
}

void ScaleGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    OneSequenceGestureRecognizer::addAllowedPointer(down);
    m_velocityTrackers.insert(down.pointer, VelocityTracker());
    // Later pointers join the running gesture, so only the first one may clear the shared state.
    if (m_state == State::ready) {
        m_state = State::possible;
        m_initialSpan = 0;
        m_currentSpan = 0;
        m_currentFocalPoint.reset();
        m_pointerLocations.clear();
        m_localPointerLocations.clear();
        m_pointerQueue.clear();
    }
}

void ScaleGestureRecognizer::handleEvent(const PointerEvent &event)
{
    bool didChangeConfiguration = false;
    bool shouldStartIfAccepted = false;
    switch (event.type) {
    case PointerEvent::Type::move:
        m_velocityTrackers[event.pointer].addPosition(event.timeStamp, event.position);
        m_pointerLocations.insert(event.pointer, event.position);
        m_localPointerLocations.insert(event.pointer, event.localPosition);
        shouldStartIfAccepted = true;
        break;
    case PointerEvent::Type::down:
        m_pointerLocations.insert(event.pointer, event.position);
        m_localPointerLocations.insert(event.pointer, event.localPosition);
        if (!m_pointerQueue.contains(event.pointer))
            m_pointerQueue.append(event.pointer);
        didChangeConfiguration = true;
        shouldStartIfAccepted = true;
        break;
    case PointerEvent::Type::up:
    case PointerEvent::Type::cancel:
        m_pointerLocations.remove(event.pointer);
        m_localPointerLocations.remove(event.pointer);
        m_pointerQueue.removeAll(event.pointer);
        didChangeConfiguration = true;
        break;
    }
    // Must precede reconfigure, which copies the focal point and span computed here. A lifted
    // pointer has already left the queue, so it no longer weighs on either.
    update();
    if (!didChangeConfiguration || reconfigure(event.pointer))
        advanceStateMachine(shouldStartIfAccepted, event);
    stopTrackingIfPointerNoLongerDown(event);
}

void ScaleGestureRecognizer::update()
{
    const bool hadFocalPoint = m_currentFocalPoint.has_value();
    const QPointF previousLocal = m_localFocalPoint;
    QPointF focalPoint;
    QPointF localFocalPoint;
    for (const int pointer : std::as_const(m_pointerQueue)) {
        focalPoint += m_pointerLocations.value(pointer);
        localFocalPoint += m_localPointerLocations.value(pointer);
    }
    const int count = pointerCount();
    m_currentFocalPoint = count > 0 ? focalPoint / count : QPointF();
    m_localFocalPoint = count > 0 ? localFocalPoint / count : QPointF();
    // Zero on the first update after a reset, as there is no earlier centroid to measure from.
    m_delta = hadFocalPoint ? m_localFocalPoint - previousLocal : QPointF();

    double totalDeviation = 0;
    for (const int pointer : std::as_const(m_pointerQueue))
        totalDeviation += QLineF(*m_currentFocalPoint, m_pointerLocations.value(pointer)).length();
    // Pointers at x = 0 and 100 have their centroid at 50 and a span of 50; moved to -25 and 125
    // the span is 75, a scale of 1.5. A single pointer has span 0, for which scaleFactor gives
    // 1.0.
    m_currentSpan = count > 0 ? totalDeviation / count : 0.0;
}

bool ScaleGestureRecognizer::reconfigure(int pointer)
{
    m_initialFocalPoint = *m_currentFocalPoint;
    m_initialSpan = m_currentSpan;
    if (m_state != State::started)
        return true;
    if (onEnd) {
        // The velocity is that of the pointer that caused the change. One that just went down has
        // no samples yet and yields zero.
        QPointF velocity = m_velocityTrackers.value(pointer).velocity();
        const double speed = std::hypot(velocity.x(), velocity.y());
        // Slow releases count as no fling, and fast ones keep their direction: (6000, 8000) has
        // speed 10000 and becomes (4800, 6400).
        if (speed <= kMinFlingVelocity)
            velocity = {};
        else if (speed > kMaxFlingVelocity)
            velocity *= kMaxFlingVelocity / speed;
        const ScaleEndDetails details{velocity, pointerCount()};
        invokeCallback("onEnd", [&] { onEnd(details); });
    }
    // Staying accepted instead of possible lets the scale restart without crossing the slop again.
    // Returning false keeps the current event from restarting it at once.
    m_state = State::accepted;
    return false;
}

void ScaleGestureRecognizer::advanceStateMachine(bool shouldStartIfAccepted, const PointerEvent &event)
{
    if (m_state == State::ready)
        m_state = State::possible;
    if (m_state == State::possible) {
        const double spanDelta = std::abs(m_currentSpan - m_initialSpan);
        const double focalPointDelta = QLineF(*m_currentFocalPoint, m_initialFocalPoint).length();
        const double scale = scaleFactor();
        // The ratio is tested both ways, so a span going from 50 to 53 or to 47 passes 1.05. The
        // check for scale > 0 avoids dividing by zero when the pointers meet in one spot.
        if (spanDelta > scaleSlop(event.kind) || focalPointDelta > panSlop(event.kind)
            || (scale > 0 && std::max(scale, 1.0 / scale) > 1.05))
            resolve(GestureDisposition::accepted);
    } else if (m_state == State::accepted || m_state == State::started) {
        resolve(GestureDisposition::accepted);
    }
    if (m_state == State::accepted && shouldStartIfAccepted) {
        m_state = State::started;
        dispatchOnStart();
    }
    if (m_state == State::started && onUpdate) {
        const ScaleUpdateDetails details{*m_currentFocalPoint, m_localFocalPoint, m_delta, scaleFactor(),
                                         pointerCount()};
        invokeCallback("onUpdate", [&] { onUpdate(details); });
    }
}

void ScaleGestureRecognizer::dispatchOnStart()
{
    if (!onStart)
        return;
    const ScaleStartDetails details{m_currentFocalPoint.value_or(QPointF()), m_localFocalPoint, pointerCount()};
    invokeCallback("onStart", [&] { onStart(details); });
}

void ScaleGestureRecognizer::acceptGesture(int)
{
    // Acceptance can be reported again after the start; the guard keeps onStart from being
    // repeated.
    if (m_state != State::possible)
        return;
    m_state = State::started;
    dispatchOnStart();
}

void ScaleGestureRecognizer::rejectGesture(int pointer)
{
    m_pointerLocations.remove(pointer);
    m_localPointerLocations.remove(pointer);
    m_pointerQueue.removeAll(pointer);
    stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int)
{
    // A gesture still undecided when its last pointer leaves gives up its claim. A started one has
    // already had its onEnd from reconfigure.
    if (m_state == State::possible)
        resolve(GestureDisposition::rejected);
    m_state = State::ready;
}

void ScaleGestureRecognizer::dispose()
{
    m_velocityTrackers.clear();
    OneSequenceGestureRecognizer::dispose();
}

} // namespace quillon::input
