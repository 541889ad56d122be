/*
 * Turns each freshness filter into its stored name and back; the reverse lookup is given the
 * forward function, so the names are spelled in one switch only.
 */
#include "core/search_time_range.h"

#include "core/enum_lookup.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString searchTimeRangeName(SearchTimeRange range)
{
    switch (range) {
    case SearchTimeRange::any:
        return u"any"_s;
    case SearchTimeRange::day:
        return u"day"_s;
    case SearchTimeRange::week:
        return u"week"_s;
    case SearchTimeRange::month:
        return u"month"_s;
    case SearchTimeRange::year:
        return u"year"_s;
    }
    // Reached only by a value outside the five enumerators.
    Q_UNREACHABLE();
    return {};
}

std::optional<SearchTimeRange> searchTimeRangeFromName(QStringView name)
{
    return enumFromText(kSearchTimeRanges, searchTimeRangeName, name);
}

} // namespace talvane
