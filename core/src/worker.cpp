/*
 * Runs queued jobs one at a time, in posting order, on a thread that lives as long as its object.
 * The mutex guards the queue and the stop flag, while an atomic copy of the queue length lets the
 * thread look for work without locking.
 */
#include "worker.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quillon::core {

Worker::Worker()
    : m_thread([this] { run(); })
{
#if defined(__linux__)
    // Linux allows 15 characters plus the terminator; this name has 14.
    pthread_setname_np(m_thread.native_handle(), "quillon-worker");
#endif
}

Worker::~Worker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The join waits until jobs still queued have run.
    m_wake.notify_one();
    m_thread.join();
}

void Worker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_pending.store(m_jobs.size(), std::memory_order_release);
    }
    m_wake.notify_one();
}

void Worker::run()
{
    for (;;) {
        std::function<void()> job;
        // Calls tend to come in bursts: stay awake a little before sleeping,
        // which saves the wake-up latency of the next one.
        const auto spinUntil = std::chrono::steady_clock::now() + kSpin;
        while (!m_pending.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinUntil)
            std::this_thread::yield();
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Waking with an empty queue means stopping, so a stop request drains the queue first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_pending.store(m_jobs.size(), std::memory_order_release);
        }
        // Runs outside the lock, so a job may itself call post().
        job();
    }
}

} // namespace quillon::core
