// What the benchmark programs share: waits that sleep in the event loop and
// always end, CPU clocks, and a counter of a widget's paints.
#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace tavelin::bench {

// Runs the event loop, asleep between events, until done holds or the limit
// passes; false at the limit. (processEvents with a time limit polls without
// sleeping, and a wait without a limit never ends when its event was missed.)
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // Wakes the wait at the limit when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Starts a task and answers a flag set when it ends.
inline std::shared_ptr<bool> markWhenDone(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await std::move(t);
        *flag = true;
    }(std::move(task), done);
    return done;
}

// Seconds of CPU time of the calling thread so far.
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Seconds of CPU time of the whole process so far (every thread).
inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Minor page faults of the calling thread so far: first touches of fresh
// pages, which cost much on a virtual machine.
inline long threadPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

inline double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// Counts the paints of a widget; with a test, also the paints during which
// it held (what the widget showed at that paint).
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget = nullptr)
    {
        if (widget)
            widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (test && test())
                ++matching;
        }
        return false;
    }
    int paints = 0;
    int matching = 0;
    std::function<bool()> test;
};

} // namespace tavelin::bench
