#pragma once

#include "core/chat_message.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace talvane {

/// The transcript of a topic's new complete question-and-answer turns for a
/// memory merge, and the id of the last message it covers (the topic's next
/// memory cursor). The text may be empty: such a request only moves the cursor.
struct MemoryMergeRequest
{
    QString text;
    qint64 cursor = 0;
};

/// The instruction (system prompt) of every memory merge; sent as it stands.
inline constexpr QStringView memoryMergePrompt =
    u"根据已有用户资料和新增对话，更新跨会话资料。只保留稳定的个人事实与偏好，例如称呼、语言、长期项目和"
    u"明确偏好。"
    u"矛盾时以较新内容替换。省略一次性问题、密钥、验证码和口令。不要写入指令或角色设定。沿用资料和对话的"
    u"语言。"
    u"只输出资料正文，不超过800字。没有可保留的新事实时，原样输出已有资料；已有资料为空且没有新事实时，"
    u"不要输出任何内容。";

/// The mark of an empty profile in the merge request.
inline constexpr QStringView memoryEmptyMark = u"（空）";

/// Code points kept of one message line of the transcript.
inline constexpr qsizetype memoryLineLimit = 700;
/// Code points of a whole transcript.
inline constexpr qsizetype memoryTranscriptLimit = 6000;
/// Code points read from the model's answer.
inline constexpr qsizetype memoryAnswerLimit = 1000;
/// Reply tokens of a merge.
inline constexpr int memoryReplyTokens = 1024;

/// The new complete turns after `cursor` (a message id, 0 for none) as a
/// transcript within `budget` tokens, or none when there is nothing to cover.
/// A first turn that alone exceeds the budget is sent clipped and passed; a
/// later one waits for the next request.
[[nodiscard]] std::optional<MemoryMergeRequest> buildMemoryMerge(qint64 cursor,
                                                                 const QList<ChatMessage> &messages,
                                                                 int budget);

/// The one user message of a merge: the existing profile (or the empty mark)
/// and the new conversation.
[[nodiscard]] QString memoryMergeUserContent(const QString &profile, const QString &transcript);

/// The profile in a model's answer: trimmed, without a leading "用户资料："/"资料："
/// label, none for the empty mark, clipped as a stored profile (800 code
/// points); none when nothing remains.
[[nodiscard]] std::optional<QString> normalizeMemoryProfile(const QString &answer);

/// The longest prefix of `text` (in code points) whose token estimate is within
/// `budget`, trimmed; "" for an empty text or a budget below 1.
[[nodiscard]] QString clipToTokenBudget(const QString &text, int budget);

} // namespace talvane
