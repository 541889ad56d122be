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

    /// The input an Anthropic reply used: its uncached input plus the input it
    /// wrote to and read from the prompt cache, which it counts apart. Empty
    /// without an uncached count, or when the sum does not fit (no real count
    /// does; a server sent nonsense).
    [[nodiscard]] static std::optional<qint64> anthropicInput(std::optional<qint64> uncached,
                                                              qint64 cacheWritten, qint64 cacheRead)
    {
        qint64 total = 0;
        if (!uncached || qAddOverflow(*uncached, cacheWritten, &total)
            || qAddOverflow(total, cacheRead, &total))
            return std::nullopt;
        return total;
    }
};

} // namespace talvane
