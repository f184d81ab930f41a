#include "session/session_clock.h"

#include "engine/engine.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <QElapsedTimer>
#include <QTimer>

namespace quillon::session {

namespace {

class QtTimer : public SessionTimer
{
public:
    explicit QtTimer(std::function<void()> onTimeout) : m_onTimeout(std::move(onTimeout)) {}

    void cancel() override { m_onTimeout = nullptr; }
    bool isActive() const override { return static_cast<bool>(m_onTimeout); }

    void fire()
    {
        // Taken before it runs: the callback may start a new timer or cancel this one.
        if (auto onTimeout = std::exchange(m_onTimeout, nullptr))
            onTimeout();
    }

private:
    std::function<void()> m_onTimeout;
};

QElapsedTimer &processTimer()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

} // namespace

SessionClock &SessionClock::of(engine::Engine &engine)
{
    if (auto clock = engine.registry().find<SessionClock>())
        return *clock;
    std::shared_ptr<SessionClock> clock = std::make_shared<SystemSessionClock>();
    return *engine.registry().put(clock);
}

SystemSessionClock::SystemSessionClock() : m_context(std::make_unique<QObject>()) {}

SystemSessionClock::~SystemSessionClock() = default;

SessionClock::Duration SystemSessionClock::now() const
{
    return Duration(processTimer().elapsed());
}

std::shared_ptr<SessionTimer> SystemSessionClock::singleShot(Duration delay, std::function<void()> onTimeout)
{
    auto timer = std::make_shared<QtTimer>(std::move(onTimeout));
    QTimer::singleShot(delay, m_context.get(), [timer] { timer->fire(); });
    return timer;
}

QCoro::Task<bool> sleepFor(SessionClock &clock, SessionClock::Duration delay)
{
    auto promise = std::make_shared<QPromise<void>>();
    auto fired = std::make_shared<bool>(false);
    QFuture<void> future = promise->future();
    promise->start();
    // The timer holds the only reference: a clock that goes with it unfired
    // cancels the future, and the caller resumes with false.
    clock.singleShot(delay, [promise = std::move(promise), fired] {
        *fired = true;
        promise->finish();
    });
    // The clock may also go after the timer fired, before this resumes.
    const std::weak_ptr<void> clockAlive = clock.lifetime();
    co_await future;
    co_return *fired && !clockAlive.expired();
}

} // namespace quillon::session
