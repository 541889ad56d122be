#pragma once

#include "agent/agent_task.h"
#include "agent/widgets/agent_page.h"
#include "core/json.h"

#include <QPointer>

#include <QCoro/QCoroTask>

namespace talvane {

class AgentStore;
class AgentResultActions;
class AgentTaskActions;
class AgentTaskPageState;

/// The page of one agent task: its goal and instructions, model, live status
/// with pause or the recovery and refine actions, context usage, the answer
/// with its result actions, the saved result files, the step details as
/// JSON, the evidence and the token usage. It runs the task with a runner of
/// its own, or follows the run that was going when it opened (see
/// AgentTaskPageState), and rebuilds after every change of either run and of
/// the preferences. It closes with an AgentChatRequest when the user goes back
/// to the task's chat, else with none. GUI thread only.
class AgentTaskScreen final : public AgentPage
{
    Q_OBJECT

public:
    /// `runOnOpen` starts the page's own run of the task as soon as it opens
    /// (nothing happens while another run is active).
    AgentTaskScreen(AgentTask task, bool runOnOpen, QWidget *parent = nullptr);
    /// Over a given store (tests).
    AgentTaskScreen(AgentStore store, AgentTask task, bool runOnOpen, QWidget *parent = nullptr);
    ~AgentTaskScreen() override;

    [[nodiscard]] AgentTaskPageState &state() const { return *m_state; }

    /// Opens one result file: reveals it in the file manager with `reveal`,
    /// else previews its text. A failure shows on the page's error line.
    QCoro::Task<> openArtifact(Json artifact, bool reveal = false);

private:
    void rebuild();
    [[nodiscard]] QWidget *overviewSection();
    [[nodiscard]] QWidget *artifactsSection();
    [[nodiscard]] QWidget *stepsSection();
    [[nodiscard]] QWidget *evidenceSection();

    AgentTaskPageState *m_state;
    QPointer<AgentTaskActions> m_actions;
    QPointer<AgentResultActions> m_resultActions;
};

} // namespace talvane
