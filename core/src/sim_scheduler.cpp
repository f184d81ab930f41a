/*
 * Runs delayed jobs one at a time on a worker thread of its own. Callers push a job under m_mutex
 * and signal m_wake; loop() sleeps until the earliest one is due, then runs it with the mutex
 * free, so a job may itself schedule more. Once stopped, the queue takes nothing new and destroys
 * what is left without running it.
 */
#include "sim_scheduler.h"

#include <future>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quillon::sim {

// The thread can start here because m_thread is declared last, so loop() finds the other members
// built.
Scheduler::Scheduler()
    : m_thread([this] { loop(); })
{
#if defined(__linux__)
    pthread_setname_np(m_thread.native_handle(), "quillon-peers");
#endif
}

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::after(int64_t delayMs, std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push(Job{Clock::now() + std::chrono::milliseconds(delayMs), m_next++, std::move(job)});
    }
    m_wake.notify_one();
}

void Scheduler::flush()
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // Due now, after everything due by now.
        m_jobs.push(Job{Clock::now(), m_next++, [done] { done->set_value(); }});
    }
    m_wake.notify_one();
    future.wait();
}

void Scheduler::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void Scheduler::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping)
            break;
        if (m_jobs.empty()) {
            m_wake.wait(lock);
            continue;
        }
        if (m_jobs.top().due > Clock::now()) {
            // A copy: a job pushed while we wait can move the queue's storage.
            const Clock::time_point due = m_jobs.top().due;
            m_wake.wait_until(lock, due);
            continue;
        }
        // top() is const, hence the cast to move the job out; the queue's ordering reads only due
        // and order, so pop() still works.
        auto run = std::move(const_cast<Job &>(m_jobs.top()).run);
        m_jobs.pop();
        lock.unlock();
        run();
        lock.lock();
    }
    // Jobs hold connections; let them go here, with the thread still ours.
    auto jobs = std::move(m_jobs);
    lock.unlock();
}

} // namespace quillon::sim
