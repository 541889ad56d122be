#pragma once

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

} // namespace talvane
