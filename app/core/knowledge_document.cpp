/*
 * Turns one database row into a document summary, reading each column through the typed readers
 * rowInteger and rowText.
 */
#include "core/knowledge_document.h"

using namespace Qt::StringLiterals;

namespace talvane {

KnowledgeDocument KnowledgeDocument::fromMap(const DatabaseRow &row)
{
    KnowledgeDocument document;
    document.id = rowInteger(row, u"id"_s);
    document.name = rowText(row, u"name"_s);
    document.characters = rowInteger(row, u"characters"_s);
    return document;
}

} // namespace talvane
