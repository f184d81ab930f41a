// Bases of the gesture recognizers: a member of the pointers' arenas that
// takes pointer-downs, one that follows one sequence of pointers, and one that
// follows a primary pointer with a deadline and slop.
#pragma once

#include "input/gesture_arena.h"
#include "input/pointer_event.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quillon::input {

class GestureClock;
class GestureDispatcher;
class GestureTimer;
class PointerRouter;

// Slops and times shared by the recognizers, in logical pixels and milliseconds.
constexpr double kTouchSlop = 18.0;
constexpr double kPanSlop = kTouchSlop * 2;
constexpr double kPrecisePointerPanSlop = 2.0;
constexpr double kPrecisePointerScaleSlop = 1.0;
constexpr double kDoubleTapSlop = 100.0;
constexpr std::chrono::milliseconds kPressTimeout{100};
constexpr std::chrono::milliseconds kDoubleTapTimeout{300};
constexpr std::chrono::milliseconds kDoubleTapMinTime{40};
constexpr std::chrono::milliseconds kLongPressTimeout{500};

class GestureRecognizer : public GestureArenaMember
{
public:
    explicit GestureRecognizer(GestureDispatcher &dispatcher);
    ~GestureRecognizer() override;
    GestureRecognizer(const GestureRecognizer &) = delete;
    GestureRecognizer &operator=(const GestureRecognizer &) = delete;

    // A pointer-down over the recognizer's view.
    void addPointer(const PointerEvent &down);
    virtual bool isPointerAllowed(const PointerEvent &down) const;
    virtual void addAllowedPointer(const PointerEvent &down);
    virtual void handleNonAllowedPointer(const PointerEvent &down);
    // Leaves every arena and route; the recognizer takes no pointer after.
    virtual void dispose();

    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    GestureDispatcher &dispatcher() const { return m_dispatcher; }
    GestureArenaManager &arena() const;
    PointerRouter &router() const;
    GestureClock &clock() const;
    std::optional<PointerDeviceKind> kindForPointer(int pointer) const;
    // Runs a callback of the owner; an exception it throws is logged, not passed on.
    void invokeCallback(const char *name, const std::function<void()> &callback) const;

private:
    GestureDispatcher &m_dispatcher;
    QHash<int, PointerDeviceKind> m_pointerToKind;
};

class OneSequenceGestureRecognizer : public GestureRecognizer
{
public:
    using GestureRecognizer::GestureRecognizer;
    void addAllowedPointer(const PointerEvent &down) override;
    void dispose() override;

protected:
    virtual void handleEvent(const PointerEvent &event) = 0;
    virtual void didStopTrackingLastPointer(int pointer) = 0;
    // Resolves every arena entry the recognizer still has.
    virtual void resolve(GestureDisposition disposition);
    void resolvePointer(int pointer, GestureDisposition disposition);
    void startTrackingPointer(int pointer);
    void stopTrackingPointer(int pointer);
    void stopTrackingIfPointerNoLongerDown(const PointerEvent &event);
    const QSet<int> &trackedPointers() const { return m_trackedPointers; }

private:
    std::map<int, GestureArenaEntry> m_entries; // resolved in the order of the pointers
    QSet<int> m_trackedPointers;
};

class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer
{
public:
    enum class State { ready, possible, defunct };

    PrimaryPointerGestureRecognizer(GestureDispatcher &dispatcher, std::optional<std::chrono::milliseconds> deadline,
                                    std::optional<double> preAcceptSlopTolerance,
                                    std::optional<double> postAcceptSlopTolerance);
    ~PrimaryPointerGestureRecognizer() override;

    void addAllowedPointer(const PointerEvent &down) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;
    void dispose() override;
    State state() const { return m_state; }

protected:
    void handleEvent(const PointerEvent &event) override;
    void didStopTrackingLastPointer(int pointer) override;
    virtual void handlePrimaryPointer(const PointerEvent &event) = 0;
    // The deadline passed while the primary pointer is still down.
    virtual void didExceedDeadline() {}
    std::optional<int> primaryPointer() const { return m_primaryPointer; }

private:
    void stopTimer();

    std::optional<std::chrono::milliseconds> m_deadline;
    std::optional<double> m_preAcceptSlopTolerance;
    std::optional<double> m_postAcceptSlopTolerance;
    State m_state = State::ready;
    std::optional<int> m_primaryPointer;
    QPointF m_initialPosition;
    bool m_gestureAccepted = false;
    std::unique_ptr<GestureTimer> m_timer;
};

} // namespace quillon::input
