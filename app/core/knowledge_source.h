#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// One excerpt of project knowledge handed to the model for a reply, stored
/// with the assistant message.
struct KnowledgeSource
{
    qint64 documentId = 0;
    /// Document name.
    QString name;
    /// Chunk position in the document, 0-based.
    int chunk = 0;
    /// The chunk's text.
    QString text;
    /// A label given by the agent; empty for chat retrieval.
    std::optional<QString> storedLabel;

    /// The stored label, else "K" + documentId + "-" + (chunk + 1), e.g. "K12-3".
    [[nodiscard]] QString label() const;

    /// {"documentId", "name", "chunk", "text"} in this order, then "label" only
    /// when a label is stored.
    [[nodiscard]] Json toJson() const;
    /// Requires the four members with their types; "label" is optional text
    /// (null reads as absent). Throws FormatError otherwise.
    [[nodiscard]] static KnowledgeSource fromJson(const Json &object);

    /// The message column "knowledge_sources": the JSON array of the list, or
    /// empty (SQL NULL) for an empty list.
    [[nodiscard]] static std::optional<QString> encode(const QList<KnowledgeSource> &sources);
    /// NULL gives an empty list; otherwise a JSON array of source objects.
    /// Throws FormatError on any malformed entry; no entry is skipped.
    [[nodiscard]] static QList<KnowledgeSource> decode(const std::optional<QString> &text);
};

} // namespace talvane
