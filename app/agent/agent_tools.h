#pragma once

#include "agent/agent_task.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <utility>
#include <vector>

namespace talvane {

class AgentToolExecutor;

/// One tool the agent model may call: what the model is told, the interface
/// label, and when it is offered.
struct AgentToolDefinition
{
    /// Runs a checked call: the executor, the task, the arguments, the step index.
    using Handler = QCoro::Task<Json> (AgentToolExecutor::*)(std::shared_ptr<AgentTask>, Json, int);

    QString description;
    /// Interface-text key of the label.
    QString labelKey;
    /// JSON-schema properties of the arguments.
    Json properties;
    QStringList required;
    /// Offered and allowed only for a task with a project.
    bool requiresProject = false;
    /// Offered only while web search is available; allowed only while the
    /// setting "search_enabled" is "1".
    bool requiresSearch = false;
    Handler handler = nullptr;

    /// {"name", "description", "parameters": {"type": "object", "properties",
    /// "required", "additionalProperties": false}}.
    [[nodiscard]] Json schema(const QString &name) const;
};

/// The five tools by name, in their fixed order: search_web, read_webpage,
/// search_project, read_project_document, save_artifact.
[[nodiscard]] const std::vector<std::pair<QString, AgentToolDefinition>> &agentToolRegistry();

/// The registry entry of `name`, or null.
[[nodiscard]] const AgentToolDefinition *agentTool(const QString &name);

/// The schemas of a request: every tool in registry order, without the project
/// tools when the task has no project and without web search when search is
/// not available.
[[nodiscard]] Json agentTools(bool hasProject, bool searchAvailable);

/// The interface text of a tool's label; "i18n.agent_tool_unknown"'s for any
/// name that is not a tool.
[[nodiscard]] QString agentToolLabel(const QString &name);

} // namespace talvane
