// The entry points through which the App library reaches this module once it
// has loaded it (see voice/microphone.h).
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
}
