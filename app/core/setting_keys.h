#pragma once

#include <QString>

#include <optional>

namespace talvane {

// Every settings-table key that is built from a name and an id. The fixed keys
// ("last_chat_selection", "watch_model_id", …) stay beside their one reader.

/// Which chat a draft belongs to. A topic id wins over a project id.
struct ChatDraftOwner
{
    std::optional<qint64> projectId;
    std::optional<qint64> topicId;
};

/// The settings key of a draft: "chat_draft:topic:<topicId>" when a topic id is
/// given, else "chat_draft:new:<projectId>", with "0" for no project.
/// Call as `chatDraftKey({.projectId = p, .topicId = t})`.
[[nodiscard]] QString chatDraftKey(const ChatDraftOwner &owner = {});

/// The GLOB pattern of every agent task row.
inline constexpr const char *agentTaskKeyPattern = "agent_task:*";
/// "agent_task:" + task id: the row that holds the task's JSON.
[[nodiscard]] QString agentTaskKey(const QString &taskId);
/// "agent_note:" + task id + ":" + file name + ":" + project id: the row that
/// links a result file of the task saved into a project.
[[nodiscard]] QString agentNoteKey(const QString &taskId, const QString &fileName, qint64 projectId);
/// The GLOB pattern of every note row of the task; pattern characters in the
/// id match only themselves.
[[nodiscard]] QString agentNotePattern(const QString &taskId);

/// "memory_topic_" + topic id: the topic's own memory switch.
[[nodiscard]] QString memoryTopicKey(qint64 topicId);
/// "memory_cursor_" + topic id: the topic's last message merged into the profile.
[[nodiscard]] QString memoryCursorKey(qint64 topicId);

/// "watch_turn_" + turn id: marks a watch turn as stored.
[[nodiscard]] QString watchTurnKey(const QString &turnId);
/// "watch_sequence_" + conversation id: the next turn number expected.
[[nodiscard]] QString watchSequenceKey(const QString &conversationId);
/// "watch_conversation_" + conversation id: the topic the conversation went to.
[[nodiscard]] QString watchConversationKey(const QString &conversationId);
/// "watch_search_topic_" + topic id: the topic had a watch turn that searched.
[[nodiscard]] QString watchSearchTopicKey(qint64 topicId);

} // namespace talvane
