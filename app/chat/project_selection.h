#pragma once

#include <QMetaType>
#include <QtGlobal>

#include <optional>

namespace talvane {

/// What the project chooser answers and what the topic list filters by: one
/// project, the chats outside every project (`ungroupedOnly`), or, with
/// neither, all chats.
struct ProjectSelection
{
    std::optional<qint64> projectId;
    bool ungroupedOnly = false;

    [[nodiscard]] static ProjectSelection allChats() { return {}; }
    [[nodiscard]] static ProjectSelection ungrouped() { return {std::nullopt, true}; }
    [[nodiscard]] static ProjectSelection project(qint64 id) { return {id, false}; }

    /// Whether the selection names a place for a chat (a project or outside
    /// projects) rather than all chats.
    [[nodiscard]] bool namesPlace() const { return projectId || ungroupedOnly; }

    friend bool operator==(const ProjectSelection &, const ProjectSelection &) = default;
};

} // namespace talvane

Q_DECLARE_METATYPE(talvane::ProjectSelection)
