#pragma once

#include "agent/agent_chat_request.h"
#include "agent/agent_task.h"
#include "core/json.h"

#include <QList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QPushButton;

namespace talvane {

class AgentProgress;
class AgentResultActions;
class AgentTaskActions;
class AgentTextBlock;

/// The card of one agent task in the chat's message list: a header with the
/// task's status and a button to its page, the progress list, the latest
/// refine instruction, the error, and then either the pause button (while
/// the task runs) or the action bar, the result actions of a finished answer
/// and one row per result file (also while the task runs, for the files saved
/// so far). Everything that leaves the card goes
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
    /// The result actions of the answer; null while not offered.
    [[nodiscard]] AgentResultActions *resultActions() const { return m_result; }
    /// The name of each result file, as a button that opens its preview.
    [[nodiscard]] const QList<AgentTextBlock *> &fileNames() const { return m_fileNames; }

    /// Opens one result file of the task: `reveal` shows it in the file
    /// manager, else its preview page opens. A failure shows an alert with the
    /// failure's own text key, or "i18n.attachment_unavailable".
    QCoro::Task<> openFile(Json artifact, bool reveal);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void rebuildFiles();

    Inputs m_inputs;
    AgentTextBlock *m_status;
    QPushButton *m_steps;
    AgentProgress *m_progress;
    AgentTextBlock *m_refine;
    AgentTextBlock *m_error;
    QPushButton *m_pause;
    AgentTaskActions *m_actions;
    AgentResultActions *m_result = nullptr;
    QWidget *m_files;
    QList<AgentTextBlock *> m_fileNames;
    /// The artifacts the file rows were built from.
    AgentTask::Records m_shownFiles;
};

} // namespace talvane
