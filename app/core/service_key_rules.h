#pragma once

#include "core/provider_config.h"
#include "core/search_provider_config.h"
#include "core/voice_protocol.h"

#include <QString>
#include <QStringView>

namespace talvane {

/// The official API host of DeepSeek. Its model providers bring an implicit web
/// search service, and its speech service may reuse a chat provider's key.
inline constexpr QStringView deepSeekHost = u"api.deepseek.com";

/// "https://" + DeepSeek host + "/v1/tools/search".
[[nodiscard]] QString deepSeekSearchEndpoint();
/// "https://" + DeepSeek host + "/v1".
[[nodiscard]] QString deepSeekSpeechBaseUrl();

/// True when `baseUrl` parses as an https address of the DeepSeek host on port
/// 443 (stated or implied) without user information, query or fragment. The
/// path is not looked at.
[[nodiscard]] bool isDeepSeekApiAddress(const QString &baseUrl);

/// `isDeepSeekApiAddress`, and the path without one trailing "/" is "", "/v1"
/// or "/anthropic": the chat endpoints whose key the speech service accepts.
[[nodiscard]] bool isDeepSeekChatAddress(const QString &baseUrl);

/// Whether the provider brings the implicit DeepSeek web search service: its
/// base address is DeepSeek's API (`isDeepSeekApiAddress`); protocol and path
/// do not matter.
[[nodiscard]] bool supportsDeepSeekSearch(const ProviderConfig &provider);

/// The DeepSeek web search service that a DeepSeek provider brings without
/// being stored: id "text_" + provider id, the provider's name, DeepSeek's
/// search endpoint, 5 results, not detailed, any time, bound to the provider.
[[nodiscard]] SearchProviderConfig implicitDeepSeekSearchService(const ProviderConfig &provider);

/// Whether a speech service of `protocol` at `speechBaseUrl` may send the
/// provider's API key. DeepSeek speech: only at DeepSeek's speech address and
/// for a provider at one of DeepSeek's chat addresses (`isDeepSeekChatAddress`).
/// Doubao: never. OpenAI-compatible and MiMo: only for an OpenAI-compatible
/// provider at exactly the same base address. Callers check it at every use,
/// not only when the binding is made, so a provider that moved to another host
/// never hands its new key to the service's old host.
[[nodiscard]] bool canReuseVoiceKey(VoiceProtocol protocol, const QString &speechBaseUrl,
                                    const ProviderConfig &provider);

} // namespace talvane
