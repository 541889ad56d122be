/*
 * Reads the peak resident memory of the running process from Linux's /proc, and answers 0 when the
 * file or its line cannot be read.
 */
#include "bench_support.h"

#include <QFile>

namespace talvane::bench {

double peakResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

} // namespace talvane::bench
