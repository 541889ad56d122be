/*
 * Turns a fetched model list into JSON text and back, and tells whether it still fits a provider's
 * configuration. Parsing is all or nothing: one bad member gives an empty result, so a caller gets
 * either a complete list or none.
 */
#include "core/cached_model_list.h"

#include "core/json.h"

namespace talvane {

QString CachedModelList::toJson() const
{
    Json array = Json::array();
    for (const QString &model : models)
        array.push_back(jsonString(model));
    Json object = Json::object();
    object["baseUrl"] = jsonString(baseUrl);
    object["protocol"] = jsonString(apiProtocolWireId(protocol));
    object["models"] = std::move(array);
    object["fetchedAt"] = fetchedAt.toMSecsSinceEpoch();
    return jsonDump(object);
}

std::optional<CachedModelList> CachedModelList::tryParse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const std::optional<Json> object = jsonTryParse(*text);
    if (!object || !object->is_object())
        return std::nullopt;
    const auto baseUrl = object->find("baseUrl");
    const auto protocol = object->find("protocol");
    const auto models = object->find("models");
    const auto fetchedAt = object->find("fetchedAt");
    const auto end = object->end();
    // All four lookups are compared with the end iterator before any is dereferenced below.
    if (baseUrl == end || protocol == end || models == end || fetchedAt == end)
        return std::nullopt;
    if (!baseUrl->is_string() || !protocol->is_string() || !models->is_array() || models->empty())
        return std::nullopt;
    const std::optional<qint64> millis = jsonInt64(*fetchedAt);
    // The bounds themselves pass; one millisecond beyond either gives no list.
    if (!millis || *millis > maxMillis || *millis < -maxMillis)
        return std::nullopt;

    CachedModelList list;
    list.baseUrl = QString::fromStdString(baseUrl->get<std::string>());
    const std::optional<ApiProtocol> known = apiProtocolFromWireId(
        QString::fromStdString(protocol->get<std::string>()));
    if (!known)
        return std::nullopt;
    list.protocol = *known;
    for (const Json &model : *models) {
        // One entry that is no text discards the whole list, including the models already
        // appended.
        if (!model.is_string())
            return std::nullopt;
        list.models.append(QString::fromStdString(model.get<std::string>()));
    }
    list.fetchedAt = QDateTime::fromMSecsSinceEpoch(*millis);
    return list;
}

bool CachedModelList::matches(const ProviderConfig &config) const
{
    // Both comparisons are exact, so base addresses that differ only in letter case or a trailing
    // "/" do not match.
    return baseUrl == config.baseUrl && protocol == config.protocol;
}

} // namespace talvane
