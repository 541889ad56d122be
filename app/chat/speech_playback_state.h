#pragma once

namespace talvane {

/// The read-aloud state of a message: speech is being generated (`loading`)
/// or played. The chat holds one for the message being read; every other
/// message is `idle`.
enum class SpeechPlaybackState { idle, loading, playing };

} // namespace talvane
