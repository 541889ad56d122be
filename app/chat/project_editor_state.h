#pragma once

#include "core/chat_project.h"
#include "core/knowledge_document.h"
#include "core/project_store.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace talvane {

class ChatStore;

/// The state of the project editor: the name, instructions and memory as
/// they stand in the fields, the project's id once it exists, its knowledge
/// documents, the error line and the busy flag.
///
/// Every action runs through `run`: a second action while one runs is
/// dropped; a failure sets the error line to the store's own message for a
/// FormatError (invalid project, unusable or too much knowledge) and to the
/// text of "i18n.project_operation_failed" for anything else. Importing or
/// adding a note first saves the project with the fields as they stand (which
/// creates a new project). GUI thread only; the store must outlive the state.
class ProjectEditorState final : public QObject
{
    Q_OBJECT

public:
    /// The largest knowledge file that is read.
    static constexpr qint64 maxFileBytes = 2 * 1024 * 1024;
    /// The input limits of the fields, in UTF-16 code units.
    static constexpr int nameLimit = 60;
    static constexpr int instructionsLimit = 8000;
    static constexpr int memoryLimit = 4000;
    static constexpr int documentNameLimit = 255;
    static constexpr int noteLimit = 200000;

    /// Edits `project`, or a new project when none.
    ProjectEditorState(ChatStore &store, std::optional<ChatProject> project, QObject *parent = nullptr);

    /// Reads a knowledge file: at most 2 MiB (a larger file is refused without
    /// being read whole), strict UTF-8. Throws FormatError with the text of
    /// "i18n.knowledge_invalid" for a file too large or not UTF-8, and
    /// FormatError with the text of "i18n.project_operation_failed" when the
    /// file cannot be opened or read.
    [[nodiscard]] static QString readKnowledgeFile(const QString &path);
    /// Whether a document of this name is shown as Markdown (".md" or
    /// ".markdown", in any case).
    [[nodiscard]] static bool isMarkdownName(const QString &name);

    QString name;
    QString instructions;
    QString memory;

    [[nodiscard]] std::optional<qint64> id() const { return m_id; }
    [[nodiscard]] const QList<KnowledgeDocument> &documents() const { return m_documents; }
    [[nodiscard]] const std::optional<QString> &errorText() const { return m_error; }
    [[nodiscard]] bool busy() const { return m_busy; }

    /// Reads the project's documents (newest first); a failure keeps the list.
    void load();
    /// Saves the fields; true when saved.
    bool save();
    /// Saves the project, then adds the file at `path` as a document named
    /// after the file; true when added.
    bool importFile(const QString &path);
    /// Saves the project, then adds a typed note; true when added. On false
    /// the error line says why and the caller keeps the note.
    bool addNote(const QString &documentName, const QString &content);
    /// Deletes the project (its chats stay, outside projects); true when done.
    bool deleteProject();
    bool deleteDocument(qint64 documentId);
    /// The document's text; "" when it no longer exists.
    [[nodiscard]] QString documentText(qint64 documentId);

Q_SIGNALS:
    void changed();

private:
    bool run(const std::function<void()> &action);
    void saveNow();

    ProjectStore m_projects;
    std::optional<qint64> m_id;
    QList<KnowledgeDocument> m_documents;
    std::optional<QString> m_error;
    bool m_busy = false;
};

} // namespace talvane
