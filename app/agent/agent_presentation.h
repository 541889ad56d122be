#pragma once

#include "agent/agent_task.h"
#include "core/json.h"

#include <QString>

#include <optional>

namespace talvane {

/// The recovery that the action bar offers for an unfinished task. The order
/// is fixed: the bar switches on it.
enum class AgentRecoveryAction { resume, context, service, model, chat, settings };

/// "AgentRecoveryAction." followed by the value's name.
[[nodiscard]] QString agentRecoveryActionName(AgentRecoveryAction action);

// The short texts that the agent's screens show for a task and its steps.
// Pure: they read their arguments and AgentRunner::active() only, and look
// their texts up at the moment of the call. A missing or wrongly typed
// optional member of a record selects the fallback text. GUI thread only.

/// The task's status line.
[[nodiscard]] QString agentStatus(const AgentTask &task);
/// The status of one step record; `running` when the task that owns the step
/// is being run right now.
[[nodiscard]] QString agentStepStatus(const Json &step, bool running);
/// What a running task is doing at this moment.
[[nodiscard]] QString agentActivity(const AgentTask &task);
/// The step's subject and, once it completed, its yield, joined by " · ";
/// none when there is neither.
[[nodiscard]] std::optional<QString> agentStepDetail(const Json &step);
/// The recovery to offer for an unfinished task, from its failure.
[[nodiscard]] AgentRecoveryAction agentRecoveryAction(const AgentTask &task);

} // namespace talvane
