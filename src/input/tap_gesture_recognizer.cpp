/*
 * Recognizes a tap of the primary button by keeping its down and up events until the gesture arena
 * has decided. The deadline, the win and the up event can come in different orders, so checkDown()
 * and checkUp() are each called from two places and test the stored state before reporting.
 * reset() clears that state after a tap, a cancel or a rejection of the primary pointer.
 */
#include "input/tap_gesture_recognizer.h"

namespace quillon::input {

TapGestureRecognizer::TapGestureRecognizer(GestureDispatcher &dispatcher)
    : PrimaryPointerGestureRecognizer(dispatcher, kPressTimeout, kTouchSlop, kTouchSlop)
{
}

bool TapGestureRecognizer::isPointerAllowed(const PointerEvent &down) const
{
    // The buttons must match exactly, so primary together with another button is refused, as is
    // any pointer while no callback is set.
    if (down.buttons != kPrimaryButton || (!onTapDown && !onTapUp && !onTap))
        return false;
    return PrimaryPointerGestureRecognizer::isPointerAllowed(down);
}

void TapGestureRecognizer::addAllowedPointer(const PointerEvent &down)
{
    if (state() == State::ready) {
        // A finished sequence that never got a result: start over.
        if (m_down && m_up)
            reset();
        m_down = down;
    }
    // Without a down the recognizer was rejected while the pointer was down
    // and ignores further pointers until it is ready again.
    if (m_down)
        PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void TapGestureRecognizer::handlePrimaryPointer(const PointerEvent &event)
{
    switch (event.type) {
    case PointerEvent::Type::up:
        m_up = event;
        checkUp();
        break;
    case PointerEvent::Type::cancel:
        resolve(GestureDisposition::rejected);
        reset();
        break;
    default:
        if (m_down && event.buttons != m_down->buttons) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*primaryPointer());
        }
        break;
    }
}

void TapGestureRecognizer::resolve(GestureDisposition disposition)
{
    if (m_wonArenaForPrimaryPointer && disposition == GestureDisposition::rejected)
        reset();
    PrimaryPointerGestureRecognizer::resolve(disposition);
}

void TapGestureRecognizer::didExceedDeadline()
{
    checkDown();
}

void TapGestureRecognizer::acceptGesture(int pointer)
{
    PrimaryPointerGestureRecognizer::acceptGesture(pointer);
    if (pointer == primaryPointer()) {
        // Tap-down has to be reported before tap-up, and checkUp() does nothing until the win is
        // noted. If the pointer is already up, the whole tap is reported here.
        checkDown();
        m_wonArenaForPrimaryPointer = true;
        checkUp();
    }
}

void TapGestureRecognizer::rejectGesture(int pointer)
{
    PrimaryPointerGestureRecognizer::rejectGesture(pointer);
    if (pointer == primaryPointer())
        reset();
}

void TapGestureRecognizer::checkDown()
{
    // The deadline and the win both lead here; the flag keeps tap-down to one report per sequence.
    if (m_sentTapDown || !m_down)
        return;
    const TapDownDetails details{m_down->position, m_down->localPosition, kindForPointer(m_down->pointer)};
    if (onTapDown)
        invokeCallback("onTapDown", [&] { onTapDown(details); });
    m_sentTapDown = true;
}

void TapGestureRecognizer::checkUp()
{
    // Whichever comes second, the win or the up event, completes the tap.
    if (!m_wonArenaForPrimaryPointer || !m_up || !m_down)
        return;
    const TapUpDetails details{m_up->position, m_up->localPosition, m_up->kind};
    if (onTapUp)
        invokeCallback("onTapUp", [&] { onTapUp(details); });
    if (onTap)
        invokeCallback("onTap", [&] { onTap(); });
    reset();
}

void TapGestureRecognizer::reset()
{
    m_sentTapDown = false;
    m_wonArenaForPrimaryPointer = false;
    m_up.reset();
    m_down.reset();
}

} // namespace quillon::input
