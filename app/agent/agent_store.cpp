#include "agent/agent_store.h"

#include "core/chat_store.h"
#include "core/database.h"
#include "core/errors.h"

#include <algorithm>

namespace talvane {

AgentStore::AgentStore(ChatStore &store) : m_store(store) {}

QList<AgentTask> AgentStore::tasks()
{
    QList<AgentTask> tasks;
    Statement statement = m_store.db().prepare("SELECT value FROM settings WHERE key GLOB ?1");
    statement.bind(1, QString::fromLatin1(AgentTask::settingsPattern));
    while (statement.step()) {
        try {
            tasks.append(AgentTask::fromJsonText(statement.text(0)));
        } catch (const FormatError &) {
            // A row that cannot be read is not a task.
        }
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const AgentTask &a, const AgentTask &b) { return a.createdAt > b.createdAt; });
    return tasks;
}

QMap<qint64, AgentTask> AgentStore::forTopic(qint64 topicId)
{
    QMap<qint64, AgentTask> byMessage;
    for (const AgentTask &task : tasks()) {
        if (task.topicId == topicId && task.userMessageId && !byMessage.contains(*task.userMessageId))
            byMessage.insert(*task.userMessageId, task);
    }
    return byMessage;
}

} // namespace talvane
