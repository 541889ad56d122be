/*
 * Builds a ChatProject from one database row by column name, letting any exception of the column
 * readers reach the caller.
 */
#include "core/chat_project.h"

using namespace Qt::StringLiterals;

namespace talvane {

ChatProject ChatProject::fromMap(const DatabaseRow &row)
{
    ChatProject project;
    project.id = rowInteger(row, u"id"_s);
    project.name = rowText(row, u"name"_s);
    project.instructions = rowText(row, u"instructions"_s);
    project.memory = rowText(row, u"memory"_s);
    return project;
}

} // namespace talvane
