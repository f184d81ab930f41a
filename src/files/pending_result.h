// A result that several coroutines may wait for: completed or failed once,
// its waiters resumed at once, in the order they came.
#pragma once

#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::files {

// A failure of file transfer with the text the user is shown.
class FileError : public std::runtime_error
{
public:
    explicit FileError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

template<typename T = std::monostate>
class SharedResult : public std::enable_shared_from_this<SharedResult<T>>
{
public:
    static std::shared_ptr<SharedResult> make() { return std::shared_ptr<SharedResult>(new SharedResult); }

    bool isDone() const { return m_done; }
    // Only the first completion or failure counts; false for a later one.
    bool complete(T value = T())
    {
        if (m_done)
            return false;
        m_value = std::move(value);
        finish();
        return true;
    }
    bool fail(std::exception_ptr error)
    {
        if (m_done)
            return false;
        m_error = std::move(error);
        finish();
        return true;
    }
    bool fail(const QString &text) { return fail(std::make_exception_ptr(FileError(text))); }

    struct Awaiter
    {
        std::shared_ptr<SharedResult> result;
        bool await_ready() const noexcept { return result->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { result->m_waiters.push_back(waiter); }
        T await_resume() const
        {
            if (result->m_error)
                std::rethrow_exception(result->m_error);
            return *result->m_value;
        }
    };
    // co_await result->wait()
    Awaiter wait() { return Awaiter{this->shared_from_this()}; }

private:
    SharedResult() = default;

    void finish()
    {
        m_done = true;
        // A waiter may drop the last other reference while it runs.
        const auto keep = this->shared_from_this();
        const auto waiters = std::exchange(m_waiters, {});
        for (const auto waiter : waiters)
            waiter.resume();
    }

    bool m_done = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace quillon::files
