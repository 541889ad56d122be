/*
 * Picks the speech service id from a stored choice or the configured services, and reads the
 * auto-send preference from its stored text.
 */
#include "voice/voice_selection.h"

#include "core/chat_store.h"

using namespace Qt::StringLiterals;

namespace talvane {

std::optional<QString> resolveVoiceSelection(const std::optional<QString> &storedId,
                                             const QList<VoiceProviderConfig> &services,
                                             bool allowSystemVoice)
{
    // The id is not compared with `services`, so a caller must be ready for one that matches none
    // of them.
    if (storedId)
        return storedId;
    if (services.size() == 1)
        return services.front().id;
    if (allowSystemVoice && services.isEmpty())
        return QString::fromLatin1(systemVoiceSelectionId);
    return std::nullopt;
}

std::optional<QString> selectedVoiceId(ChatStore &store, const QString &key)
{
    return resolveVoiceSelection(store.setting(key), store.voiceProviders(), false);
}

bool usesSystemVoice(ChatStore &, const QString &)
{
    return false;
}

bool VoiceSendPreference::autoSend(const std::optional<QString> &stored)
{
    // An unset value also differs from "0", so sending is on by default.
    return stored != u"0"_s;
}

} // namespace talvane
