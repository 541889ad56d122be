/*
 * Works out where the open topic's agent cards stand and what they may offer, and carries out
 * their two actions. The queries combine the state's own tasks and messages with
 * AgentRunner::active(), and change nothing. Resuming has no path of its own but goes through
 * retryReply, while the task page's result ends in openAgentChat or in load.
 */
#include "chat/chat_home_state.h"

#include "agent/agent_runner.h"
#include "core/app_preferences.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

void ChatHomeState::setAgentTaskOpener(AgentTaskOpener opener)
{
    m_agentTaskOpener = std::move(opener);
}

QHash<qint64, QList<AgentTask>> ChatHomeState::agentCards() const
{
    QHash<qint64, QList<AgentTask>> cards;
    for (const AgentTask &task : m_agentTasks) {
        // A task with user message 7 and no answer is filed under 7; once its answer is message 9
        // it moves to 9. With neither id it gets no card.
        const std::optional<qint64> under = task.answerMessageId ? task.answerMessageId
                                                                 : task.userMessageId;
        if (under)
            cards[*under].append(task);
    }
    for (QList<AgentTask> &tasks : cards) {
        // The hash yields tasks in no fixed order, so the sort is what keeps cards stable; the id
        // settles equal creation times.
        std::sort(tasks.begin(), tasks.end(), [](const AgentTask &a, const AgentTask &b) {
            return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
        });
    }
    return cards;
}

bool ChatHomeState::agentRunning(const AgentTask &task) const
{
    const AgentRunner *active = AgentRunner::active();
    // The id comes from the runner's task but the status from the caller's copy, so both must
    // agree.
    return active && active->task() && active->task()->id == task.id && task.status == u"running";
}

bool ChatHomeState::agentRunningHere() const
{
    const AgentRunner *active = AgentRunner::active();
    const std::shared_ptr<AgentTask> task = active ? active->task() : nullptr;
    return task && m_topic && task->topicId == m_topic->id && task->status == u"running";
}

bool ChatHomeState::canResumeAgent(const AgentTask &task) const
{
    return !m_replying && !AgentRunner::active() && !m_messages.isEmpty()
           && task.userMessageId == m_messages.last().id;
}

bool ChatHomeState::agentModelChanged(const AgentTask &task) const
{
    if (currentProviderChoice() != task.providerId || currentModelChoice() != task.model)
        return true;
    const auto provider = std::find_if(m_providers.cbegin(), m_providers.cend(),
                                       [&](const ProviderConfig &p) { return p.id == task.providerId; });
    if (provider == m_providers.cend())
        return false;
    // A task without a recorded endpoint is compared by protocol alone.
    return provider->protocol != task.protocol
           || (!task.endpoint.isEmpty() && provider->baseUrl != task.endpoint);
}

bool ChatHomeState::agentElapsedShown(const AgentTask &task) const
{
    return m_replying && m_replyingTopicId && m_replyingTopicId == task.topicId;
}

QCoro::Task<> ChatHomeState::resumeAgent(AgentTask task)
{
    if (!mounted() || m_sending || m_replying || !AppPreferences::instance().agentEnabled())
        co_return;
    if (!m_topic || m_topic->id != task.topicId)
        co_return;
    co_await retryReply();
}

QCoro::Task<> ChatHomeState::openAgentDetails(AgentTask task)
{
    if (!mounted() || !m_agentTaskOpener)
        co_return;
    QPointer<ChatHomeState> self(this);
    QCoro::Task<QVariant> page = m_agentTaskOpener(std::move(task));
    const QVariant result = co_await std::move(page);
    // The state may be destroyed while the page is open, so `self` is tested before any member is
    // touched.
    if (!self || !mounted())
        co_return;
    if (result.userType() == qMetaTypeId<AgentChatRequest>()) {
        const AgentChatRequest request = result.value<AgentChatRequest>();
        co_await openAgentChat(request);
    } else {
        co_await load();
    }
}

} // namespace talvane
