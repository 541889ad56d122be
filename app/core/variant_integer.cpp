/*
 * Reads an integer by switching on the stored type, so QVariant's own conversions never turn text
 * or a double into a number.
 */
#include "core/variant_integer.h"

#include <limits>

namespace talvane {

std::optional<qint64> variantInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Tested before converting, because 2^63 would not fit and would come out negative.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace talvane
