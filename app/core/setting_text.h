#pragma once

#include <QString>

#include <optional>

namespace talvane {

/// A setting value stored as decimal text ("12", "-3"): its integer, or
/// nullopt when the value is absent or is not such a text.
[[nodiscard]] inline std::optional<qint64> settingInteger(const std::optional<QString> &value)
{
    bool ok = false;
    const qint64 number = value ? value->toLongLong(&ok) : 0;
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace talvane
