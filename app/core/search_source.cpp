/*
 * Stores the sources of a search as JSON text and reads them back. Writing keeps every source
 * given, whereas reading applies the size limit and the address check, so a decoded list can be
 * shorter than the encoded one. Decoding does not report errors: unusable text gives an empty
 * list.
 */
#include "core/search_source.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace talvane {

Json SearchSource::toJson() const
{
    Json object = Json::object();
    object["title"] = jsonString(title);
    object["url"] = jsonString(url);
    object["excerpt"] = jsonString(excerpt);
    if (publishedAt)
        object["publishedAt"] = jsonString(*publishedAt);
    return object;
}

SearchSource SearchSource::fromJson(const Json &object)
{
    jsonRequireObject(object, "search source");
    SearchSource source;
    source.title = jsonText(object, "title");
    source.url = jsonText(object, "url");
    source.excerpt = jsonText(object, "excerpt");
    source.publishedAt = jsonOptionalText(object, "publishedAt");
    return source;
}

Json SearchSource::listToJson(const QList<SearchSource> &sources)
{
    Json array = Json::array();
    for (const SearchSource &source : sources)
        array.push_back(source.toJson());
    return array;
}

// An empty list becomes nullopt rather than "[]"; decode turns nullopt back into an empty list.
std::optional<QString> SearchSource::encode(const QList<SearchSource> &sources)
{
    if (sources.isEmpty())
        return std::nullopt;
    return jsonDump(listToJson(sources));
}

QList<SearchSource> SearchSource::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    const std::optional<Json> array = jsonTryParse(*text);
    if (!array || !array->is_array())
        return {};
    QList<SearchSource> sources;
    try {
        for (const Json &entry : *array) {
            // Counts accepted sources, so skipped addresses do not use up the limit. Entries after
            // the limit are not parsed, and a malformed one there does no harm.
            if (sources.size() == maxStored)
                break;
            SearchSource source = fromJson(entry);
            // A rejected address drops just this entry, unlike a malformed entry, which throws and
            // discards the whole list.
            if (safeSearchUrl(source.url))
                sources.append(std::move(source));
        }
    } catch (const FormatError &) {
        return {};
    }
    return sources;
}

std::optional<QUrl> safeSearchUrl(QStringView text)
{
    // Tolerant, as a browser is: an unescaped space, "|", "{", "}", "^", "`" or
    // '"' in a path or query is encoded, not a reason to drop the source.
    const QUrl url(text.toString(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme.compare(u"http"_s, Qt::CaseInsensitive) != 0
        && scheme.compare(u"https"_s, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace talvane
