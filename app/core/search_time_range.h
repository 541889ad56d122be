#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace talvane {

/// The freshness filter of a web search, stored by name.
enum class SearchTimeRange { any, day, week, month, year };

inline constexpr std::array<SearchTimeRange, 5> kSearchTimeRanges{
    SearchTimeRange::any, SearchTimeRange::day, SearchTimeRange::week, SearchTimeRange::month,
    SearchTimeRange::year};

/// The stored name: "any", "day", "week", "month" or "year".
[[nodiscard]] QString searchTimeRangeName(SearchTimeRange range);

/// The range with exactly this name; empty for any other text.
[[nodiscard]] std::optional<SearchTimeRange> searchTimeRangeFromName(QStringView name);

} // namespace talvane
