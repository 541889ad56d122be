#pragma once

#include "core/json.h"
#include "core/voice_protocol.h"

#include <QString>

#include <optional>

namespace talvane {

/// A configured speech service, stored as an object of the JSON array in the
/// setting "voice_providers". Its own API key lives in secure key storage under
/// "voice_" plus the id.
struct VoiceProviderConfig
{
    /// Creation time in microseconds since the epoch, as decimal text.
    QString id;
    QString name;
    VoiceProtocol protocol = VoiceProtocol::openAi;
    /// Service base address.
    QString baseUrl;
    /// Speech-to-text model.
    QString asrModel;
    /// Text-to-speech model.
    QString ttsModel;
    /// Voice id for speech output.
    QString voice;
    /// A model provider whose API key the service reuses.
    std::optional<qint64> textProviderId;

    /// "id", "name", "protocol" (value name), "baseUrl", "asrModel",
    /// "ttsModel", "voice", "textProviderId" in this order; "textProviderId" is
    /// always written, null when unbound.
    [[nodiscard]] Json toJson() const;

    /// Requires the seven texts and a known protocol name; "textProviderId" is
    /// an integer, or null or absent for an unbound service. Throws FormatError
    /// otherwise.
    [[nodiscard]] static VoiceProviderConfig fromJson(const Json &object);
};

} // namespace talvane
