#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace talvane {

/// The wire protocol of a model provider, stored by its wire id.
enum class ApiProtocol { openAi, anthropic };

inline constexpr std::array<ApiProtocol, 2> kApiProtocols{ApiProtocol::openAi, ApiProtocol::anthropic};

/// The stored wire id: "openai_chat" or "anthropic_messages".
[[nodiscard]] QString apiProtocolWireId(ApiProtocol protocol);

/// The protocol whose wire id equals `wireId` exactly; empty for any other text.
[[nodiscard]] std::optional<ApiProtocol> apiProtocolFromWireId(QStringView wireId);

/// The protocol whose wire id equals `wireId` exactly. Throws FormatError with
/// the text of "i18n.unsupported_protocol" for any other text.
[[nodiscard]] ApiProtocol parseApiProtocol(QStringView wireId);

/// The display label, looked up in the interface texts ("Claude Messages" is
/// no key and comes back unchanged).
[[nodiscard]] QString apiProtocolLabel(ApiProtocol protocol);

} // namespace talvane
