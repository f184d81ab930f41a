// Hands pointer events to the gesture recognizers: a pointer-down goes to the
// recognizers of the view it touched, which join the pointer's arena; then
// every event goes along the pointer's routes; the arena closes after the
// down and is swept at the up.
#pragma once

#include "input/gesture_arena.h"
#include "input/pointer_router.h"

#include <QList>

namespace quillon::input {

class GestureClock;
class GestureRecognizer;

class GestureDispatcher
{
public:
    explicit GestureDispatcher(GestureClock &clock);

    // recognizers: those under a pointer-down, in their order of precedence;
    // ignored for the other events.
    void handlePointerEvent(const PointerEvent &event, const QList<GestureRecognizer *> &recognizers = {});

    GestureClock &clock() const { return m_clock; }
    GestureArenaManager &arena() { return m_arena; }
    PointerRouter &router() { return m_router; }

private:
    GestureClock &m_clock;
    GestureArenaManager m_arena;
    PointerRouter m_router;
};

} // namespace quillon::input
