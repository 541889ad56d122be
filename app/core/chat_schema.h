#pragma once

#include "core/database.h"
#include "core/errors.h"

#include <span>

namespace talvane {

/// The file holds a schema newer than this build knows. The file was not changed.
class DatabaseVersionError final : public Error
{
public:
    DatabaseVersionError(int storedVersion, int supportedVersion);
    [[nodiscard]] int storedVersion() const noexcept { return m_storedVersion; }

private:
    int m_storedVersion;
};

/// The schema of the chat database ("model_chat.db") at version 7: eight tables
/// (providers, topics, messages, settings, model_prompts, projects,
/// knowledge_documents, knowledge_chunks) and the indexes messages_topic,
/// topics_project and knowledge_project, plus the upgrade from every older
/// version. Readers address columns by name: an upgraded file has the
/// same columns as a new one, but the added ones stand last.
class ChatSchema final
{
public:
    ChatSchema() = delete;

    static constexpr int version = 7;

    /// A column to add: both texts are constants of the code (they become SQL).
    struct Column
    {
        const char *name;
        const char *definition;
    };

    /// Opens the file at `path` (creating it when absent), switches foreign keys
    /// on for the connection and brings the file to `version`: creation for an
    /// empty file (version 0), the upgrade steps for versions 1 to 6, together
    /// with the new version stamp in one exclusive transaction. A version-7 file
    /// without messages_topic (upgraded by an earlier build) gets the index.
    /// Throws DatabaseVersionError for a newer file and DatabaseError for any
    /// other failure (a damaged file or one that is not a database gets a message
    /// saying so); in every failure case the file keeps its contents and version.
    [[nodiscard]] static Database open(const QString &path);

    /// Adds each column of `columns` (in order) that `table` lacks, with
    /// ALTER TABLE … ADD COLUMN. Present columns are left as they are.
    static void addMissingColumns(Database &db, const char *table, std::span<const Column> columns);

    /// Brings a file to the project schema (the version-7 step).
    static void ensureProjectSchema(Database &db);

    /// Creates projects, knowledge_documents, knowledge_chunks and the index
    /// knowledge_project where absent.
    static void createProjectTables(Database &db);

    /// Creates settings and model_prompts where absent.
    static void createPromptTables(Database &db);

    /// Creates the index messages_topic (topic_id, id) where absent: reading or
    /// deleting a topic would scan every message without it.
    static void createMessagesTopicIndex(Database &db);

private:
    static void create(Database &db);
    static void upgrade(Database &db, int from);
};

} // namespace talvane
