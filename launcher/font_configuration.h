#pragma once

namespace talvane {

/// Makes the system's font configuration, with its fonts listed, fontconfig's
/// current one: the configuration `FcInit()` would load, read without the
/// catalogue of configuration templates that fontconfig also parses, only to
/// describe them to tools such as fc-conflist. That parse is about a third of
/// the configuration's reading time. Where the configuration cannot be read
/// or names no cache folder, falls back to `FcInit()`, which then builds
/// fontconfig's own fallback. Safe to call on any thread, before or without an
/// application object; later calls of `FcInit()` find the configuration in
/// place.
void loadFontConfiguration();

} // namespace talvane
