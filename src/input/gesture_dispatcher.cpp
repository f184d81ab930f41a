/*
 * Takes a pointer event through recognizers, routes and arena, in that order.
 */
#include "input/gesture_dispatcher.h"

#include "input/gesture_recognizer.h"

namespace quillon::input {

GestureDispatcher::GestureDispatcher(GestureClock &clock) : m_clock(clock), m_arena(clock) {}

void GestureDispatcher::handlePointerEvent(const PointerEvent &event, const QList<GestureRecognizer *> &recognizers)
{
    if (event.type == PointerEvent::Type::down) {
        for (GestureRecognizer *recognizer : recognizers)
            recognizer->addPointer(event);
    }
    // Routes run before the sweep, so that a recognizer that sees the up can still hold the arena
    // and put the sweep off.
    m_router.route(event);
    if (event.type == PointerEvent::Type::down)
        m_arena.close(event.pointer);
    else if (event.type == PointerEvent::Type::up)
        m_arena.sweep(event.pointer);
}

} // namespace quillon::input
