// The entry points through which the App library reaches this module once it
// has loaded it (see voice/audio_module.h).
#include "voice/audio/voice_player.h"
#include "voice/audio/voice_recorder.h"

extern "C" {

Q_DECL_EXPORT talvane::Microphone *talvane_open_microphone()
{
    return new talvane::VoiceRecorder;
}

Q_DECL_EXPORT bool talvane_has_microphone()
{
    return talvane::VoiceRecorder::hasInputDevice();
}

Q_DECL_EXPORT talvane::AudioPlayer *talvane_open_audio_player()
{
    return new talvane::VoicePlayer;
}
}
