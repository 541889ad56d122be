#pragma once

#include "agent/agent_task.h"

#include <QObject>

#include <memory>

namespace talvane {

/// The process-wide stream of agent task changes: after every change that any
/// runner announces, `taskChanged` carries that runner's task. Delivered
/// asynchronously (queued on the event loop), so a listener never runs inside
/// the run loop; the task it receives is the runner's own and keeps changing.
/// GUI thread only.
class AgentUpdates final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static AgentUpdates &instance();

    /// Queues one `taskChanged(task)`.
    void announce(std::shared_ptr<AgentTask> task);

Q_SIGNALS:
    void taskChanged(std::shared_ptr<talvane::AgentTask> task);

private:
    AgentUpdates() = default;
};

} // namespace talvane
