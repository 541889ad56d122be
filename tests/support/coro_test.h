#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace talvane::test {

/// Runs `task` to its end on the event loop from outside the coroutine (the
/// test's own loop turns, so fake servers keep serving) and answers its value,
/// or rethrows its exception. A task that does not end within `timeout` throws
/// std::runtime_error, which fails the test.
template<typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool done = false;
    std::exception_ptr error;
    std::optional<Stored> value;
    // An event loop that ends with the task: qWaitFor would sleep 10 ms between
    // its rounds, which throttles large transfers to and from fake servers.
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

/// Runs `task` and answers the exception of type E that it ended with; a task
/// that succeeds or fails otherwise makes this return none.
template<typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    try {
        await(std::move(task), timeout);
    } catch (const E &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace talvane::test
