// A blocking call run on a thread of its own and awaited on the caller's.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <thread>

namespace quillon::account {

// Runs work() on a new thread and completes on the caller's thread with its
// value or its exception. The thread owns the work and everything it
// captured: work must capture by value, so that a caller that stops waiting
// leaves it to finish without touching anything of the caller's. (A run may
// take minutes, so it does not hold a thread of the shared pool.)
template<typename T, typename Work>
QCoro::Task<T> runOnOwnThread(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    std::thread([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }).detach();
    co_return co_await future;
}

} // namespace quillon::account
