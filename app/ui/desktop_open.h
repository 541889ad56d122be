#pragma once

#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>

namespace talvane {

/// Opens `url` with the desktop's handler for it (the browser for a web
/// address, the file manager for a folder): "xdg-open" with the address as
/// its one argument, no shell. Where xdg-open cannot be found or started, Qt's
/// own opener is asked instead.
///
/// Completes with false when the desktop has no handler: xdg-open ends with a
/// failure within `verdictWait` (it does when no handler is installed). A
/// handler still running by then has the address, since some stay until the
/// browser window closes: it is left running, also after the application quits.
/// GUI thread only.
QCoro::Task<bool> openWithDesktop(QUrl url,
                                  std::chrono::milliseconds verdictWait = std::chrono::seconds(3));

} // namespace talvane
