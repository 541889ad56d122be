#include "core/chat_store.h"

#include "core/setting_text.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace talvane {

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
    Statement query = db().prepare("SELECT id, title, provider_id, model, updated_at, project_id, pinned_at"
                                   " FROM topics ORDER BY pinned_at DESC, updated_at DESC, id DESC");
    QList<ChatTopic> topics;
    while (query.step())
        topics.append(ChatTopic::fromMap(query.row()));
    return topics;
}

QList<ChatMessage> ChatStore::messages(qint64 topicId)
{
    Statement query = db().prepare("SELECT * FROM messages WHERE topic_id = ?1 ORDER BY id");
    query.bindAll(topicId);
    QList<ChatMessage> messages;
    while (query.step())
        messages.append(ChatMessage::fromMap(query.row()));
    return messages;
}

void ChatStore::updateTopic(qint64 topicId, const TopicChanges &changes)
{
    db().run("UPDATE topics SET model = COALESCE(?2, model), provider_id = COALESCE(?3, provider_id),"
             " title = COALESCE(?4, title), updated_at = ?5 WHERE id = ?1",
             topicId, changes.model, changes.providerId, changes.title,
             QDateTime::currentMSecsSinceEpoch());
}

bool ChatStore::updateTopicTitleIfUnchanged(qint64 topicId, const QString &oldTitle,
                                            const QString &newTitle)
{
    return db().run("UPDATE topics SET title = ?3 WHERE id = ?1 AND title = ?2", topicId, oldTitle,
                    newTitle)
           == 1;
}

QSet<qint64> ChatStore::searchedTopicIds()
{
    Database &database = db();
    QSet<qint64> ids;
    Statement messages = database.prepare(
        "SELECT DISTINCT topic_id FROM messages WHERE search_sources IS NOT NULL"
        " AND search_sources != '[]' AND search_sources != ''");
    while (messages.step())
        ids.insert(messages.integer(0));
    Statement markers = database.prepare("SELECT value FROM settings WHERE key LIKE 'watch_search_topic_%'");
    while (markers.step()) {
        if (const auto id = settingInteger(markers.text(0)))
            ids.insert(*id);
    }
    return ids;
}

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

} // namespace talvane
