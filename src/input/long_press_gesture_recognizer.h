// A press of the primary button held for 500 ms within 18 of the touch:
// down at the touch, the long press at 500 ms, then moves until the up.
#pragma once

#include "input/gesture_recognizer.h"

namespace quillon::input {

class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer
{
public:
    explicit LongPressGestureRecognizer(GestureDispatcher &dispatcher,
                                        std::chrono::milliseconds duration = kLongPressTimeout);

    std::function<void(const LongPressDownDetails &)> onLongPressDown;
    std::function<void()> onLongPress;
    std::function<void(const LongPressMoveUpdateDetails &)> onLongPressMoveUpdate;
    std::function<void()> onLongPressUp;

    bool isPointerAllowed(const PointerEvent &down) const override;
    // Winning the arena alone makes no long press: the time does.
    void acceptGesture(int) override {}

protected:
    void handlePrimaryPointer(const PointerEvent &event) override;
    void didExceedDeadline() override;
    void resolve(GestureDisposition disposition) override;

private:
    void reset();

    bool m_longPressAccepted = false;
    QPointF m_originGlobal;
    QPointF m_originLocal;
    int m_initialButtons = 0;
};

} // namespace quillon::input
