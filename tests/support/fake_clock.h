#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace talvane::test {

/// A clock of the test's own for code that schedules its timers through a
/// function (`schedule(delay, context, action)`): actions run only when the
/// test advances the clock past their time, in time order, and not at all
/// once their context is gone. After each action the event loop runs once,
/// so work that the action queued happens at that same moment.
class FakeClock final
{
public:
    using Ms = std::chrono::milliseconds;

    [[nodiscard]] Ms now() const { return m_now; }

    /// The scheduling function to hand to the code under test.
    [[nodiscard]] auto scheduler()
    {
        return [this](Ms delay, QObject *context, std::function<void()> action) {
            m_pending.push_back({m_now + delay, m_sequence++, context, std::move(action)});
        };
    }

    /// Runs `action` at `at` (absolute), like a scheduled timer without a context.
    void at(Ms when, std::function<void()> action)
    {
        m_pending.push_back({when, m_sequence++, nullptr, std::move(action)});
    }

    void advanceTo(Ms target)
    {
        while (true) {
            const auto next = std::min_element(
                m_pending.begin(), m_pending.end(), [](const Entry &a, const Entry &b) {
                    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
                });
            if (next == m_pending.end() || next->due > target)
                break;
            Entry entry = std::move(*next);
            m_pending.erase(next);
            m_now = entry.due;
            if (!entry.hasContext || entry.context)
                entry.action();
            QCoreApplication::processEvents();
        }
        m_now = target;
        QCoreApplication::processEvents();
    }

private:
    struct Entry
    {
        Entry(Ms due, int sequence, QObject *context, std::function<void()> action)
            : due(due), sequence(sequence), hasContext(context != nullptr), context(context),
              action(std::move(action))
        {
        }
        Ms due;
        int sequence;
        bool hasContext;
        QPointer<QObject> context;
        std::function<void()> action;
    };

    Ms m_now{0};
    int m_sequence = 0;
    std::vector<Entry> m_pending;
};

} // namespace talvane::test
