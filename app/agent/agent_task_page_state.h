#pragma once

#include "agent/agent_store.h"
#include "agent/agent_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace talvane {

class AgentRunner;

/// What the page of one agent task shows and does, without the page: the
/// task as it stands now, whether a run of it is going, which parts of the
/// page are offered, and the page's own run and pause.
///
/// The state owns a runner of its own and, when the task was being run when
/// the page opened, follows that run too (`attached`): it then shows the
/// attached runner's task, which that runner changes in place, for as long as
/// the state lives, also after that run has ended. Every change of either
/// runner is announced with `changed`. Nothing is written to the task here:
/// every change goes through a runner.
///
/// Destroying the state while its own run is going leaves that run going; the
/// run disposes of its runner when it ends. A run attached from elsewhere is
/// paused only by `pause` or when the application quits. GUI thread only.
class AgentTaskPageState final : public QObject
{
    Q_OBJECT

public:
    /// Over the chat store of the process.
    explicit AgentTaskPageState(AgentTask task, QObject *parent = nullptr);
    AgentTaskPageState(AgentStore store, AgentTask task, QObject *parent = nullptr);
    ~AgentTaskPageState() override;

    /// The task as it stands now: the attached run's task, else the page's own.
    [[nodiscard]] const AgentTask &task() const { return *currentTask(); }
    /// The page's own run is going, or the attached run is still the active
    /// one and its task is running.
    [[nodiscard]] bool busy() const;
    /// The page's own run is going.
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] AgentRunner *attached() const { return m_attached; }
    [[nodiscard]] AgentRunner *runner() const { return m_runner; }

    /// The line in the destructive colour: the page's own failure (already
    /// localised) before the task's stored error; none when neither is set.
    [[nodiscard]] std::optional<QString> errorText() const;
    /// The pause button replaces the action bar while busy.
    [[nodiscard]] bool showsPause() const { return busy(); }
    /// The action bar: for a task that is not busy and not completed.
    [[nodiscard]] bool showsActions() const;
    /// The result actions: for a completed task with an answer, not busy.
    [[nodiscard]] bool showsResultActions() const;

    [[nodiscard]] bool showDetails() const { return m_showDetails; }
    void toggleDetails();

    /// Runs the current task with the page's own runner; does nothing while
    /// busy or while any run is active. A failure of the run itself (not of
    /// the task, which the task records) shows "i18n.agent_save_failed".
    QCoro::Task<> run();
    /// Pauses the attached run while it is the active one, else the own run.
    void pause();
    /// Shows the failure of opening a result file: the key of an
    /// AttachmentException, "i18n.attachment_unavailable" for any other.
    void fileFailed(std::exception_ptr failure);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] const std::shared_ptr<AgentTask> &currentTask() const;
    void setError(std::optional<QString> error);

    std::shared_ptr<AgentTask> m_task;
    AgentRunner *m_runner;
    QPointer<AgentRunner> m_attached;
    std::shared_ptr<AgentTask> m_attachedTask;
    bool m_running = false;
    bool m_showDetails = false;
    std::optional<QString> m_error;
};

} // namespace talvane
