#pragma once

#include <QString>

namespace talvane {

/// Where the module library `fileName` (as "libAppNetwork.so") lies: beside
/// the library holding the application's own code, the only place modules are
/// looked for (never along the loader's search path). Empty when that
/// library's place cannot be told.
[[nodiscard]] QString appModulePath(const QString &fileName);

} // namespace talvane
