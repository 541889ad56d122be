/*
 * Stores projects, their topics and knowledge through the ChatStore's connection, and searches the
 * chat history. Knowledge enters through insertProjectKnowledge, which writes a document and its
 * chunks in the caller's transaction. Retrieval turns the query into terms, ranks the chunks
 * either in the memory cache or in SQL, and passes both rankings through fitToBudget. The cache is
 * current as long as its key matches: project, data version and a write count kept by temporary
 * triggers, which must be installed before the count is read. The history search builds one
 * statement per scope and can run on another connection.
 */
#include "core/project_store.h"

#include "core/attachment_store.h"
#include "core/chat_draft.h"
#include "core/chat_store.h"
#include "core/context_window.h"
#include "core/database.h"
#include "core/knowledge_matcher.h"
#include "core/setting_keys.h"
#include "i18n/i18n.h"

#include <QDateTime>

#include <array>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr qsizetype maxProjectName = 60;
constexpr qsizetype maxProjectInstructions = 8000;
constexpr qsizetype maxProjectMemory = 4000;

// Counts as codePointOffsets does, a pair or a lone surrogate as one, but without building a list.
qint64 codePointCount(QStringView text)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return count;
}

/// Every topic of project ?1 gets its memory cursor at its newest message id.
constexpr const char *advanceProjectCursorsSql =
    "INSERT OR REPLACE INTO settings(key, value) "
    "SELECT 'memory_cursor_' || t.id, "
    "COALESCE((SELECT MAX(m.id) FROM messages m WHERE m.topic_id = t.id), 0) "
    "FROM topics t WHERE t.project_id = ?1";

// Builds the ranking statement for a number of terms, which must be at least 1, since an empty
// filter would leave "AND ()". Each term has one placeholder in the filter and one in the rank:
// two terms a and b need five values, in the order project, a, b, a, b.
std::string retrievalSql(qsizetype termCount)
{
    // Joining text and name makes a term count once for a chunk, even when it occurs in both.
    const std::string test = "instr(lower(c.content) || lower(d.name), ?) > 0";
    std::string filter;
    std::string rank;
    for (qsizetype i = 0; i < termCount; ++i) {
        filter += (i ? " OR " : "") + test;
        rank += (i ? " + " : "") + ("(CASE WHEN " + test + " THEN 1 ELSE 0 END)");
    }
    return "SELECT d.id, d.name, c.position, c.content FROM knowledge_documents d "
           "JOIN knowledge_chunks c ON c.document_id = d.id WHERE d.project_id = ? AND ("
           + filter + ") ORDER BY " + rank + " DESC, d.id DESC, c.position LIMIT "
           + std::to_string(knowledge_limits::rowsConsidered);
}

/// Takes ranked excerpts while their running token total stays within the
/// budget; one that does not fit is skipped, and at most 6 are taken.
QList<KnowledgeSource> fitToBudget(const QList<KnowledgeSource> &ranked, int tokenBudget)
{
    QList<KnowledgeSource> taken;
    qint64 total = 0;
    for (const KnowledgeSource &source : ranked) {
        // The cost includes what was taken before, so it is the new running total. With a budget
        // of 1800, two excerpts of 706 tokens for text and name cost 770 and then 1540; a third
        // would reach 2310 and is skipped, while a later one of 106 still fits at 1710.
        const qint64 cost = qint64(ContextWindow::estimateTokens(source.text))
                            + ContextWindow::estimateTokens(source.name)
                            + knowledge_limits::excerptOverhead + total;
        if (cost > tokenBudget)
            continue;
        taken.append(source);
        total = cost;
        if (taken.size() == knowledge_limits::maxExcerpts)
            break;
    }
    return taken;
}

/// Temporary objects that count the writes of the knowledge tables on one
/// connection. Trigger bodies cannot name a schema; the unqualified name finds
/// the temporary table first.
constexpr std::array<const char *, 7> trackingObjects{
    "knowledge_write_count",
    "knowledge_documents_insert_counted",
    "knowledge_documents_update_counted",
    "knowledge_documents_delete_counted",
    "knowledge_chunks_insert_counted",
    "knowledge_chunks_update_counted",
    "knowledge_chunks_delete_counted",
};

// The existence checks let the script run again when some objects are missing, without setting an
// existing count back to 0. The triggers fire per row, so one document with three chunks raises
// the count by four.
constexpr const char *trackingSql =
    "CREATE TEMP TABLE IF NOT EXISTS knowledge_write_count(value INTEGER NOT NULL);"
    "INSERT INTO knowledge_write_count(value) "
    "SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM knowledge_write_count);"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_documents_insert_counted "
    "AFTER INSERT ON main.knowledge_documents "
    "BEGIN UPDATE knowledge_write_count SET value = value + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_documents_update_counted "
    "AFTER UPDATE ON main.knowledge_documents "
    "BEGIN UPDATE knowledge_write_count SET value = value + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_documents_delete_counted "
    "AFTER DELETE ON main.knowledge_documents "
    "BEGIN UPDATE knowledge_write_count SET value = value + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_chunks_insert_counted "
    "AFTER INSERT ON main.knowledge_chunks "
    "BEGIN UPDATE knowledge_write_count SET value = value + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_chunks_update_counted "
    "AFTER UPDATE ON main.knowledge_chunks "
    "BEGIN UPDATE knowledge_write_count SET value = value + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_chunks_delete_counted "
    "AFTER DELETE ON main.knowledge_chunks "
    "BEGIN UPDATE knowledge_write_count SET value = value + 1; END;";

} // namespace

qint64 insertProjectKnowledge(Transaction &transaction, qint64 projectId, const QString &name,
                              const QString &text)
{
    // Unusable input throws here, before any statement runs.
    validateKnowledge(name, text);
    const QStringList chunks = knowledgeChunks(text);
    // The project limit is measured in UTF-8 bytes, unlike the characters column, which holds code
    // points.
    const qint64 bytes = text.toUtf8().size();

    Database &db = transaction.database();
    // Reading the usage inside the caller's transaction includes documents it has inserted but not
    // yet committed.
    Statement usage = db.prepare("SELECT COUNT(*) AS count, COALESCE(SUM(bytes),0) AS bytes "
                                 "FROM knowledge_documents WHERE project_id = ?1");
    usage.bindAll(projectId);
    // An aggregate without GROUP BY yields one row even for a project without documents, so a
    // missing row is a broken assumption, not a user error.
    if (!usage.step())
        qFatal("an aggregate query returned no row");
    // The count is tested before the insert, so the 50th document is accepted and the 51st
    // refused; a total of exactly maxProjectBytes still fits.
    if (usage.integer(0) >= knowledge_limits::maxDocumentsPerProject
        || usage.integer(1) + bytes > knowledge_limits::maxProjectBytes)
        throw FormatError(T(u"i18n.knowledge_capacity"_s));

    db.run("INSERT INTO knowledge_documents(project_id, name, content, characters, bytes) "
           "VALUES (?1, ?2, ?3, ?4, ?5)",
           projectId, name.trimmed(), text, codePointCount(text), bytes);
    // Must be read before the chunks go in, because each chunk insert replaces the connection's
    // last row id.
    const qint64 documentId = db.lastInsertRowId();

    Statement insertChunk = db.prepare(
        "INSERT INTO knowledge_chunks(document_id, position, content) VALUES (?1, ?2, ?3)");
    // Positions start at 0; knowledgeContext adds 1 when it shows them.
    for (qsizetype position = 0; position < chunks.size(); ++position) {
        insertChunk.bindAll(documentId, position, chunks[position]);
        insertChunk.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next round depends on this.
        insertChunk.reset();
    }
    return documentId;
}

ProjectStore::ProjectStore(ChatStore &store, AttachmentDeleter deleteAttachmentFiles)
    : m_store(store), m_deleteAttachmentFiles(std::move(deleteAttachmentFiles))
{
}

// The attachment store is looked up when files are deleted, not when this object is built.
ProjectStore::ProjectStore(ChatStore &store)
    : ProjectStore(store, [](const QList<ChatAttachment> &attachments) {
          AttachmentStore::instance().deleteFiles(attachments);
      })
{
}

QList<ChatProject> ProjectStore::projects()
{
    Statement statement = m_store.db().prepare(
        "SELECT id, name, instructions, memory FROM projects ORDER BY id DESC");
    QList<ChatProject> projects;
    while (statement.step())
        projects.append(ChatProject::fromMap(statement.row()));
    return projects;
}

std::optional<ChatProject> ProjectStore::project(std::optional<qint64> id)
{
    if (!id)
        return std::nullopt;
    Statement statement = m_store.db().prepare(
        "SELECT id, name, instructions, memory FROM projects WHERE id = ?1");
    statement.bindAll(*id);
    if (!statement.step())
        return std::nullopt;
    return ChatProject::fromMap(statement.row());
}

qint64 ProjectStore::saveProject(std::optional<qint64> id, const QString &name,
                                 const QString &instructions, const QString &memory)
{
    // Lengths are tested before trimming: a name of 58 letters and 3 trailing spaces counts 61 and
    // is refused, although 58 would be stored.
    if (name.size() > maxProjectName || name.trimmed().isEmpty()
        || instructions.size() > maxProjectInstructions || memory.size() > maxProjectMemory)
        throw FormatError(T(u"i18n.project_invalid"_s));

    Database &db = m_store.db();
    if (!id) {
        db.run("INSERT INTO projects(name, instructions, memory) VALUES (?1, ?2, ?3)", name.trimmed(),
               instructions.trimmed(), memory.trimmed());
        return db.lastInsertRowId();
    }
    // SQLite counts matched rows even when their values stay the same, so 0 means that the id has
    // no row.
    const int changed = db.run("UPDATE projects SET name = ?1, instructions = ?2, memory = ?3 "
                               "WHERE id = ?4",
                               name.trimmed(), instructions.trimmed(), memory.trimmed(), *id);
    if (changed == 0)
        throw StateError(T(u"i18n.project_missing"_s));
    return *id;
}

void ProjectStore::deleteProject(qint64 id)
{
    // The draft is read first because its row is deleted in the transaction below, and with it the
    // list of its files.
    const QString draftKey = chatDraftKey({.projectId = id, .topicId = std::nullopt});
    ChatDraft draft;
    try {
        draft = ChatDraft::decode(m_store.setting(draftKey));
    } catch (const Error &) {
        // An unreadable draft has no files that we could name.
    }

    Database &db = m_store.db();
    Transaction transaction(db);
    // The cursors must be set while the topics still carry the project id: the statement finds
    // them by it and would match none after the next update.
    db.run(advanceProjectCursorsSql, id);
    // Detaching the topics before the delete leaves no topic row pointing at the project when it
    // goes.
    db.run("UPDATE topics SET project_id = NULL WHERE project_id = ?1", id);
    db.run("DELETE FROM projects WHERE id = ?1", id);
    db.run("DELETE FROM settings WHERE key = ?1", draftKey);
    transaction.commit();

    // Deleted files cannot be rolled back, so they wait for the commit; a failed transaction keeps
    // both the draft row and its files.
    if (!draft.attachments.isEmpty())
        m_deleteAttachmentFiles(draft.attachments);
}

void ProjectStore::moveTopic(qint64 topicId, std::optional<qint64> projectId)
{
    Database &db = m_store.db();
    Transaction transaction(db);
    db.run("UPDATE topics SET project_id = ?1 WHERE id = ?2", projectId, topicId);
    // MAX over no messages is NULL, for which the cursor becomes 0.
    const qint64 latest =
        db.queryInt("SELECT MAX(id) AS latest FROM messages WHERE topic_id = ?1", topicId).value_or(0);
    ChatStore::putSetting(transaction, memoryCursorKey(topicId), QString::number(latest));
    transaction.commit();
}

void ProjectStore::pinTopic(qint64 topicId, bool pinned)
{
    // The value is both flag and sort key: historySearchSql orders by pinned_at descending, so the
    // topic pinned last comes first and unpinned ones, at 0, follow.
    m_store.db().run("UPDATE topics SET pinned_at = ?1 WHERE id = ?2",
                     pinned ? QDateTime::currentMSecsSinceEpoch() : qint64(0), topicId);
}

QList<KnowledgeDocument> ProjectStore::knowledgeDocuments(qint64 projectId)
{
    Statement statement = m_store.db().prepare(
        "SELECT id, name, characters FROM knowledge_documents WHERE project_id = ?1 "
        "ORDER BY id DESC");
    statement.bindAll(projectId);
    QList<KnowledgeDocument> documents;
    while (statement.step())
        documents.append(KnowledgeDocument::fromMap(statement.row()));
    return documents;
}

QString ProjectStore::knowledgeText(qint64 documentId)
{
    return m_store.db()
        .queryText("SELECT content FROM knowledge_documents WHERE id = ?1", documentId)
        .value_or(QString());
}

qint64 ProjectStore::addKnowledge(qint64 projectId, const QString &name, const QString &text)
{
    // The document and its chunks are committed together, so a failure at a later chunk leaves no
    // partly stored document.
    Transaction transaction(m_store.db());
    const qint64 documentId = insertProjectKnowledge(transaction, projectId, name, text);
    transaction.commit();
    return documentId;
}

void ProjectStore::deleteKnowledge(qint64 documentId)
{
    m_store.db().run("DELETE FROM knowledge_documents WHERE id = ?1", documentId);
}

QList<KnowledgeSource> ProjectStore::retrieveKnowledge(qint64 projectId, const QString &query,
                                                       int tokenBudget)
{
    const QStringList terms = knowledgeTerms(query);
    if (terms.isEmpty() || tokenBudget < 1)
        return {};
    Database &db = m_store.db();
    // The write count lives in the database and is rolled back with the writes it counted. A cache
    // loaded at count 5 inside a transaction that then returns to 4 would look current again after
    // one different write, so an open transaction bypasses the cache.
    if (db.inTransaction())
        return retrieveKnowledgeWithSql(projectId, query, tokenBudget);

    refreshCache(db, projectId);
    const KnowledgeMatcher matcher(terms);
    QList<KnowledgeSource> ranked;
    // The rows are positions in m_cache, so the cache must not be refreshed between ranking and
    // copying.
    for (const qsizetype row : m_cache.rank(matcher, knowledge_limits::rowsConsidered)) {
        ranked.append({.documentId = m_cache.documentId(row),
                       .name = m_cache.name(row),
                       .chunk = m_cache.position(row),
                       .text = m_cache.content(row),
                       .storedLabel = std::nullopt});
    }
    return fitToBudget(ranked, tokenBudget);
}

QList<KnowledgeSource> ProjectStore::retrieveKnowledgeWithSql(qint64 projectId, const QString &query,
                                                              int tokenBudget)
{
    const QStringList terms = knowledgeTerms(query);
    if (terms.isEmpty() || tokenBudget < 1)
        return {};
    // The text of the statement depends on the number of terms alone; the terms themselves are
    // bound as values.
    Statement statement = m_store.db().prepare(retrievalSql(terms.size()));
    int index = 0;
    statement.bind(++index, projectId);
    // The first pass fills the filter and the second the rank, the order in which retrievalSql
    // places them. With the project id, 32 terms make 65 bindings.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString &term : terms)
            statement.bind(++index, term);
    }
    QList<KnowledgeSource> ranked;
    while (statement.step()) {
        ranked.append({.documentId = statement.integer(0),
                       .name = statement.text(1),
                       .chunk = int(statement.integer(2)),
                       .text = statement.text(3),
                       .storedLabel = std::nullopt});
    }
    return fitToBudget(ranked, tokenBudget);
}

bool ProjectStore::trackKnowledgeWrites(Database &db)
{
    // Temporary objects are listed in sqlite_temp_master, not in the main schema table. Finding
    // all seven names means that counting is already in place; the names are constants from above,
    // so they can be quoted directly.
    std::string present = "SELECT COUNT(*) FROM sqlite_temp_master WHERE name IN (";
    for (size_t i = 0; i < trackingObjects.size(); ++i)
        present += std::string(i ? ", '" : "'") + trackingObjects[i] + "'";
    present += ")";
    if (db.queryInt(present) == qint64(trackingObjects.size()))
        return false;
    db.execute(trackingSql);
    // The caller must then reload: a new counter starts at 0 and could equal the count in an older
    // key although writes went by uncounted.
    return true;
}

void ProjectStore::refreshCache(Database &db, qint64 projectId)
{
    // Has to come first, since the count read next is in a table that this call creates.
    const bool fresh = trackKnowledgeWrites(db);
    // Two numbers are needed because SQLite changes data_version for commits of other connections
    // and not for this one's own, which the triggers count. The key is read before the rows, so a
    // foreign commit in between leaves an outdated version in it and causes a reload next time,
    // not a stale cache that looks current.
    const CacheKey key{projectId, db.queryInt("PRAGMA data_version").value_or(0),
                       db.queryInt("SELECT value FROM temp.knowledge_write_count").value_or(0)};
    if (!fresh && m_cacheKey == key)
        return;

    m_cache.clear();
    // Dropping the key before loading means that a throw halfway leaves a cache without a key,
    // which the next call reloads. The key is set again once every row is in.
    m_cacheKey.reset();
    Statement statement = db.prepare(
        "SELECT d.id, d.name, c.position, c.content FROM knowledge_documents d "
        "JOIN knowledge_chunks c ON c.document_id = d.id WHERE d.project_id = ?1");
    statement.bindAll(projectId);
    while (statement.step()) {
        m_cache.append(statement.integer(0), statement.blob(1), int(statement.integer(2)),
                       statement.blob(3));
    }
    m_cacheKey = key;
}

// Builds the search from three steps: hits collects the ids of matching messages, ranked joins
// them to their topics, adds title matches and cuts to 100, and the last SELECT fetches the
// message texts.
std::string ProjectStore::historySearchSql(HistoryScope scope)
{
    // The messages are scanned once in table order (far faster than topic by
    // topic through messages_topic) unless one project's topics narrow them;
    // the message text is read only for the 100 rows returned. The result is
    // the left join of topics with their matching messages, kept where the
    // title or a message matched, ordered and cut to 100.
    std::string narrowMessages;
    std::string topicFilter;
    // The topic filter goes into both halves of the union, or title hits would escape the scope.
    // Ungrouped leaves the message scan unnarrowed and drops the other topics in the join.
    switch (scope) {
    case HistoryScope::AllTopics:
        break;
    case HistoryScope::Project:
        narrowMessages = " AND m.topic_id IN (SELECT id FROM topics WHERE project_id = ?2)";
        topicFilter = " AND t.project_id = ?2";
        break;
    case HistoryScope::Ungrouped:
        topicFilter = " AND t.project_id IS NULL";
        break;
    }
    // hits is read twice, by the join and by NOT IN, and MATERIALIZED has it computed once. If
    // topic 7 matches in its title and in messages 40 and 52, it gives rows for 52 and 40 and none
    // for the title; topic 8, matching by title alone, gives one row with a null match_id, which
    // the LEFT JOIN keeps. The final ORDER BY repeats the inner one because a join does not
    // promise to keep the order of its input.
    return "WITH hits AS MATERIALIZED ("
           "SELECT m.id, m.topic_id FROM messages m WHERE m.content LIKE ?1 ESCAPE '\\'"
           + narrowMessages
           + "), ranked AS ("
             "SELECT t.*, h.id AS match_id FROM hits h JOIN topics t ON t.id = h.topic_id"
           + topicFilter
           + " UNION ALL "
             "SELECT t.*, NULL FROM topics t WHERE t.title LIKE ?1 ESCAPE '\\'"
           + topicFilter
           + " AND t.id NOT IN (SELECT topic_id FROM hits)"
             " ORDER BY pinned_at DESC, updated_at DESC, id DESC, match_id DESC LIMIT 100) "
             "SELECT r.*, m.content AS match_content FROM ranked r "
             "LEFT JOIN messages m ON m.id = r.match_id "
             "ORDER BY r.pinned_at DESC, r.updated_at DESC, r.id DESC, r.match_id DESC";
}

QList<HistoryMatch> ProjectStore::searchHistory(const QString &query, std::optional<qint64> projectId,
                                                bool ungroupedOnly)
{
    // A blank query returns before the store's connection is asked for.
    if (query.trimmed().isEmpty())
        return {};
    return searchHistoryIn(m_store.db(), query, projectId, ungroupedOnly);
}

QList<HistoryMatch> ProjectStore::searchHistoryIn(Database &db, const QString &query,
                                                  std::optional<qint64> projectId, bool ungroupedOnly)
{
    // The same trimmed text serves the pattern and the excerpt, so both look for the same words.
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A project id takes precedence: ungroupedOnly has no effect when both are given.
    const HistoryScope scope = projectId       ? HistoryScope::Project
                               : ungroupedOnly ? HistoryScope::Ungrouped
                                               : HistoryScope::AllTopics;
    Statement statement = db.prepare(historySearchSql(scope));
    // ?1 appears in both the message and the title test, and this one binding serves both.
    statement.bind(1, historyLikePattern(trimmed));
    // Parameter ?2 exists in the Project statement alone, and SQLite reports binding an absent
    // parameter as an error.
    if (projectId)
        statement.bind(2, *projectId);

    QList<HistoryMatch> matches;
    while (statement.step()) {
        const DatabaseRow row = statement.row();
        const ChatTopic topic = ChatTopic::fromMap(row);
        // Empty for a title hit, whose row has no message; the excerpt is then taken from the
        // title.
        const std::optional<QString> content = rowOptionalText(row, u"match_content"_s);
        matches.append({.topic = topic,
                        .messageId = rowOptionalInteger(row, u"match_id"_s),
                        .excerpt = historyExcerpt(content ? *content : topic.title, trimmed)});
    }
    return matches;
}

} // namespace talvane
