#pragma once

#include "core/voice_provider_config.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

class ChatStore;

/// The settings keys that hold the chosen speech services.
inline constexpr const char *voiceAsrSettingKey = "voice_asr_id";
inline constexpr const char *voiceTtsSettingKey = "voice_tts_id";

/// The selection id that stands for the platform's own speech service.
inline constexpr const char *systemVoiceSelectionId = "apple-system";

/// Which speech service serves a purpose, first rule that applies:
/// 1. a stored id (also "" and also one whose service was deleted) unchanged;
/// 2. the id of the only stored service;
/// 3. "apple-system" when the platform voice is allowed and no service is stored;
/// 4. none.
[[nodiscard]] std::optional<QString> resolveVoiceSelection(const std::optional<QString> &storedId,
                                                           const QList<VoiceProviderConfig> &services,
                                                           bool allowSystemVoice);

/// The chosen speech service for a settings key ("voice_asr_id" or
/// "voice_tts_id"): `resolveVoiceSelection` of the stored setting and the
/// stored services, the platform voice not allowed. Database failures pass.
[[nodiscard]] std::optional<QString> selectedVoiceId(ChatStore &store, const QString &key);

/// Whether a settings key selects the platform's own speech service instead of
/// a configured one. Only phone hosts have one; the desktop answers false
/// without reading anything.
[[nodiscard]] bool usesSystemVoice(ChatStore &store, const QString &key);

/// Whether a watch transcript is sent without waiting for confirmation.
struct VoiceSendPreference
{
    /// True unless the stored text of "voice_auto_send" is exactly "0".
    [[nodiscard]] static bool autoSend(const std::optional<QString> &stored);
};

} // namespace talvane
