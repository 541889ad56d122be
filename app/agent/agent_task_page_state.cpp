/*
 * Keeps a task page in step with up to two runners: one it owns, and one that was already running
 * the same task when the page opened. Both report through the same changed signal, and the visible
 * buttons and error are worked out anew from the runners and the current task at each query. The
 * own run is a coroutine that may outlast this object, so the destructor and run() share the duty
 * of disposing of the runner.
 */
#include "agent/agent_task_page_state.h"

#include "agent/agent_runner.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace talvane {

AgentTaskPageState::AgentTaskPageState(AgentTask task, QObject *parent)
    : AgentTaskPageState(AgentStore(ChatStore::instance()), std::move(task), parent)
{
}

AgentTaskPageState::AgentTaskPageState(AgentStore store, AgentTask task, QObject *parent)
    : QObject(parent), m_task(std::make_shared<AgentTask>(std::move(task))),
      // No parent: a run of its own outlives the state (see the destructor).
      m_runner(new AgentRunner(std::move(store)))
{
    connect(m_runner, &AgentRunner::changed, this, &AgentTaskPageState::changed);
    if (AgentRunner *active = AgentRunner::active()) {
        // Compares ids, not pointers, because the page holds its own copy of the task. Sharing the
        // runner's task keeps it readable after that runner is gone.
        if (const std::shared_ptr<AgentTask> running = active->task();
            running && running->id == m_task->id) {
            m_attached = active;
            m_attachedTask = running;
            connect(active, &AgentRunner::changed, this, &AgentTaskPageState::changed);
        }
    }
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AgentTaskPageState::pause);
}

AgentTaskPageState::~AgentTaskPageState()
{
    disconnect(m_runner, nullptr, this, nullptr);
    if (m_attached)
        disconnect(m_attached, nullptr, this, nullptr);
    // While a run is going the runner is still in use, so run() disposes of it after its co_await
    // instead.
    if (!m_running) {
        m_runner->dispose();
        m_runner->deleteLater();
    }
}

const std::shared_ptr<AgentTask> &AgentTaskPageState::currentTask() const
{
    return m_attachedTask ? m_attachedTask : m_task;
}

bool AgentTaskPageState::busy() const
{
    if (m_running)
        return true;
    // The null test matters: a cleared pointer would equal active() when no run is active.
    return m_attached && m_attached == AgentRunner::active() && task().status == u"running";
}

std::optional<QString> AgentTaskPageState::errorText() const
{
    if (m_error)
        return m_error;
    return task().error;
}

bool AgentTaskPageState::showsActions() const
{
    return !busy() && task().status != u"completed";
}

// A completed task with an empty answer gets neither these actions nor those of showsActions.
bool AgentTaskPageState::showsResultActions() const
{
    return !busy() && task().status == u"completed" && !task().answer.isEmpty();
}

void AgentTaskPageState::toggleDetails()
{
    m_showDetails = !m_showDetails;
    Q_EMIT changed();
}

void AgentTaskPageState::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT changed();
}

QCoro::Task<> AgentTaskPageState::run()
{
    if (busy() || AgentRunner::active())
        co_return;
    // Set before the first suspension, so a second call returns early, and before setError, whose
    // signal makes the page query busy().
    m_running = true;
    setError(std::nullopt);
    // The object may be destroyed during co_await, so what is needed afterwards is copied to
    // locals and self tells whether members may still be touched.
    QPointer<AgentTaskPageState> self(this);
    AgentRunner *runner = m_runner;
    const std::shared_ptr<AgentTask> task = currentTask();
    bool failed = false;
    try {
        co_await runner->run(task);
    } catch (const std::exception &failure) {
        qWarning("Agent task page run failed: %s", failure.what());
        failed = true;
    }
    if (!self) {
        // The page closed during its run: the runner is left to this run.
        runner->dispose();
        runner->deleteLater();
        co_return;
    }
    m_running = false;
    // On success this passes the present error through, so a file failure shown during the run
    // stays, and changed is still emitted now that m_running is false.
    setError(failed ? std::optional(T(u"i18n.agent_save_failed"_s)) : m_error);
}

void AgentTaskPageState::pause()
{
    if (m_attached && m_attached == AgentRunner::active())
        m_attached->pause();
    else
        m_runner->pause();
}

// Rethrows to find the type of the failure, so the pointer must not be null.
void AgentTaskPageState::fileFailed(std::exception_ptr failure)
{
    QString key = u"i18n.attachment_unavailable"_s;
    try {
        std::rethrow_exception(failure);
    } catch (const AttachmentException &attachment) {
        key = attachment.key();
    } catch (const std::exception &other) {
        qWarning("Agent result file not opened: %s", other.what());
    }
    setError(T(key));
}

} // namespace talvane
