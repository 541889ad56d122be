/*
 * Opens the chat database and brings its tables to the current version before anyone else uses the
 * connection. The stored version number decides the path: a current file is returned almost at
 * once, a newer one is refused, and an older or empty one is locked, read again and then created
 * or upgraded. Creation writes the full tables, while the upgrade adds what each version brought,
 * using the column arrays below. A new column therefore has to appear in both places, or new and
 * upgraded files would differ.
 */
#include "core/chat_schema.h"

#include "i18n/i18n.h"

#include <QSet>

#include <sqlite3.h>

#include <array>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The arrays down to messageColumnsV7 list what each version added to an existing table. Rows
// already stored read NULL in an added column unless its definition gives a default.
constexpr std::array<ChatSchema::Column, 1> providerColumnsV2{{{"preset_id", "TEXT"}}};

constexpr std::array<ChatSchema::Column, 5> messageColumnsV3{{
    {"model_id", "TEXT"},
    {"first_token_ms", "INTEGER"},
    {"total_ms", "INTEGER"},
    {"input_tokens", "INTEGER"},
    {"output_tokens", "INTEGER"},
}};

constexpr std::array<ChatSchema::Column, 3> messageColumnsV4{{
    {"provider_id", "INTEGER"},
    {"provider_name", "TEXT"},
    {"provider_preset_id", "TEXT"},
}};

constexpr std::array<ChatSchema::Column, 1> messageColumnsV5{{{"search_sources", "TEXT"}}};
constexpr std::array<ChatSchema::Column, 1> messageColumnsV6{{{"attachments", "TEXT"}}};

// SQLite refuses to add a NOT NULL column without a non-null default, so pinned_at needs its 0.
// With foreign keys on, an added REFERENCES column must default to NULL, as project_id does.
constexpr std::array<ChatSchema::Column, 2> topicColumnsV7{{
    {"project_id", "INTEGER REFERENCES projects(id) ON DELETE SET NULL"},
    {"pinned_at", "INTEGER NOT NULL DEFAULT 0"},
}};
constexpr std::array<ChatSchema::Column, 1> messageColumnsV7{{{"knowledge_sources", "TEXT"}}};

// Accepts lowercase ASCII letters and underscores only: "model_id" passes, while "topics2",
// "Topics" and the empty string do not.
bool isIdentifier(const char *text)
{
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (!((*text >= 'a' && *text <= 'z') || *text == '_'))
            return false;
    }
    return true;
}

/// A damaged file, or one that is no database, is named as such: SQLite's own
/// words ("file is not a database") do not tell the user which file or that it
/// was left alone.
[[noreturn]] void rethrowUnreadable(const DatabaseError &error, const QString &path)
{
    if (error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT)
        throw DatabaseError(F(u"i18n.chat_database_unreadable"_s, {path}), error.code(),
                            error.extendedCode());
    throw error;
}

} // namespace

// The supported version appears only in the message; stored 9 and supported 7 read "can't change
// version from 9 to 7".
DatabaseVersionError::DatabaseVersionError(int storedVersion, int supportedVersion)
    : Error(u"can't change version from %1 to %2"_s.arg(storedVersion).arg(supportedVersion)),
      m_storedVersion(storedVersion)
{
}

Database ChatSchema::open(const QString &path)
{
    Database db = Database::open(path);
    try {
        // Foreign keys are a per-connection switch, set outside any transaction;
        // without it no cascade of the schema happens.
        db.execute("PRAGMA foreign_keys = ON");
        if (db.queryInt("PRAGMA foreign_keys") != 1)
            throw DatabaseError(u"PRAGMA foreign_keys: not supported by this SQLite"_s, SQLITE_ERROR,
                                SQLITE_ERROR);

        // This first read takes no exclusive lock, so opening an up-to-date file does not shut out
        // other connections.
        const int stored = db.userVersion();
        if (stored == version) {
            // Files upgraded to this version by earlier builds lack the index.
            if (!db.queryInt(
                    "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'messages_topic'"))
                createMessagesTopicIndex(db);
            return db;
        }
        if (stored > version)
            throw DatabaseVersionError(stored, version);

        // The exclusive lock is held until the commit, so two processes opening the same old file
        // cannot both run the steps.
        Transaction transaction(db, Transaction::Mode::Exclusive);
        // Another process may have changed the file between the first read and
        // the lock.
        const int locked = db.userVersion();
        if (locked > version)
            throw DatabaseVersionError(locked, version);
        // When another process finished the work before the lock was obtained, the versions are
        // equal, nothing is written and the commit just ends the transaction.
        if (locked < version) {
            if (locked == 0)
                create(db);
            else
                upgrade(db, locked);
            db.setUserVersion(version);
        }
        transaction.commit();
        return db;
    } catch (const DatabaseError &error) {
        // A DatabaseVersionError is no DatabaseError, so it passes this handler and reaches the
        // caller unchanged.
        rethrowUnreadable(error, path);
    }
}

void ChatSchema::create(Database &db)
{
    // The tables written out in this method lack IF NOT EXISTS: a version-0 file that already has
    // one of them fails here instead of being stamped as current. AUTOINCREMENT keeps the id of a
    // deleted row from being given out again.
    db.execute("CREATE TABLE providers ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "name TEXT NOT NULL, "
               "protocol TEXT NOT NULL, "
               "base_url TEXT NOT NULL, "
               "model TEXT NOT NULL, "
               "preset_id TEXT)");
    createProjectTables(db);
    db.execute("CREATE TABLE topics ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "title TEXT NOT NULL, "
               "provider_id INTEGER REFERENCES providers(id) ON DELETE SET NULL, "
               "model TEXT NOT NULL, "
               "updated_at INTEGER NOT NULL, "
               "project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL, "
               "pinned_at INTEGER NOT NULL DEFAULT 0)");
    // Unlike in topics, provider_id has no foreign key here: deleting a provider clears it in
    // topics, but messages keep the id and name they were written with.
    db.execute("CREATE TABLE messages ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "topic_id INTEGER NOT NULL REFERENCES topics(id) ON DELETE CASCADE, "
               "role TEXT NOT NULL, "
               "content TEXT NOT NULL, "
               "created_at INTEGER NOT NULL, "
               "provider_id INTEGER, "
               "provider_name TEXT, "
               "provider_preset_id TEXT, "
               "model_id TEXT, "
               "first_token_ms INTEGER, "
               "total_ms INTEGER, "
               "input_tokens INTEGER, "
               "output_tokens INTEGER, "
               "search_sources TEXT, "
               "attachments TEXT, "
               "knowledge_sources TEXT)");
    createMessagesTopicIndex(db);
    createPromptTables(db);
    db.execute("CREATE INDEX topics_project ON topics(project_id)");
}

// The tests are independent, not alternatives, so a file passes through every step after its own
// version in order: from 4 runs the steps for 5, 6 and 7, and from 1 runs them all.
void ChatSchema::upgrade(Database &db, int from)
{
    if (from < 2) {
        addMissingColumns(db, "providers", providerColumnsV2);
        createPromptTables(db);
    }
    if (from < 3)
        addMissingColumns(db, "messages", messageColumnsV3);
    if (from < 4)
        addMissingColumns(db, "messages", messageColumnsV4);
    if (from < 5)
        addMissingColumns(db, "messages", messageColumnsV5);
    if (from < 6)
        addMissingColumns(db, "messages", messageColumnsV6);
    if (from < 7)
        ensureProjectSchema(db);
}

void ChatSchema::addMissingColumns(Database &db, const char *table, std::span<const Column> columns)
{
    Q_ASSERT(isIdentifier(table));
    QSet<QString> present;
    Statement info = db.prepare("SELECT name FROM pragma_table_info(?1)");
    info.bind(1, QString::fromLatin1(table));
    while (info.step())
        present.insert(info.text(0));
    // A table that does not exist has no columns to extend: adding to it would
    // fail anyway, but with a less telling message.
    if (present.isEmpty())
        throw DatabaseError(u"no such table: %1"_s.arg(QLatin1StringView(table)), SQLITE_ERROR,
                            SQLITE_ERROR);
    for (const Column &column : columns) {
        Q_ASSERT(isIdentifier(column.name));
        // Skipping present columns makes the call repeatable, as SQLite's ADD COLUMN has no IF NOT
        // EXISTS. The set is not updated in the loop, so a name listed twice would fail at its
        // second ALTER TABLE.
        if (present.contains(QLatin1StringView(column.name)))
            continue;
        // Identifiers cannot be bound; table, name and definition are constants
        // of this file.
        db.execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.name + ' '
                   + column.definition);
    }
}

// Each step tolerates what is already there, but topics and messages must exist. The caller
// supplies the transaction and the version stamp.
void ChatSchema::ensureProjectSchema(Database &db)
{
    createProjectTables(db);
    addMissingColumns(db, "topics", topicColumnsV7);
    addMissingColumns(db, "messages", messageColumnsV7);
    // Has to follow the topics columns above, since an upgraded file gets project_id only there.
    db.execute("CREATE INDEX IF NOT EXISTS topics_project ON topics(project_id)");
    createMessagesTopicIndex(db);
}

void ChatSchema::createMessagesTopicIndex(Database &db)
{
    // With id second, the messages of one topic come out of the index in id order without a
    // separate sort.
    db.execute("CREATE INDEX IF NOT EXISTS messages_topic ON messages(topic_id, id)");
}

void ChatSchema::createProjectTables(Database &db)
{
    db.execute("CREATE TABLE IF NOT EXISTS projects ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "name TEXT NOT NULL, "
               "instructions TEXT NOT NULL DEFAULT '', "
               "memory TEXT NOT NULL DEFAULT '')");
    db.execute("CREATE TABLE IF NOT EXISTS knowledge_documents ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, "
               "name TEXT NOT NULL, "
               "content TEXT NOT NULL, "
               "characters INTEGER NOT NULL, "
               "bytes INTEGER NOT NULL)");
    // The primary key allows one chunk per position in a document and also serves lookups by
    // document_id. Deleting a project cascades to its documents and from there to these chunks.
    db.execute("CREATE TABLE IF NOT EXISTS knowledge_chunks ("
               "document_id INTEGER NOT NULL REFERENCES knowledge_documents(id) ON DELETE CASCADE, "
               "position INTEGER NOT NULL, "
               "content TEXT NOT NULL, "
               "PRIMARY KEY(document_id, position))");
    db.execute("CREATE INDEX IF NOT EXISTS knowledge_project ON knowledge_documents(project_id)");
}

void ChatSchema::createPromptTables(Database &db)
{
    db.execute("CREATE TABLE IF NOT EXISTS settings ("
               "key TEXT PRIMARY KEY, "
               "value TEXT NOT NULL)");
    db.execute("CREATE TABLE IF NOT EXISTS model_prompts ("
               "provider_id INTEGER NOT NULL REFERENCES providers(id) ON DELETE CASCADE, "
               "model TEXT NOT NULL, "
               "prompt TEXT NOT NULL, "
               "PRIMARY KEY(provider_id, model))");
}

} // namespace talvane
