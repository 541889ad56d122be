#pragma once

#include "agent/agent_task.h"
#include "core/json.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvane {

class ChatStore;

/// The agent's tasks and what hangs on them, kept in the chat database and in
/// files: each task as one JSON row "agent_task:<id>" of the settings table,
/// its result files in the folder "<directory>/<task id>", the links of its
/// answer and files saved into projects ("agent_note:<id>:<file>:<project>"),
/// and, once it completes, its answer as an assistant message of its topic.
/// Has no state of its own: build one over the store whenever needed.
///
/// GUI thread only. Database failures are DatabaseError, and every write that
/// belongs together runs in one transaction, so after a throw the database is
/// as before. The store does not lock tasks: the version check of `save` with
/// `expected` is the only guard between refine and a run, and callers refuse
/// refine and delete while a run is active. Every file path is built from a
/// task id matching ^[a-f0-9-]{36}$ and a stored name matching a fixed
/// pattern, so nothing is ever read or written outside a task's folder.
class AgentStore final
{
public:
    static constexpr qsizetype maxArtifactNameLength = 105;
    static constexpr qint64 maxArtifactBytes = 20'971'520;
    static constexpr qint64 maxSourceBytes = 120'000;
    static constexpr qsizetype maxInstructionLength = 4000;
    static constexpr qsizetype maxInstructionsLength = 20'000;

    /// Result files in the attachment store's agent folder.
    explicit AgentStore(ChatStore &store);
    /// Result files in `directory` (tests).
    AgentStore(ChatStore &store, QString directory);

    /// Every stored task, newest first; rows that are not JSON or not a valid
    /// task are left out.
    [[nodiscard]] QList<AgentTask> tasks();

    /// The newest task of each user message of the topic: user message id →
    /// task. Tasks without a user message are left out.
    [[nodiscard]] QHash<qint64, AgentTask> forTopic(qint64 topicId);

    /// Stores `task`. With `expected`, the stored row must exist, must not be
    /// completed and must equal `expected` (JSON text), or StateError
    /// "i18n.agent_chat_changed". A task with a topic also needs its topic and
    /// user message as stored, in the task's project, and, while it has no
    /// answer message, no newer message after its user message (else the same
    /// StateError); a completed task gets its answer inserted once as an
    /// assistant message of the topic, and `answerMessageId` set. On any
    /// failure nothing is written and `answerMessageId` is as before.
    void save(AgentTask &task, const std::optional<AgentTask> &expected = std::nullopt);

    /// Stores the task's row alone, without the chat checks and without any
    /// chat message: for recording a run's stop when `save` refused it because
    /// the chat changed. Writes nothing and answers false when the task's
    /// topic no longer exists or the stored row is completed.
    bool saveStopped(const AgentTask &task);

    /// Adds a user instruction to an unfinished task: pending tool calls are
    /// skipped ("task_updated"), the instruction joins the conversation and the
    /// task becomes "paused" with no answer, error or notice. Saved against the
    /// task as given; `task` changes only when the save succeeded. Throws
    /// FormatError with the text of "i18n.agent_instruction_limit" (completed
    /// task; instruction blank or over 4000 characters after trimming; all
    /// instructions over 20000) and the failures of `save`.
    void refine(AgentTask &task, const QString &instruction);

    /// Deletes the task's result folder, then its row and its note links in
    /// one transaction. Documents saved into projects stay.
    void deleteTask(const AgentTask &task);

    /// The chat store whose database this store uses.
    [[nodiscard]] ChatStore &chatStore() const noexcept { return m_store; }

    /// The folder that holds one sub-folder of result files per task.
    [[nodiscard]] const QString &directory() const noexcept { return m_directory; }

    /// The path of an artifact record's file. Throws FormatError "Artifact
    /// path" when the task id or the record's "file" does not match its pattern.
    [[nodiscard]] QString artifactFile(const AgentTask &task, const Json &artifact) const;

    struct ArtifactSource
    {
        QString content;
        /// The source is CSV (else Markdown).
        bool table = false;
    };
    /// The text an artifact was made from: its "source" file, or, for records
    /// without one, the Markdown or CSV artifact file itself. Throws
    /// FormatError "Artifact path", "Artifact source", "Artifact source
    /// unavailable" or "Artifact source size" (over 120000 bytes), and
    /// FormatError when the file cannot be read or is not UTF-8.
    [[nodiscard]] ArtifactSource artifactSource(const AgentTask &task, const Json &artifact) const;

    /// Encodes `content` in the format of `name`'s extension and writes it as
    /// "<stem>.<ext>" in the task's folder, with its text source
    /// "<stem>-<32 hex of SHA-256>.md|csv" beside it, each written to a ".tmp"
    /// file first and renamed into place. Replaces the task's artifact record
    /// of that file and answers the new record; the task is not saved. Throws
    /// FormatError "Artifact content" (unknown extension, name over 105
    /// characters, forbidden character, blank name, stem not "report" or
    /// digits, and the encoder's refusals), "Artifact size" (over 20 MiB) and
    /// FormatError when a file cannot be written. The task must stay alive
    /// while the call runs.
    [[nodiscard]] QCoro::Task<Json> writeArtifact(std::shared_ptr<AgentTask> task, QString stem,
                                                  QString name, QString content);

    struct NoteResult
    {
        bool created = false;
        qint64 documentId = 0;
    };
    /// Saves the task's answer (`file` "answer") or one of its result files
    /// (`file` = the record's "file") as a knowledge document of a project,
    /// once: a second save finds the first document through its link and only
    /// renames it to the new title. Throws FormatError "Note source" for a bad
    /// file name, the text of "i18n.knowledge_invalid" for a missing project,
    /// and the failures of insertProjectKnowledge.
    NoteResult saveProjectNote(const AgentTask &task, qint64 projectId, const QString &title,
                               const QString &content, const QString &file);

    /// The title trimmed, without one final document extension (pdf, doc,
    /// docx, xls, xlsx, md, csv, txt in any case), trimmed again, with ".csv"
    /// (table) or ".md" appended; "" when nothing is left.
    [[nodiscard]] static QString agentNoteName(const QString &title, bool table);

private:
    [[nodiscard]] QString taskFolder(const QString &taskId) const;

    ChatStore &m_store;
    QString m_directory;
};

} // namespace talvane
