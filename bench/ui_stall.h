// What a benchmark of the UI thread reads: the longest gap between the
// ticks of a 1 ms timer (a stall of the event loop), and the CPU time of the
// calling thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include <time.h>

namespace tavelin::bench {

// The CPU time of the calling thread so far, in milliseconds.
inline double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest gap between the ticks of a 1 ms timer while it lives.
class StallMeter
{
public:
    StallMeter()
    {
        m_ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed() / 1e6);
            m_since.restart();
        });
        m_since.start();
        m_all.start();
        m_ticks.start(1);
    }
    double longest() const { return std::max(m_longest, m_since.nsecsElapsed() / 1e6); }
    double elapsedMs() const { return m_all.nsecsElapsed() / 1e6; }

private:
    QTimer m_ticks;
    QElapsedTimer m_since;
    QElapsedTimer m_all;
    double m_longest = 0;
};

} // namespace tavelin::bench
