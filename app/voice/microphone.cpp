/*
 * Reaches the capture code through entry points looked up by name, where a missing one makes
 * opening throw but makes the device query answer false.
 */
#include "voice/microphone.h"

#include "i18n/i18n.h"
#include "voice/audio_module.h"
#include "voice/voice_exception.h"

using namespace Qt::StringLiterals;

namespace talvane {

std::unique_ptr<Microphone> openMicrophone()
{
    // The lookup carries no type information, so this signature has to match the module's function
    // exactly.
    const auto open = reinterpret_cast<Microphone *(*)()>(audioModuleEntry("talvane_open_microphone"));
    if (!open)
        throw VoiceException(T(u"i18n.could_not_record_check_microphone"_s));
    return std::unique_ptr<Microphone>(open());
}

bool hasMicrophone()
{
    const auto hasInput = reinterpret_cast<bool (*)()>(audioModuleEntry("talvane_has_microphone"));
    return hasInput && hasInput();
}

} // namespace talvane
