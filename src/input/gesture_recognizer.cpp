/*
 * Carries a recognizer from pointer-down to the end of its touch. addPointer sorts the down into
 * allowed or not; the one-sequence base then adds a route and an arena entry for the pointer, and
 * events come back through handleEvent until the pointer goes up, is cancelled or is dropped. The
 * primary-pointer base follows the first of these pointers and moves from ready to possible, to
 * defunct when it loses, and back to ready only when the last tracked pointer is let go.
 */
#include "input/gesture_recognizer.h"

#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/input_log.h"

#include <QLineF>

#include <exception>

namespace quillon::input {

GestureRecognizer::GestureRecognizer(GestureDispatcher &dispatcher) : m_dispatcher(dispatcher) {}

GestureRecognizer::~GestureRecognizer()
{
    // A recognizer destroyed without dispose must not be called again.
    m_dispatcher.arena().forget(this);
    m_dispatcher.router().removeRoutes(this);
}

void GestureRecognizer::addPointer(const PointerEvent &down)
{
    // Noted before the check, so the kind is known for refused pointers too.
    m_pointerToKind.insert(down.pointer, down.kind);
    if (isPointerAllowed(down))
        addAllowedPointer(down);
    else
        handleNonAllowedPointer(down);
}

bool GestureRecognizer::isPointerAllowed(const PointerEvent &) const
{
    return true;
}

void GestureRecognizer::addAllowedPointer(const PointerEvent &) {}

void GestureRecognizer::handleNonAllowedPointer(const PointerEvent &) {}

void GestureRecognizer::dispose() {}

void GestureRecognizer::acceptGesture(int) {}

void GestureRecognizer::rejectGesture(int) {}

GestureArenaManager &GestureRecognizer::arena() const
{
    return m_dispatcher.arena();
}

PointerRouter &GestureRecognizer::router() const
{
    return m_dispatcher.router();
}

GestureClock &GestureRecognizer::clock() const
{
    return m_dispatcher.clock();
}

std::optional<PointerDeviceKind> GestureRecognizer::kindForPointer(int pointer) const
{
    const auto it = m_pointerToKind.constFind(pointer);
    if (it == m_pointerToKind.constEnd())
        return std::nullopt;
    return *it;
}

void GestureRecognizer::invokeCallback(const char *name, const std::function<void()> &callback) const
{
    // A std::exception from the owner ends here, so the steps a recognizer takes after the
    // callback still run.
    try {
        callback();
    } catch (const std::exception &error) {
        qCWarning(lcInput) << "gesture callback" << name << "failed:" << error.what();
    }
}

void OneSequenceGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    startTrackingPointer(down.pointer);
}

void OneSequenceGestureRecognizer::dispose()
{
    resolve(GestureDisposition::rejected);
    for (const int pointer : std::as_const(m_trackedPointers))
        router().removeRoute(pointer, this);
    m_trackedPointers.clear();
    GestureRecognizer::dispose();
}

void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition)
{
    // The entries are moved out first: resolving may lead straight back here through
    // rejectGesture, and that call must find none left.
    const std::map<int, GestureArenaEntry> entries = std::exchange(m_entries, {});
    for (const auto &[pointer, entry] : entries)
        entry.resolve(disposition);
}

void OneSequenceGestureRecognizer::resolvePointer(int pointer, GestureDisposition disposition)
{
    const auto it = m_entries.find(pointer);
    if (it == m_entries.end())
        return;
    const GestureArenaEntry entry = it->second;
    m_entries.erase(it);
    entry.resolve(disposition);
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer)
{
    // The route captures this, so it must be removed before the recognizer goes; dispose and the
    // base destructor both see to that.
    router().addRoute(pointer, this, [this](const PointerEvent &event) { handleEvent(event); });
    m_trackedPointers.insert(pointer);
    m_entries.insert_or_assign(pointer, arena().add(pointer, this));
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer)
{
    // A pointer that is not tracked, or was already let go, ends here, so
    // didStopTrackingLastPointer runs once per sequence.
    if (!m_trackedPointers.remove(pointer))
        return;
    router().removeRoute(pointer, this);
    if (m_trackedPointers.isEmpty())
        didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const PointerEvent &event)
{
    if (event.type == PointerEvent::Type::up || event.type == PointerEvent::Type::cancel)
        stopTrackingPointer(event.pointer);
}

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(
    GestureDispatcher &dispatcher, std::optional<std::chrono::milliseconds> deadline,
    std::optional<double> preAcceptSlopTolerance, std::optional<double> postAcceptSlopTolerance)
    : OneSequenceGestureRecognizer(dispatcher), m_deadline(deadline), m_preAcceptSlopTolerance(preAcceptSlopTolerance),
      m_postAcceptSlopTolerance(postAcceptSlopTolerance), m_timer(dispatcher.clock().createTimer())
{
}

PrimaryPointerGestureRecognizer::~PrimaryPointerGestureRecognizer() = default;

void PrimaryPointerGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    OneSequenceGestureRecognizer::addAllowedPointer(down);
    // Further pointers are tracked but do not become primary, and a defunct gesture takes no new
    // one until all tracked pointers are let go.
    if (m_state != State::ready)
        return;
    m_state = State::possible;
    m_primaryPointer = down.pointer;
    m_initialPosition = down.position;
    if (m_deadline) {
        m_timer->start(*m_deadline, [this] {
            if (m_state == State::possible)
                didExceedDeadline();
        });
    }
}

void PrimaryPointerGestureRecognizer::handleEvent(const PointerEvent &event)
{
    if (m_state == State::possible && m_primaryPointer == event.pointer) {
        const double distance = QLineF(m_initialPosition, event.position).length();
        // An unset tolerance sets no limit, and only one of the two counts at a time. With 18
        // before acceptance, a move by (12, 16) gives 20 and is past it; exactly 18 is not.
        const bool pastPreAcceptSlop = !m_gestureAccepted && m_preAcceptSlopTolerance
                                       && distance > *m_preAcceptSlopTolerance;
        const bool pastPostAcceptSlop = m_gestureAccepted && m_postAcceptSlopTolerance
                                        && distance > *m_postAcceptSlopTolerance;
        if (event.type == PointerEvent::Type::move && (pastPreAcceptSlop || pastPostAcceptSlop)) {
            // While the arena is undecided this calls rejectGesture, which makes the state
            // defunct; after a win no arena is left, and stopTrackingPointer alone ends the
            // tracking.
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*m_primaryPointer);
        } else {
            handlePrimaryPointer(event);
        }
    }
    // Last, so that handlePrimaryPointer sees the up before the state goes back to ready.
    stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer)
{
    if (pointer != m_primaryPointer)
        return;
    stopTimer();
    m_gestureAccepted = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer)
{
    if (pointer == m_primaryPointer && m_state == State::possible) {
        stopTimer();
        m_state = State::defunct;
    }
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int)
{
    stopTimer();
    m_state = State::ready;
    m_gestureAccepted = false;
}

void PrimaryPointerGestureRecognizer::dispose()
{
    // The base clears the tracked pointers without calling didStopTrackingLastPointer, so the
    // deadline has to be stopped here.
    stopTimer();
    OneSequenceGestureRecognizer::dispose();
}

void PrimaryPointerGestureRecognizer::stopTimer()
{
    m_timer->stop();
}

} // namespace quillon::input
