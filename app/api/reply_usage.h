#pragma once

#include <QtGlobal>

#include <optional>

namespace talvane {

/// Token usage reported during one reply; either count may be missing.
struct ReplyUsage
{
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    /// The counts of `newer` where it has them, this one's otherwise. A reply
    /// that reports input and output in different events is assembled this way.
    [[nodiscard]] ReplyUsage merge(const ReplyUsage &newer) const
    {
        return {newer.inputTokens ? newer.inputTokens : inputTokens,
                newer.outputTokens ? newer.outputTokens : outputTokens};
    }

    friend bool operator==(const ReplyUsage &, const ReplyUsage &) = default;
};

} // namespace talvane
