/*
 * Converts a speech service to and from its stored JSON object, with the same keys in both
 * directions. The protocol travels as its name, not its number, so reordering the enumerators
 * leaves stored objects readable. A failed read throws, so the caller never receives a half-filled
 * config.
 */
#include "core/voice_provider_config.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace talvane {

Json VoiceProviderConfig::toJson() const
{
    Json object = Json::object();
    object["id"] = jsonString(id);
    object["name"] = jsonString(name);
    object["protocol"] = jsonString(voiceProtocolName(protocol));
    object["baseUrl"] = jsonString(baseUrl);
    object["asrModel"] = jsonString(asrModel);
    object["ttsModel"] = jsonString(ttsModel);
    object["voice"] = jsonString(voice);
    // An unset id becomes an explicit null, which keeps it distinct from an id of 0.
    object["textProviderId"] = textProviderId ? Json(*textProviderId) : Json(nullptr);
    return object;
}

VoiceProviderConfig VoiceProviderConfig::fromJson(const Json &object)
{
    jsonRequireObject(object, "speech service");
    VoiceProviderConfig config;
    config.id = jsonText(object, "id");
    config.name = jsonText(object, "name");
    const QString protocol = jsonText(object, "protocol");
    const std::optional<VoiceProtocol> known = voiceProtocolFromName(protocol);
    // An unknown name is refused here; otherwise the config would silently keep the struct's
    // default, `openAi`.
    if (!known)
        throw FormatError(u"Unknown speech protocol \"%1\""_s.arg(protocol));
    config.protocol = *known;
    config.baseUrl = jsonText(object, "baseUrl");
    config.asrModel = jsonText(object, "asrModel");
    config.ttsModel = jsonText(object, "ttsModel");
    config.voice = jsonText(object, "voice");
    config.textProviderId = jsonOptionalInteger(object, "textProviderId");
    return config;
}

} // namespace talvane
