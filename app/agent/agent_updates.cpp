/*
 * Queues each announced task on the event loop, then emits it from the one shared AgentUpdates
 * object.
 */
#include "agent/agent_updates.h"

namespace talvane {

AgentUpdates &AgentUpdates::instance()
{
    static AgentUpdates updates;
    return updates;
}

void AgentUpdates::announce(std::shared_ptr<AgentTask> task)
{
    QMetaObject::invokeMethod(
        this, [this, task = std::move(task)] { Q_EMIT taskChanged(task); }, Qt::QueuedConnection);
}

} // namespace talvane
