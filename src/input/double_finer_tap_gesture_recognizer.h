// A tap of exactly two fingers: both lifted within 300 ms of the first touch.
#pragma once

#include "input/gesture_recognizer.h"

#include <QSet>

namespace quillon::input {

class TapTracker;

class DoubleFinerTapGestureRecognizer : public GestureRecognizer
{
public:
    explicit DoubleFinerTapGestureRecognizer(GestureDispatcher &dispatcher);
    ~DoubleFinerTapGestureRecognizer() override;

    // A further finger touched while the window is open.
    std::function<void(const TapDownDetails &)> onDoubleFinerTapDown;
    std::function<void(const TapDownDetails &)> onDoubleFinerTap;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void rejectGesture(int pointer) override;
    void dispose() override;

private:
    void trackTap(const PointerEvent &down);
    void handleEvent(const PointerEvent &event);
    void timeoutCheck();
    void resolve();
    void reject(const std::shared_ptr<TapTracker> &tracker);
    void reset();
    void clearTrackers();

    std::unique_ptr<GestureTimer> m_firstTapDownTimer;
    bool m_started = false;
    std::optional<PointerEvent> m_firstDownEvent;
    QSet<int> m_liftedPointers;
    QHash<int, std::shared_ptr<TapTracker>> m_trackers;
    QSet<int> m_heldPointers;
};

} // namespace quillon::input
