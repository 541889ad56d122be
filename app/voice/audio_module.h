#pragma once

#include <QtGlobal>

namespace talvane {

/// An entry point of the audio module: the playback and capture code with Qt
/// Multimedia and the sound system's libraries, built as "libAppVoiceAudio.so"
/// beside the App library and loaded the first time an entry point is asked
/// for, so that none of it is mapped at start. The module is looked for only
/// beside the library holding this code, never along the loader's search path.
/// Answers nullptr when the module cannot be loaded or lacks the entry point.
/// GUI thread only.
[[nodiscard]] QFunctionPointer audioModuleEntry(const char *name);

} // namespace talvane
