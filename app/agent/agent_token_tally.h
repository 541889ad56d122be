#pragma once

#include "core/json.h"

#include <QtGlobal>

#include <string_view>

namespace talvane {

/// The sums behind estimateToolTokens, kept apart so that they add up over
/// the pieces of a request body: a request can then be estimated again after
/// one message changed without serialising the others. `of` counts a value as
/// its compact JSON appears in the body (binary parts replaced by their type
/// and counted on their own); `tokens` turns a total into the estimate, reply
/// limit excluded. Throws what serialising the value throws (text that is not
/// UTF-8).
struct AgentTokenTally
{
    /// ASCII letters, digits and spaces.
    qint64 words = 0;
    /// Every other character, weighted as the estimate weighs it.
    qint64 others = 0;
    /// Tokens that images, documents and files stand for.
    qint64 binary = 0;

    [[nodiscard]] static AgentTokenTally of(const Json &value);
    /// Characters written as they are (no JSON quoting).
    [[nodiscard]] static AgentTokenTally ofText(std::string_view utf8);
    /// A JSON text that is itself a string of the body (a tool result), as
    /// of(Json(value.dump())) counts it, without writing the text. The texts
    /// in `value` must be UTF-8, as those of a parsed value are.
    [[nodiscard]] static AgentTokenTally ofQuotedJson(const Json &value);

    [[nodiscard]] qint64 tokens() const noexcept;

    AgentTokenTally &operator+=(const AgentTokenTally &other) noexcept;
    AgentTokenTally &operator-=(const AgentTokenTally &other) noexcept;
};

} // namespace talvane
