/*
 * Decides whether a request goes to an OpenAI service and whether it must be refused.
 * requireAllowed lets other services through at once; for OpenAI it refreshes first and then asks
 * blocks(), which is false here, so nothing is thrown.
 */
#include "core/storefront_policy.h"

#include "i18n/i18n.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace talvane {

StorefrontRestrictedException::StorefrontRestrictedException() : Error(T(QString::fromLatin1(key))) {}

StorefrontPolicy &StorefrontPolicy::instance()
{
    static StorefrontPolicy policy;
    return policy;
}

bool StorefrontPolicy::blocks(const QString &, const QString &, const QString &) const
{
    // Only a host's storefront country can restrict OpenAI services, and the
    // desktop has no storefront.
    return false;
}

QCoro::Task<> StorefrontPolicy::requireAllowed(QString baseUrl, QString model, QString presetId)
{
    if (!isOpenAI(baseUrl, model, presetId))
        co_return;
    co_await refresh();
    if (blocks(baseUrl, model, presetId))
        throw StorefrontRestrictedException();
}

QCoro::Task<> StorefrontPolicy::refresh()
{
    co_return;
}

bool StorefrontPolicy::isOpenAIModel(const QString &model)
{
    const QString id = model.trimmed().toLower();
    return id.startsWith(u"openai/"_s) || id.startsWith(u"~openai/"_s);
}

bool StorefrontPolicy::isOpenAI(const QString &baseUrl, const QString &model, const QString &presetId)
{
    // The model alone is enough, so an "openai/" id counts even when another host relays it.
    if (isOpenAIModel(model))
        return true;
    if (presetId.toLower() == u"openai")
        return true;
    // An address without a scheme, such as "api.openai.com", parses as a path with no host and
    // does not match.
    const QUrl url(baseUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    QString host = url.host().toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    const QString domain = QString::fromLatin1(openAiDomain);
    // The added dot keeps "notopenai.com" out while "api.openai.com" matches.
    return host == domain || host.endsWith(u'.' + domain);
}

} // namespace talvane
