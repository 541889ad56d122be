/*
 * Fetches the player factory from the audio module, turns a missing entry point into a
 * VoiceException and gives the caller ownership of the new player.
 */
#include "voice/audio_player.h"

#include "i18n/i18n.h"
#include "voice/audio_module.h"
#include "voice/voice_exception.h"

using namespace Qt::StringLiterals;

namespace talvane {

std::unique_ptr<AudioPlayer> openAudioPlayer()
{
    const auto open = reinterpret_cast<AudioPlayer *(*)()>(
        audioModuleEntry("talvane_open_audio_player"));
    if (!open)
        throw VoiceException(T(u"i18n.could_not_read_aloud_try"_s));
    return std::unique_ptr<AudioPlayer>(open());
}

} // namespace talvane
