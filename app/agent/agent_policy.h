#pragma once

#include <QStringView>

namespace talvane {

/// Rules of the agent that the chat applies before it runs anything.
class AgentPolicy final
{
public:
    AgentPolicy() = delete;

    /// Whether a chat message asks to continue the last agent task: the text,
    /// trimmed and lower-cased, with a trailing run of "。", ".", "!" and "！"
    /// removed (and nothing trimmed again after that), is one of "继续", "繼續",
    /// "继续任务", "繼續任務", "continue" or "resume".
    [[nodiscard]] static bool isContinue(QStringView text);
};

} // namespace talvane
