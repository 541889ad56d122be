#pragma once

#include <QString>

#include <optional>

namespace talvane {

/// A provider and model chosen together, remembered for the next chat and for
/// the watch.
struct ChatSelection
{
    qint64 providerId = 0;
    QString model;

    /// Compact JSON {"providerId": <number>, "model": <text>} in this order.
    [[nodiscard]] QString toJson() const;

    /// Never throws. Empty for absent text, text that is not a JSON object, a
    /// "providerId" that is not an integer, or a "model" that is not text or is
    /// blank after trimming; otherwise the selection with the model as stored
    /// (untrimmed).
    [[nodiscard]] static std::optional<ChatSelection> tryParse(const std::optional<QString> &text);
};

} // namespace talvane
