// A named background thread that runs queued jobs in order: the core's
// answers to asynchronous calls are produced and posted from here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quillon::core {

class Worker
{
public:
    Worker();
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void post(std::function<void()> job);

private:
    void run();

    static constexpr std::chrono::microseconds kSpin{200};

    std::atomic<std::size_t> m_pending{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace quillon::core
