/*
 * Builds settings keys by joining a fixed prefix to an id. The prefix keeps equal ids of different
 * kinds apart, and changing one would leave rows already stored under the old text unreachable.
 */
#include "core/setting_keys.h"

#include "core/database.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString chatDraftKey(const ChatDraftOwner &owner)
{
    if (owner.topicId)
        return u"chat_draft:topic:"_s + QString::number(*owner.topicId);
    // No project and project id 0 give the same key, "chat_draft:new:0".
    return u"chat_draft:new:"_s + QString::number(owner.projectId.value_or(0));
}

QString agentTaskKey(const QString &taskId)
{
    return u"agent_task:"_s + taskId;
}

QString agentNoteKey(const QString &taskId, const QString &fileName, qint64 projectId)
{
    return u"agent_note:"_s + taskId + u':' + fileName + u':' + QString::number(projectId);
}

QString agentNotePattern(const QString &taskId)
{
    // Only the id is escaped; the final "*" stays a wildcard for the file name and project id,
    // which follow the task id in agentNoteKey.
    return u"agent_note:"_s + Database::globLiteral(taskId) + u":*"_s;
}

QString memoryTopicKey(qint64 topicId)
{
    return u"memory_topic_"_s + QString::number(topicId);
}

QString memoryCursorKey(qint64 topicId)
{
    return u"memory_cursor_"_s + QString::number(topicId);
}

QString watchTurnKey(const QString &turnId)
{
    return u"watch_turn_"_s + turnId;
}

QString watchSequenceKey(const QString &conversationId)
{
    return u"watch_sequence_"_s + conversationId;
}

QString watchConversationKey(const QString &conversationId)
{
    return u"watch_conversation_"_s + conversationId;
}

QString watchSearchTopicKey(qint64 topicId)
{
    return u"watch_search_topic_"_s + QString::number(topicId);
}

} // namespace talvane
