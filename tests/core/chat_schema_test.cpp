/*
 * Checks that ChatSchema::open brings a chat database to version 7, whether the file is new, old
 * or already current, and that it refuses newer or damaged files without changing a byte. Old
 * files are built by writeFixture from the oldColumns table, with contents from rowValues; the
 * upgrade tests read the same two sources again to know which columns and values to expect. Tests
 * that need a file in a special state prepare it in an inner scope, so that connection is gone
 * before the file is hashed or reopened.
 */
#include "core/chat_schema.h"

#include "i18n/i18n.h"
#include "test_main.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// One column of an old schema: the version that introduced it and its
/// definition as that version's build wrote it.
struct OldColumn
{
    const char *table;
    const char *name;
    // Everything that follows the column name in CREATE TABLE; writeFixture pastes it in
    // unchanged.
    const char *definition;
    // A fixture has the column if since <= version: messages at version 3 runs from id to
    // output_tokens, ten columns, and has no provider_id yet.
    int since;
};

// The tables providers, topics and messages as the builds of versions 1 to 6
// created them; settings and model_prompts appeared with version 2.
constexpr OldColumn oldColumns[] = {
    {"providers", "id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1},
    {"providers", "name", "TEXT NOT NULL", 1},
    {"providers", "protocol", "TEXT NOT NULL", 1},
    {"providers", "base_url", "TEXT NOT NULL", 1},
    {"providers", "model", "TEXT NOT NULL", 1},
    {"providers", "preset_id", "TEXT", 2},
    {"topics", "id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1},
    {"topics", "title", "TEXT NOT NULL", 1},
    {"topics", "provider_id", "INTEGER REFERENCES providers(id) ON DELETE SET NULL", 1},
    {"topics", "model", "TEXT NOT NULL", 1},
    {"topics", "updated_at", "INTEGER NOT NULL", 1},
    {"messages", "id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1},
    {"messages", "topic_id", "INTEGER NOT NULL REFERENCES topics(id) ON DELETE CASCADE", 1},
    {"messages", "role", "TEXT NOT NULL", 1},
    {"messages", "content", "TEXT NOT NULL", 1},
    {"messages", "created_at", "INTEGER NOT NULL", 1},
    {"messages", "model_id", "TEXT", 3},
    {"messages", "first_token_ms", "INTEGER", 3},
    {"messages", "total_ms", "INTEGER", 3},
    {"messages", "input_tokens", "INTEGER", 3},
    {"messages", "output_tokens", "INTEGER", 3},
    {"messages", "provider_id", "INTEGER", 4},
    {"messages", "provider_name", "TEXT", 4},
    {"messages", "provider_preset_id", "TEXT", 4},
    {"messages", "search_sources", "TEXT", 5},
    {"messages", "attachments", "TEXT", 6},
};

/// Values written into the fixture rows, one per old column (ids included).
QVariantMap rowValues(const char *table, int row)
{
    // As a QString the name is compared by its text; comparing the char pointers would compare
    // addresses.
    const QString t = QString::fromLatin1(table);
    if (t == u"providers") {
        // Integers are qint64 because writeFixture binds only LongLong variants as integers; a
        // plain int would go in through toString().
        return {{u"id"_s, qint64(row)},
                {u"name"_s, u"Provider «%1»"_s.arg(row)},
                {u"protocol"_s, u"openai_chat"_s},
                {u"base_url"_s, u"https://api.example.com/v%1"_s.arg(row)},
                {u"model"_s, u"model-%1"_s.arg(row)},
                {u"preset_id"_s, row == 1 ? QVariant(u"openai"_s) : QVariant()}};
    }
    // The first title holds Chinese text and an emoji, which needs a surrogate pair in UTF-16, so
    // a faulty conversion to or from UTF-8 shows up as a changed value.
    if (t == u"topics") {
        return {{u"id"_s, qint64(row)},
                {u"title"_s, row == 1 ? u"春日出行 😀"_s : u""_s},
                {u"provider_id"_s, qint64(1)},
                {u"model"_s, u"model-1"_s},
                {u"updated_at"_s, qint64(1700000000000) + row}};
    }
    // Any other table name gets a messages row. All messages belong to topic 1, which lets
    // upgradesKeepRows expect none after deleting that topic. Rows 1 and 3 are user messages with
    // a null first_token_ms, row 2 is an assistant message with 420, so both a null and a number
    // have to survive the upgrade.
    return {{u"id"_s, qint64(row)},
            {u"topic_id"_s, qint64(1)},
            {u"role"_s, row % 2 ? u"user"_s : u"assistant"_s},
            {u"content"_s, u"line one\nline 'two' \"three\" %1"_s.arg(row)},
            {u"created_at"_s, qint64(1700000000100) + row},
            {u"model_id"_s, u"model-1"_s},
            {u"first_token_ms"_s, row % 2 ? QVariant() : QVariant(qint64(420))},
            {u"total_ms"_s, qint64(1234)},
            {u"input_tokens"_s, qint64(11)},
            {u"output_tokens"_s, QVariant()},
            {u"provider_id"_s, qint64(1)},
            {u"provider_name"_s, u"Provider «1»"_s},
            {u"provider_preset_id"_s, QVariant()},
            {u"search_sources"_s, u"[{\"title\":\"t\",\"url\":\"https://e.example\"}]"_s},
            {u"attachments"_s, u"[]"_s}};
}

// The names come in the order of oldColumns, which is also the order in which writeFixture creates
// the columns. Within a table the entries are sorted by since, so the names of an early version
// are a prefix of those of a later one; upgradesKeepRows relies on that.
QStringList oldColumnNames(const char *table, int version)
{
    QStringList names;
    for (const OldColumn &column : oldColumns) {
        if (qstrcmp(column.table, table) == 0 && column.since <= version)
            names << QString::fromLatin1(column.name);
    }
    return names;
}

/// A database file as the build of `version` left it, with two providers, two
/// topics and three messages (and a setting and a prompt from version 2 on).
void writeFixture(const QString &path, int version)
{
    // Opened with Database::open because ChatSchema::open would fill the new file with the version
    // 7 schema.
    Database db = Database::open(path);
    // Parents come before children: topics refer to provider 1 and messages to topic 1, so those
    // rows must exist first if foreign keys are enforced.
    for (const char *table : {"providers", "topics", "messages"}) {
        QStringList definitions;
        for (const OldColumn &column : oldColumns) {
            if (qstrcmp(column.table, table) == 0 && column.since <= version)
                definitions << QString::fromLatin1(column.name) + u' '
                                   + QString::fromLatin1(column.definition);
        }
        // SQL cannot bind table names or column definitions as parameters, so they are put into
        // the text; the values below are bound.
        db.execute((u"CREATE TABLE %1 (%2)"_s.arg(QLatin1StringView(table), definitions.join(u", "_s)))
                       .toStdString());
        const QStringList names = oldColumnNames(table, version);
        QStringList parameters;
        // SQLite numbers parameters from 1. Providers at version 1 has five columns and gets ?1 to
        // ?5, which is why the loop below binds name i to i + 1.
        for (int i = 1; i <= names.size(); ++i)
            parameters << u"?%1"_s.arg(i);
        const int rows = qstrcmp(table, "messages") == 0 ? 3 : 2;
        for (int row = 1; row <= rows; ++row) {
            Statement insert = db.prepare(
                u"INSERT INTO %1(%2) VALUES(%3)"_s
                    .arg(QLatin1StringView(table), names.join(u", "_s), parameters.join(u", "_s))
                    .toStdString());
            // The map covers the columns of every version; looking values up by name leaves out
            // those this version lacks.
            const QVariantMap values = rowValues(table, row);
            for (int i = 0; i < names.size(); ++i) {
                const QVariant value = values.value(names[i]);
                // Null has to be tested first: an empty variant is not a LongLong and would reach
                // toString(), storing text where the column should hold NULL.
                if (value.isNull())
                    insert.bind(i + 1, nullptr);
                else if (value.typeId() == QMetaType::LongLong)
                    insert.bind(i + 1, value.toLongLong());
                else
                    insert.bind(i + 1, value.toString());
            }
            insert.run();
        }
    }
    // Version 1 had neither table, so its upgrade has to create both.
    if (version >= 2) {
        db.execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        db.execute("CREATE TABLE model_prompts (provider_id INTEGER NOT NULL REFERENCES providers(id) "
                   "ON DELETE CASCADE, model TEXT NOT NULL, prompt TEXT NOT NULL, "
                   "PRIMARY KEY(provider_id, model))");
        db.execute(
            "INSERT INTO settings VALUES('global_prompt', 'Be brief'), ('search_provider_id', '')");
        db.execute("INSERT INTO model_prompts VALUES(1, 'model-1', 'Use metric')");
    }
    // A new SQLite file carries user version 0, so the number must be written for the file to
    // count as one of the old versions.
    db.setUserVersion(version);
}

// Hashes the whole file, so a single changed byte shows. A file that cannot be opened gives an
// empty array, which cannot equal a 32-byte SHA-256 value.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QStringList columnsOf(Database &db, const QString &table)
{
    QStringList names;
    Statement info = db.prepare("SELECT name FROM pragma_table_info(?1)");
    info.bind(1, table);
    while (info.step())
        names << info.text(0);
    return names;
}

// Sorted by name so that callers can compare with a fixed list. The filter drops the indexes
// SQLite creates by itself for keys, such as the text primary key of settings; sqlite_sequence
// passes it and is therefore part of allTables.
QStringList schemaObjects(Database &db, const char *type)
{
    QStringList names;
    Statement list = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE "
                                "'sqlite_autoindex%' ORDER BY name");
    list.bind(1, QString::fromLatin1(type));
    while (list.step())
        names << list.text(0);
    return names;
}

/// Each index's table and columns, by index name.
QStringList indexDefinitions(Database &db)
{
    // An entry reads "name table(column,column)". Comparing names alone would miss an index of the
    // right name on the wrong columns.
    QStringList definitions;
    Statement list = db.prepare(
        "SELECT m.name, m.tbl_name, group_concat(i.name, ',') FROM sqlite_master m,"
        " pragma_index_info(m.name) i WHERE m.type = 'index' GROUP BY m.name"
        " ORDER BY m.name");
    while (list.step())
        definitions << list.text(0) + u' ' + list.text(1) + u'(' + list.text(2) + u')';
    return definitions;
}

// Must stay in name order, as schemaObjects returns it. SQLite adds sqlite_sequence itself once a
// table uses AUTOINCREMENT, hence nine names for eight tables.
const QStringList allTables{u"knowledge_chunks"_s,
                            u"knowledge_documents"_s,
                            u"messages"_s,
                            u"model_prompts"_s,
                            u"projects"_s,
                            u"providers"_s,
                            u"settings"_s,
                            u"sqlite_sequence"_s,
                            u"topics"_s};

} // namespace

// Every slot works on files of its own, so the order of the slots does not matter and a failed one
// leaves nothing behind that another would read.
class ChatSchemaTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all slots; the directory and its files are removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    int m_fileCount = 0;

    // Returns a path only and creates no file. The counter goes up on each call, giving chat1.db,
    // chat2.db and so on, so a data row never meets the file of an earlier row.
    QString newPath() { return m_dir.filePath(u"chat%1.db"_s.arg(++m_fileCount)); }

private Q_SLOTS:
    // refusesDamagedFile compares with a text from F(), which needs the language loaded.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // A new file ends at version 7 with the eight tables, the three indexes,
    // the columns in their creation order and foreign keys on.
    void createsNewFile()
    {
        const QString path = newPath();
        Database db = ChatSchema::open(path);
        QCOMPARE(db.userVersion(), 7);
        // SQLite keeps this setting per connection and not in the file, so each open has to switch
        // it on; without it the REFERENCES clauses have no effect.
        QCOMPARE(db.queryInt("PRAGMA foreign_keys"), 1);
        QCOMPARE(schemaObjects(db, "table"), allTables);
        QCOMPARE(schemaObjects(db, "index"),
                 (QStringList{u"knowledge_project"_s, u"messages_topic"_s, u"topics_project"_s}));
        QCOMPARE(columnsOf(db, u"topics"_s),
                 (QStringList{u"id"_s, u"title"_s, u"provider_id"_s, u"model"_s, u"updated_at"_s,
                              u"project_id"_s, u"pinned_at"_s}));
        // The fifteen messages columns of version 6 and knowledge_sources.
        QCOMPARE(columnsOf(db, u"messages"_s).size(), 16);
        QCOMPARE(columnsOf(db, u"messages"_s).last(), u"knowledge_sources"_s);
    }

    // The cascades of the schema work on the opened connection: a topic takes its
    // messages, a provider nulls its topics and takes its prompts, a project
    // nulls its topics and takes its documents with their chunks.
    void cascades()
    {
        Database db = ChatSchema::open(newPath());
        // Topic 1 has two messages and a project, topic 2 has one message and no project; each
        // later delete therefore has rows to change and rows to leave alone.
        db.execute("INSERT INTO providers(id, name, protocol, base_url, model) VALUES(1, 'p', "
                   "'openai_chat', 'https://h', 'm');"
                   "INSERT INTO projects(id, name) VALUES(1, 'pr');"
                   "INSERT INTO topics(id, title, provider_id, model, updated_at, project_id) "
                   "VALUES(1, 'a', 1, 'm', 1, 1), (2, 'b', 1, 'm', 1, NULL);"
                   "INSERT INTO messages(topic_id, role, content, created_at) VALUES(1, 'user', "
                   "'x', 1), (1, 'assistant', 'y', 2), (2, 'user', 'z', 3);"
                   "INSERT INTO model_prompts VALUES(1, 'm', 'prompt');"
                   "INSERT INTO knowledge_documents(id, project_id, name, content, characters, "
                   "bytes) VALUES(1, 1, 'd', 'c', 1, 1);"
                   "INSERT INTO knowledge_chunks VALUES(1, 0, 'c')");
        db.run("DELETE FROM topics WHERE id = ?1", 1);
        QCOMPARE(db.queryInt("SELECT count(*) FROM messages"), 1);
        QCOMPARE(db.queryInt("SELECT topic_id FROM messages"), 2);
        // Only topic 2 is left and it has no project yet; without this the check after the
        // project's deletion would find a NULL that was there all along.
        db.execute("UPDATE topics SET project_id = 1");
        db.run("DELETE FROM providers WHERE id = ?1", 1);
        // The topic itself must remain, with NULL as its provider.
        QVERIFY(db.queryInt("SELECT provider_id FROM topics WHERE id = 2") == std::nullopt);
        QCOMPARE(db.queryInt("SELECT count(*) FROM model_prompts"), 0);
        db.run("DELETE FROM projects WHERE id = ?1", 1);
        QVERIFY(db.queryInt("SELECT project_id FROM topics WHERE id = 2") == std::nullopt);
        QCOMPARE(db.queryInt("SELECT count(*) FROM knowledge_documents"), 0);
        // Two levels deep: deleting the project takes the document, and that takes the chunk.
        QCOMPARE(db.queryInt("SELECT count(*) FROM knowledge_chunks"), 0);
    }

    // Every old version upgrades with its rows in place: each stored value is
    // kept, the added columns follow the old ones in step order, pinned_at reads
    // 0, and the indexes are those of a new file, messages_topic included.
    void upgradesKeepRows_data()
    {
        QTest::addColumn<int>("version");
        for (int version = 1; version <= 6; ++version)
            QTest::addRow("v%d", version) << version;
    }
    void upgradesKeepRows()
    {
        QFETCH(int, version);
        const QString path = newPath();
        writeFixture(path, version);

        {
            Database db = ChatSchema::open(path);
            QCOMPARE(db.userVersion(), 7);
        }
        // Reopened to prove the upgrade was committed to the file.
        Database db = ChatSchema::open(path);
        QCOMPARE(db.userVersion(), 7);
        QCOMPARE(db.queryInt("PRAGMA foreign_keys"), 1);
        QCOMPARE(schemaObjects(db, "table"), allTables);
        QCOMPARE(schemaObjects(db, "index"),
                 (QStringList{u"knowledge_project"_s, u"messages_topic"_s, u"topics_project"_s}));
        {
            Database fresh = ChatSchema::open(newPath());
            // A new file serves as the reference, so the index columns need not be spelled out
            // here.
            QCOMPARE(indexDefinitions(db), indexDefinitions(fresh));
        }

        // The five names of version 1, then the ten that versions 3 to 6 added, taken with mid(5).
        // The list does not depend on the starting version: an upgrade must append its columns in
        // the same order in which the old builds introduced them.
        QStringList expectedMessages = oldColumnNames("messages", 1);
        expectedMessages << oldColumnNames("messages", 6).mid(expectedMessages.size())
                         << u"knowledge_sources"_s;
        QCOMPARE(columnsOf(db, u"messages"_s), expectedMessages);
        QCOMPARE(columnsOf(db, u"topics"_s), oldColumnNames("topics", 6)
                                                 << u"project_id"_s << u"pinned_at"_s);
        // Nothing was added to providers after preset_id in version 2.
        QCOMPARE(columnsOf(db, u"providers"_s), oldColumnNames("providers", 6));

        for (const char *table : {"providers", "topics", "messages"}) {
            const QStringList names = oldColumnNames(table, version);
            const int rows = qstrcmp(table, "messages") == 0 ? 3 : 2;
            // The loop below reads just the expected number of rows, so a surplus row would go
            // unnoticed without this count.
            QCOMPARE(
                db.queryInt((u"SELECT count(*) FROM %1"_s.arg(QLatin1StringView(table))).toStdString()),
                rows);
            // The fixture wrote the ids 1, 2, 3 itself, so sorting by id pairs each step with the
            // same row number in rowValues.
            Statement select = db.prepare(
                (u"SELECT * FROM %1 ORDER BY id"_s.arg(QLatin1StringView(table))).toStdString());
            for (int row = 1; row <= rows; ++row) {
                QVERIFY(select.step());
                const QVariantMap stored = select.row();
                const QVariantMap written = rowValues(table, row);
                for (const QString &name : names)
                    QCOMPARE(stored.value(name), written.value(name));
                // The remaining columns are those the starting version lacked. From version 1,
                // preset_id must read NULL even for provider 1; from version 2 it is an old column
                // and must still be "openai".
                for (const QString &name : stored.keys()) {
                    if (names.contains(name))
                        continue;
                    // Columns the upgrade added hold their defaults.
                    QCOMPARE(stored.value(name),
                             name == u"pinned_at" ? QVariant(qint64(0)) : QVariant());
                }
            }
        }
        if (version >= 2) {
            QCOMPARE(db.queryText("SELECT value FROM settings WHERE key = ?1", u"global_prompt"_s),
                     u"Be brief"_s);
            QCOMPARE(db.queryText("SELECT value FROM settings WHERE key = ?1", u"search_provider_id"_s),
                     u""_s);
            QCOMPARE(db.queryText("SELECT prompt FROM model_prompts"), u"Use metric"_s);
        } else {
            // From version 1 the table is new and must exist without rows; the query would throw
            // if it were missing.
            QCOMPARE(db.queryInt("SELECT count(*) FROM settings"), 0);
        }

        // The upgraded file's cascades work like a new file's.
        db.run("DELETE FROM topics WHERE id = ?1", 1);
        QCOMPARE(db.queryInt("SELECT count(*) FROM messages"), 0);
        db.execute("INSERT INTO projects(id, name) VALUES(5, 'p')");
        db.execute("UPDATE topics SET project_id = 5");
        db.run("DELETE FROM projects WHERE id = ?1", 5);
        // Topic 1 is already deleted, so the one remaining row is topic 2 and no WHERE is needed.
        QVERIFY(db.queryInt("SELECT project_id FROM topics") == std::nullopt);
    }

    // A version-7 file that an earlier build upgraded without messages_topic gets it when opened.
    void missingTopicIndexIsAdded()
    {
        const QString path = newPath();
        {
            Database db = ChatSchema::open(path);
            // The file still says version 7, so the index has to come back without any version
            // step being due.
            db.execute("DROP INDEX messages_topic");
        }
        Database db = ChatSchema::open(path);
        QCOMPARE(schemaObjects(db, "index"),
                 (QStringList{u"knowledge_project"_s, u"messages_topic"_s, u"topics_project"_s}));
    }

    // A version-6 file that already has topics.project_id gets only pinned_at and
    // knowledge_sources; no ALTER TABLE fails.
    void upgradeSkipsPresentColumns()
    {
        const QString path = newPath();
        writeFixture(path, 6);
        {
            // Database::open leaves the file at version 6; ChatSchema::open would upgrade it
            // before the column could be added by hand.
            Database db = Database::open(path);
            db.execute("ALTER TABLE topics ADD COLUMN project_id INTEGER");
            // The 9 marks the existing column: if the upgrade replaced it instead of skipping it,
            // the value would be lost.
            db.execute("UPDATE topics SET project_id = 9 WHERE id = 2");
        }
        Database db = ChatSchema::open(path);
        QCOMPARE(columnsOf(db, u"topics"_s), oldColumnNames("topics", 6)
                                                 << u"project_id"_s << u"pinned_at"_s);
        QCOMPARE(columnsOf(db, u"messages"_s).last(), u"knowledge_sources"_s);
        QCOMPARE(db.queryInt("SELECT project_id FROM topics WHERE id = 2"), 9);
    }

    // A failing upgrade step rolls the whole upgrade back: the file keeps its
    // version and bytes, and the open fails.
    void failedUpgradeChangesNothing()
    {
        const QString path = newPath();
        writeFixture(path, 4);
        {
            Database db = Database::open(path);
            // From version 4 the upgrade still has to add columns to messages, so the missing
            // table makes it throw.
            db.execute("DROP TABLE messages");
        }
        const QByteArray before = fileHash(path);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, (void)ChatSchema::open(path));
        QCOMPARE(fileHash(path), before);
        // Opened without the schema so that looking at the file does not start the upgrade again.
        Database db = Database::open(path);
        QCOMPARE(db.userVersion(), 4);
        // A topics table with pinned_at, or a projects table, would mean that some steps stayed in
        // the file although another failed.
        QVERIFY(!columnsOf(db, u"topics"_s).contains(u"pinned_at"_s));
        QCOMPARE(schemaObjects(db, "table").contains(u"projects"_s), false);
    }

    // A newer file is refused with the exact version text and left byte for byte.
    void refusesNewerVersion()
    {
        const QString path = newPath();
        {
            Database db = ChatSchema::open(path);
            db.execute("INSERT INTO settings VALUES('k', 'v')");
            // One above the version that ChatSchema supports, which makes an otherwise intact file
            // count as newer.
            db.setUserVersion(8);
        }
        const QByteArray before = fileHash(path);
        try {
            (void)ChatSchema::open(path);
            QFAIL("a version-8 file must not open");
        } catch (const DatabaseVersionError &error) {
            QCOMPARE(error.message(), u"can't change version from 8 to 7"_s);
            QCOMPARE(error.storedVersion(), 8);
        }
        QCOMPARE(fileHash(path), before);
    }

    // A file that is not a database, or is damaged, gets a message naming it as
    // such, and its bytes stay as they were.
    void refusesDamagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("these are notes, not a database\n").repeated(200);
        // The length is given because the SQLite signature is 15 characters and a NUL; without it
        // the array would end before the NUL and the signature would not match.
        QByteArray header("SQLite format 3\0", 16);
        // 16 + 4080 gives 4096 bytes: the signature is right, but all the header fields after it
        // are filled with the same byte.
        QTest::newRow("damaged header") << header + QByteArray(4080, '\xee');
    }
    void refusesDamagedFile()
    {
        QFETCH(QByteArray, content);
        const QString path = newPath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out what QFile still buffers, so SQLite finds the complete content.
        file.close();
        try {
            (void)ChatSchema::open(path);
            QFAIL("a damaged file must not open");
        } catch (const DatabaseError &error) {
            // Which of the two codes SQLite reports depends on where it stumbles, and the message
            // must be the same for both.
            QVERIFY(error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT);
            QCOMPARE(error.message(), F(u"i18n.chat_database_unreadable"_s, {path}));
            // The comparison with F() would also pass if the text had no place for the path; this
            // makes sure the user sees which file is meant.
            QVERIFY(error.message().contains(path));
        }
        // Compared with the bytes in memory, which also shows that the file was written as
        // intended.
        QCOMPARE(fileHash(path), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    }

    // Reopening a version-7 file runs no step: its bytes do not change.
    void reopenChangesNothing()
    {
        const QString path = newPath();
        {
            Database db = ChatSchema::open(path);
            db.execute("INSERT INTO settings VALUES('k', 'v')");
        }
        // Taken after the writing connection is gone, so the row is part of the hash and any
        // difference comes from the second open.
        const QByteArray before = fileHash(path);
        {
            Database db = ChatSchema::open(path);
            QCOMPARE(db.queryText("SELECT value FROM settings WHERE key = 'k'"), u"v"_s);
        }
        QCOMPARE(fileHash(path), before);
    }

    // addMissingColumns adds only what is missing, in the given order.
    void addMissingColumns()
    {
        Database db = Database::open(newPath());
        db.execute("CREATE TABLE t (a TEXT, c INTEGER)");
        // Columns a and c exist with other types than listed, so a match goes by name alone.
        // Missing are b and d, which are appended after c and give a, c, b, d. SQLite accepts NOT
        // NULL in ADD COLUMN only with a non-null default, hence the 0 for d.
        const ChatSchema::Column columns[] = {
            {"a", "INTEGER"}, {"b", "TEXT"}, {"c", "TEXT"}, {"d", "INTEGER NOT NULL DEFAULT 0"}};
        ChatSchema::addMissingColumns(db, "t", columns);
        QCOMPARE(columnsOf(db, u"t"_s), (QStringList{u"a"_s, u"c"_s, u"b"_s, u"d"_s}));
        // An unknown table must end in an error and not pass for a table that needs nothing.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, ChatSchema::addMissingColumns(db, "missing", columns));
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatSchemaTest)
#include "chat_schema_test.moc"
