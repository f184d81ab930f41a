/*
 * Runs one-shot timers either on QTimer or on a clock that is moved by hand. A virtual timer keeps
 * only a sequence number; its callback waits in the clock's m_pending, sorted by due time, until
 * advance takes it out and runs it. Number 0 stands for a timer with nothing started, which is why
 * m_nextSequence begins at 1.
 */
#include "input/gesture_clock.h"

#include <QTimer>

#include <algorithm>

namespace quillon::input {

namespace {

class QtGestureTimer : public GestureTimer
{
public:
    QtGestureTimer()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // fire may destroy this timer: run a copy.
            const auto fire = m_fire;
            if (fire)
                fire();
        });
    }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        m_fire = std::move(fire);
        m_timer.start(delay);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

class QtGestureClock : public GestureClock
{
public:
    std::unique_ptr<GestureTimer> createTimer() override { return std::make_unique<QtGestureTimer>(); }
    std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

} // namespace

GestureClock &GestureClock::system()
{
    static QtGestureClock clock;
    return clock;
}

class VirtualGestureTimer : public GestureTimer
{
public:
    explicit VirtualGestureTimer(VirtualGestureClock &clock) : m_clock(clock) {}
    ~VirtualGestureTimer() override { stop(); }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // Without this the earlier callback would stay in m_pending and fire as well.
        stop();
        m_sequence = m_clock.schedule(delay, std::move(fire));
    }
    void stop() override
    {
        if (m_sequence)
            m_clock.cancel(m_sequence);
        m_sequence = 0;
    }
    // The number stays set after firing, so the clock is asked whether it is still pending.
    bool isActive() const override { return m_sequence && m_clock.isPending(m_sequence); }

private:
    VirtualGestureClock &m_clock;
    quint64 m_sequence = 0;
};

std::unique_ptr<GestureTimer> VirtualGestureClock::createTimer()
{
    return std::make_unique<VirtualGestureTimer>(*this);
}

void VirtualGestureClock::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + by;
    while (!m_pending.empty() && m_pending.begin()->first.due <= target) {
        // Taken out before it runs: the callback may start, stop or destroy timers, its own
        // included, and isActive is already false inside it.
        auto node = m_pending.extract(m_pending.begin());
        // Time stops at each due point: in advance(100) from 0, a timer due at 40 that starts one
        // of 50 gets it due at 90, fired in this call, while one of 70 is due at 110 and waits.
        m_now = std::max(m_now, node.key().due);
        node.mapped()();
    }
    m_now = target;
}

quint64 VirtualGestureClock::schedule(std::chrono::milliseconds delay, std::function<void()> fire)
{
    const quint64 sequence = m_nextSequence++;
    m_pending.emplace(Key{m_now + delay, sequence}, std::move(fire));
    return sequence;
}

void VirtualGestureClock::cancel(quint64 sequence)
{
    std::erase_if(m_pending, [sequence](const auto &item) { return item.first.sequence == sequence; });
}

bool VirtualGestureClock::isPending(quint64 sequence) const
{
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [sequence](const auto &item) { return item.first.sequence == sequence; });
}

} // namespace quillon::input
