/*
 * Stores topics and messages and looks after what hangs on them: drafts, agent tasks, attachment
 * files and provider keys. New messages go through insertMessage inside a transaction opened by
 * the caller, together with the topic's timestamp and the removal of a sent draft. Deletion spans
 * the database and the file store, so deleteTopic first collects names, then deletes rows in one
 * transaction and touches files last. removeOrphanAttachments works from the other side, starting
 * from the references that messages and drafts still hold.
 */
#include "core/chat_store.h"

#include "core/attachment_store.h"
#include "core/chat_draft.h"
#include "core/keychain_access_exception.h"
#include "core/provider_presets.h"
#include "core/setting_keys.h"
#include "core/setting_text.h"
#include "core/topic_title.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

std::optional<QString> presetIdFor(const ProviderConfig &config)
{
    const std::optional<ProviderPreset> preset = presetForProvider(config);
    return preset ? std::optional(preset->presetId) : std::nullopt;
}

} // namespace

// Opens no transaction itself: callers hold one, so the message and their other writes succeed or
// fail together. Fields a caller leaves out keep the defaults of MessageRow. The row id is read
// straight after the insert, before another insert on this connection can replace it.
qint64 ChatStore::insertMessage(Database &database, const MessageRow &row)
{
    database.run("INSERT INTO messages(topic_id, role, content, created_at, provider_id, provider_name,"
                 " provider_preset_id, model_id, first_token_ms, total_ms, input_tokens, output_tokens,"
                 " search_sources, attachments, knowledge_sources)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                 row.topicId, row.role, row.content, row.createdAt, row.providerId, row.providerName,
                 row.providerPresetId, row.modelId, row.firstTokenMs, row.totalMs, row.inputTokens,
                 row.outputTokens, row.searchSources, row.attachments, row.knowledgeSources);
    return database.lastInsertRowId();
}

QList<ChatTopic> ChatStore::topics()
{
    // SQLite treats NULL as smaller than any number, so with DESC the topics without a pin time
    // come after the pinned ones. Within equal pins the latest change comes first, and the id
    // settles ties so the order stays stable.
    Statement query = db().prepare(
        "SELECT id, title, provider_id, model, updated_at, project_id, pinned_at"
        " FROM topics ORDER BY pinned_at DESC, updated_at DESC, id DESC");
    QList<ChatTopic> topics;
    while (query.step())
        topics.append(ChatTopic::fromMap(query.row()));
    return topics;
}

QList<ChatMessage> ChatStore::messages(qint64 topicId)
{
    // Sorting by id rather than created_at matters because storeWatchTurn gives a question and its
    // answer the same time; the id keeps the question first.
    Statement query = db().prepare("SELECT * FROM messages WHERE topic_id = ?1 ORDER BY id");
    query.bindAll(topicId);
    QList<ChatMessage> messages;
    while (query.step())
        messages.append(ChatMessage::fromMap(query.row()));
    return messages;
}

qint64 ChatStore::createTopicWithMessage(const ProviderConfig &config, const QString &model,
                                         const QString &content, const NewTopicOptions &options)
{
    QStringList names;
    for (const ChatAttachment &attachment : options.attachments)
        names.append(attachment.name);
    // A message may consist of files only. With no text and the attachments a.pdf and b.png, the
    // title is made from "a.pdf, b.png".
    const QString title = initialTopicTitle(content.isEmpty() ? names.join(u", "_s) : content);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::optional<QString> presetId = presetIdFor(config);

    Database &database = db();
    Transaction transaction(database);
    database.run("INSERT INTO topics(title, provider_id, model, updated_at, project_id)"
                 " VALUES(?1, ?2, ?3, ?4, ?5)",
                 title, config.id, model, now, options.projectId);
    // Must be read before insertMessage, whose own insert changes the connection's last row id.
    const qint64 topicId = database.lastInsertRowId();
    insertMessage(database, {.topicId = topicId,
                             .role = u"user"_s,
                             .content = content,
                             .createdAt = now,
                             .providerId = config.id,
                             .providerName = config.name,
                             .providerPresetId = presetId,
                             .modelId = model,
                             .attachments = ChatAttachment::encode(options.attachments)});
    // The draft goes in the same transaction as the message it became: if anything fails before
    // the commit, the draft is still there and the text is not lost.
    if (options.draftKey)
        database.run("DELETE FROM settings WHERE key = ?1", *options.draftKey);
    transaction.commit();
    return topicId;
}

qint64 ChatStore::addMessage(qint64 topicId, const QString &role, const QString &content,
                             const QString &model, const ProviderConfig &config,
                             const NewMessageDetails &details)
{
    const std::optional<QString> presetId = presetIdFor(config);
    Database &database = db();
    Transaction transaction(database);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 messageId = insertMessage(
        database, {.topicId = topicId,
                   .role = role,
                   .content = content,
                   .createdAt = now,
                   .providerId = config.id,
                   .providerName = config.name,
                   .providerPresetId = presetId,
                   .modelId = model,
                   .firstTokenMs = details.firstTokenMs,
                   .totalMs = details.totalMs,
                   .inputTokens = details.inputTokens,
                   .outputTokens = details.outputTokens,
                   .searchSources = SearchSource::encode(details.searchSources),
                   .attachments = ChatAttachment::encode(details.attachments),
                   .knowledgeSources = KnowledgeSource::encode(details.knowledgeSources)});
    // Uses the same time as the message's created_at, which moves the topic up in the order
    // topics() returns. Being in the transaction, it cannot change without the message.
    database.run("UPDATE topics SET updated_at = ?2 WHERE id = ?1", topicId, now);
    if (details.draftKey)
        database.run("DELETE FROM settings WHERE key = ?1", *details.draftKey);
    transaction.commit();
    return messageId;
}

void ChatStore::updateTopic(qint64 topicId, const TopicChanges &changes)
{
    // COALESCE keeps the stored value wherever a change is empty, so passing only a title leaves
    // model and provider_id alone. It follows that this method cannot reset a column to NULL.
    // updated_at moves on each call, even when no field is given.
    db().run("UPDATE topics SET model = COALESCE(?2, model), provider_id = COALESCE(?3, provider_id),"
             " title = COALESCE(?4, title), updated_at = ?5 WHERE id = ?1",
             topicId, changes.model, changes.providerId, changes.title,
             QDateTime::currentMSecsSinceEpoch());
}

bool ChatStore::updateTopicTitleIfUnchanged(qint64 topicId, const QString &oldTitle,
                                            const QString &newTitle)
{
    // The old title is part of the WHERE clause, so check and write are one statement. If the
    // title was changed in the meantime, no row matches, the newer title stays and the result is
    // false. updated_at is left alone, so a new title does not reorder the topics.
    return db().run("UPDATE topics SET title = ?3 WHERE id = ?1 AND title = ?2", topicId, oldTitle,
                    newTitle)
           == 1;
}

// Works in three stages: collect the file names and task keys while the rows still exist, delete
// the rows in one transaction, then delete the files. The names can't be looked up after the
// second stage, so the collecting must stay in front.
void ChatStore::deleteTopic(qint64 topicId)
{
    Database &database = db();
    const QString draftKey = chatDraftKey({.projectId = std::nullopt, .topicId = topicId});

    // The files to delete: the draft's, then every message's. Unreadable
    // references do not keep the topic alive: their files, if any, are no longer
    // referenced once the rows are gone and fall to removeOrphanAttachments.
    QList<ChatAttachment> files;
    try {
        files = ChatDraft::decode(setting(draftKey)).attachments;
    } catch (const FormatError &) {
        qWarning("deleteTopic: the draft of topic %lld cannot be read; it is deleted without its files",
                 topicId);
    }
    {
        Statement query = database.prepare(
            "SELECT id, attachments FROM messages"
            " WHERE topic_id = ?1 AND attachments IS NOT NULL ORDER BY id");
        query.bindAll(topicId);
        while (query.step()) {
            // The try block sits inside the loop so that one unreadable row costs only its own
            // files; those of the other messages are still collected.
            try {
                files.append(ChatAttachment::decode(query.optionalText(1)));
            } catch (const FormatError &) {
                qWarning("deleteTopic: the attachments of message %lld cannot be read; its files are"
                         " left to the orphan clean-up",
                         query.integer(0));
            }
        }
    }
    // The names come from stored text and are about to be used for deleting files, so names that
    // AttachmentStore does not accept as its own are dropped first.
    files.removeIf(
        [](const ChatAttachment &file) { return !AttachmentStore::isValidStoredName(file.fileName); });

    // The topic's agent tasks: rows whose JSON has a text "id" and this topic as
    // its integer "topicId". Rows that are not JSON belong to no topic and stay.
    QStringList taskKeys;
    // Runs parallel to taskKeys: index i in both lists belongs to the same task. The key removes
    // the task's row, the id finds its notes and its files.
    QStringList taskIds;
    {
        // SQLite's JSON functions raise an error on malformed text and the order of AND terms is
        // not guaranteed, so CASE makes json_valid run first. For topic 7, {"id":"a","topicId":7}
        // matches, while "topicId":"7" does not, as its type is text.
        Statement query = database.prepare(
            "SELECT key, json_extract(value, '$.id') FROM settings WHERE key GLOB ?2"
            " AND CASE WHEN json_valid(value) THEN json_type(value, '$.id') = 'text'"
            " AND json_type(value, '$.topicId') = 'integer' AND json_extract(value, '$.topicId') = ?1"
            " ELSE 0 END");
        query.bindAll(topicId, QString::fromLatin1(agentTaskKeyPattern));
        while (query.step()) {
            taskKeys.append(query.text(0));
            taskIds.append(query.text(1));
        }
    }

    {
        Transaction transaction(database);
        database.run("DELETE FROM topics WHERE id = ?1", topicId);
        database.run("DELETE FROM settings WHERE key = ?1", draftKey);
        for (qsizetype i = 0; i < taskKeys.size(); ++i) {
            database.run("DELETE FROM settings WHERE key = ?1", taskKeys.at(i));
            database.run("DELETE FROM settings WHERE key GLOB ?1", agentNotePattern(taskIds.at(i)));
        }
        database.run("DELETE FROM settings WHERE key IN (?1, ?2, ?3)", watchSearchTopicKey(topicId),
                     memoryCursorSetting(topicId), memoryTopicSetting(topicId));
        transaction.commit();
    }

    // Files only once the rows are gone: a failed transaction leaves the topic
    // whole, its task results included.
    const AttachmentStore &attachments = AttachmentStore::instance();
    for (const QString &taskId : std::as_const(taskIds))
        attachments.deleteAgentTask(taskId);
    attachments.deleteFiles(files);
}

// Merges two sources. Ordinary messages carry their search sources, but storeWatchTurn saves its
// messages without them and leaves a marker setting holding the topic id instead. The set removes
// topics found both ways, and markers that give no integer are skipped.
QSet<qint64> ChatStore::searchedTopicIds()
{
    Database &database = db();
    QSet<qint64> ids;
    Statement messages = database.prepare(
        "SELECT DISTINCT topic_id FROM messages WHERE search_sources IS NOT NULL"
        " AND search_sources != '[]' AND search_sources != ''");
    while (messages.step())
        ids.insert(messages.integer(0));
    Statement markers = database.prepare(
        "SELECT value FROM settings WHERE key LIKE 'watch_search_topic_%'");
    while (markers.step()) {
        if (const auto id = settingInteger(markers.text(0)))
            ids.insert(*id);
    }
    return ids;
}

// Collects the ids from the single watch_topic_id setting and from the per-conversation settings
// that storeWatchTurn writes. Values that give no integer are passed over.
QSet<qint64> ChatStore::watchTopicIds()
{
    QSet<qint64> ids;
    Statement query = db().prepare(
        "SELECT value FROM settings WHERE key = 'watch_topic_id' OR key LIKE 'watch_conversation_%'");
    while (query.step()) {
        if (const auto id = settingInteger(query.text(0)))
            ids.insert(*id);
    }
    return ids;
}

// Gives one entry per attachment, not per message: a message with three files yields three entries
// with the same messageId and topicTitle. The newest messages come first, and files keep their
// order within a message.
QList<StoredChatFile> ChatStore::libraryFiles()
{
    Statement query = db().prepare(
        "SELECT m.id, m.topic_id, m.created_at, m.attachments, t.title FROM messages m"
        " JOIN topics t ON t.id = m.topic_id WHERE m.attachments IS NOT NULL"
        " ORDER BY m.created_at DESC, m.id DESC");
    QList<StoredChatFile> files;
    while (query.step()) {
        for (const ChatAttachment &attachment : ChatAttachment::decode(query.optionalText(3))) {
            files.append({.attachment = attachment,
                          .topicId = query.integer(1),
                          .topicTitle = query.text(4),
                          .messageId = query.integer(0),
                          .createdAt = query.integer(2)});
        }
    }
    return files;
}

// Builds the set of names still in use from messages and unsent drafts, then hands it to the file
// store with the cut-off time. Drafts must be included because their files have no message row
// yet.
void ChatStore::removeOrphanAttachments(const QDateTime &before)
{
    Database &database = db();
    QSet<QString> keep;
    Statement messages = database.prepare(
        "SELECT attachments FROM messages WHERE attachments IS NOT NULL");
    while (messages.step()) {
        // A FormatError from decoding is deliberately not caught here, unlike in deleteTopic: it
        // leaves the method before removeOrphans runs, so no file is removed on the strength of an
        // incomplete keep set.
        for (const ChatAttachment &attachment : ChatAttachment::decode(messages.optionalText(0)))
            keep.insert(attachment.fileName);
    }
    Statement drafts = database.prepare("SELECT value FROM settings WHERE key GLOB 'chat_draft:*'");
    while (drafts.step()) {
        for (const ChatAttachment &attachment : ChatDraft::decode(drafts.optionalText(0)).attachments)
            keep.insert(attachment.fileName);
    }
    AttachmentStore::instance().removeOrphans(keep, before);
}

QCoro::Task<> ChatStore::clearAllData()
{
    // The keyring may be one the Secret Service clear cannot see (KWallet): the
    // names the rows hold are the only way to reach those keys.
    const QStringList names = secretEntryNames();
    {
        // The inner block ends the transaction before the first co_await, so none stays open while
        // the coroutine is suspended.
        Database &database = db();
        Transaction transaction(database);
        database.execute("DELETE FROM messages; DELETE FROM topics; DELETE FROM projects;"
                         " DELETE FROM model_prompts; DELETE FROM settings; DELETE FROM providers;");
        transaction.commit();
    }
    bool allRemoved = true;
    for (const QString &name : names) {
        // A key that cannot be removed is only noted, so the remaining names and removeAll still
        // get their turn. The failure is thrown afterwards.
        try {
            co_await secrets().remove(name);
        } catch (const KeychainAccessException &) {
            allRemoved = false;
        }
    }
    co_await secrets().removeAll();
    if (!allRemoved)
        throw KeychainAccessException();
    AttachmentStore::instance().clear();
}

} // namespace talvane
