// Whichever comes first: a task's end, a signal, a deadline. One object
// settles once; what comes later is dropped.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::engine {

// Settled by a value (settle), a failure (fail) or nothing (expire: a
// deadline passed, the user dismissed). Awaited, it gives the value, none
// when it expired, or throws the failure. A QObject so that connections
// that settle it end with it; the waiter goes on from the event loop, after
// whoever settled it (a socket's signal, a timer) has returned.
template<typename T = bool>
class FirstOf : public QObject
{
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    void settle(Value value = {})
    {
        if (!begin())
            return;
        m_value = std::move(value);
        wake();
    }
    void fail(std::exception_ptr error)
    {
        if (!begin())
            return;
        m_error = std::move(error);
        wake();
    }
    void expire()
    {
        if (!begin())
            return;
        m_expired = true;
        wake();
    }
    // Expires once limit has passed (at once for none left) unless settled first.
    void expireAfter(std::chrono::milliseconds limit)
    {
        if (m_settled)
            return;
        if (!m_deadline) {
            m_deadline = new QTimer(this);
            m_deadline->setSingleShot(true);
            connect(m_deadline, &QTimer::timeout, this, [this] { expire(); });
        }
        m_deadline->start(std::max(limit, std::chrono::milliseconds(0)));
    }

    bool isSettled() const { return m_settled; }
    bool hasExpired() const { return m_expired; }

    auto operator co_await()
    {
        struct Awaiter
        {
            FirstOf *first;
            bool await_ready() const noexcept { return first->m_settled; }
            void await_suspend(std::coroutine_handle<> waiter) { first->m_waiter = waiter; }
            std::optional<Value> await_resume()
            {
                if (first->m_error)
                    std::rethrow_exception(first->m_error);
                if (first->m_expired)
                    return std::nullopt;
                return std::move(first->m_value);
            }
        };
        return Awaiter{this};
    }

private:
    bool begin()
    {
        if (m_settled)
            return false;
        m_settled = true;
        if (m_deadline)
            m_deadline->stop();
        return true;
    }
    void wake()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (auto waiter = std::exchange(m_waiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    bool m_settled = false;
    bool m_expired = false;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    QTimer *m_deadline = nullptr;
};

namespace detail {

template<typename T>
QCoro::Task<void> settleWith(QCoro::Task<T> task, std::shared_ptr<FirstOf<T>> first)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            first->settle();
        } else {
            first->settle(co_await std::move(task));
        }
    } catch (...) {
        first->fail(std::current_exception());
    }
}

} // namespace detail

// A task raced against whatever else expires the result: a task that loses
// goes on alone and its end is dropped.
template<typename T>
std::shared_ptr<FirstOf<T>> raceTask(QCoro::Task<T> task)
{
    auto first = std::make_shared<FirstOf<T>>();
    detail::settleWith(std::move(task), first);
    return first;
}

// The task's value, or none once limit has passed first.
template<typename T>
QCoro::Task<std::optional<typename FirstOf<T>::Value>> withinLimit(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    const std::shared_ptr<FirstOf<T>> first = raceTask(std::move(task));
    first->expireAfter(limit);
    co_return co_await *first;
}

} // namespace quillon::engine
