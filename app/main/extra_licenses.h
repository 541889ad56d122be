#pragma once

namespace talvane {

/// Adds the application's own licence notices to the licence registry, in
/// this order: "Luban" and "Noto Sans SC". Only the first call in a process
/// adds anything.
void registerExtraLicenses();

} // namespace talvane
