#pragma once

#include "core/voice_provider_config.h"

#include <QString>

namespace talvane::test {

/// The OpenAI-style speech service the chat tests read replies aloud with:
/// id "100", "tts-1" in the voice "alloy", at `baseUrl` + "/v1".
inline VoiceProviderConfig speechService(const QString &baseUrl)
{
    VoiceProviderConfig service;
    service.id = QStringLiteral("100");
    service.name = QStringLiteral("Speech");
    service.baseUrl = baseUrl + QStringLiteral("/v1");
    service.ttsModel = QStringLiteral("tts-1");
    service.voice = QStringLiteral("alloy");
    return service;
}

} // namespace talvane::test
