#pragma once

#include "agent/agent_store.h"
#include "agent/agent_task.h"
#include "agent/widgets/agent_page.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// The agent's task history: every stored task, newest first, each with its
/// status and model, a delete button (after confirmation, and never while an
/// agent run is active) and a way into its task page. A request to go back to
/// a task's chat from a task page closes this page with that request; a task
/// page closed without one reloads the list. A failed load keeps the rows of
/// the last good one and shows "i18n.agent_failed" below them. GUI thread only.
class AgentScreen final : public AgentPage
{
    Q_OBJECT

public:
    explicit AgentScreen(QWidget *parent = nullptr);
    /// Over a given store (tests).
    explicit AgentScreen(AgentStore store, QWidget *parent = nullptr);

    /// The loaded tasks; none until a load has succeeded.
    [[nodiscard]] const std::optional<QList<AgentTask>> &tasks() const { return m_tasks; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }

    void load();
    /// Asks for confirmation, then deletes the task with its result files.
    QCoro::Task<> remove(AgentTask task);
    /// Opens the task's page and acts on what it closes with.
    QCoro::Task<> openTask(AgentTask task);

private:
    void rebuild();

    AgentStore m_store;
    std::optional<QList<AgentTask>> m_tasks;
    std::optional<QString> m_error;
};

} // namespace talvane
