#pragma once

#include "agent/agent_task.h"
#include "agent/widgets/agent_page.h"
#include "core/json.h"

#include <QCoro/QCoroTask>

#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace talvane {

class IosLabel;
class IosPrimaryButton;
class IosRow;

/// The page that saves an agent result as a knowledge document of a project:
/// the project (the task's own to begin with, chosen anew through the project
/// chooser), the note's name (proposed from the file's name or the task's
/// goal, with ".md" or ".csv") and its text. Save stores it once per task,
/// source and project (a second save reports the existing note), tells the
/// user in an alert and closes the page. Failures show on the error line and
/// the page stays open with its input. While a save runs, nothing can be
/// changed and the page cannot be left. GUI thread only.
class AgentNoteEditor final : public AgentPage
{
    Q_OBJECT

public:
    static constexpr int maxTitleLength = 255;
    static constexpr int maxBodyLength = 200'000;

    /// `artifact` is one of the task's result files, none for its answer;
    /// `text` is the text to save.
    AgentNoteEditor(AgentTask task, QString text, std::optional<Json> artifact,
                    QWidget *parent = nullptr);

    [[nodiscard]] std::optional<qint64> projectId() const { return m_projectId; }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] QString error() const;
    [[nodiscard]] QLineEdit *titleField() const { return m_title; }
    [[nodiscard]] QPlainTextEdit *bodyField() const { return m_body; }

    /// Loads the chosen project's name; a project that no longer exists
    /// leaves none chosen.
    void loadProject();
    /// Lets the user choose another project.
    QCoro::Task<> selectProject();
    /// Stores the note; only while no save runs and a project is chosen.
    QCoro::Task<> save();

private:
    void refresh();
    void setError(const QString &text);

    AgentTask m_task;
    std::optional<Json> m_artifact;
    std::optional<qint64> m_projectId;
    std::optional<QString> m_projectName;
    bool m_saving = false;
    IosRow *m_projectRow;
    QLineEdit *m_title;
    QPlainTextEdit *m_body;
    IosLabel *m_error;
    IosPrimaryButton *m_save;
};

} // namespace talvane
