#pragma once

#include "agent/agent_task.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>

namespace talvane {

class AgentStore;

/// The process-wide broadcast of agent runners: every change of any runner's
/// current task, delivered from the event loop (queued).
class AgentUpdates final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void taskChanged(const talvane::AgentTask &task);
};

/// The agent's run loop over an AgentStore. At most one runner in the
/// application runs at a time (`active`). This build runs no agent work: a
/// run ends at once, leaving its task as it was, and no runner ever becomes
/// active. GUI thread only.
class AgentRunner final : public QObject
{
    Q_OBJECT

public:
    explicit AgentRunner(AgentStore &store, QObject *parent = nullptr);
    ~AgentRunner() override;

    /// Works `task` forward; completes when the run has stopped, with the
    /// outcome recorded on the task. A completed task returns at once.
    [[nodiscard]] QCoro::Task<> run(std::shared_ptr<AgentTask> task);
    /// Stops the run at its next check, leaving the task paused.
    void pause();
    /// No more change notifications; pauses.
    void dispose();

    /// The task of the current or last run; none before the first run.
    [[nodiscard]] std::shared_ptr<AgentTask> task() const { return m_task; }

    /// The runner that is running now, or none.
    [[nodiscard]] static AgentRunner *active();
    /// Every runner's current task after each change.
    [[nodiscard]] static AgentUpdates &updates();

Q_SIGNALS:
    /// The current task changed (not after `dispose`).
    void changed();

private:
    AgentStore &m_store;
    std::shared_ptr<AgentTask> m_task;
    bool m_paused = false;
    bool m_disposed = false;
};

} // namespace talvane
