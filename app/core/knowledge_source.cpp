/*
 * Turns knowledge excerpts into the JSON text of a message column and back. encode and toJson
 * write the member names that decode and fromJson read, so a name changed on one side must change
 * on the other. A generated label is never written: only a stored one reaches the JSON, so both
 * cases stay distinct after a round trip.
 */
#include "core/knowledge_source.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString KnowledgeSource::label() const
{
    if (storedLabel)
        return *storedLabel;
    // Widened to 64 bits before adding 1, so the largest int chunk cannot overflow.
    return u"K"_s + QString::number(documentId) + u"-"_s + QString::number(qint64(chunk) + 1);
}

Json KnowledgeSource::toJson() const
{
    Json object = Json::object();
    object["documentId"] = documentId;
    object["name"] = jsonString(name);
    object["chunk"] = chunk;
    object["text"] = jsonString(text);
    if (storedLabel)
        object["label"] = jsonString(*storedLabel);
    return object;
}

KnowledgeSource KnowledgeSource::fromJson(const Json &object)
{
    jsonRequireObject(object, "knowledge source");
    KnowledgeSource source;
    source.documentId = jsonInteger(object, "documentId");
    source.name = jsonText(object, "name");
    source.chunk = jsonInt(object, "chunk");
    source.text = jsonText(object, "text");
    source.storedLabel = jsonOptionalText(object, "label");
    return source;
}

std::optional<QString> KnowledgeSource::encode(const QList<KnowledgeSource> &sources)
{
    if (sources.isEmpty())
        return std::nullopt;
    Json array = Json::array();
    for (const KnowledgeSource &source : sources)
        array.push_back(source.toJson());
    return jsonDump(array);
}

QList<KnowledgeSource> KnowledgeSource::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    const Json array = jsonParse(*text);
    // Valid JSON of another shape, such as a single object, is refused here before the loop.
    jsonRequireArray(array, "knowledge source list");
    QList<KnowledgeSource> sources;
    sources.reserve(qsizetype(array.size()));
    for (const Json &entry : array)
        sources.append(fromJson(entry));
    return sources;
}

} // namespace talvane
