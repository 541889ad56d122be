/*
 * Converts a ChatSelection to JSON text and back. Parsing narrows step by step, from present text
 * to an object, to both fields, to usable values, and gives up at the first mismatch.
 */
#include "core/chat_selection.h"

#include "core/json.h"

namespace talvane {

QString ChatSelection::toJson() const
{
    Json object = Json::object();
    object["providerId"] = providerId;
    object["model"] = jsonString(model);
    return jsonDump(object);
}

std::optional<ChatSelection> ChatSelection::tryParse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const std::optional<Json> object = jsonTryParse(*text);
    if (!object || !object->is_object())
        return std::nullopt;
    const auto providerId = object->find("providerId");
    const auto model = object->find("model");
    // The end tests must come first, as an end iterator may not be dereferenced; the string test
    // keeps the get below from throwing.
    if (providerId == object->end() || model == object->end() || !model->is_string())
        return std::nullopt;
    const std::optional<qint64> id = jsonInt64(*providerId);
    if (!id)
        return std::nullopt;
    ChatSelection selection{*id, QString::fromStdString(model->get<std::string>())};
    if (selection.model.trimmed().isEmpty())
        return std::nullopt;
    return selection;
}

} // namespace talvane
