// A tap of the primary button: tap-down when the touch has lasted 100 ms or
// the recognizer wins, then tap-up and tap once it has won and the pointer is
// up; a move beyond 18 from the touch drops it.
#pragma once

#include "input/gesture_recognizer.h"

namespace quillon::input {

class TapGestureRecognizer : public PrimaryPointerGestureRecognizer
{
public:
    explicit TapGestureRecognizer(GestureDispatcher &dispatcher);

    std::function<void(const TapDownDetails &)> onTapDown;
    std::function<void(const TapUpDetails &)> onTapUp;
    std::function<void()> onTap;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void handlePrimaryPointer(const PointerEvent &event) override;
    void didExceedDeadline() override;
    void resolve(GestureDisposition disposition) override;

private:
    void checkDown();
    void checkUp();
    void reset();

    std::optional<PointerEvent> m_down;
    std::optional<PointerEvent> m_up;
    bool m_sentTapDown = false;
    bool m_wonArenaForPrimaryPointer = false;
};

} // namespace quillon::input
