#pragma once

#include "core/voice_provider_config.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

class ChatStore;

/// The speech service that reads replies aloud in the chat: the service
/// selected under "voice_tts_id" (see selectedVoiceId), when the storefront
/// allows it, it names a speech model and a voice, and its key is stored and
/// not blank; otherwise none. The one rule for both the information line's
/// speaker control and automatic read-aloud, so a control that is shown can
/// always speak. `store` must outlive the task. Database failures pass on.
[[nodiscard]] QCoro::Task<std::optional<VoiceProviderConfig>> chatSpeechService(ChatStore *store);

} // namespace talvane
