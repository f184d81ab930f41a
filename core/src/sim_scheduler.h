// The thread on which the simulated peers act: connection steps, the
// latency of input reactions, timelines and drops, each run at its time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace quillon::sim {

class Scheduler
{
public:
    using Clock = std::chrono::steady_clock;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Runs job after delayMs; jobs due at the same time run in the order given.
    void after(int64_t delayMs, std::function<void()> job);
    // Returns once every job due by now has run. Not from a job.
    void flush();
    // Drops the jobs not run yet and ends the thread.
    void stop();

private:
    struct Job
    {
        Clock::time_point due;
        uint64_t order;
        std::function<void()> run;
        bool operator>(const Job &o) const { return due != o.due ? due > o.due : order > o.order; }
    };

    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::priority_queue<Job, std::vector<Job>, std::greater<>> m_jobs;
    uint64_t m_next = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace quillon::sim
