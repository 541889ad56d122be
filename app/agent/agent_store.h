#pragma once

#include "agent/agent_task.h"

#include <QList>
#include <QMap>

namespace talvane {

class ChatStore;

/// The agent's task store over the settings rows "agent_task:<id>" of a
/// ChatStore. Built whenever it is needed; all state is in the database.
/// GUI thread only; the ChatStore must outlive it. Throws DatabaseError.
class AgentStore final
{
public:
    explicit AgentStore(ChatStore &store);

    /// Every stored task, newest first; rows that cannot be read are skipped.
    [[nodiscard]] QList<AgentTask> tasks();
    /// The newest task of the topic for each user message it was started
    /// from; tasks without a user message are left out.
    [[nodiscard]] QMap<qint64, AgentTask> forTopic(qint64 topicId);

private:
    ChatStore &m_store;
};

} // namespace talvane
