#pragma once

#include <QStringView>

#include <algorithm>
#include <array>
#include <optional>

namespace talvane {

/// The first of `values` whose stored text (`textOf(value)`) equals `text`;
/// empty when none does. The reverse of an enumeration's name or code function.
template<typename E, std::size_t N, typename TextOf>
[[nodiscard]] std::optional<E> enumFromText(const std::array<E, N> &values, TextOf textOf,
                                            QStringView text)
{
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](E value) { return text == textOf(value); });
    return it == values.end() ? std::nullopt : std::optional<E>(*it);
}

} // namespace talvane
