/*
 * Splits milliseconds by integer division without rounding, so 61005 gives "61s 005ms" and 999
 * gives "999ms".
 */
#include "core/loading_duration.h"

namespace talvane {

QString formatLoadingDuration(qint64 milliseconds)
{
    if (milliseconds < 1000)
        return QStringLiteral("%1ms").arg(milliseconds);
    return QStringLiteral("%1s %2ms")
        .arg(milliseconds / 1000)
        .arg(milliseconds % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace talvane
