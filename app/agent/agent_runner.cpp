#include "agent/agent_runner.h"

#include "agent/agent_store.h"

namespace talvane {

namespace {

QPointer<AgentRunner> activeRunner;

} // namespace

AgentRunner::AgentRunner(AgentStore &store, QObject *parent) : QObject(parent), m_store(store) {}

AgentRunner::~AgentRunner() = default;

QCoro::Task<> AgentRunner::run(std::shared_ptr<AgentTask> task)
{
    m_task = std::move(task);
    co_return;
}

void AgentRunner::pause()
{
    m_paused = true;
}

void AgentRunner::dispose()
{
    m_disposed = true;
    pause();
}

AgentRunner *AgentRunner::active()
{
    return activeRunner.data();
}

AgentUpdates &AgentRunner::updates()
{
    static AgentUpdates hub;
    return hub;
}

} // namespace talvane
