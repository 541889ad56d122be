#include "voice/voice_selection.h"

using namespace Qt::StringLiterals;

namespace talvane {

std::optional<QString> resolveVoiceSelection(const std::optional<QString> &storedId,
                                             const QList<VoiceProviderConfig> &services,
                                             bool allowSystemVoice)
{
    if (storedId)
        return storedId;
    if (services.size() == 1)
        return services.front().id;
    if (allowSystemVoice && services.isEmpty())
        return QString::fromLatin1(systemVoiceSelectionId);
    return std::nullopt;
}

bool VoiceSendPreference::autoSend(const std::optional<QString> &stored)
{
    return stored != u"0"_s;
}

} // namespace talvane
