#pragma once

#include "chat/widgets/project_page.h"
#include "core/chat_project.h"
#include "core/knowledge_document.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace talvane {

class ChatStore;
class IosLabel;
class ProjectEditorState;

/// The editor of one project (or of a new one): name, instructions and
/// memory fields, the knowledge documents with import from a file, a typed
/// note, viewing, copying and deleting, and deleting the project. Save stores
/// the fields and closes the page; the back button closes it without saving.
/// Failures show on the error line and the page stays open. A note the store
/// refuses keeps its page open with the text and the error.
class ProjectScreen final : public ProjectPage
{
    Q_OBJECT

public:
    /// Chooses the file to import; answers "" when none was chosen.
    using FilePicker = std::function<QCoro::Task<QString>(QWidget *context)>;

    ProjectScreen(ChatStore &store, std::optional<ChatProject> project, QWidget *parent = nullptr);
    ~ProjectScreen() override;

    /// Pushes the editor in the navigator that holds `context` and completes
    /// when it has closed.
    static QCoro::Task<> open(QWidget *context, ChatStore &store, std::optional<ChatProject> project);

    [[nodiscard]] ProjectEditorState &state() const { return *m_state; }
    /// Replaces the platform's file-open dialog (tests).
    void setFilePicker(FilePicker picker) { m_pickFile = std::move(picker); }

    QCoro::Task<> importFile();
    QCoro::Task<> writeNote();
    QCoro::Task<> openDocument(KnowledgeDocument document);

private:
    void rebuild();
    void save();
    QCoro::Task<> confirmDeleteProject();
    QCoro::Task<bool> confirm(QString text);

    ProjectEditorState *m_state;
    FilePicker m_pickFile;
    QWidget *m_saveButton;
    IosLabel *m_error;
    QLineEdit *m_name;
    QPlainTextEdit *m_instructions;
    QPlainTextEdit *m_memory;
    QWidget *m_knowledge = nullptr;
    QWidget *m_deleteSection = nullptr;
};

} // namespace talvane
