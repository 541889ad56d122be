#pragma once

#include <QVariant>

#include <optional>

namespace talvane {

/// The integer a value holds when it holds one of any width, signed or not
/// (short to long long); nullopt for an unsigned value beyond qint64 and for
/// every other type (text, floating point, bool, null). Never throws.
[[nodiscard]] std::optional<qint64> variantInteger(const QVariant &value);

} // namespace talvane
