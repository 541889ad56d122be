#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace talvane::bench {

/// Prints one figure as "BENCH <name> <value> <unit>[ ratio=<value/baseline>]".
inline void report(const char *name, double value, const char *unit,
                   std::optional<double> baseline = std::nullopt)
{
    if (baseline && *baseline > 0)
        std::printf("BENCH %s %.3f %s ratio=%.3f\n", name, value, unit, value / *baseline);
    else
        std::printf("BENCH %s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

/// Median wall time of `runs` calls of `work`, in milliseconds.
inline double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[size_t(runs / 2)];
}

/// Peak resident memory of this process so far, in MiB (VmHWM).
double peakResidentMb();

} // namespace talvane::bench
