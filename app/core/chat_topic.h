#pragma once

#include "core/database_row.h"

#include <QString>

#include <optional>

namespace talvane {

/// A conversation: one row of the topics table.
struct ChatTopic
{
    qint64 id = 0;
    /// May be empty.
    QString title;
    /// Provider last used; empty once that provider was deleted.
    std::optional<qint64> providerId;
    /// Model last used.
    QString model;
    /// Last change, milliseconds since the epoch.
    qint64 updatedAt = 0;
    /// Project; empty for a chat outside projects.
    std::optional<qint64> projectId = {};
    /// Pin time in milliseconds; 0 = not pinned.
    qint64 pinnedAt = 0;

    /// Reads a topics row ("id", "title", "provider_id", "model", "updated_at",
    /// "project_id", "pinned_at"); a NULL pinned_at reads as 0. Throws
    /// FormatError for a missing or mistyped column.
    [[nodiscard]] static ChatTopic fromMap(const DatabaseRow &row);
};

} // namespace talvane
