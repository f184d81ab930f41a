// Menu and toolbar timers that fire only when a test moves time on, in the
// order they fall due.
#pragma once

#include "ui/popup_menu.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tavelin::test {

// Menu timers that fire only when the test moves time on.
class FakeMenuClock : public quillon::shell::MenuClock
{
public:
    // The state of one timer, shared between its Timer and the clock. The clock holds it only
    // weakly, so a destroyed Timer no longer fires.
    struct Pending
    {
        std::chrono::milliseconds due{0};
        std::function<void()> fire;
        bool active = false;
    };

    class Timer : public quillon::shell::MenuTimer
    {
    public:
        Timer(std::shared_ptr<Pending> pending, FakeMenuClock &clock) : m_pending(std::move(pending)), m_clock(clock) {}
        void start(std::chrono::milliseconds delay, std::function<void()> fire) override
        {
            // The due time is absolute on the fake clock. Starting a running timer again replaces
            // both its time and its callback.
            m_pending->due = m_clock.now + delay;
            m_pending->fire = std::move(fire);
            m_pending->active = true;
        }
        void stop() override { m_pending->active = false; }
        bool isActive() const override { return m_pending->active; }

    private:
        std::shared_ptr<Pending> m_pending;
        FakeMenuClock &m_clock;
    };

    std::unique_ptr<quillon::shell::MenuTimer> createTimer() override
    {
        auto pending = std::make_shared<Pending>();
        m_timers.push_back(pending);
        return std::make_unique<Timer>(pending, *this);
    }

    // With timers due at 30 and 10, advance(50) fires the one at 10, then the one at 30, and
    // leaves now at 50.
    void advance(std::chrono::milliseconds step)
    {
        const auto target = now + step;
        for (;;) {
            std::shared_ptr<Pending> next;
            for (const auto &weak : m_timers) {
                auto pending = weak.lock();
                // The strict comparison lets the timer created first win when two are due
                // together.
                if (pending && pending->active && pending->due <= target && (!next || pending->due < next->due))
                    next = pending;
            }
            if (!next)
                break;
            // Time stops at each due moment, so a callback that restarts its timer with 20 ms
            // fires at 20 and 40 within advance(50).
            now = next->due;
            next->active = false;
            // The callback is copied because it may call start on its own timer, which replaces
            // the stored function while it runs.
            auto fire = next->fire;
            fire();
        }
        now = target;
    }

    std::chrono::milliseconds now{0};

private:
    std::vector<std::weak_ptr<Pending>> m_timers;
};

} // namespace tavelin::test
