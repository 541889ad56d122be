#pragma once

#include "agent/agent_task.h"

#include <QMetaType>

namespace talvane {

/// What an agent page hands back to the chat: the task to continue in its
/// topic, and whether the model chooser is to open once that topic is shown.
struct AgentChatRequest
{
    AgentTask task;
    bool changeModel = false;
};

} // namespace talvane

Q_DECLARE_METATYPE(talvane::AgentChatRequest)
