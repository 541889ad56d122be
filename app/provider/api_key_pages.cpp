/*
 * Finds the page where a user gets an API key for the service address they typed. The address is
 * checked and reduced to its host, which is then compared with the hosts of the provider presets
 * or with the two speech hosts. The pages come from built-in defaults that stored settings may
 * replace. The overloads without a pages argument read those settings on each call and pass the
 * result on to the others.
 */
#include "provider/api_key_pages.h"

#include "core/chat_store.h"
#include "core/provider_presets.h"
#include "core/storefront_policy.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The host of an HTTPS address without user information, parsed leniently;
/// none for anything else.
std::optional<QString> checkedHost(const QString &address)
{
    // The policy is asked about the address as typed, before any parsing, so a blocked address
    // gives no page whatever its form.
    if (StorefrontPolicy::instance().blocks(address))
        return std::nullopt;
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    // An address typed without a scheme has an empty one and is refused here.
    if (!url.isValid() || url.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0
        || !url.userInfo().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // QUrl hands out the host in lower case and without the port, so the plain comparisons further
    // on need not level the case.
    return url.host();
}

// The first preset with the same host wins, so list order matters where presets share one. A
// preset id absent from the map would give an empty text rather than none, so a new preset needs
// an entry in defaults.
std::optional<QString> presetPageForHost(const QString &host, const ApiKeyPages &pages)
{
    for (const ProviderPreset &preset : providerPresets()) {
        if (QUrl(preset.baseUrl).host() == host)
            return pages.providerKeyPages.value(preset.presetId);
    }
    return std::nullopt;
}

// Replaces the value with the trimmed setting; a missing or blank setting leaves the value as it
// was, so a default cannot be blanked out.
void override(ChatStore &store, const QString &key, QString &value)
{
    const std::optional<QString> stored = store.setting(key);
    if (stored && !stored->trimmed().isEmpty())
        value = stored->trimmed();
}

} // namespace

ApiKeyPages ApiKeyPages::defaults()
{
    ApiKeyPages pages;
    // The keys have to equal the preset ids: presetPageForHost looks pages up by them, and
    // fromSettings builds the setting names from them. "groq", for instance, is replaced by the
    // setting "api_key_page_groq".
    pages.providerKeyPages = {
        {u"openai"_s, u"https://platform.openai.com/api-keys"_s},
        {u"claude"_s, u"https://console.anthropic.com/"_s},
        {u"gemini"_s, u"https://aistudio.google.com/app/apikey"_s},
        {u"deepseek"_s, u"https://platform.deepseek.com/api_keys"_s},
        {u"glm"_s, u"https://bigmodel.cn/"_s},
        {u"qwen"_s, u"https://bailian.console.aliyun.com/"_s},
        {u"doubao"_s, u"https://console.volcengine.com/ark/"_s},
        {u"baidu"_s, u"https://console.bce.baidu.com/qianfan/overview"_s},
        {u"hunyuan"_s, u"https://console.cloud.tencent.com/tokenhub"_s},
        {u"moonshot"_s, u"https://platform.moonshot.cn/console/api-keys"_s},
        {u"minimax"_s, u"https://platform.minimaxi.com/"_s},
        {u"siliconflow"_s, u"https://cloud.siliconflow.cn/"_s},
        {u"openrouter"_s, u"https://openrouter.ai/settings/keys"_s},
        {u"grok"_s, u"https://console.x.ai/"_s},
        {u"groq"_s, u"https://console.groq.com/keys"_s},
        {u"mistral"_s, u"https://console.mistral.ai/"_s},
        {u"perplexity"_s, u"https://www.perplexity.ai/account/api"_s},
        {u"together"_s, u"https://api.together.ai/"_s},
        {u"fireworks"_s, u"https://fireworks.ai/"_s},
    };
    pages.apiKeyGuidePage = u"https://talvane.app/app/talvane/help/apikey"_s;
    // A bare host in lower case, without scheme, port or path, because it is compared whole with
    // the parsed host. The same holds for a setting that replaces it.
    pages.mimoSpeechHost = u"api.xiaomimimo.com"_s;
    pages.mimoKeyPage = u"https://platform.xiaomimimo.com/"_s;
    pages.doubaoSpeechHost = u"openspeech.bytedance.com"_s;
    pages.doubaoKeyPage =
        u"https://console.volcengine.com/speech/new/setting/apikeys?projectName=default"_s;
    return pages;
}

ApiKeyPages ApiKeyPages::fromSettings(ChatStore &store)
{
    ApiKeyPages pages = defaults();
    // Walks the default entries, so a setting for a preset id that has no default is not read.
    // Values are changed in place and no key is added, which keeps the iterator valid.
    for (auto it = pages.providerKeyPages.begin(); it != pages.providerKeyPages.end(); ++it)
        override(store, u"api_key_page_"_s + it.key(), it.value());
    override(store, u"api_key_guide_page"_s, pages.apiKeyGuidePage);
    override(store, u"mimo_speech_host"_s, pages.mimoSpeechHost);
    override(store, u"mimo_key_page"_s, pages.mimoKeyPage);
    override(store, u"doubao_speech_host"_s, pages.doubaoSpeechHost);
    override(store, u"doubao_key_page"_s, pages.doubaoKeyPage);
    return pages;
}

ApiKeyPages ApiKeyPages::current()
{
    // Opening the store is inside the try as well, so a failure there also ends in the defaults.
    // One failed read drops the replacements made before it, since the half-filled object is
    // discarded.
    try {
        return fromSettings(ChatStore::instance());
    } catch (const std::exception &error) {
        qWarning("API key pages: settings not read: %s", error.what());
        return defaults();
    }
}

std::optional<QString> textApiKeyUrlForEndpoint(const QString &address, const ApiKeyPages &pages)
{
    const std::optional<QString> host = checkedHost(address);
    if (!host)
        return std::nullopt;
    return presetPageForHost(*host, pages);
}

std::optional<QString> textApiKeyUrlForEndpoint(const QString &address)
{
    // Settings are read anew here, 24 lookups per call (19 presets and 5 single values), even for
    // an address that is then refused. To look up many addresses, fetch the pages once and use the
    // other overload.
    return textApiKeyUrlForEndpoint(address, ApiKeyPages::current());
}

std::optional<QString> voiceApiKeyUrlForEndpoint(VoiceProtocol protocol, const QString &address,
                                                 const ApiKeyPages &pages)
{
    // The checks come before the protocol is looked at, so a refused address has no page under any
    // protocol.
    const std::optional<QString> host = checkedHost(address);
    if (!host)
        return std::nullopt;
    switch (protocol) {
    case VoiceProtocol::deepseek: {
        // The host is taken from the preset, not written out again, so a changed base address is
        // followed here too.
        const std::optional<ProviderPreset> deepseek = providerPresetById(u"deepseek"_s);
        if (deepseek && QUrl(deepseek->baseUrl).host() == *host)
            return pages.providerKeyPages.value(u"deepseek"_s);
        return std::nullopt;
    }
    case VoiceProtocol::mimo:
        // The whole host must match; a subdomain of the speech host gives none.
        return *host == pages.mimoSpeechHost ? std::optional(pages.mimoKeyPage) : std::nullopt;
    case VoiceProtocol::doubao:
        return *host == pages.doubaoSpeechHost ? std::optional(pages.doubaoKeyPage) : std::nullopt;
    case VoiceProtocol::openAi:
        // Gets the address, not the host, and so checks it a second time. Any preset's host can
        // match here, not just OpenAI's.
        return textApiKeyUrlForEndpoint(address, pages);
    }
    // Reached by a protocol value that has no case above.
    return std::nullopt;
}

std::optional<QString> voiceApiKeyUrlForEndpoint(VoiceProtocol protocol, const QString &address)
{
    return voiceApiKeyUrlForEndpoint(protocol, address, ApiKeyPages::current());
}

} // namespace talvane
