#pragma once

#include "core/api_protocol.h"
#include "core/errors.h"
#include "core/json.h"

#include <QString>

namespace talvane {

/// A tool request that does not fit the agent's context window even after
/// every shortening and dropping; carries the estimate it ended with.
class AgentContextException final : public Error
{
public:
    explicit AgentContextException(qint64 tokens)
        : Error(QStringLiteral("Context window")), m_tokens(tokens)
    {
    }
    [[nodiscard]] qint64 tokens() const noexcept { return m_tokens; }

private:
    qint64 m_tokens;
};

/// Fits one agent tool request into its context window. Pure: the given
/// messages are never changed.
class AgentContext final
{
public:
    AgentContext() = delete;

    /// The note set on a shortened tool result object under "context_note".
    static constexpr const char *contextNote =
        "Excerpts shortened for context; full output is retained in the execution log. "
        "Read specific sources again if needed.";

    struct Prepared
    {
        /// Something was shortened or dropped (also when a shortening step
        /// changed nothing).
        bool compacted = false;
        /// The fitted protocol messages.
        Json messages = Json::array();
        /// The token estimate of the fitted request (output limit included).
        qint64 tokens = 0;
    };

    /// The messages of one request, fitted to `window`: first the "text" and
    /// "excerpt" values of earlier tool results are shortened (2000, 1000, 500,
    /// 200, 0 code points), then those of the newest one (down to 200), then
    /// the oldest turns are dropped, each time up to the next human message,
    /// never past `keepIndex` (the message that must stay). The estimate is
    /// estimateToolTokens of the request body. Throws AgentContextException
    /// when the request still does not fit.
    [[nodiscard]] static Prepared prepare(bool toolsOn, const Json &messages, const QString &model,
                                          int outputTokenLimit, int keepIndex, const QString &system,
                                          ApiProtocol protocol, const Json &tools, int window);

    /// `content` (a tool result's JSON text) with every "text" and "excerpt"
    /// value longer than `limit` code points cut to its first limit − limit/4
    /// and last limit/4 code points around "…", and "context_note" set on an
    /// object; the text unchanged when it is not JSON or nothing was cut.
    [[nodiscard]] static std::string shortenToolResult(const std::string &content, int limit);
};

} // namespace talvane
