/*
 * Recognises a press held for a set duration and reports its start, moves and release through
 * optional callbacks. The down event records the origin; when the deadline passes,
 * didExceedDeadline claims the gesture and sets m_longPressAccepted. That flag decides what later
 * events mean: before it a release or a change of buttons rejects the gesture, after it they are
 * part of the long press. reset() clears it for the next press.
 */
#include "input/long_press_gesture_recognizer.h"

namespace quillon::input {

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureDispatcher &dispatcher,
                                                       std::chrono::milliseconds duration)
    : PrimaryPointerGestureRecognizer(dispatcher, duration, kTouchSlop, std::nullopt)
{
}

bool LongPressGestureRecognizer::isPointerAllowed(const PointerEvent &down) const
{
    // The buttons must equal the primary one exactly, so a combination is refused, and so is every
    // pointer while no callback is set.
    if (down.buttons != kPrimaryButton || (!onLongPressDown && !onLongPress && !onLongPressMoveUpdate && !onLongPressUp))
        return false;
    return PrimaryPointerGestureRecognizer::isPointerAllowed(down);
}

void LongPressGestureRecognizer::didExceedDeadline()
{
    resolve(GestureDisposition::accepted);
    // Set before the callback runs, so a move or release from now on counts as part of the long
    // press.
    m_longPressAccepted = true;
    PrimaryPointerGestureRecognizer::acceptGesture(*primaryPointer());
    if (onLongPress)
        invokeCallback("onLongPress", [&] { onLongPress(); });
}

void LongPressGestureRecognizer::handlePrimaryPointer(const PointerEvent &event)
{
    switch (event.type) {
    case PointerEvent::Type::up:
        if (m_longPressAccepted) {
            if (onLongPressUp)
                invokeCallback("onLongPressUp", [&] { onLongPressUp(); });
        } else {
            resolve(GestureDisposition::rejected); // lifted before the time
        }
        // Comes after the branch above, which still needs the flag to tell a long press from a
        // short one.
        reset();
        break;
    case PointerEvent::Type::cancel:
        reset();
        break;
    case PointerEvent::Type::down:
        m_originGlobal = event.position;
        m_originLocal = event.localPosition;
        m_initialButtons = event.buttons;
        if (onLongPressDown) {
            const LongPressDownDetails details{event.position, event.localPosition, kindForPointer(event.pointer)};
            invokeCallback("onLongPressDown", [&] { onLongPressDown(details); });
        }
        break;
    case PointerEvent::Type::move:
        // Once the press is accepted, a change of buttons no longer ends it.
        if (event.buttons != m_initialButtons && !m_longPressAccepted) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*primaryPointer());
        } else if (m_longPressAccepted && onLongPressMoveUpdate) {
            // The offsets are measured from the down event, not from the previous move: down at
            // (100, 100) and a move to (130, 90) give (30, -10).
            const LongPressMoveUpdateDetails details{event.position, event.localPosition,
                                                     event.position - m_originGlobal,
                                                     event.localPosition - m_originLocal};
            invokeCallback("onLongPressMoveUpdate", [&] { onLongPressMoveUpdate(details); });
        }
        break;
    }
}

void LongPressGestureRecognizer::resolve(GestureDisposition disposition)
{
    // With the flag cleared, a later release does not call onLongPressUp and later moves are not
    // reported.
    if (disposition == GestureDisposition::rejected && m_longPressAccepted)
        reset(); // the pointer was taken over after the long press began
    PrimaryPointerGestureRecognizer::resolve(disposition);
}

void LongPressGestureRecognizer::reset()
{
    m_longPressAccepted = false;
    m_initialButtons = 0;
}

} // namespace quillon::input
