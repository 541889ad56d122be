#pragma once

#include "core/api_protocol.h"
#include "core/errors.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// One tool call the model asked for.
struct ModelToolCall
{
    /// 1 to 200 UTF-16 units.
    QString id;
    /// Letters, digits, "_" and "-", 1 to 128 of them.
    QString name;
    /// A JSON object; empty when `argumentError` is set.
    Json arguments = Json::object();
    /// The model's arguments were not a JSON object.
    bool argumentError = false;

    /// {"id", "name", "arguments"} and "argumentError": true only when set.
    [[nodiscard]] Json toJson() const;
    /// Requires "id" and "name" as texts, "arguments" as an object and
    /// "argumentError" as a truth value or absent; throws FormatError otherwise.
    [[nodiscard]] static ModelToolCall fromJson(const Json &object);
};

/// An unusable tool turn. A format failure whose message is its code, one of
/// the constants below; carries the finish reason and token counts known when
/// it was raised.
class ModelTurnException final : public FormatError
{
public:
    static constexpr const char *invalidResponse = "invalid_response";
    static constexpr const char *outputLimit = "output_limit";
    static constexpr const char *providerInterrupted = "provider_interrupted";
    static constexpr const char *refused = "refused";
    static constexpr const char *emptyResponse = "empty_response";
    static constexpr const char *responseTooLarge = "response_too_large";

    explicit ModelTurnException(const char *code, std::optional<QString> finishReason = std::nullopt,
                                std::optional<qint64> inputTokens = std::nullopt,
                                std::optional<qint64> outputTokens = std::nullopt)
        : FormatError(QString::fromLatin1(code)), m_finishReason(std::move(finishReason)),
          m_inputTokens(inputTokens), m_outputTokens(outputTokens)
    {
    }

    [[nodiscard]] const QString &code() const noexcept { return message(); }
    [[nodiscard]] const std::optional<QString> &finishReason() const noexcept { return m_finishReason; }
    [[nodiscard]] std::optional<qint64> inputTokens() const noexcept { return m_inputTokens; }
    [[nodiscard]] std::optional<qint64> outputTokens() const noexcept { return m_outputTokens; }

private:
    std::optional<QString> m_finishReason;
    std::optional<qint64> m_inputTokens;
    std::optional<qint64> m_outputTokens;
};

/// One non-streamed tool turn, validated.
struct ModelToolTurn
{
    /// Most calls one turn may hold.
    static constexpr qsizetype maxCalls = 64;

    /// The model's turn as it goes back into the history.
    Json assistantMessage;
    /// The turn's text, possibly empty.
    QString content;
    /// At most `maxCalls`, ids distinct.
    QList<ModelToolCall> calls;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    /// Reads a provider's answer object. Throws ModelTurnException.
    [[nodiscard]] static ModelToolTurn parse(const Json &answer, ApiProtocol protocol);
};

/// The body of a tool turn: "model", "stream" false, "max_tokens", "messages"
/// (OpenAI: a system message first, always), "system" (Anthropic, always),
/// "tool_choice" only when tools are not allowed, "tools".
/// `tools` is a list of {"name", "description", "parameters"}.
[[nodiscard]] Json modelToolBody(ApiProtocol protocol, const QString &model, const QString &system,
                                 const Json &history, const Json &tools, bool allowTools, int maxTokens);

/// The tokens a tool body needs: its compact JSON without binary parts (each
/// image counted 2048, each document or file 4096) plus its reply limit.
[[nodiscard]] qint64 estimateToolTokens(const Json &body);

/// One tool result message for `call`.
[[nodiscard]] Json modelToolResult(ApiProtocol protocol, const ModelToolCall &call, const QString &text);

/// Appends a tool result to `history`; Anthropic results of one turn share one
/// user message.
void appendModelToolResult(Json &history, ApiProtocol protocol, const ModelToolCall &call,
                           const QString &text);

} // namespace talvane
