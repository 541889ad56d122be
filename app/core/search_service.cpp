/*
 * Maps each search service to its stored name, display label and default endpoint. The reverse
 * lookup reuses the name mapping, so both directions agree without a second table. A new service
 * needs a case in each switch and an entry in kSearchServices.
 */
#include "core/search_service.h"

#include "core/enum_lookup.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString searchServiceName(SearchService service)
{
    switch (service) {
    case SearchService::bocha:
        return u"bocha"_s;
    case SearchService::tavily:
        return u"tavily"_s;
    case SearchService::exa:
        return u"exa"_s;
    case SearchService::deepseek:
        return u"deepseek"_s;
    }
    // The switch has no default, which lets the compiler warn about an unhandled enumerator.
    // Reaching this point, say with a number cast to the enum, is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

std::optional<SearchService> searchServiceFromName(QStringView name)
{
    // Searches only kSearchServices, so a service left out of that array could be saved but not
    // read back.
    return enumFromText(kSearchServices, searchServiceName, name);
}

QString searchServiceLabel(SearchService service)
{
    switch (service) {
    case SearchService::bocha:
        return T(u"i18n.bocha"_s);
    case SearchService::tavily:
        return T(u"Tavily"_s);
    case SearchService::exa:
        return T(u"Exa"_s);
    case SearchService::deepseek:
        return T(u"DeepSeek"_s);
    }
    Q_UNREACHABLE();
    return {};
}

QString searchServiceDefaultEndpoint(SearchService service)
{
    switch (service) {
    case SearchService::bocha:
        return u"https://api.bochaai.com/v1/web-search"_s;
    case SearchService::tavily:
        return u"https://api.tavily.com/search"_s;
    case SearchService::exa:
        return u"https://api.exa.ai/search"_s;
    case SearchService::deepseek:
        return u"https://api.deepseek.com/v1/tools/search"_s;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace talvane
