// A session clock that moves only when a test moves it.
#pragma once

#include "session/session_clock.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

namespace tavelin::test {

class ManualSessionClock : public quillon::session::SessionClock
{
public:
    Duration now() const override { return m_now; }
    // The wall clock starts at 2024-01-01 00:00:00 UTC and moves with advance.
    QDateTime currentDateTime() const override { return m_wallStart.addMSecs(m_now.count()); }
    void setWallStart(const QDateTime &start) { m_wallStart = start; }

    std::shared_ptr<quillon::session::SessionTimer> singleShot(Duration delay, std::function<void()> onTimeout) override
    {
        auto timer = std::make_shared<Timer>(std::move(onTimeout));
        m_timers.push_back({m_now + delay, m_sequence++, timer});
        return timer;
    }

    // Moves time on by `by` and fires every timer due by then, earliest first
    // (timers started meanwhile included).
    void advance(Duration by = Duration(0))
    {
        const Duration until = m_now + by;
        for (;;) {
            auto due = std::min_element(m_timers.begin(), m_timers.end(), [](const Entry &a, const Entry &b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (due == m_timers.end() || due->due > until)
                break;
            const Entry entry = *due;
            m_timers.erase(due);
            m_now = std::max(m_now, entry.due);
            entry.timer->fire();
        }
        m_now = until;
    }

    // Whether a timer not fired or cancelled yet is due at exactly that time.
    bool dueAt(Duration when) const
    {
        return std::any_of(m_timers.begin(), m_timers.end(), [when](const Entry &e) { return e.due == when && e.timer->isActive(); });
    }

    // Timers not fired or cancelled yet.
    int pending() const
    {
        return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [](const Entry &e) { return e.timer->isActive(); }));
    }

private:
    class Timer : public quillon::session::SessionTimer
    {
    public:
        explicit Timer(std::function<void()> onTimeout) : m_onTimeout(std::move(onTimeout)) {}
        void cancel() override { m_onTimeout = nullptr; }
        bool isActive() const override { return static_cast<bool>(m_onTimeout); }
        void fire()
        {
            if (auto onTimeout = std::exchange(m_onTimeout, nullptr))
                onTimeout();
        }

    private:
        std::function<void()> m_onTimeout;
    };
    struct Entry
    {
        Duration due;
        int sequence;
        std::shared_ptr<Timer> timer;
    };

    Duration m_now{0};
    QDateTime m_wallStart = QDateTime::fromSecsSinceEpoch(1704067200, Qt::UTC);
    int m_sequence = 0;
    std::vector<Entry> m_timers;
};

} // namespace tavelin::test
