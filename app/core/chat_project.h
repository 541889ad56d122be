#pragma once

#include "core/database_row.h"

#include <QString>

namespace talvane {

/// A project: one row of the projects table.
struct ChatProject
{
    qint64 id = 0;
    QString name;
    QString instructions;
    QString memory;

    /// Reads "id", "name", "instructions" and "memory". Throws FormatError for
    /// a missing or mistyped column.
    [[nodiscard]] static ChatProject fromMap(const DatabaseRow &row);
};

} // namespace talvane
