// The clock and timer source of a window's session models. Every timer of
// a session (waiting for the first image, reconnecting, the pending monitor
// restore, the cached-data exchange) runs on the clock of its window, so a
// test steps time instead of sleeping.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <coroutine>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

// A pending one-shot timer. Dropping the handle leaves the timer running;
// cancel() stops it (also after it fired, when it does nothing).
class SessionTimer
{
public:
    virtual ~SessionTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class SessionClock
{
public:
    using Duration = std::chrono::milliseconds;

    virtual ~SessionClock() = default;

    // Time on a steady clock.
    virtual Duration now() const = 0;
    // Runs onTimeout once, after delay, on the window's thread.
    virtual std::shared_ptr<SessionTimer> singleShot(Duration delay, std::function<void()> onTimeout) = 0;
    // The wall-clock time, for what names a moment (file names).
    virtual QDateTime currentDateTime() const { return QDateTime::currentDateTimeUtc(); }

    // co_await clock.sleep(d): resumes on the window's thread after d.
    struct SleepAwaiter
    {
        SessionClock &clock;
        Duration delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { clock.singleShot(delay, [waiter] { waiter.resume(); }); }
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleep(Duration delay) { return {*this, delay}; }

    // The window's clock: the one filed in its registry (tests file their
    // own before the first session model asks), else the system's, made and
    // filed on first use.
    static SessionClock &of(engine::Engine &engine);

    // Expires when the clock goes.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

private:
    std::shared_ptr<void> m_lifetime = std::make_shared<char>();
};

// Resumes after delay on the clock: true; false when the clock went first
// (then the window is going: touch nothing of it).
QCoro::Task<bool> sleepFor(SessionClock &clock, SessionClock::Duration delay);

// Timers on the Qt event loop.
class SystemSessionClock : public SessionClock
{
public:
    SystemSessionClock();
    ~SystemSessionClock() override;

    Duration now() const override;
    std::shared_ptr<SessionTimer> singleShot(Duration delay, std::function<void()> onTimeout) override;

private:
    // Timers still pending when the clock goes never fire.
    std::unique_ptr<QObject> m_context;
};

} // namespace quillon::session
