/*
 * Splits the updates of a scale recognizer into pan, scale and drag callbacks. handleUpdate()
 * compares the finger count with m_currentState, switches at once or through a timer, and then
 * reports the update under whichever gesture is current. handleEnd() closes that gesture and
 * clears the state after a delay, while rejectGesture() clears it immediately. One timer serves
 * both the delayed switches and the delayed clearing, so at most one of them is pending.
 */
#include "input/custom_touch_gesture_recognizer.h"

#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/input_log.h"

namespace quillon::input {

namespace {

constexpr std::chrono::milliseconds kDebounce{200};

} // namespace

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureDispatcher &dispatcher)
    : ScaleGestureRecognizer(dispatcher), m_debounceTimer(dispatcher.clock().createTimer())
{
    init();
}

CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() = default;

void CustomTouchGestureRecognizer::init()
{
    qCDebug(lcInput) << "CustomTouchGestureRecognizer init";
    onUpdate = [this](const ScaleUpdateDetails &details) { handleUpdate(details); };
    onEnd = [this](const ScaleEndDetails &details) { handleEnd(details); };
}

void CustomTouchGestureRecognizer::handleUpdate(const ScaleUpdateDetails &details)
{
    // Drops the pending switch or reset; if the count still calls for a delayed switch, the wait
    // starts afresh. With a scale running, one-finger updates at 0 and 50 ms and none after lead
    // to a pan at 250 ms, and both are reported as scale updates.
    m_debounceTimer->stop();
    switch (details.pointerCount) {
    case 1:
        if (m_currentState != GestureState::oneFingerPan)
            onOneFingerStartDebounce(details);
        break;
    case 2:
        if (m_currentState != GestureState::twoFingerScale)
            onTwoFingerStartDebounce(details);
        break;
    // Three fingers take over from any other state without a wait, and there is no start callback
    // for them.
    case 3:
        if (m_currentState != GestureState::threeFingerVerticalDrag) {
            m_currentState = GestureState::threeFingerVerticalDrag;
            qCDebug(lcInput) << "start threeFingerScale";
        }
        break;
    // Other counts, such as four fingers, leave the state alone, so the running gesture keeps
    // receiving the updates.
    default:
        break;
    }
    // Reported as the gesture that runs, which a debounced change may not have replaced yet.
    switch (m_currentState) {
    case GestureState::none:
        break;
    case GestureState::oneFingerPan:
        if (onOneFingerPanUpdate)
            onOneFingerPanUpdate(getDragUpdateDetails(details));
        break;
    case GestureState::twoFingerScale:
        if (onTwoFingerScaleUpdate)
            onTwoFingerScaleUpdate(details);
        break;
    case GestureState::threeFingerVerticalDrag:
        if (onThreeFingerVerticalDragUpdate)
            onThreeFingerVerticalDragUpdate(getDragUpdateDetails(details));
        break;
    }
}

// From rest the pan starts at once. From a scale or a drag it waits, since one finger may just be
// what is left while the hand lifts.
void CustomTouchGestureRecognizer::onOneFingerStartDebounce(const ScaleUpdateDetails &details)
{
    if (m_currentState == GestureState::none) {
        startOneFingerPan(details);
        qCDebug(lcInput) << "start oneFingerPan";
        return;
    }
    // The details are copied because the reference ends with this call; the pan then starts at the
    // position of the last update.
    m_debounceTimer->start(kDebounce, [this, details] {
        startOneFingerPan(details);
        qCDebug(lcInput) << "debounce start oneFingerPan";
    });
}

// Only the step down from three fingers waits; from rest or from a pan, a second finger starts the
// scale at once.
void CustomTouchGestureRecognizer::onTwoFingerStartDebounce(const ScaleUpdateDetails &details)
{
    if (m_currentState == GestureState::threeFingerVerticalDrag) {
        m_debounceTimer->start(kDebounce, [this, details] {
            startTwoFingerScale(details);
            qCDebug(lcInput) << "debounce start twoFingerScale";
        });
        return;
    }
    startTwoFingerScale(details);
    qCDebug(lcInput) << "start twoFingerScale";
}

void CustomTouchGestureRecognizer::startOneFingerPan(const ScaleUpdateDetails &details)
{
    // Set before the callback, so that currentState() already names the new gesture inside it.
    m_currentState = GestureState::oneFingerPan;
    if (onOneFingerPanStart)
        onOneFingerPanStart(DragStartDetails{details.focalPoint, details.localFocalPoint, std::nullopt});
}

void CustomTouchGestureRecognizer::startTwoFingerScale(const ScaleUpdateDetails &details)
{
    m_currentState = GestureState::twoFingerScale;
    if (onTwoFingerScaleStart)
        onTwoFingerScaleStart(ScaleStartDetails{details.focalPoint, details.localFocalPoint, details.pointerCount});
}

void CustomTouchGestureRecognizer::handleEnd(const ScaleEndDetails &details)
{
    qCDebug(lcInput) << "ScaleGestureRecognizer onEnd";
    // Drops a pending switch: a scale that was about to become a pan still ends as a scale.
    m_debounceTimer->stop();
    switch (m_currentState) {
    case GestureState::oneFingerPan:
        qCDebug(lcInput) << "OneFingerState.pan onEnd";
        if (onOneFingerPanEnd)
            onOneFingerPanEnd(getDragEndDetails(details));
        break;
    case GestureState::twoFingerScale:
        qCDebug(lcInput) << "TwoFingerState.scale onEnd";
        if (onTwoFingerScaleEnd)
            onTwoFingerScaleEnd(details);
        break;
    case GestureState::threeFingerVerticalDrag:
        qCDebug(lcInput) << "ThreeFingerState.vertical onEnd";
        break;
    case GestureState::none:
        break;
    }
    // The state outlives the end by 200 ms. An update within that time stops this timer and finds
    // the old gesture still current.
    m_debounceTimer->start(kDebounce, [this] { m_currentState = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer)
{
    ScaleGestureRecognizer::rejectGesture(pointer);
    // Only a pan has a cancel callback, and it runs before the state is cleared.
    if (m_currentState == GestureState::oneFingerPan && onOneFingerPanCancel)
        onOneFingerPanCancel();
    m_currentState = GestureState::none;
}

DragUpdateDetails CustomTouchGestureRecognizer::getDragUpdateDetails(const ScaleUpdateDetails &details)
{
    return DragUpdateDetails{details.focalPointDelta, details.focalPoint, details.localFocalPoint};
}

DragEndDetails CustomTouchGestureRecognizer::getDragEndDetails(const ScaleEndDetails &details)
{
    return DragEndDetails{details.velocity};
}

} // namespace quillon::input
