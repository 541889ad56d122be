#pragma once

#include "agent/agent_store.h"
#include "agent/agent_task.h"
#include "agent/widgets/agent_page.h"
#include "core/json.h"

namespace talvane {

/// The preview of one result file of a task: titled with the file's name, it
/// shows the text the file was made from (CSV as plain text, Markdown
/// rendered, its links opened in the browser when they are safe web
/// addresses) below the file's result actions. No result.
class AgentArtifactPreview final : public AgentPage
{
    Q_OBJECT

public:
    AgentArtifactPreview(const AgentTask &task, const Json &artifact,
                         const AgentStore::ArtifactSource &source, QWidget *parent = nullptr);
};

} // namespace talvane
