#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace talvane {

/// The protocol of a speech service, stored by its name.
enum class VoiceProtocol { openAi, mimo, doubao, deepseek };

inline constexpr std::array<VoiceProtocol, 4> kVoiceProtocols{
    VoiceProtocol::openAi, VoiceProtocol::mimo, VoiceProtocol::doubao, VoiceProtocol::deepseek};

/// The stored name: "openAi", "mimo", "doubao" or "deepseek".
[[nodiscard]] QString voiceProtocolName(VoiceProtocol protocol);

/// The protocol with exactly this name; empty for any other text.
[[nodiscard]] std::optional<VoiceProtocol> voiceProtocolFromName(QStringView name);

} // namespace talvane
