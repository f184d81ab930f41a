// One scale recognizer that tells gestures apart by the number of fingers: a
// one-finger pan, a two-finger scale and a three-finger vertical drag. Some
// changes of the count wait for 200 ms without updates, so that fingers that
// do not touch or lift at quite the same time do not flip the gesture.
#pragma once

#include "input/scale_gesture_recognizer.h"

namespace quillon::input {

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

class CustomTouchGestureRecognizer : public ScaleGestureRecognizer
{
public:
    explicit CustomTouchGestureRecognizer(GestureDispatcher &dispatcher);
    ~CustomTouchGestureRecognizer() override;

    std::function<void(const DragStartDetails &)> onOneFingerPanStart;
    std::function<void(const DragUpdateDetails &)> onOneFingerPanUpdate;
    std::function<void(const DragEndDetails &)> onOneFingerPanEnd;
    std::function<void()> onOneFingerPanCancel;
    std::function<void(const ScaleStartDetails &)> onTwoFingerScaleStart;
    std::function<void(const ScaleUpdateDetails &)> onTwoFingerScaleUpdate;
    std::function<void(const ScaleEndDetails &)> onTwoFingerScaleEnd;
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate;

    void rejectGesture(int pointer) override;
    GestureState currentState() const { return m_currentState; }

private:
    // The finger count decides what the scale's own callbacks report.
    using ScaleGestureRecognizer::onEnd;
    using ScaleGestureRecognizer::onStart;
    using ScaleGestureRecognizer::onUpdate;

    void init();
    void handleUpdate(const ScaleUpdateDetails &details);
    void handleEnd(const ScaleEndDetails &details);
    void onOneFingerStartDebounce(const ScaleUpdateDetails &details);
    void onTwoFingerStartDebounce(const ScaleUpdateDetails &details);
    void startOneFingerPan(const ScaleUpdateDetails &details);
    void startTwoFingerScale(const ScaleUpdateDetails &details);
    static DragUpdateDetails getDragUpdateDetails(const ScaleUpdateDetails &details);
    static DragEndDetails getDragEndDetails(const ScaleEndDetails &details);

    GestureState m_currentState = GestureState::none;
    std::unique_ptr<GestureTimer> m_debounceTimer;
};

} // namespace quillon::input
