#pragma once

class QWidget;

namespace talvane {

class BinaryMessenger;

/// The application library's entry point, run once per process by the host
/// program before it shows its window. Builds the whole application inside
/// `host` and talks to the host only through channels on `messenger`; both
/// must live for the rest of the process. Sets the application style to
/// Fusion unless the current style is Fusion or a proxy style over it, which
/// is kept. Never throws: a failure while loading the language or the
/// preferences falls back to the defaults.
void appMain(QWidget &host, BinaryMessenger &messenger);

} // namespace talvane
