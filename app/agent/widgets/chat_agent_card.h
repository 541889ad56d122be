#pragma once

#include "agent/agent_chat_request.h"
#include "agent/agent_task.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace talvane {

class AgentProgress;
class AgentTaskActions;
class AgentTextBlock;

/// The card of one agent task in the chat's message list: a header with the
/// task's status and a button to its page, the progress list, the latest
/// refine instruction, the error, and then either the pause button (while
/// the task runs) or the action bar. Everything that leaves the card goes
/// through the callbacks its owner supplies; the card keeps nothing but the
/// progress list's and the action bar's own state, so its owner keeps one
/// card per task id and hands it every change with `setInputs`.
/// GUI thread only.
class ChatAgentCard final : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        AgentTask task;
        /// This very task is being run now.
        bool running = false;
        /// Opens the task page.
        std::function<void()> onSteps;
        /// Resumes the task; absent when it cannot be resumed from here.
        std::function<void()> onResume;
        /// Pauses the running task.
        std::function<void()> onPause;
        /// Returns the chat to a task's conversation.
        std::function<void(AgentChatRequest)> onChat;
        /// The chat's provider or model no longer match the task's.
        bool retry = false;
        /// The owner reports the running request's elapsed time (`setElapsed`).
        bool timed = false;
    };

    explicit ChatAgentCard(QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    /// Milliseconds since the running request was sent: changes only the
    /// progress list's time line.
    void setElapsed(qint64 milliseconds);

    [[nodiscard]] const AgentTask &task() const { return m_inputs.task; }
    /// The header's status text, after the title.
    [[nodiscard]] QString statusText() const;
    /// The latest refine instruction line ("" when none).
    [[nodiscard]] QString refineText() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QPushButton *stepsButton() const { return m_steps; }
    [[nodiscard]] QPushButton *pauseButton() const { return m_pause; }
    [[nodiscard]] AgentProgress *progress() const { return m_progress; }
    [[nodiscard]] AgentTaskActions *actions() const { return m_actions; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    Inputs m_inputs;
    AgentTextBlock *m_status;
    QPushButton *m_steps;
    AgentProgress *m_progress;
    AgentTextBlock *m_refine;
    AgentTextBlock *m_error;
    QPushButton *m_pause;
    AgentTaskActions *m_actions;
};

} // namespace talvane
