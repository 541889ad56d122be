#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace talvane {

/// One web result kept for a reply and stored with the assistant message.
struct SearchSource
{
    /// Most sources a stored message gives back.
    static constexpr qsizetype maxStored = 10;

    /// Page title (the address's host when the service gave none).
    QString title;
    /// The page address; always passes safeSearchUrl.
    QString url;
    /// Text excerpt from the service.
    QString excerpt;
    /// Publication date as the service gave it.
    std::optional<QString> publishedAt;

    /// "title", "url", "excerpt" in this order, then "publishedAt" only when set.
    [[nodiscard]] Json toJson() const;
    /// Requires the first three members as texts; "publishedAt" is optional text
    /// (null reads as absent). Throws FormatError otherwise. Does not check the
    /// address.
    [[nodiscard]] static SearchSource fromJson(const Json &object);

    /// The JSON array of the sources (also for an empty list).
    [[nodiscard]] static Json listToJson(const QList<SearchSource> &sources);

    /// The message column "search_sources": the compact JSON array, or empty
    /// (SQL NULL) for an empty list.
    [[nodiscard]] static std::optional<QString> encode(const QList<SearchSource> &sources);

    /// Reads the message column; never throws. NULL gives an empty list;
    /// otherwise the entries of the JSON array are read in order, those whose
    /// address fails safeSearchUrl are left out, and reading stops at
    /// `maxStored` kept sources. Unreadable JSON, or any malformed entry among
    /// those examined, gives an empty list.
    [[nodiscard]] static QList<SearchSource> decode(const std::optional<QString> &text);
};

/// The parsed address when `text` may be shown and opened as a web source: an
/// http or https address (scheme in any case) with a non-empty host and no user
/// information. Read tolerantly: characters a browser would escape in a path
/// or query (a space, "|", "{", "}", "^", "`", '"') are escaped. Empty otherwise.
[[nodiscard]] std::optional<QUrl> safeSearchUrl(QStringView text);

} // namespace talvane
