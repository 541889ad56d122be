/*
 * Decides which addresses count as DeepSeek's and whether a speech service may use a chat
 * provider's key. deepSeekUrl does the shared parsing and host check; the public tests add the
 * path or the provider on top of it. The implicit search service and the speech rule use the
 * addresses built here.
 */
#include "core/service_key_rules.h"

#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

std::optional<QUrl> deepSeekUrl(const QString &baseUrl)
{
    const QUrl url(baseUrl, QUrl::StrictMode);
    // port(443) gives 443 when none is stated, so ":443" and no port both pass and ":8443" fails.
    // QUrl lower-cases the host, so the plain comparison still accepts any case.
    if (!url.isValid() || url.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0
        || url.host() != deepSeekHost || url.port(443) != 443 || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

} // namespace

QString deepSeekSearchEndpoint()
{
    return u"https://"_s + deepSeekHost.toString() + u"/v1/tools/search"_s;
}

QString deepSeekSpeechBaseUrl()
{
    return u"https://"_s + deepSeekHost.toString() + u"/v1"_s;
}

bool isDeepSeekApiAddress(const QString &baseUrl)
{
    return deepSeekUrl(baseUrl).has_value();
}

bool isDeepSeekChatAddress(const QString &baseUrl)
{
    const auto url = deepSeekUrl(baseUrl);
    if (!url)
        return false;
    QString path = url->path(QUrl::FullyEncoded);
    // Only one slash goes: "/v1/" becomes "/v1", but "/v1//" becomes "/v1/" and fails.
    if (path.endsWith(u'/'))
        path.chop(1);
    return path.isEmpty() || path == u"/v1"_s || path == u"/anthropic"_s;
}

bool supportsDeepSeekSearch(const ProviderConfig &provider)
{
    return isDeepSeekApiAddress(provider.baseUrl);
}

SearchProviderConfig implicitDeepSeekSearchService(const ProviderConfig &provider)
{
    return {.id = u"text_"_s + QString::number(provider.id),
            .name = provider.name,
            .service = SearchService::deepseek,
            .endpoint = deepSeekSearchEndpoint(),
            .maxResults = 5,
            .detailed = false,
            .timeRange = SearchTimeRange::any,
            .textProviderId = provider.id};
}

bool canReuseVoiceKey(VoiceProtocol protocol, const QString &speechBaseUrl,
                      const ProviderConfig &provider)
{
    switch (protocol) {
    case VoiceProtocol::deepseek:
        return speechBaseUrl == deepSeekSpeechBaseUrl() && isDeepSeekChatAddress(provider.baseUrl);
    case VoiceProtocol::doubao:
        return false;
    case VoiceProtocol::openAi:
    case VoiceProtocol::mimo:
        // Compared as exact text: a trailing slash on one side alone refuses the key.
        return provider.protocol == ApiProtocol::openAi && provider.baseUrl == speechBaseUrl;
    }
    Q_UNREACHABLE();
}

} // namespace talvane
