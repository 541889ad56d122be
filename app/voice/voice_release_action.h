#pragma once

namespace talvane {

/// What releasing the hold-to-talk pad does right now: send the transcript,
/// cancel the recording, or put the transcript into the composer for review.
enum class VoiceReleaseAction { Send, Cancel, Review };

} // namespace talvane
