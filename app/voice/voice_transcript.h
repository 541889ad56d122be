#pragma once

#include <QString>

namespace talvane {

/// Cleans and bounds a transcript from any source (speech services, the
/// platform's recogniser, the watch): removes U+0000–U+0008, U+000B, U+000C
/// and U+000E–U+001F (tab, line feed and carriage return stay), then trims.
/// Throws VoiceException "i18n.no_usable_speech_was_detected" when nothing is
/// left and "i18n.transcript_too_long_record_shorter" above 5000 code points.
[[nodiscard]] QString validateTranscript(const QString &text);

} // namespace talvane
