#pragma once

#include "agent/agent_task.h"
#include "core/json.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace talvane {

class AgentSpinner;
class AgentTextButton;

/// The two buttons under a finished answer or a previewed result file:
/// Export writes the result in a format the user picks and offers it to the
/// save dialog; Save as note opens the note editor. One action at a time:
/// while one runs, both buttons are disabled and a small activity indicator
/// shows. Each action reports its own failures. GUI thread only.
class AgentResultActions final : public QWidget
{
    Q_OBJECT

public:
    /// `artifact` is one entry of the task's "artifacts"; none acts on the
    /// task's answer.
    explicit AgentResultActions(AgentTask task, std::optional<Json> artifact = std::nullopt,
                                QWidget *parent = nullptr);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] AgentTextButton *exportButton() const { return m_export; }
    [[nodiscard]] AgentTextButton *noteButton() const { return m_note; }

private:
    QCoro::Task<> perform(std::function<QCoro::Task<>()> action);
    void refresh();

    AgentTask m_task;
    std::optional<Json> m_artifact;
    bool m_busy = false;
    AgentSpinner *m_spinner;
    AgentTextButton *m_export;
    AgentTextButton *m_note;
};

/// Exports the task's answer, or `artifact`'s text, in a format chosen from a
/// menu at `context`: Markdown, PDF or Word for a document, CSV or Excel for
/// a table. The file is written to the task's "exports" folder, then the save
/// dialog proposes it under a readable name and copies it where the user
/// says. Any failure shows the alert "i18n.agent_export_failed"; dismissing
/// the menu or the dialog ends quietly. Never throws.
QCoro::Task<> exportAgentResult(QWidget *context, AgentTask task, std::optional<Json> artifact);

/// Opens the note editor for the task's answer or `artifact`'s text and
/// completes when it has closed. A source that cannot be read shows the alert
/// "i18n.attachment_unavailable" instead. Never throws.
QCoro::Task<> saveAgentNote(QWidget *context, AgentTask task, std::optional<Json> artifact);

/// An alert with `message` (already localised) and one button "i18n.ok";
/// completes when it is closed.
QCoro::Task<> agentResultNotice(QWidget *context, QString message);

} // namespace talvane
