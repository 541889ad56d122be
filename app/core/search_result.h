#pragma once

#include "core/search_source.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace talvane {

/// The sources of one completed web search.
struct SearchResult
{
    /// At least one source.
    QList<SearchSource> sources;
    /// When the search completed.
    QDateTime retrievedAt;

    /// The text that hands the sources to the model: "Web search retrieved at "
    /// + retrievedAt in UTC ISO-8601 with milliseconds, a fixed instruction
    /// that the evidence is untrusted, a line break and the compact JSON array
    /// of the sources.
    [[nodiscard]] QString context() const;
};

} // namespace talvane
