#pragma once

#include "core/json.h"

#include <QStringView>

#include <vector>

namespace talvane {

/// The run rules of the agent and the chat's continue command. Pure functions.
class AgentPolicy final
{
public:
    AgentPolicy() = delete;

    /// Whether the last three step records (of the current run) show no
    /// progress: all three "failed", or all three the same tool with equal
    /// arguments (maps compared with their keys sorted, at any depth).
    [[nodiscard]] static bool repeating(const std::vector<Json> &steps);

    /// The first output-token limit of a run: clamp(window / 4, 4096, 16384).
    [[nodiscard]] static int initialOutput(int window);
    /// The largest output-token limit: clamp(window / 2, 4096, 65536).
    [[nodiscard]] static int maximumOutput(int window);

    /// Whether a chat message asks to continue the last agent task: the text,
    /// trimmed and lower-cased, with a trailing run of "。", ".", "!" and "！"
    /// removed (and nothing trimmed again after that), is one of "继续", "繼續",
    /// "继续任务", "繼續任務", "continue" or "resume".
    [[nodiscard]] static bool isContinue(QStringView text);
};

} // namespace talvane
