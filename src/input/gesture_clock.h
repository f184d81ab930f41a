// Time for the gesture recognizers: one-shot timers and a monotonic now, from
// the Qt event loop in the program and from a virtual clock in tests.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace quillon::input {

class GestureTimer
{
public:
    virtual ~GestureTimer() = default;
    // Restarts the timer when it runs. The timer may be destroyed from inside fire.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class GestureClock
{
public:
    virtual ~GestureClock() = default;
    virtual std::unique_ptr<GestureTimer> createTimer() = 0;
    virtual std::chrono::milliseconds now() const = 0;
    // Timers of the Qt event loop; now is a steady clock.
    static GestureClock &system();
};

// Time stands still until advance() moves it; due timers fire in order of
// their due time, then of their start. Must outlive its timers.
class VirtualGestureClock : public GestureClock
{
public:
    std::unique_ptr<GestureTimer> createTimer() override;
    std::chrono::milliseconds now() const override { return m_now; }
    // Fires every timer due up to now + by, including those started meanwhile.
    void advance(std::chrono::milliseconds by);
    // Fires what is due now (zero-delay timers).
    void flush() { advance(std::chrono::milliseconds(0)); }
    int pendingCount() const { return int(m_pending.size()); }

private:
    friend class VirtualGestureTimer;
    struct Key
    {
        std::chrono::milliseconds due;
        quint64 sequence;
        bool operator<(const Key &other) const
        {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };
    quint64 schedule(std::chrono::milliseconds delay, std::function<void()> fire);
    void cancel(quint64 sequence);
    bool isPending(quint64 sequence) const;

    std::chrono::milliseconds m_now{0};
    quint64 m_nextSequence = 1;
    std::map<Key, std::function<void()>> m_pending;
};

} // namespace quillon::input
