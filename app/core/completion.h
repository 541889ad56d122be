#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace talvane {

/// A value that arrives once, for one coroutine to await. Copies share the
/// same slot, so the side that completes it and the side that awaits it may
/// outlive each other: completing from a destructor is safe. The awaiting
/// coroutine resumes on a later turn of the event loop, never inside
/// `complete`, so the completer's stack is never re-entered. Only the first
/// completion counts. GUI thread only.
template<typename T>
class Completion final
{
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    void complete(T value) const
    {
        if (m_state->value)
            return;
        m_state->value.emplace(std::move(value));
        if (const std::coroutine_handle<> waiter = std::exchange(m_state->waiter, nullptr))
            resumeLater(waiter);
    }

    [[nodiscard]] bool isComplete() const { return m_state->value.has_value(); }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{m_state};
    }

private:
    static void resumeLater(std::coroutine_handle<> waiter)
    {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application) {
            waiter.resume();
            return;
        }
        QMetaObject::invokeMethod(
            application, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace talvane
