// A strict queue of events that may each wait for the user: events are
// taken out one at a time in arrival order, and the next one is looked at
// only once the one before it has been handled. A periodic check on the
// window's session clock starts a batch; while a batch runs no check is
// armed, so no second batch can start beside it.
#pragma once

#include "files/files_log.h"

#include "bridge/core_call_error.h"
#include "session/session_clock.h"

#include <QCoroTask>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace quillon::files {

template<typename Type, typename Data>
class BaseEvent
{
public:
    using Callback = std::function<QCoro::Task<void>(Data data)>;

    BaseEvent(Type type, Data data) : type(type), data(std::move(data)) {}
    virtual ~BaseEvent() = default;

    const Type type;
    const Data data;

    // The handler of data of this type, or none.
    virtual Callback findCallback(Type type) = 0;

    // Runs the handler and waits for it; nothing without one. The caller
    // keeps the event alive until it returns.
    QCoro::Task<void> consume()
    {
        const Callback callback = findCallback(type);
        if (callback)
            co_await callback(data);
    }
};

template<typename Type, typename Data>
class BaseEventLoop
{
public:
    using Event = BaseEvent<Type, Data>;
    using EventPtr = std::shared_ptr<Event>;

    static constexpr std::chrono::milliseconds kPeriod{100};

    // The clock is the window's; the loop may outlive it (then it stops).
    explicit BaseEventLoop(session::SessionClock &clock) : m_clock(clock), m_clockAlive(clock.lifetime()) {}
    virtual ~BaseEventLoop()
    {
        m_alive.reset();
        if (m_timer)
            m_timer->cancel();
    }
    BaseEventLoop(const BaseEventLoop &) = delete;
    BaseEventLoop &operator=(const BaseEventLoop &) = delete;

    void pushEvent(EventPtr event) { m_events.append(std::move(event)); }

    // Starts the periodic check. A check already armed, or a batch that is
    // running (it arms the check when it ends), keeps it from arming a
    // second one: one is called again on every reconnection.
    QCoro::Task<void> onReady()
    {
        arm();
        co_return;
    }
    // Stops the check for good: a batch still running ends without arming one.
    QCoro::Task<void> close()
    {
        m_closed = true;
        if (auto timer = std::exchange(m_timer, nullptr))
            timer->cancel();
        co_return;
    }

    bool timerArmed() const { return m_timer && m_timer->isActive(); }
    bool batchRunning() const { return m_batchRunning; }
    bool isClosed() const { return m_closed; }
    qsizetype pendingEvents() const { return m_events.size(); }

protected:
    // Around the events of one batch, awaited in this order: once before
    // the first, before and after each, once after the last. A hook that
    // waits must not touch the loop after its wait: the loop may be gone.
    virtual QCoro::Task<void> onBeforeEvents() { co_return; }
    virtual QCoro::Task<void> onPreConsume(Event &) { co_return; }
    virtual QCoro::Task<void> onAfterConsume(Event &) { co_return; }
    virtual QCoro::Task<void> onEventsClear() { co_return; }

private:
    void arm()
    {
        if (m_closed || m_batchRunning || timerArmed() || m_clockAlive.expired())
            return;
        const std::weak_ptr<char> alive = m_alive;
        m_timer = m_clock.singleShot(kPeriod, [this, alive] {
            if (!alive.expired())
                tick();
        });
    }

    void tick()
    {
        m_timer.reset();
        if (m_events.isEmpty()) {
            arm();
            return;
        }
        runBatch();
    }

    // Each wait may outlive the loop: after every one the step checks.
    QCoro::Task<void> runBatch()
    {
        m_batchRunning = true;
        const std::weak_ptr<char> alive = m_alive;
        try {
            co_await onBeforeEvents();
            if (alive.expired())
                co_return;
            while (!m_events.isEmpty()) {
                const EventPtr event = m_events.takeFirst();
                co_await onPreConsume(*event);
                if (alive.expired())
                    co_return;
                try {
                    co_await event->consume();
                } catch (...) {
                    if (alive.expired())
                        co_return;
                    qCWarning(lcFiles).noquote() << QStringLiteral("event handler failed: ") + errorText(std::current_exception());
                }
                if (alive.expired())
                    co_return;
                co_await onAfterConsume(*event);
                if (alive.expired())
                    co_return;
            }
            co_await onEventsClear();
        } catch (...) {
            if (alive.expired())
                co_return;
            qCWarning(lcFiles).noquote() << QStringLiteral("event batch failed: ") + errorText(std::current_exception());
        }
        if (alive.expired())
            co_return;
        m_batchRunning = false;
        arm();
    }

    session::SessionClock &m_clock;
    std::weak_ptr<void> m_clockAlive;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    QList<EventPtr> m_events;
    std::shared_ptr<session::SessionTimer> m_timer;
    bool m_batchRunning = false;
    bool m_closed = false;
};

} // namespace quillon::files
