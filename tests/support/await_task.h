#pragma once

#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace talvane::test {

namespace detail {

template<typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr &error, bool &done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

} // namespace detail

/// Runs the event loop until `task` completes and returns its result, or
/// rethrows its exception. (QCoro::waitFor never returns when the task throws.)
/// Throws std::runtime_error when the task has not completed after `timeoutMs`.
template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::settle(std::move(task), result, error, done);
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        throw std::runtime_error("task did not complete in time");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<> task, int timeoutMs = 60000)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::settle(std::move(task), error, done);
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        throw std::runtime_error("task did not complete in time");
    if (error)
        std::rethrow_exception(error);
}

} // namespace talvane::test
