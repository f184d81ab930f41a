// Two taps of the same button: the second touches within 300 ms of the first
// tap's up, not before 40 ms after the first touch and within 100 of it.
// Holds the first tap's arena until the second tap decides.
#pragma once

#include "input/gesture_recognizer.h"

#include <QList>

namespace quillon::input {

class TapTracker;

class DoubleTapGestureRecognizer : public GestureRecognizer
{
public:
    explicit DoubleTapGestureRecognizer(GestureDispatcher &dispatcher);
    ~DoubleTapGestureRecognizer() override;

    std::function<void(const TapDownDetails &)> onDoubleTapDown;
    std::function<void()> onDoubleTap;

    bool isPointerAllowed(const PointerEvent &down) const override;
    void addAllowedPointer(const PointerEvent &down) override;
    void rejectGesture(int pointer) override;
    void dispose() override;

private:
    void trackTap(const PointerEvent &down);
    void handleEvent(const PointerEvent &event);
    void reject(const std::shared_ptr<TapTracker> &tracker);
    void reset();
    void registerFirstTap(const std::shared_ptr<TapTracker> &tracker);
    void registerSecondTap(const std::shared_ptr<TapTracker> &tracker);
    void clearTrackers();
    void freezeTracker(TapTracker &tracker);

    std::unique_ptr<GestureTimer> m_doubleTapTimer;
    std::shared_ptr<TapTracker> m_firstTap;
    QHash<int, std::shared_ptr<TapTracker>> m_trackers;
};

} // namespace quillon::input
