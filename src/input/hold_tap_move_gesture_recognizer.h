// A tap followed within 300 ms by a second touch that is held or moved: a
// drag that starts when the second touch has been held for 300 ms or first
// moves beyond 18, follows it, and ends when it is lifted.
#pragma once

#include "input/gesture_recognizer.h"

namespace quillon::input {

class TapTracker;

class HoldTapMoveGestureRecognizer : public GestureRecognizer
{
public:
    explicit HoldTapMoveGestureRecognizer(GestureDispatcher &dispatcher);
    ~HoldTapMoveGestureRecognizer() override;

    std::function<void(const DragStartDetails &)> onHoldDragStart;
    std::function<void(const DragUpdateDetails &)> onHoldDragUpdate;
    std::function<void(const DragEndDetails &)> onHoldDragEnd;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void rejectGesture(int pointer) override;
    void dispose() override;

    bool holdDragStarted() const { return m_holdDragStarted; }

private:
    void trackTap(const PointerEvent &down);
    void handleEvent(const PointerEvent &event);
    void registerFirstTap(const std::shared_ptr<TapTracker> &tracker);
    void registerSecondTap(const std::shared_ptr<TapTracker> &tracker);
    void endSecondTap(const std::shared_ptr<TapTracker> &tracker);
    void startFirstTapUpTimer();
    void stopFirstTapUpTimer();
    void startSecondTapDownTimer();
    void stopSecondTapDownTimer();
    void resolve();
    void reject(const std::shared_ptr<TapTracker> &tracker);
    void reset();
    void clearTrackers();
    void freezeTracker(TapTracker &tracker);

    bool m_holdDragStarted = false;
    std::unique_ptr<GestureTimer> m_firstTapUpTimer;
    std::unique_ptr<GestureTimer> m_secondTapDownTimer;
    std::shared_ptr<TapTracker> m_firstTap;
    std::shared_ptr<TapTracker> m_secondTap;
    std::optional<PointerEvent> m_lastDownEvent;
    QHash<int, std::shared_ptr<TapTracker>> m_trackers;
};

} // namespace quillon::input
