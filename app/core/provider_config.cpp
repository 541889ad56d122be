/*
 * Converts a provider between its database row and the struct. The id is read from the row but
 * left out when writing, so whoever stores the map has to select the row separately.
 */
#include "core/provider_config.h"

using namespace Qt::StringLiterals;

namespace talvane {

ProviderConfig ProviderConfig::fromMap(const DatabaseRow &row)
{
    ProviderConfig config;
    config.id = rowInteger(row, u"id"_s);
    config.name = rowText(row, u"name"_s);
    config.baseUrl = rowText(row, u"base_url"_s);
    config.model = rowText(row, u"model"_s);
    // An unknown wire id throws here, so no partly filled configuration is returned.
    config.protocol = parseApiProtocol(rowText(row, u"protocol"_s));
    config.presetId = rowOptionalText(row, u"preset_id"_s);
    return config;
}

QVariantMap ProviderConfig::toMap() const
{
    return {
        {u"name"_s, name},
        {u"base_url"_s, baseUrl},
        {u"model"_s, model},
        {u"protocol"_s, apiProtocolWireId(protocol)},
        {u"preset_id"_s, presetId ? QVariant(*presetId) : QVariant()},
    };
}

} // namespace talvane
