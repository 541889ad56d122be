/*
 * Finds the voice service selected in the store and returns it only when the policy, its model,
 * its voice and its stored key let it speak.
 */
#include "chat/chat_speech_service.h"

#include "core/chat_store.h"
#include "core/storefront_policy.h"
#include "voice/voice_selection.h"

namespace talvane {

QCoro::Task<std::optional<VoiceProviderConfig>> chatSpeechService(ChatStore *store)
{
    const auto voiceId = selectedVoiceId(*store, QString::fromLatin1(voiceTtsSettingKey));
    if (!voiceId)
        co_return std::nullopt;
    const StorefrontPolicy &policy = StorefrontPolicy::instance();
    for (const VoiceProviderConfig &service : store->voiceProviders()) {
        if (service.id != *voiceId || policy.blocks(service.baseUrl, service.ttsModel)
            || service.ttsModel.trimmed().isEmpty() || service.voice.trimmed().isEmpty())
            continue;
        // Copied before the co_await, so the result does not depend on the store's list staying
        // unchanged meanwhile.
        const VoiceProviderConfig chosen = service;
        const auto key = co_await store->voiceApiKey(chosen);
        if (key && !key->trimmed().isEmpty())
            co_return chosen;
        // A missing or blank key ends the search; no other service stands in.
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

} // namespace talvane
