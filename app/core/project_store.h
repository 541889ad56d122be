#pragma once

#include "core/chat_attachment.h"
#include "core/chat_project.h"
#include "core/history_match.h"
#include "core/knowledge_chunk_cache.h"
#include "core/knowledge_document.h"
#include "core/knowledge_source.h"
#include "core/project_knowledge.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace talvane {

class ChatStore;
class Database;
class Transaction;

/// Inserts a knowledge document with its chunks inside `transaction` and
/// returns the document's id. Throws FormatError with the text of
/// "i18n.knowledge_invalid" for an unusable name or text (see validateKnowledge)
/// and with the text of "i18n.knowledge_capacity" when the project already has
/// 50 documents or would pass 10 MiB of UTF-8 text; DatabaseError for SQLite
/// failures (a missing project is a foreign-key failure). Nothing is written
/// when it throws, provided the caller rolls `transaction` back.
qint64 insertProjectKnowledge(Transaction &transaction, qint64 projectId, const QString &name,
                              const QString &text);

/// Projects, their topics and knowledge, and the history search, over the
/// connection of a ChatStore.
///
/// GUI thread only, like the store. The store must outlive this object. Every
/// operation throws DatabaseError for SQLite failures besides the failures it
/// names; writes that belong together run in one transaction, so after a throw
/// the database is as it was before the call.
///
/// Keeps one project's knowledge chunks in memory for retrieval. Temporary
/// triggers on the connection count every write of knowledge_documents and
/// knowledge_chunks, whoever makes it, and the cache is reloaded when that
/// count, the connection's data version (writes by other connections) or the
/// project differs from the ones it was loaded at.
class ProjectStore final
{
public:
    /// Deletes the files of attachments (the attachment store's delete).
    using AttachmentDeleter = std::function<void(const QList<ChatAttachment> &)>;

    /// `deleteAttachmentFiles` receives the attachments of a deleted project's
    /// new-chat draft; what it throws reaches the caller of deleteProject.
    ProjectStore(ChatStore &store, AttachmentDeleter deleteAttachmentFiles);
    /// Deletes draft files through AttachmentStore::instance().
    explicit ProjectStore(ChatStore &store);
    ProjectStore(const ProjectStore &) = delete;
    ProjectStore &operator=(const ProjectStore &) = delete;

    // ---- Projects

    /// Every project, newest (highest id) first.
    [[nodiscard]] QList<ChatProject> projects();
    /// The project with `id`; empty for an empty id (without touching the
    /// database) or an unknown one.
    [[nodiscard]] std::optional<ChatProject> project(std::optional<qint64> id);

    /// Inserts a project (no `id`) or updates project `id`, storing the trimmed
    /// texts, and returns its id. Lengths count UTF-16 code units before
    /// trimming: name 1 to 60 and not blank, instructions at most 8000, memory at
    /// most 4000, else FormatError with the text of "i18n.project_invalid".
    /// Updating an id that has no row throws StateError with the text of
    /// "i18n.project_missing".
    qint64 saveProject(std::optional<qint64> id, const QString &name, const QString &instructions,
                       const QString &memory);

    /// Deletes a project with its knowledge and its new-chat draft, keeping its
    /// topics as chats outside projects. In one transaction: every topic of the
    /// project gets its memory cursor set to its newest message id ("0" without
    /// messages), so that nothing written inside the project reaches the
    /// memory profile; the topics leave the project; the project row goes
    /// (knowledge documents and chunks follow through the foreign keys); the
    /// draft row goes. After the commit the draft's attachment files are
    /// deleted; a failure there is thrown although the project is gone. A draft
    /// that cannot be read counts as empty. An unknown id changes nothing.
    void deleteProject(qint64 id);

    /// Puts a topic into project `projectId`, or outside every project, and
    /// advances its memory cursor to its newest message id ("0" without
    /// messages), in one transaction. The cursor row is written even for an
    /// unknown topic. A `projectId` with no project fails on its foreign key.
    void moveTopic(qint64 topicId, std::optional<qint64> projectId);

    /// Sets the topic's pin time to now (milliseconds) or to 0. Its update time
    /// is left alone.
    void pinTopic(qint64 topicId, bool pinned);

    // ---- Knowledge

    /// The project's documents (id, name, characters), newest first.
    [[nodiscard]] QList<KnowledgeDocument> knowledgeDocuments(qint64 projectId);
    /// The full text of a document; "" when there is no such document.
    [[nodiscard]] QString knowledgeText(qint64 documentId);
    /// insertProjectKnowledge in a transaction of its own.
    qint64 addKnowledge(qint64 projectId, const QString &name, const QString &text);
    /// Deletes a document and its chunks; an unknown id changes nothing.
    void deleteKnowledge(qint64 documentId);

    /// Up to 6 excerpts of the project's knowledge for `query`, within
    /// `tokenBudget`. Chunks are ranked by the number of distinct query terms
    /// (knowledgeTerms) found in their text or document name, case-insensitive
    /// for ASCII letters as SQLite's lower() is; ties go to the newer document,
    /// then to the earlier chunk; the first 100 are considered. Walking them in
    /// that order, a chunk is taken when the tokens of its text and document
    /// name plus 64, added to those of the chunks taken before, stay within the
    /// budget; a chunk that does not fit is skipped. No terms or a budget below
    /// 1 give no excerpts without touching the database.
    ///
    /// Ranks the cached chunks in memory; inside an open transaction (which may
    /// hold uncommitted knowledge) it runs retrieveKnowledgeWithSql instead.
    [[nodiscard]] QList<KnowledgeSource> retrieveKnowledge(
        qint64 projectId, const QString &query, int tokenBudget = knowledge_limits::defaultTokenBudget);

    /// The same result computed by one SQL statement that scores every chunk
    /// with instr(lower(…)), without the cache.
    [[nodiscard]] QList<KnowledgeSource> retrieveKnowledgeWithSql(
        qint64 projectId, const QString &query, int tokenBudget = knowledge_limits::defaultTokenBudget);

    // ---- History search

    /// Which topics a history search covers.
    enum class HistoryScope {
        AllTopics,
        Project,   ///< the topics of one project
        Ungrouped, ///< the topics outside every project
    };

    /// Up to 100 hits of the trimmed `query` as a literal, ASCII
    /// case-insensitive substring (SQLite LIKE): one per matching message, and
    /// one without a message for a topic whose title matches while none of its
    /// messages does. Pinned topics first, then by update time and topic id,
    /// newest first, and within a topic the newest message first. `projectId`
    /// limits the search to that project; without it `ungroupedOnly` limits it
    /// to topics outside every project. Each hit carries historyExcerpt of the
    /// message, or of the title for a title hit. A blank query gives no hits.
    [[nodiscard]] QList<HistoryMatch> searchHistory(const QString &query,
                                                    std::optional<qint64> projectId, bool ungroupedOnly);
    /// searchHistory on the given connection, for a reader that keeps its
    /// own connection to the chat database (on its own thread).
    [[nodiscard]] static QList<HistoryMatch> searchHistoryIn(Database &db, const QString &query,
                                                             std::optional<qint64> projectId,
                                                             bool ungroupedOnly);

    /// The statement searchHistory runs for `scope`: ?1 is the LIKE pattern
    /// (historyLikePattern), ?2 the project id for HistoryScope::Project.
    [[nodiscard]] static std::string historySearchSql(HistoryScope scope);

private:
    struct CacheKey
    {
        qint64 projectId;
        qint64 dataVersion;
        qint64 writeCount;
        friend bool operator==(const CacheKey &, const CacheKey &) = default;
    };

    /// Loads the project's chunks unless the cache already holds them as they
    /// are now.
    void refreshCache(Database &db, qint64 projectId);
    /// Installs the write-counting triggers where they are missing; returns
    /// whether it had to, in which case the count says nothing about the past.
    bool trackKnowledgeWrites(Database &db);

    ChatStore &m_store;
    AttachmentDeleter m_deleteAttachmentFiles;
    KnowledgeChunkCache m_cache;
    std::optional<CacheKey> m_cacheKey;
};

} // namespace talvane
