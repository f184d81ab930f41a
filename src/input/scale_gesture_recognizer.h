// Pointers that pan and pinch together: the focal point is their centroid,
// the scale the ratio of their mean distance from it to that at the start or
// at the last change of the pointer count. Every change of the count ends the
// running scale; the next move starts it again.
#pragma once

#include "input/gesture_recognizer.h"

#include <QList>

#include <deque>

namespace quillon::input {

// Estimates a pointer's velocity from its recent moves.
class VelocityTracker
{
public:
    void addPosition(std::chrono::milliseconds timeStamp, QPointF position);
    // Pixels per second at the last sample; zero after a pause of 40 ms.
    QPointF velocity() const;

private:
    struct Sample
    {
        std::chrono::milliseconds time;
        QPointF position;
    };
    std::deque<Sample> m_samples;
};

class ScaleGestureRecognizer : public OneSequenceGestureRecognizer
{
public:
    explicit ScaleGestureRecognizer(GestureDispatcher &dispatcher);

    std::function<void(const ScaleStartDetails &)> onStart;
    std::function<void(const ScaleUpdateDetails &)> onUpdate;
    std::function<void(const ScaleEndDetails &)> onEnd;

    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;
    void dispose() override;

protected:
    void handleEvent(const PointerEvent &event) override;
    void didStopTrackingLastPointer(int pointer) override;

private:
    enum class State { ready, possible, accepted, started };
    void update();
    bool reconfigure(int pointer);
    void advanceStateMachine(bool shouldStartIfAccepted, const PointerEvent &event);
    void dispatchOnStart();
    double scaleFactor() const { return m_initialSpan > 0 ? m_currentSpan / m_initialSpan : 1.0; }
    int pointerCount() const { return int(m_pointerQueue.size()); }

    State m_state = State::ready;
    std::optional<QPointF> m_currentFocalPoint;
    QPointF m_initialFocalPoint;
    QPointF m_localFocalPoint;
    QPointF m_delta;
    double m_initialSpan = 0;
    double m_currentSpan = 0;
    QHash<int, QPointF> m_pointerLocations;
    QHash<int, QPointF> m_localPointerLocations;
    QList<int> m_pointerQueue;
    QHash<int, VelocityTracker> m_velocityTrackers;
};

} // namespace quillon::input
