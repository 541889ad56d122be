#pragma once

#include "core/database_row.h"

#include <QString>

namespace talvane {

/// The summary of one knowledge document of a project (its text stays in the
/// database).
struct KnowledgeDocument
{
    qint64 id = 0;
    QString name;
    /// Number of Unicode code points of the document's text.
    qint64 characters = 0;

    /// Reads the knowledge_documents columns "id", "name" and "characters".
    /// Throws FormatError for a missing or mistyped column.
    [[nodiscard]] static KnowledgeDocument fromMap(const DatabaseRow &row);
};

} // namespace talvane
