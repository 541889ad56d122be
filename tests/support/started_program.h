#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace talvane::test {

/// The environment that starts the program on the offscreen platform with its
/// data, settings and caches in the folder `home`, printing "first-paint" once
/// it has drawn its window.
[[nodiscard]] QProcessEnvironment programEnvironment(const QString &home);

/// Reads `program`'s output until it says it painted its first frame; false,
/// with its error output logged, when it does not within 30 s.
[[nodiscard]] bool waitForFirstPaint(QProcess &program);

} // namespace talvane::test
