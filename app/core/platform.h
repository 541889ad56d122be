#pragma once

namespace talvane {

// What kind of host this build runs on. Each build answers these as constants;
// this is the desktop build (Linux, macOS, Windows). Features of phone hosts
// are switched off by them, and their channels are simply not served here.

/// A desktop host: the desktop layout, menu commands and keyboard shortcuts.
inline constexpr bool isDesktopApp = true;

/// A paired watch can be served (phone hosts only).
inline constexpr bool supportsWatchCompanion = false;

/// A camera QR-code scanner is offered for provider import and API keys.
inline constexpr bool supportsQrScan = true;

} // namespace talvane
