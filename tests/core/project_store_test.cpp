/*
 * Exercises ProjectStore against a real SQLite database in a temporary directory that is new for
 * every test. Projects and knowledge are written through the store, while topics and messages are
 * inserted by plain SQL so that their ids and times can be chosen. Results are read back through
 * the store or by counting rows. Forced failures come from temporary triggers and show that an
 * operation leaves nothing half done. The optimised retrieval and history search are compared row
 * by row with plainer SQL versions on generated data. File deletion goes to a recording callback,
 * except in one test.
 */
#include "core/attachment_store.h"
#include "core/chat_draft.h"
#include "core/chat_store.h"
#include "core/context_window.h"
#include "core/database.h"
#include "core/project_store.h"
#include "core/setting_keys.h"
#include "i18n/i18n.h"

#include "memory_secret_store.h"
#include "test_main.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// The history search written the plain way: topics left-joined with their
/// matching messages. searchHistory must give exactly its rows.
std::string plainHistorySql(ProjectStore::HistoryScope scope)
{
    // The project filter refers to ?2, and the other scopes have no such parameter, so a caller
    // may bind it only for Project.
    std::string filter;
    if (scope == ProjectStore::HistoryScope::Project)
        filter = " AND t.project_id = ?2";
    else if (scope == ProjectStore::HistoryScope::Ungrouped)
        filter = " AND t.project_id IS NULL";
    // The message pattern stands in the ON clause so that a topic matching by title alone survives
    // with a NULL match_id; in WHERE it would be lost. A topic with three matching messages gives
    // three rows. Because t.* comes first, a column added to topics shifts match_id, which
    // historyMatchesPlainJoin reads as column 7.
    return "SELECT t.*, m.id AS match_id, m.content AS match_content FROM topics t "
           "LEFT JOIN messages m ON m.topic_id = t.id AND m.content LIKE ?1 ESCAPE '\\' "
           "WHERE (t.title LIKE ?1 ESCAPE '\\' OR m.id IS NOT NULL)"
           + filter + " ORDER BY t.pinned_at DESC, t.updated_at DESC, t.id DESC, m.id DESC LIMIT 100";
}

using SourceKey = std::pair<qint64, int>;

// Keeps the order of the sources, so comparing two key lists also compares the ranking.
QList<SourceKey> keys(const QList<KnowledgeSource> &sources)
{
    QList<SourceKey> out;
    for (const KnowledgeSource &source : sources)
        out.append({source.documentId, source.chunk});
    return out;
}

// The keys are compared first, which also settles that both lists have the same length before
// `expected` is indexed. QCOMPARE normally returns only from this helper, so a failure is recorded
// while the calling test goes on.
void compareSources(const QList<KnowledgeSource> &actual, const QList<KnowledgeSource> &expected)
{
    QCOMPARE(keys(actual), keys(expected));
    for (qsizetype i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].name, expected[i].name);
        QCOMPARE(actual[i].text, expected[i].text);
        QCOMPARE(actual[i].storedLabel, std::nullopt);
    }
}

} // namespace

class ProjectStoreTest : public QObject
{
    Q_OBJECT

private:
    // Declared first so that it is destroyed last: the database file lies in this directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ChatStore> m_chatStore;
    // Built on *m_chatStore, so it must be reset before that object is replaced or destroyed.
    std::unique_ptr<ProjectStore> m_store;
    // One entry for each call of the deletion callback, so tests can tell one call with several
    // files from several calls.
    QList<QList<ChatAttachment>> m_deletedFiles;
    // Makes the callback throw before it records anything. init() clears it, so a test that sets
    // it does not affect the next one.
    bool m_failFileDeletion = false;

    // Asks the current m_chatStore each time, because openStore() replaces it.
    Database &db() { return m_chatStore->db(); }

    // Can be called again within a test: it opens the same directory anew, so what is read
    // afterwards comes from the disk. The secrets do not carry over, as each call makes a new
    // in-memory store.
    void openStore()
    {
        m_store.reset();
        m_chatStore = std::make_unique<ChatStore>(m_dir->path(),
                                                  std::make_unique<test::MemorySecretStore>());
        m_store = std::make_unique<ProjectStore>(*m_chatStore,
                                                 [this](const QList<ChatAttachment> &files) {
                                                     if (m_failFileDeletion)
                                                         throw Error(u"file deletion failed"_s);
                                                     m_deletedFiles.append(files);
                                                 });
    }

    // Writes the row directly, which leaves the memory cursor alone and lets a test choose the
    // times. Without a project, project_id is NULL, and a pinnedAt of 0 means not pinned.
    qint64 addTopic(const QString &title, std::optional<qint64> projectId = std::nullopt,
                    qint64 updatedAt = 1000, qint64 pinnedAt = 0)
    {
        db().run("INSERT INTO topics(title, model, updated_at, project_id, pinned_at) "
                 "VALUES (?1, 'm', ?2, ?3, ?4)",
                 title, updatedAt, projectId, pinnedAt);
        return db().lastInsertRowId();
    }

    // A given id lets a test know the cursor value to expect. Without one, NULL is bound and
    // SQLite assigns the id.
    qint64 addMessage(qint64 topicId, const QString &content, std::optional<qint64> id = std::nullopt)
    {
        db().run("INSERT INTO messages(id, topic_id, role, content, created_at) "
                 "VALUES (?1, ?2, 'user', ?3, 1)",
                 id, topicId, content);
        return db().lastInsertRowId();
    }

    std::optional<QString> setting(const QString &key) { return m_chatStore->setting(key); }

    // Gives -1 when there is no row or the value is NULL. COUNT(*) can never be -1, so a query
    // without a value cannot pass for an expected count.
    qint64 count(std::string_view sql) { return db().queryInt(sql).value_or(-1); }

    /// Makes the next statement of `kind` on `table` fail inside SQLite.
    void failOn(const char *kind, const char *table)
    {
        // The trigger stays until it is dropped and fires for each affected row, so a statement
        // that touches no row does not fail. Being temporary, it exists on this connection only.
        // ABORT undoes the failing statement but leaves the surrounding transaction open, so
        // rolling back is left to the code under test. Both arguments are pasted into the SQL and
        // must be plain keywords and names.
        db().execute(std::string("CREATE TEMP TRIGGER forced_failure BEFORE ") + kind + " ON main."
                     + table + " BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    }

private Q_SLOTS:
    // The expected error messages are looked up with T(), which needs the translations loaded.
    void initTestCase() { I18n::resetForTesting(TALVANE_SOURCE_DIR u"/assets/i18n"_s); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_deletedFiles.clear();
        m_failFileDeletion = false;
        openStore();
    }

    // Closes the stores before the directory is removed, as their database file is inside it.
    void cleanup()
    {
        m_store.reset();
        m_chatStore.reset();
        m_dir.reset();
    }

    // Lengths are counted before trimming; texts are stored trimmed.
    void saveProject_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<bool>("valid");
        const QString sixty(60, u'n');
        QTest::newRow("60 characters") << sixty << QString() << QString() << true;
        // The trimmed name would have a valid length of 60, but the 62 characters given are what
        // counts.
        QTest::newRow("60 padded to 62") << u" "_s + sixty + u" "_s << QString() << QString() << false;
        QTest::newRow("61 characters") << sixty + u"n"_s << QString() << QString() << false;
        QTest::newRow("padded name") << u"  Work  "_s << u" be brief \n"_s << u" likes tea "_s << true;
        QTest::newRow("blank name") << u"   "_s << QString() << QString() << false;
        QTest::newRow("empty name") << QString() << QString() << QString() << false;
        // 7990 letters and 10 spaces are exactly the 8000 allowed; only the letters are stored.
        QTest::newRow("8000 with trailing spaces")
            << u"p"_s << QString(7990, u'i') + QString(10, u' ') << QString() << true;
        QTest::newRow("8001 instructions") << u"p"_s << QString(8001, u'i') << QString() << false;
        QTest::newRow("4000 memory") << u"p"_s << QString() << QString(4000, u'm') << true;
        QTest::newRow("4001 memory") << u"p"_s << QString() << QString(4001, u'm') << false;
    }
    void saveProject()
    {
        QFETCH(QString, name);
        QFETCH(QString, instructions);
        QFETCH(QString, memory);
        QFETCH(bool, valid);
        if (!valid) {
            try {
                m_store->saveProject(std::nullopt, name, instructions, memory);
                QFAIL("accepted");
            } catch (const FormatError &error) {
                QCOMPARE(error.message(), T(u"i18n.project_invalid"_s));
            }
            // Refusal happens before anything is written, so the table is still empty.
            QCOMPARE(count("SELECT COUNT(*) FROM projects"), 0);
            return;
        }
        const qint64 id = m_store->saveProject(std::nullopt, name, instructions, memory);
        // Reopening makes sure that the project is read from the file and not from anything the
        // first store may still hold.
        openStore();
        const std::optional<ChatProject> project = m_store->project(id);
        QVERIFY(project);
        QCOMPARE(project->name, name.trimmed());
        QCOMPARE(project->instructions, instructions.trimmed());
        QCOMPARE(project->memory, memory.trimmed());
    }

    // Updates keep the id; an id without a row is a state error and writes nothing.
    void updateProject()
    {
        const qint64 first = m_store->saveProject(std::nullopt, u"A"_s, QString(), QString());
        const qint64 second = m_store->saveProject(std::nullopt, u"B"_s, QString(), QString());
        QCOMPARE(m_store->saveProject(first, u" A2 "_s, u"i"_s, u"m"_s), first);

        // The newer project comes first although the older one was updated last, so an update does
        // not change the order.
        const QList<ChatProject> projects = m_store->projects();
        QCOMPARE(projects.size(), 2);
        QCOMPARE(projects[0].id, second);
        QCOMPARE(projects[1].name, u"A2"_s);
        QCOMPARE(projects[1].memory, u"m"_s);

        try {
            // No project has this id. It must not be created under the given id, as the row count
            // below confirms.
            m_store->saveProject(second + 10, u"C"_s, QString(), QString());
            QFAIL("updated a missing project");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), T(u"i18n.project_missing"_s));
        }
        QCOMPARE(count("SELECT COUNT(*) FROM projects"), 2);
        QCOMPARE(m_store->project(second + 10), std::nullopt);
    }

    // Calls that need no rows answer without opening the database.
    void noDatabaseNeeded()
    {
        // An ordinary file stands where a directory is needed, so the database below it cannot be
        // opened.
        QFile blocker(m_dir->filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ChatStore broken(m_dir->filePath(u"blocker/inner"_s),
                         std::make_unique<test::MemorySecretStore>());
        ProjectStore store(broken, [](const QList<ChatAttachment> &) {});
        // Proves that the database really fails to open, and that this happens on first use and
        // not in the constructors. The calls after it would throw as well if they touched the
        // database.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, store.projects());
        QCOMPARE(store.project(std::nullopt), std::nullopt);
        // Each word here is a single letter, so there are no terms to look for. The next two lines
        // reach the same empty result by a zero budget and by a query that is blank once trimmed.
        QCOMPARE(store.retrieveKnowledge(1, u"a b, c!"_s).size(), 0);
        QCOMPARE(store.retrieveKnowledge(1, u"words"_s, 0).size(), 0);
        QCOMPARE(store.searchHistory(u"  \n"_s, std::nullopt, false).size(), 0);
    }

    // Deleting a project keeps its topics and messages, advances their memory
    // cursors, and removes its knowledge, its new-chat draft and the draft's files.
    void deleteProject()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 other = m_store->saveProject(std::nullopt, u"Q"_s, QString(), QString());
        const qint64 busy = addTopic(u"busy"_s, project);
        // The ids are chosen with a gap so that the newest id, 12, cannot be confused with the
        // number of messages.
        addMessage(busy, u"one"_s, 5);
        addMessage(busy, u"two"_s, 12);
        const qint64 empty = addTopic(u"empty"_s, project);
        const qint64 elsewhere = addTopic(u"elsewhere"_s, other);
        addMessage(elsewhere, u"three"_s, 20);
        // 1000 code points make three chunks, starting at 0, 450 and 900. All must go, since the
        // single chunk counted at the end belongs to the other project.
        m_store->addKnowledge(project, u"doc"_s, QString(1000, u'k'));
        const qint64 kept = m_store->addKnowledge(other, u"kept"_s, u"text"_s);
        const ChatAttachment file{.name = u"a.png"_s,
                                  .fileName = u"0a0a0a0a-0000-4000-8000-000000000000.png"_s,
                                  .mimeType = u"image/png"_s,
                                  .size = 10,
                                  .estimatedTokens = 2048};
        // A key with a project but no topic addresses the draft of a new chat in that project.
        m_chatStore->saveSetting(chatDraftKey({.projectId = project, .topicId = std::nullopt}),
                                 ChatDraft{.text = u"draft"_s, .attachments = {file}}.encode());

        m_store->deleteProject(project);

        QCOMPARE(m_store->project(project), std::nullopt);
        // The two topics of the deleted project are now ungrouped; the third is still in the other
        // project.
        QCOMPARE(count("SELECT COUNT(*) FROM topics WHERE project_id IS NULL"), 2);
        QCOMPARE(count("SELECT COUNT(*) FROM messages"), 3);
        // Cursor values are the highest message id of each topic, or 0 where there is none. The
        // topic of the other project gets no row at all.
        QCOMPARE(setting(u"memory_cursor_%1"_s.arg(busy)), u"12"_s);
        QCOMPARE(setting(u"memory_cursor_%1"_s.arg(empty)), u"0"_s);
        QCOMPARE(setting(u"memory_cursor_%1"_s.arg(elsewhere)), std::nullopt);
        QCOMPARE(count("SELECT COUNT(*) FROM knowledge_documents"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM knowledge_chunks"), 1);
        QCOMPARE(m_store->knowledgeText(kept), u"text"_s);
        QCOMPARE(setting(chatDraftKey({.projectId = project, .topicId = std::nullopt})), std::nullopt);
        // One call with one file: the attachment comes from the draft, which has to be read before
        // its row is deleted.
        QCOMPARE(m_deletedFiles.size(), 1);
        QCOMPARE(m_deletedFiles[0].size(), 1);
        QCOMPARE(m_deletedFiles[0][0].fileName, file.fileName);

        // An unknown id changes nothing.
        m_store->deleteProject(project + 100);
        QCOMPARE(m_store->projects().size(), 1);
    }

    // A failure at any step inside the deletion leaves the project whole and
    // deletes no files.
    void deleteProjectRollsBack_data()
    {
        // Each row names the statement that is made to fail, so together they interrupt the
        // deletion at different points.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("table");
        QTest::newRow("leaving the project") << "UPDATE"_ba
                                             << "topics"_ba;
        QTest::newRow("project row") << "DELETE"_ba
                                     << "projects"_ba;
        // The trigger fires although chunks go as a consequence of the deleted project, because
        // SQLite runs triggers for foreign key actions too.
        QTest::newRow("knowledge cascade") << "DELETE"_ba
                                           << "knowledge_chunks"_ba;
        QTest::newRow("draft row") << "DELETE"_ba
                                   << "settings"_ba;
    }
    void deleteProjectRollsBack()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, table);
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 topic = addTopic(u"t"_s, project);
        addMessage(topic, u"m"_s, 7);
        m_store->addKnowledge(project, u"doc"_s, u"knowledge text"_s);
        const QString draftKey = chatDraftKey({.projectId = project, .topicId = std::nullopt});
        const ChatAttachment file{.name = u"n.txt"_s,
                                  .fileName = u"0a0a0a0a-0000-4000-8000-000000000001.txt"_s,
                                  .mimeType = u"text/plain"_s,
                                  .size = 1,
                                  .estimatedTokens = 33};
        const QString draft = ChatDraft{.text = QString(), .attachments = {file}}.encode();
        m_chatStore->saveSetting(draftKey, draft);
        // Set only after the preparation, so that the writes above do not run into it.
        failOn(kind.constData(), table.constData());

        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->deleteProject(project));

        // Removed by hand because it would otherwise fail every later statement of its kind on
        // this connection.
        db().execute("DROP TRIGGER temp.forced_failure");
        QVERIFY(m_store->project(project));
        QCOMPARE(count("SELECT COUNT(*) FROM topics WHERE project_id IS NOT NULL"), 1);
        // An absent row, and not an old value, is expected here: the topic never had a cursor
        // before the attempt.
        QCOMPARE(setting(u"memory_cursor_%1"_s.arg(topic)), std::nullopt);
        QCOMPARE(m_store->knowledgeDocuments(project).size(), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM knowledge_chunks"), 1);
        QCOMPARE(setting(draftKey), draft);
        // Files cannot be brought back by a rollback, so they may be deleted only once the
        // database change is certain.
        QVERIFY(m_deletedFiles.isEmpty());
        // A transaction left open after the exception would swallow whatever is written next.
        QVERIFY(!db().inTransaction());
    }

    // The application's store deletes a removed project's draft files from the attachment folder.
    void deleteProjectUsesAttachmentFolder()
    {
        // Built without a callback, so the store's default way of deleting files is used in place
        // of the recording one.
        ProjectStore appStore(*m_chatStore);
        const qint64 project = appStore.saveProject(std::nullopt, u"P"_s, QString(), QString());
        const ChatAttachment file{.name = u"a.txt"_s,
                                  .fileName = u"0b0b0b0b-0000-4000-8000-000000000000.txt"_s,
                                  .mimeType = u"text/plain"_s,
                                  .size = 2,
                                  .estimatedTokens = 1};
        // The folder need not exist yet in a test run, and opening the file for writing would not
        // create it.
        QVERIFY(QDir().mkpath(AttachmentStore::instance().directory()));
        const QString path = QDir(AttachmentStore::instance().directory()).filePath(file.fileName);
        QFile stored(path);
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write("hi");
        stored.close();
        // The draft is the only link between the project and the file; the store learns from it
        // which name to delete.
        m_chatStore->saveSetting(chatDraftKey({.projectId = project, .topicId = std::nullopt}),
                                 ChatDraft{.text = QString(), .attachments = {file}}.encode());

        appStore.deleteProject(project);

        QVERIFY(!QFile::exists(path));
    }

    // A draft that cannot be decoded counts as empty; a failure deleting the
    // files reaches the caller after the project is gone.
    void deleteProjectDraftEdges()
    {
        const qint64 first = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        m_chatStore->saveSetting(chatDraftKey({.projectId = first, .topicId = std::nullopt}),
                                 u"{not json"_s);
        m_store->deleteProject(first);
        QCOMPARE(m_store->project(first), std::nullopt);
        // The unreadable draft is still removed, but it names no files, so the callback has
        // nothing to record.
        QCOMPARE(setting(chatDraftKey({.projectId = first, .topicId = std::nullopt})), std::nullopt);
        QVERIFY(m_deletedFiles.isEmpty());

        const qint64 second = m_store->saveProject(std::nullopt, u"Q"_s, QString(), QString());
        const ChatAttachment file{.name = u"x.bin"_s,
                                  .fileName = u"0a0a0a0a-0000-4000-8000-000000000002.bin"_s,
                                  .mimeType = u"application/octet-stream"_s,
                                  .size = 1,
                                  .estimatedTokens = 4096};
        m_chatStore->saveSetting(chatDraftKey({.projectId = second, .topicId = std::nullopt}),
                                 ChatDraft{.text = QString(), .attachments = {file}}.encode());
        // Switched on only now, after the first deletion in this test.
        m_failFileDeletion = true;
        QVERIFY_THROWS_EXCEPTION(Error, m_store->deleteProject(second));
        // The exception does not mean that the deletion was undone: files are handled after the
        // commit, so a caller that catches it finds the project already gone.
        QCOMPARE(m_store->project(second), std::nullopt);
    }

    // Moving advances the memory cursor to the newest message in both directions.
    void moveTopic()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 topic = addTopic(u"t"_s);
        // Message ids 5, 9 and 12 give a cursor of 12 on the move.
        for (const qint64 id : {5, 9, 12})
            addMessage(topic, u"m"_s, id);
        const QString cursor = u"memory_cursor_%1"_s.arg(topic);

        m_store->moveTopic(topic, project);
        QCOMPARE(count("SELECT project_id FROM topics"), project);
        QCOMPARE(setting(cursor), u"12"_s);

        // A newer message before the way back makes the second move distinguishable: the cursor
        // must go from 12 to 15 and not merely stay.
        addMessage(topic, u"m"_s, 15);
        m_store->moveTopic(topic, std::nullopt);
        QCOMPARE(db().queryInt("SELECT project_id FROM topics"), std::nullopt);
        QCOMPARE(setting(cursor), u"15"_s);

        // No messages, so there is no highest id and 0 is stored.
        const qint64 quiet = addTopic(u"quiet"_s);
        m_store->moveTopic(quiet, project);
        QCOMPARE(setting(u"memory_cursor_%1"_s.arg(quiet)), u"0"_s);

        // A missing topic still gets its cursor row.
        m_store->moveTopic(999, project);
        QCOMPARE(setting(u"memory_cursor_999"_s), u"0"_s);
    }

    // A failing cursor write or an unknown project leaves the topic where it was.
    void moveTopicRollsBack()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 topic = addTopic(u"t"_s);
        addMessage(topic, u"m"_s, 3);

        // The cursor is written to settings, so this lets the move fail on that write; the project
        // assignment must not remain without it.
        failOn("INSERT", "settings");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->moveTopic(topic, project));
        db().execute("DROP TRIGGER temp.forced_failure");
        QCOMPARE(db().queryInt("SELECT project_id FROM topics"), std::nullopt);

        // Only one project exists, so the next id refers to nothing and the database refuses the
        // assignment. No cursor row may stay behind either.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->moveTopic(topic, project + 1));
        QCOMPARE(db().queryInt("SELECT project_id FROM topics"), std::nullopt);
        QCOMPARE(setting(u"memory_cursor_%1"_s.arg(topic)), std::nullopt);
        QVERIFY(!db().inTransaction());
    }

    // Pinning stores the current time or 0 and leaves the update time alone.
    void pinTopic()
    {
        const qint64 topic = addTopic(u"t"_s, std::nullopt, 4242);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        m_store->pinTopic(topic, true);
        const qint64 pinned = count("SELECT pinned_at FROM topics");
        // The time of pinning is unknown to the test, so it is bracketed by clock readings taken
        // before and after the call.
        QVERIFY(pinned >= before && pinned <= QDateTime::currentMSecsSinceEpoch());
        m_store->pinTopic(topic, false);
        QCOMPARE(count("SELECT pinned_at FROM topics"), 0);
        QCOMPARE(count("SELECT updated_at FROM topics"), 4242);
    }

    // A document is stored whole with its measures, and cut into chunks.
    void addKnowledge()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        // White space at both ends and an emoji make three things visible: the text is stored
        // untrimmed, characters are code points, and bytes are UTF-8.
        const QString text = u"  "_s + QString(500, u'语') + u"😀 tail\n"_s;
        const qint64 first = m_store->addKnowledge(project, u"  notes.md "_s, text);
        const qint64 second = m_store->addKnowledge(project, u"b"_s, u"short"_s);

        const QList<KnowledgeDocument> documents = m_store->knowledgeDocuments(project);
        QCOMPARE(documents.size(), 2);
        // Newest first, as with projects.
        QCOMPARE(documents[0].id, second);
        QCOMPARE(documents[1].name, u"notes.md"_s);
        // Two spaces, 500 ideographs, the emoji as one and the 6 characters of " tail\n" are 509.
        // In UTF-8 the same text is 2 + 1500 + 4 + 6 = 1512 bytes.
        QCOMPARE(documents[1].characters, 2 + 500 + 1 + 6);
        QCOMPARE(m_store->knowledgeText(first), text);
        QCOMPARE(db().queryInt("SELECT bytes FROM knowledge_documents WHERE id = ?1", first),
                 text.toUtf8().size());

        Statement chunks = db().prepare(
            "SELECT position, content FROM knowledge_chunks WHERE document_id = ?1 ORDER BY position");
        chunks.bindAll(first);
        QStringList stored;
        while (chunks.step()) {
            // Positions must start at 0 and run without a gap, because the number of chunks read
            // so far is the expected position.
            QCOMPARE(chunks.integer(0), stored.size());
            stored.append(chunks.text(1));
        }
        QCOMPARE(stored, knowledgeChunks(text));
        // 509 code points lie beyond the second start at 450 but short of the third at 900.
        QCOMPARE(stored.size(), 2);

        m_store->deleteKnowledge(first);
        // An id without a document gives an empty text and no exception. The one chunk left
        // belongs to the second document.
        QCOMPARE(m_store->knowledgeText(first), QString());
        QCOMPARE(count("SELECT COUNT(*) FROM knowledge_chunks"), 1);
        QCOMPARE(m_store->knowledgeDocuments(project).size(), 1);
    }

    // Refused documents, a failing chunk insert and an unknown project store nothing.
    void addKnowledgeFailures()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        try {
            m_store->addKnowledge(project, u"x"_s, u"   %PDF-1.5"_s);
            QFAIL("accepted a PDF");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), T(u"i18n.knowledge_invalid"_s));
        }

        // Fails only on the third chunk. 2000 characters give five, so the document row and two
        // chunks are already written when the error comes and have to be rolled back.
        db().execute("CREATE TEMP TRIGGER forced_failure BEFORE INSERT ON main.knowledge_chunks "
                     "WHEN NEW.position = 2 BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 m_store->addKnowledge(project, u"x"_s, QString(2000, u'a')));
        db().execute("DROP TRIGGER temp.forced_failure");

        // The text is valid here; the database refuses it because no project has this id.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, m_store->addKnowledge(project + 1, u"x"_s, u"text"_s));
        QCOMPARE(count("SELECT COUNT(*) FROM knowledge_documents"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM knowledge_chunks"), 0);
        QVERIFY(!db().inTransaction());
    }

    // A project holds at most 50 documents and 10,485,760 bytes.
    void knowledgeCapacity()
    {
        const qint64 byCount = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        for (int i = 0; i < 50; ++i)
            m_store->addKnowledge(byCount, u"d%1"_s.arg(i), u"text %1"_s.arg(i));
        try {
            m_store->addKnowledge(byCount, u"d50"_s, u"one more"_s);
            QFAIL("accepted a 51st document");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), T(u"i18n.knowledge_capacity"_s));
        }
        // The refused document left no trace, and the 50 before it are untouched.
        QCOMPARE(m_store->knowledgeDocuments(byCount).size(), 50);

        // 17 documents of 600,000 bytes, then the rest up to the limit exactly.
        const qint64 bySize = m_store->saveProject(std::nullopt, u"Q"_s, QString(), QString());
        // Each text is 200,000 ideographs of three bytes, the longest one a document may have. The
        // 17 make 10,200,000 bytes, while their number stays far below 50. A second project is
        // used since the first is full by count.
        for (int i = 0; i < 17; ++i)
            m_store->addKnowledge(bySize, u"big%1"_s.arg(i), QString(200000, u'语'));
        const qint64 left = 10485760 - 17 * 600000;
        QCOMPARE(left, 285760);
        // 95,253 ideographs are 285,759 bytes. Two letters more make 285,761, one byte too many;
        // with a single letter, as in the next call, the limit is met exactly and accepted.
        QVERIFY_THROWS_EXCEPTION(
            FormatError, m_store->addKnowledge(bySize, u"over"_s, QString(95253, u'语') + u"ab"_s));
        m_store->addKnowledge(bySize, u"fits"_s, QString(95253, u'语') + u"a"_s);
        QCOMPARE(m_store->knowledgeDocuments(bySize).size(), 18);
    }

    // Ranking by distinct terms, newer documents first on ties, then the
    // earlier chunk; at most six, within the token budget.
    void retrieve_data()
    {
        // Queries run against the same five documents each time, and the fifth, in another
        // project, matches most of them but may never appear.
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("budget");
        QTest::addColumn<QList<SourceKey>>("expected");
        // Documents 1..4 as created in retrieve(); chunk positions after the comma.
        QTest::newRow("two terms beat one")
            << u"Apple banana"_s << 1800 << QList<SourceKey>{{2, 0}, {3, 0}, {1, 0}};
        // The word occurs only in the name of document 3, so names are searched as well as
        // contents.
        QTest::newRow("name matches") << u"recipes"_s << 1800 << QList<SourceKey>{{3, 0}};
        QTest::newRow("ideograph pairs") << u"语言模型"_s << 1800 << QList<SourceKey>{{4, 0}};
        QTest::newRow("no match") << u"zebra"_s << 1800 << QList<SourceKey>{};
        // Document 2 ranks first, but its 167 characters do not fit in 80. Document 3 fits. Every
        // source also costs a flat 64, so at most 16 are left and document 1 is out.
        QTest::newRow("tight budget skips and goes on")
            << u"apple banana"_s << 80 << QList<SourceKey>{{3, 0}};
    }
    void retrieve()
    {
        QFETCH(QString, query);
        QFETCH(int, budget);
        QFETCH(QList<SourceKey>, expected);
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 other = m_store->saveProject(std::nullopt, u"Q"_s, QString(), QString());
        // The ids are checked because the expected keys in the table are written as 1 to 4, which
        // holds only for a fresh database.
        QCOMPARE(m_store->addKnowledge(project, u"fruit"_s, u"An APPLE a day."_s), 1);
        QCOMPARE(m_store->addKnowledge(project, u"long"_s, u"apple and banana "_s + QString(150, u'x')),
                 2);
        QCOMPARE(m_store->addKnowledge(project, u"recipes"_s, u"Banana bread"_s), 3);
        QCOMPARE(m_store->addKnowledge(project, u"zh"_s, u"大语言模型的上下文"_s), 4);
        m_store->addKnowledge(other, u"elsewhere"_s, u"apple banana recipes"_s);

        // The expected list is applied to the ranking in memory and to the SQL version, so the two
        // cannot agree on a wrong answer.
        QCOMPARE(keys(m_store->retrieveKnowledge(project, query, budget)), expected);
        QCOMPARE(keys(m_store->retrieveKnowledgeWithSql(project, query, budget)), expected);
    }

    // With a budget of 1800 a first chunk costing 1900 is skipped while a later,
    // shorter one is taken; the seventh chunk that fits is not taken.
    void retrieveBudget()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        for (int i = 0; i < 7; ++i)
            m_store->addKnowledge(project, u"small%1"_s.arg(i), u"topic"_s);
        // 450 astral code points (1350 tokens), a name of 478 tokens and 64: 1892.
        const QString big = QString(450, u'x').replace(u"x"_s, u"😀"_s);
        const QString name = u"topic "_s + QString(240, u'名').left(238);
        // Added last and matching through its name, it ranks first among equals. Retrieval
        // therefore meets the entry that does not fit before all others and must go on after it.
        const qint64 large = m_store->addKnowledge(project, name, big);
        const int cost = ContextWindow::estimateTokens(big) + ContextWindow::estimateTokens(name) + 64;
        QVERIFY(cost > 1800);

        const QList<KnowledgeSource> sources = m_store->retrieveKnowledge(project, u"topic"_s);
        QCOMPARE(sources.size(), 6);
        QVERIFY(std::none_of(sources.begin(), sources.end(),
                             [&](const KnowledgeSource &s) { return s.documentId == large; }));
        // All seven small documents match equally, so the newest six are taken in descending
        // order; the oldest, large - 7, is left out.
        QCOMPARE(sources.first().documentId, large - 1);
        QCOMPARE(sources.last().documentId, large - 6);
        compareSources(m_store->retrieveKnowledgeWithSql(project, u"topic"_s), sources);
    }

    // The in-memory ranking gives exactly the SQL statement's result on varied data.
    void retrieveMatchesSql()
    {
        // The fixed seed produces the same documents and queries on every run, so a mismatch can
        // be reproduced.
        QRandomGenerator rng(11);
        // Mixes upper and lower case, accented letters, ideographs, an emoji and single letters,
        // so that the two versions must agree on case folding and on what counts as a term.
        const QStringList words{u"alpha"_s,  u"Beta"_s,   u"GAMMA"_s, u"delta_x"_s, u"语言"_s, u"模型"_s,
                                u"上下文"_s, u"Ärger"_s,  u"naïve"_s, u"x86"_s,     u"42"_s,   u"😀"_s,
                                u"token"_s,  u"budget"_s, u"a"_s,     u"b"_s};
        const auto text = [&](int wordCount) {
            QStringList picked;
            for (int i = 0; i < wordCount; ++i)
                picked.append(words[rng.bounded(words.size())]);
            // About one text in three is joined without spaces, which makes words run together and
            // terms match inside longer words.
            return picked.join(rng.bounded(3) == 0 ? u""_s : u" "_s);
        };
        QList<qint64> projects;
        for (int p = 0; p < 3; ++p)
            projects.append(m_store->saveProject(std::nullopt, u"P%1"_s.arg(p), QString(), QString()));
        // Spread evenly, each project gets 20 documents, well within the limit of 50.
        for (int d = 0; d < 60; ++d) {
            m_store->addKnowledge(projects[d % 3], text(1 + rng.bounded(3)), text(5 + rng.bounded(400)));
        }
        for (int q = 0; q < 60; ++q) {
            const QString query = text(1 + rng.bounded(12));
            const qint64 project = projects[q % 3];
            // Every fourth query has the small budget. With at least 64 for each source, no more
            // than four fit, so skipping matters there and the limit of six elsewhere.
            const int budget = q % 4 == 0 ? 300 : 1800;
            compareSources(m_store->retrieveKnowledge(project, query, budget),
                           m_store->retrieveKnowledgeWithSql(project, query, budget));
        }
        // More than 100 matching chunks: the same first 100 are considered.
        const qint64 many = m_store->saveProject(std::nullopt, u"many"_s, QString(), QString());
        // 2007 code points make five chunks, so the 30 documents bring 150. Only the last chunk of
        // each contains "common", while "ww" is in all of them.
        for (int d = 0; d < 30; ++d)
            m_store->addKnowledge(many, u"doc"_s, QString(2000, u'w') + u" common"_s);
        compareSources(m_store->retrieveKnowledge(many, u"common ww"_s, 100000),
                       m_store->retrieveKnowledgeWithSql(many, u"common ww"_s, 100000));
    }

    // Every knowledge write reaches the next retrieval, whoever makes it; a
    // rolled-back write does not, and an open transaction sees its own.
    void retrieveSeesWrites()
    {
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        // Runs a new retrieval through m_store each time, so every check below shows whether that
        // store noticed the change before it.
        const auto found = [&] { return keys(m_store->retrieveKnowledge(project, u"needle"_s)); };
        // Also has the store answer once before any write, so a result it kept from here would be
        // out of date at the next check.
        QCOMPARE(found(), QList<SourceKey>{});

        const qint64 first = m_store->addKnowledge(project, u"a"_s, u"needle one"_s);
        QCOMPARE(found(), (QList<SourceKey>{{first, 0}}));

        // A second store on the same connection writes.
        ProjectStore second(*m_chatStore, [](const QList<ChatAttachment> &) {});
        const qint64 other = second.addKnowledge(project, u"b"_s, u"needle two"_s);
        QCOMPARE(found(), (QList<SourceKey>{{other, 0}, {first, 0}}));

        // Plain SQL on the connection.
        db().run("UPDATE knowledge_chunks SET content = 'hay' WHERE document_id = ?1", other);
        QCOMPARE(found(), (QList<SourceKey>{{first, 0}}));

        // Another connection to the file.
        {
            // The block closes this connection again. Its change goes past everything that the
            // first connection could observe in its own statements.
            Database outside = Database::open(m_chatStore->databasePath());
            outside.run("DELETE FROM knowledge_documents WHERE id = ?1", first);
        }
        QCOMPARE(found(), QList<SourceKey>{});

        // Rolled back: not seen. Inside the transaction: its own write is seen.
        {
            // Never committed, so leaving the block rolls it back.
            Transaction transaction(db());
            const qint64 pending = insertProjectKnowledge(transaction, project, u"c"_s, u"needle"_s);
            // The store reads on the connection that holds the transaction and so sees the pending
            // row.
            QCOMPARE(found(), (QList<SourceKey>{{pending, 0}}));
        }
        // Whatever was loaded during the transaction has to be discarded with it.
        QCOMPARE(found(), QList<SourceKey>{});

        // The id of the rolled-back document can be handed out again here, so an id alone does not
        // identify a state of the data.
        const qint64 last = m_store->addKnowledge(project, u"d"_s, u"needle"_s);
        QCOMPARE(found(), (QList<SourceKey>{{last, 0}}));
        m_store->deleteProject(project);
        QCOMPARE(found(), QList<SourceKey>{});
    }

    void history_data()
    {
        QTest::addColumn<QString>("query");
        // 0 searches everything, 1 only the test's project and 2 only topics without a project;
        // history() translates the number into arguments.
        QTest::addColumn<int>("scope");
        QTest::addColumn<QStringList>("expected");
        // Each expected hit: "<topic title>/<message text or '-'>".
        QTest::newRow("percent is literal") << u"50%"_s << 0 << QStringList{u"plain/got 50% off"_s};
        QTest::newRow("underscore is literal") << u"a_b"_s << 0 << QStringList{u"plain/a_b"_s};
        QTest::newRow("quote and backslash")
            << u"it's \\ ok"_s << 0 << QStringList{u"plain/it's \\ ok"_s};
        QTest::newRow("ASCII case folds") << u"APPLES"_s << 0 << QStringList{u"plain/50 apples"_s};
        QTest::newRow("other letters do not") << u"äpfel"_s << 0 << QStringList{};
        // The pinned topic leads although its update time, 1000, is the oldest. After it come 4000
        // and 3000, and within one topic the message with the higher id is first.
        QTest::newRow("pinned, then newest, newest message first")
            << u"shared"_s << 0
            << QStringList{u"pinned/shared"_s, u"project shared/-"_s, u"plain/shared 2"_s,
                           u"plain/shared 1"_s};
        // The topic's only message does not match, so the hit comes without a message and is shown
        // as "-".
        QTest::newRow("title only") << u"PROJECT"_s << 0 << QStringList{u"project shared/-"_s};
        QTest::newRow("project only") << u"shared"_s << 1 << QStringList{u"project shared/-"_s};
        QTest::newRow("ungrouped only")
            << u"shared"_s << 2
            << QStringList{u"pinned/shared"_s, u"plain/shared 2"_s, u"plain/shared 1"_s};
        QTest::newRow("trimmed") << u"  a_b \n"_s << 0 << QStringList{u"plain/a_b"_s};
    }
    void history()
    {
        QFETCH(QString, query);
        QFETCH(int, scope);
        QFETCH(QStringList, expected);
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 plain = addTopic(u"plain"_s, std::nullopt, 3000);
        for (const QString &text : {u"got 50% off"_s, u"50 apples"_s, u"a_b"_s, u"axb"_s,
                                    u"it's \\ ok"_s, u"shared 1"_s, u"shared 2"_s})
            addMessage(plain, text);
        addMessage(addTopic(u"pinned"_s, std::nullopt, 1000, 5), u"shared"_s);
        addMessage(addTopic(u"project shared"_s, project, 4000), u"nothing"_s);

        const QList<HistoryMatch> matches = m_store->searchHistory(
            query, scope == 1 ? std::optional<qint64>(project) : std::nullopt, scope == 2);
        QStringList actual;
        for (const HistoryMatch &match : matches) {
            // Without a message id the title alone matched, and the excerpt is then the title
            // itself.
            if (match.messageId) {
                const QString content = *db().queryText("SELECT content FROM messages WHERE id = ?1",
                                                        *match.messageId);
                actual.append(match.topic.title + u"/"_s + content);
                // The excerpt is built for the trimmed query, which makes a difference in the row
                // with spaces around it.
                QCOMPARE(match.excerpt, historyExcerpt(content, query.trimmed()));
            } else {
                actual.append(match.topic.title + u"/-"_s);
                QCOMPARE(match.excerpt, match.topic.title);
            }
        }
        QCOMPARE(actual, expected);
        // Seven messages in the plain topic and one in each of the others: searching has neither
        // added nor removed any.
        QCOMPARE(count("SELECT COUNT(*) FROM messages"), 9);
    }

    // A hit deep in a long message gives an excerpt around it.
    void historyExcerptOfLongMessage()
    {
        const qint64 topic = addTopic(u"t"_s);
        // Stored with a capital letter and searched in lower case; the excerpt shows the stored
        // spelling.
        addMessage(topic, QString(499, u'a') + u"Needle"_s + QString(300, u'b'));
        const QList<HistoryMatch> matches = m_store->searchHistory(u"needle"_s, std::nullopt, false);
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches[0].excerpt,
                 u"…"_s + QString(35, u'a') + u"Needle"_s + QString(119, u'b') + u"…"_s);
    }

    // The search gives exactly the rows of the plain left join, on varied data
    // and in every scope, also when more than 100 rows match.
    void historyMatchesPlainJoin()
    {
        QRandomGenerator rng(5);
        // Contains both LIKE wildcards, the escape character and a quote, along with an umlaut in
        // both cases, which LIKE in SQLite does not fold by default.
        const QStringList words{u"red"_s,  u"Green"_s, u"BLUE"_s, u"50%"_s, u"a_b"_s,
                                u"语言"_s, u"x\\y"_s,  u"o'k"_s,  u"Ä"_s,   u"ä"_s};
        const auto text = [&](int count) {
            QStringList picked;
            for (int i = 0; i < count; ++i)
                picked.append(words[rng.bounded(words.size())]);
            return picked.join(u' ');
        };
        const qint64 project = m_store->saveProject(std::nullopt, u"P"_s, QString(), QString());
        const qint64 otherProject = m_store->saveProject(std::nullopt, u"Q"_s, QString(), QString());
        // Spans all the inserts below, since addTopic and addMessage use the same connection.
        // Without the commit they would be rolled back.
        Transaction fill(db());
        for (int t = 0; t < 60; ++t) {
            // A third of the topics goes to each project and a third stays ungrouped, so no scope
            // is empty.
            const std::optional<qint64> in = t % 3 == 0   ? std::optional<qint64>(project)
                                             : t % 3 == 1 ? std::optional<qint64>(otherProject)
                                                          : std::nullopt;
            // Few distinct update and pin times, so that ties reach the ids.
            const qint64 topic = addTopic(text(1 + rng.bounded(2)), in, 1000 * rng.bounded(4),
                                          rng.bounded(5) == 0 ? 77 : 0);
            // Between 0 and 7 messages, so some topics can match by title alone.
            for (int m = rng.bounded(8); m > 0; --m)
                addMessage(topic, text(1 + rng.bounded(6)));
        }
        fill.commit();
        using Scope = ProjectStore::HistoryScope;
        // The single space goes straight into the pattern here, whereas searchHistory would trim
        // it away and find nothing. "e" occurs in three of the ten words once ASCII case is folded
        // and brings far more than 100 rows.
        for (const QString &query : {u"red"_s, u"green blue"_s, u"50%"_s, u"a_b"_s, u"语言"_s, u"x\\y"_s,
                                     u"o'k"_s, u"ä"_s, u"e"_s, u" "_s}) {
            for (const Scope scope : {Scope::AllTopics, Scope::Project, Scope::Ungrouped}) {
                Statement plain = db().prepare(plainHistorySql(scope));
                plain.bind(1, historyLikePattern(query));
                if (scope == Scope::Project)
                    plain.bind(2, project);
                QList<std::pair<qint64, std::optional<qint64>>> expected;
                // Column 0 is the topic id and column 7 the matching message, empty for a title
                // hit. The list keeps the row order, so sorting and the cut at 100 are compared as
                // well.
                while (plain.step())
                    expected.append({plain.integer(0), plain.optionalInteger(7)});

                // Takes the same parameters as the plain statement and must return its columns in
                // the same places.
                Statement fast = db().prepare(ProjectStore::historySearchSql(scope));
                fast.bind(1, historyLikePattern(query));
                if (scope == Scope::Project)
                    fast.bind(2, project);
                QList<std::pair<qint64, std::optional<qint64>>> actual;
                while (fast.step())
                    actual.append({fast.integer(0), fast.optionalInteger(7)});
                QCOMPARE(actual, expected);
            }
        }
        // Confirms through the public call that the limit is really reached with this data, so the
        // comparison above has covered a truncated result.
        QCOMPARE(m_store->searchHistory(u"e"_s, std::nullopt, false).size(), 100);
    }
};

TALVANE_TEST_GUILESS_MAIN(ProjectStoreTest)
#include "project_store_test.moc"
