#pragma once

#include "core/voice_protocol.h"

#include <QHash>
#include <QString>

#include <optional>

namespace talvane {

class ChatStore;

/// The addresses of outside services' API-key pages and of our own key guide.
/// Each value has a built-in default that a setting of the same purpose
/// replaces when it holds a non-empty text: "api_key_page_" + preset id,
/// "api_key_guide_page", "mimo_speech_host", "mimo_key_page",
/// "doubao_speech_host" and "doubao_key_page".
struct ApiKeyPages
{
    /// Key-page address per preset id, for all nineteen presets.
    QHash<QString, QString> providerKeyPages;
    /// The key guide on our web site; anchors "#text", "#voice", "#search" follow it.
    QString apiKeyGuidePage;
    QString mimoSpeechHost;
    QString mimoKeyPage;
    QString doubaoSpeechHost;
    QString doubaoKeyPage;

    [[nodiscard]] static ApiKeyPages defaults();
    /// The defaults with every non-empty setting of `store` put in their place.
    /// Throws what reading the settings throws.
    [[nodiscard]] static ApiKeyPages fromSettings(ChatStore &store);
    /// `fromSettings` of the application's store; the defaults when the
    /// settings cannot be read.
    [[nodiscard]] static ApiKeyPages current();
};

/// The key page of a text provider whose base address was typed as `address`:
/// the page of the first preset (in list order) whose base address has the
/// same host, for an HTTPS address without user information; none otherwise
/// and whenever the storefront policy blocks the address. Paths and ports do
/// not matter; a subdomain is another host. Never throws.
[[nodiscard]] std::optional<QString> textApiKeyUrlForEndpoint(const QString &address,
                                                              const ApiKeyPages &pages);
[[nodiscard]] std::optional<QString> textApiKeyUrlForEndpoint(const QString &address);

/// The key page of a speech service: DeepSeek's page at the DeepSeek API host,
/// MiMo's and Doubao's at their speech hosts, and for the OpenAI-compatible
/// protocol the text providers' rule. The same address checks as the text rule.
[[nodiscard]] std::optional<QString> voiceApiKeyUrlForEndpoint(VoiceProtocol protocol,
                                                               const QString &address,
                                                               const ApiKeyPages &pages);
[[nodiscard]] std::optional<QString> voiceApiKeyUrlForEndpoint(VoiceProtocol protocol,
                                                               const QString &address);

} // namespace talvane
