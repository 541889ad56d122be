/*
 * Converts a search service configuration to and from its stored JSON object. Reading fills a
 * default-constructed struct, so optional members that are missing keep the defaults declared
 * there, while required or malformed ones throw before anything is returned.
 */
#include "core/search_provider_config.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace talvane {

Json SearchProviderConfig::toJson() const
{
    Json object = Json::object();
    object["id"] = jsonString(id);
    object["name"] = jsonString(name);
    // Stored by name, not by enum number, so reordering the enumerators does not change the
    // meaning of saved settings.
    object["service"] = jsonString(searchServiceName(service));
    object["endpoint"] = jsonString(endpoint);
    object["maxResults"] = maxResults;
    object["detailed"] = detailed;
    object["timeRange"] = jsonString(searchTimeRangeName(timeRange));
    if (textProviderId)
        object["textProviderId"] = *textProviderId;
    return object;
}

SearchProviderConfig SearchProviderConfig::fromJson(const Json &object)
{
    jsonRequireObject(object, "search service");
    SearchProviderConfig config;
    config.id = jsonText(object, "id");
    config.name = jsonText(object, "name");
    const QString service = jsonText(object, "service");
    const std::optional<SearchService> kind = searchServiceFromName(service);
    if (!kind)
        throw FormatError(u"Unknown search service \"%1\""_s.arg(service));
    config.service = *kind;
    config.endpoint = jsonText(object, "endpoint");
    if (object.contains("maxResults"))
        config.maxResults = jsonInt(object, "maxResults");
    // Only a missing member keeps the default: an explicit null is found, is not a boolean and
    // throws. That differs from "textProviderId" below, where null means unbound.
    if (const auto detailed = object.find("detailed"); detailed != object.end()) {
        if (!detailed->is_boolean())
            throw FormatError(u"JSON member \"detailed\" is not a boolean"_s);
        config.detailed = detailed->get<bool>();
    }
    if (object.contains("timeRange")) {
        const QString name = jsonText(object, "timeRange");
        const std::optional<SearchTimeRange> range = searchTimeRangeFromName(name);
        if (!range)
            throw FormatError(u"Unknown search time range \"%1\""_s.arg(name));
        // Assigned only after the name is recognised; an unknown range is an error, not a fallback
        // to any.
        config.timeRange = *range;
    }
    config.textProviderId = jsonOptionalInteger(object, "textProviderId");
    return config;
}

} // namespace talvane
