/*
 * Drives the chat store's topic operations (create, append, list, update, delete, clean up) and
 * checks each result through the store's own reads, direct SQL and the files on disk. Each test
 * builds its own StoreFixture, but attachment files go through the process-wide AttachmentStore,
 * which is why it is cleared before every test. Failures are forced by SQL triggers that abort one
 * kind of write, or by a secret store that is locked or refuses a delete. Those tests then check
 * which rows, drafts, keys and files remain, so they pin down the order of the store's steps as
 * well as the final result.
 */
#include "core/chat_store.h"

#include "core/attachment_store.h"
#include "core/chat_draft.h"
#include "core/keychain_access_exception.h"

#include "store_test_support.h"
#include "test_main.h"

#include <QDir>
#include <QFile>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// The number is padded with zeros to twelve digits to form the last group of the file name: 1
// gives 00000000-0000-4000-8000-000000000001.png. Two attachments in one test need different
// numbers, or they would share one file on disk.
ChatAttachment attachment(const QString &name, int n)
{
    // The size of 3 matches the three bytes "png" that writeFile puts on disk.
    return {.name = name,
            .fileName = u"00000000-0000-4000-8000-%1.png"_s.arg(n, 12, 10, QLatin1Char('0')),
            .mimeType = u"image/png"_s,
            .size = 3,
            .estimatedTokens = 2048};
}

// Encodes through ChatDraft itself, so a stored draft has the real format and the store can find
// the attachments named in it. Tests that need an unreadable draft save plain text such as
// "garbage" instead.
QString draft(const QString &text, const QList<ChatAttachment> &attachments = {})
{
    ChatDraft value;
    value.text = text;
    value.attachments = attachments;
    return value.encode();
}

SearchSource source(const QString &url)
{
    return {.title = u"T"_s, .url = url, .excerpt = u"e"_s, .publishedAt = std::nullopt};
}

QString attachmentPath(const QString &fileName)
{
    return QDir(AttachmentStore::instance().directory()).filePath(fileName);
}

/// Writes the attachment's file into the attachment folder.
void writeFile(const ChatAttachment &file)
{
    // QFile does not create missing parent folders, so without this the open below fails whenever
    // the attachment folder is absent.
    QDir().mkpath(AttachmentStore::instance().directory());
    QFile out(attachmentPath(file.fileName));
    // A failing QVERIFY in a helper records the failure and by default returns from the helper
    // alone; the calling test carries on.
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("png");
}

bool fileExists(const ChatAttachment &file)
{
    return QFile::exists(attachmentPath(file.fileName));
}

/// Writes a file into the result folder of an agent task.
QString writeAgentResult(const QString &taskId)
{
    // The folder is named after the task id, which is how a topic's deletion gets from an agent
    // task row to the files that belong to it. The folder path is returned so that a test can
    // check whether the whole folder is gone.
    const QDir folder(QDir(AttachmentStore::instance().agentDirectory()).filePath(taskId));
    QDir().mkpath(folder.path());
    QFile out(folder.filePath(u"report.md"_s));
    out.open(QIODevice::WriteOnly);
    out.write("# Report");
    return folder.path();
}

// The topic id goes in without quotes and so becomes a JSON number. deleteTopic() also stores a
// task with a quoted id, which does not count as belonging to the topic.
QString taskJson(const QString &id, const QString &topicId)
{
    return u"{\"id\":\"%1\",\"topicId\":%2,\"goal\":\"g\"}"_s.arg(id, topicId);
}

// Saving also puts the key "sk" into the secret store, so a test that counts secrets has to
// include one entry for this provider. The id assigned by the store is copied back, because topics
// and messages refer to the provider by it.
ProviderConfig seedProvider(StoreFixture &f)
{
    ProviderConfig config{.name = u"OpenAI"_s,
                          .baseUrl = u"https://api.openai.com/v1"_s,
                          .model = u"gpt-4.1-mini"_s,
                          .presetId = u"openai"_s};
    config.id = await(f.store->saveProvider(config, u"sk"_s));
    return config;
}

// In the deletion tests task A belongs to the topic being deleted and task B to the one that must
// survive. The ids differ from the first character, so a match on a prefix cannot confuse them.
const QString taskA = u"aaaaaaaa-0000-4000-8000-000000000001"_s;
const QString taskB = u"bbbbbbbb-0000-4000-8000-000000000002"_s;

} // namespace

class ChatStoreTopicsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row. The attachment
    // folder is not part of the fixture, so files left by one test would otherwise be seen by the
    // next.
    void init() { AttachmentStore::instance().clear(); }
    void cleanupTestCase() { AttachmentStore::instance().clear(); }

    // A topic is created with its first message, titled from it; the replaced draft goes.
    void createTopic()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        // Two drafts of new chats are stored, but the call names just the first as its draft key.
        // The second shows that drafts are removed by exact key and not by the shared
        // "chat_draft:new:" prefix.
        f.store->saveSetting(u"chat_draft:new:0"_s, draft(u"Hello"_s));
        f.store->saveSetting(u"chat_draft:new:5"_s, draft(u"Other"_s));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 id = f.store->createTopicWithMessage(
            provider, u"gpt-4o"_s, u"  Plan a trip\nto Lisbon in spring please "_s,
            {.draftKey = u"chat_draft:new:0"_s});
        f.reopen();
        const ChatTopic topic = f.store->topics().first();
        QCOMPARE(topic.id, id);
        // The title is trimmed, the line break becomes a space, and the text is cut after 28
        // characters with an ellipsis added: "Plan a trip to Lisbon in spr" is 28 long. The
        // message content keeps its original spacing.
        QCOMPARE(topic.title, u"Plan a trip to Lisbon in spr…"_s);
        QCOMPARE(topic.providerId, provider.id);
        QCOMPARE(topic.model, u"gpt-4o"_s);
        QCOMPARE(topic.projectId, std::nullopt);
        QCOMPARE(topic.pinnedAt, 0);
        // Equality is allowed because the topic can be written within the same millisecond in
        // which the time was taken.
        QVERIFY(topic.updatedAt >= before);
        const QList<ChatMessage> messages = f.store->messages(id);
        QCOMPARE(messages.size(), 1);
        const ChatMessage &message = messages.first();
        QCOMPARE(message.role, u"user"_s);
        QCOMPARE(message.content, u"  Plan a trip\nto Lisbon in spring please "_s);
        QCOMPARE(message.providerName, u"OpenAI"_s);
        QCOMPARE(message.providerPresetId, u"openai"_s);
        QCOMPARE(message.modelId, u"gpt-4o"_s);
        QCOMPARE(message.firstTokenMs, std::nullopt);
        // One joined row proves several rules at once: message and topic carry the same time and
        // the same provider, and absent sources and attachments are stored as NULL, not as an
        // empty list.
        QCOMPARE(f.count("SELECT count(*) FROM messages m JOIN topics t ON t.id = m.topic_id"
                         " WHERE m.created_at = t.updated_at AND m.provider_id = t.provider_id"
                         " AND m.search_sources IS NULL AND m.attachments IS NULL"),
                 1);
        QCOMPARE(f.store->setting(u"chat_draft:new:0"_s), std::nullopt);
        QVERIFY(f.store->setting(u"chat_draft:new:5"_s).has_value());
    }

    // With no text the attachments name the topic; the content stays empty.
    void createTopicFromAttachments()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        // The project row is inserted first so that project id 3 refers to something that exists.
        f.store->db().run("INSERT INTO projects(id, name) VALUES(3, 'Trip')");
        const qint64 id = f.store->createTopicWithMessage(
            provider, u"m"_s, QString(),
            {.attachments = {attachment(u"a.png"_s, 1), attachment(u"b.pdf"_s, 2)}, .projectId = 3});
        const ChatTopic topic = f.store->topics().first();
        // The names are joined with a comma and a space, in the order the attachments were given.
        QCOMPARE(topic.title, u"a.png, b.pdf"_s);
        QCOMPARE(topic.projectId, qint64(3));
        const ChatMessage message = f.store->messages(id).first();
        // QString equality treats null and empty alike, so this accepts either form of empty
        // content.
        QCOMPARE(message.content, QString());
        QCOMPARE(message.attachments.size(), 2);
        QCOMPARE(message.attachments.at(1).name, u"b.pdf"_s);
    }

    // A failure while storing the message leaves no topic and keeps the draft.
    void createTopicIsAtomic()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        f.store->saveSetting(u"chat_draft:new:0"_s, u"{}"_s);
        // RAISE(ABORT) undoes the failing statement but leaves an open transaction as it was. A
        // topic row written before the message therefore disappears only if the store rolls back
        // the whole transaction.
        f.store->db().execute("CREATE TRIGGER fail_message BEFORE INSERT ON messages"
                              " BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 f.store->createTopicWithMessage(provider, u"m"_s, u"hi"_s,
                                                                 {.draftKey = u"chat_draft:new:0"_s}));
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 0);
        QCOMPARE(f.store->setting(u"chat_draft:new:0"_s), u"{}"_s);
    }

    // An appended message keeps its timing, tokens and sources and moves the topic's time.
    void addMessage()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const qint64 topicId = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        // An artificially old time makes the later change visible; a time from the creation could
        // equal that of the next message, as both are in milliseconds.
        f.store->db().run("UPDATE topics SET updated_at = 5");
        f.store->saveSetting(u"chat_draft:topic:"_s + QString::number(topicId), u"{}"_s);
        // With no stored label the source derives one: document 2 and chunk 1 give "K2-2", so the
        // second number is one above the chunk index.
        const KnowledgeSource knowledge{
            .documentId = 2, .name = u"doc"_s, .chunk = 1, .text = u"t"_s, .storedLabel = std::nullopt};
        const qint64 answerId = f.store->addMessage(
            topicId, u"assistant"_s, u"answer"_s, u"m2"_s, provider,
            {.firstTokenMs = 120,
             .totalMs = 900,
             .inputTokens = 10,
             .outputTokens = 20,
             .searchSources = {{source(u"https://example.com/a"_s)}},
             .knowledgeSources = {knowledge}});
        const qint64 userId = f.store->addMessage(
            topicId, u"user"_s, u"next"_s, u"m2"_s, provider,
            {.draftKey = u"chat_draft:topic:"_s + QString::number(topicId)});
        // Ids grow in the order of appending, which other code can use to order messages with
        // equal times.
        QVERIFY(userId > answerId);
        f.reopen();
        const QList<ChatMessage> messages = f.store->messages(topicId);
        QCOMPARE(messages.size(), 3);
        const ChatMessage &answer = messages.at(1);
        QCOMPARE(answer.id, answerId);
        QCOMPARE(answer.firstTokenMs, qint64(120));
        QCOMPARE(answer.totalMs, qint64(900));
        QCOMPARE(answer.inputTokens, qint64(10));
        QCOMPARE(answer.outputTokens, qint64(20));
        QCOMPARE(answer.modelId, u"m2"_s);
        QCOMPARE(answer.searchSources.size(), 1);
        QCOMPARE(answer.searchSources.first().url, u"https://example.com/a"_s);
        QCOMPARE(answer.knowledgeSources.first().label(), u"K2-2"_s);
        // Of the three messages, the answer alone has sources. The two user messages must have
        // NULL in all three columns, which gives 2.
        QCOMPARE(f.count("SELECT count(*) FROM messages WHERE search_sources IS NULL"
                         " AND knowledge_sources IS NULL AND attachments IS NULL"),
                 2);
        // SQLite yields 1 for a true comparison. With a single topic in the table, the query
        // checks that the topic's time is exactly that of its latest message.
        QCOMPARE(f.count("SELECT updated_at = (SELECT max(created_at) FROM messages) FROM topics"), 1);
        // Both appended messages used "m2", yet the topic stays on "m": appending does not switch
        // the topic's model.
        QCOMPARE(f.store->topics().first().model, u"m"_s);
        QCOMPARE(f.store->setting(u"chat_draft:topic:"_s + QString::number(topicId)), std::nullopt);
    }

    // A failed append changes nothing: no message, the old time, the draft kept.
    void addMessageIsAtomic()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const qint64 topicId = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        f.store->db().run("UPDATE topics SET updated_at = 5");
        f.store->saveSetting(u"chat_draft:topic:1"_s, u"{}"_s);
        // The trigger fails the removal of the draft, not the message insert. The count of 1 and
        // the time of 5 below show that the message and the new topic time are undone along with
        // it.
        f.store->db().execute("CREATE TRIGGER fail_draft BEFORE DELETE ON settings"
                              " BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 f.store->addMessage(topicId, u"user"_s, u"x"_s, u"m"_s, provider,
                                                     {.draftKey = u"chat_draft:topic:1"_s}));
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 1);
        QCOMPARE(f.count("SELECT updated_at FROM topics"), 5);
        // A topic id that does not exist is reported as a database error.
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 f.store->addMessage(999, u"user"_s, u"x"_s, u"m"_s, provider));
    }

    // Topics list pinned first, then by change time, then newest.
    void order()
    {
        StoreFixture f;
        Database &db = f.store->db();
        // The rows cover each level of the ordering. Topics 4 and 5 come first despite the oldest
        // change time, with 5 ahead because 200 is the later pin. Topics 2 and 3 tie at time 20,
        // so the higher id, 3, wins. Topic 1 is last.
        db.execute("INSERT INTO topics(id, title, model, updated_at, pinned_at) VALUES"
                   " (1, 'old', 'm', 10, 0), (2, 'new', 'm', 20, 0), (3, 'tie', 'm', 20, 0),"
                   " (4, 'pinned early', 'm', 1, 100), (5, 'pinned late', 'm', 1, 200)");
        QList<qint64> ids;
        for (const ChatTopic &topic : f.store->topics())
            ids.append(topic.id);
        QCOMPARE(ids, (QList<qint64>{5, 4, 3, 2, 1}));
    }

    // updateTopic changes the given fields and the time; the conditional title write checks the old title.
    void updates()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const qint64 id = f.store->createTopicWithMessage(provider, u"m"_s, u"first"_s);
        f.store->db().run("UPDATE topics SET updated_at = 5");
        // Fields left out of the update keep their values, which is why title and provider are
        // compared as well as the model.
        f.store->updateTopic(id, {.model = u"m2"_s});
        ChatTopic topic = f.store->topics().first();
        QCOMPARE(topic.model, u"m2"_s);
        QCOMPARE(topic.title, u"first"_s);
        QCOMPARE(topic.providerId, provider.id);
        QVERIFY(topic.updatedAt > 5);
        // A null QString counts as a given value here, so it clears the title instead of leaving
        // it alone.
        f.store->updateTopic(id, {.title = QString()});
        QCOMPARE(f.store->topics().first().title, QString());

        f.store->db().run("UPDATE topics SET updated_at = 5");
        // The first call matches the empty title and writes. The second still expects an empty
        // title, finds "Generated" and returns false, so a title changed in the meantime is not
        // overwritten. The third returns false because no topic has that id.
        QVERIFY(f.store->updateTopicTitleIfUnchanged(id, QString(), u"Generated"_s));
        QVERIFY(!f.store->updateTopicTitleIfUnchanged(id, QString(), u"Again"_s));
        QVERIFY(!f.store->updateTopicTitleIfUnchanged(id + 1, u"Generated"_s, u"X"_s));
        topic = f.store->topics().first();
        QCOMPARE(topic.title, u"Generated"_s);
        // Unlike updateTopic, the conditional write leaves the change time at 5, so a generated
        // title does not move the topic in the list.
        QCOMPARE(topic.updatedAt, 5);
    }

    // Deleting a topic removes all it owns and nothing of another topic.
    void deleteTopic()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const ChatAttachment mine = attachment(u"mine.png"_s, 1);
        const ChatAttachment drafted = attachment(u"draft.png"_s, 2);
        const ChatAttachment theirs = attachment(u"theirs.png"_s, 3);
        for (const ChatAttachment &file : {mine, drafted, theirs})
            writeFile(file);
        const qint64 topic = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s,
                                                             {.attachments = {mine}});
        const qint64 other = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s,
                                                             {.attachments = {theirs}});
        f.store->addMessage(topic, u"assistant"_s, u"a"_s, u"m"_s, provider);
        const QString id = QString::number(topic);
        const QString otherId = QString::number(other);
        // This attachment is referenced by the draft alone and by no message, so the deletion has
        // to read the draft before dropping its row, or the file's name would be lost.
        f.store->saveSetting(u"chat_draft:topic:"_s + id, draft(QString(), {drafted}));
        f.store->saveSetting(u"chat_draft:topic:"_s + otherId, draft(u"keep"_s));
        f.store->saveSetting(u"agent_task:"_s + taskA, taskJson(taskA, id));
        f.store->saveSetting(u"agent_task:"_s + taskB, taskJson(taskB, otherId));
        // A task that cannot be parsed belongs to no known topic; it must neither stop the
        // deletion nor be removed by it.
        f.store->saveSetting(u"agent_task:broken"_s, u"{not json"_s);
        // Here the topic id is the right number but written as a JSON string, and the row is
        // expected to stay.
        f.store->saveSetting(u"agent_task:text-topic"_s, u"{\"id\":\"x\",\"topicId\":\"%1\"}"_s.arg(id));
        // The note's key holds the task id and not the topic id, so notes can be found only
        // through the tasks of the topic.
        f.store->saveSetting(u"agent_note:"_s + taskA + u":report.md:3"_s, u"n"_s);
        f.store->saveSetting(u"agent_note:"_s + taskB + u":report.md:3"_s, u"n"_s);
        const QString resultsA = writeAgentResult(taskA);
        const QString resultsB = writeAgentResult(taskB);
        // These keys end in the topic id itself. Storing a pair for each prefix shows that one
        // topic's key goes and the other's stays.
        for (const QString &prefix :
             {u"memory_cursor_"_s, u"memory_topic_"_s, u"watch_search_topic_"_s}) {
            f.store->saveSetting(prefix + id, id);
            f.store->saveSetting(prefix + otherId, otherId);
        }

        f.store->deleteTopic(topic);

        QCOMPARE(f.count("SELECT count(*) FROM topics"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 1);
        QVERIFY(!fileExists(mine));
        QVERIFY(!fileExists(drafted));
        QVERIFY(fileExists(theirs));
        QVERIFY(!QFile::exists(resultsA));
        QVERIFY(QFile::exists(resultsB));
        // Comparing the complete sorted key list catches both a key left behind and a key removed
        // by mistake.
        QStringList keys;
        Statement rows = f.store->db().prepare("SELECT key FROM settings ORDER BY key");
        while (rows.step())
            keys.append(rows.text(0));
        QCOMPARE(keys,
                 (QStringList{u"agent_note:"_s + taskB + u":report.md:3"_s, u"agent_task:"_s + taskB,
                              u"agent_task:broken"_s, u"agent_task:text-topic"_s,
                              u"chat_draft:topic:"_s + otherId, u"memory_cursor_"_s + otherId,
                              u"memory_topic_"_s + otherId, u"watch_search_topic_"_s + otherId}));
    }

    // A topic whose draft or attachments cannot be read can still be deleted.
    void deleteUnreadableTopic()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const qint64 topic = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        // The JSON is well formed, but the name is a number where text is expected, so decoding
        // the message fails with a FormatError.
        f.store->db().run("UPDATE messages SET attachments = '[{\"name\":1}]'");
        f.store->saveSetting(u"chat_draft:topic:"_s + QString::number(topic), u"garbage"_s);
        // Confirms that the stored attachments really are unreadable, so the deletion below is
        // tested against the failure it has to tolerate.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)f.store->messages(topic));
        f.store->deleteTopic(topic);
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM settings WHERE key GLOB 'chat_draft:*'"), 0);
    }

    // A failure inside the row deletion leaves the topic whole, its attachment and
    // agent result files included, and the call can be repeated.
    void deleteTopicRetriable()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const ChatAttachment mine = attachment(u"mine.png"_s, 1);
        writeFile(mine);
        const qint64 topic = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s,
                                                             {.attachments = {mine}});
        f.store->saveSetting(u"memory_cursor_"_s + QString::number(topic), u"1"_s);
        f.store->saveSetting(u"agent_task:"_s + taskA, taskJson(taskA, QString::number(topic)));
        const QString results = writeAgentResult(taskA);
        // The trigger fires for the memory cursor row alone, so deletes of other rows can succeed
        // first and must then be rolled back. In GLOB the underscore is an ordinary character,
        // unlike in LIKE.
        f.store->db().execute(
            "CREATE TRIGGER keep_cursor BEFORE DELETE ON settings"
            " WHEN OLD.key GLOB 'memory_cursor_*' BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, f.store->deleteTopic(topic));
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM settings WHERE key GLOB 'agent_task:*'"), 1);
        // Files cannot be rolled back with the database, so they may be removed only once the row
        // deletion has succeeded. Otherwise the surviving message and task would point to files
        // that no longer exist.
        QVERIFY(fileExists(mine));
        QVERIFY(QFile::exists(results + u"/report.md"_s));
        // With the cause gone, the same call completes, which shows that the failed attempt left
        // no transaction open and lost nothing needed to find the files.
        f.store->db().execute("DROP TRIGGER keep_cursor");
        f.store->deleteTopic(topic);
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM settings WHERE key GLOB 'agent_task:*'"), 0);
        QVERIFY(!fileExists(mine));
        QVERIFY(!QFile::exists(results));
    }

    // Searched topics: stored sources (not "[]") and watch markers.
    void searchedTopics()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const qint64 a = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        const qint64 b = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        const qint64 c = f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        f.store->addMessage(a, u"assistant"_s, u"x"_s, u"m"_s, provider,
                            {.searchSources = {{source(u"https://e.com"_s)}}});
        // Topic b now has a value that is not NULL but lists no sources, so a check for NULL alone
        // would wrongly include it.
        f.store->db().run("UPDATE messages SET search_sources = '[]' WHERE topic_id = ?1", b);
        f.store->saveSetting(u"watch_search_topic_"_s + QString::number(c), QString::number(c));
        // The key ends in a valid number while the value is not one. Since 99 is missing from the
        // result, the number in the key is not enough to mark a topic as searched.
        f.store->saveSetting(u"watch_search_topic_99"_s, u"not a number"_s);
        QCOMPARE(f.store->searchedTopicIds(), (QSet<qint64>{a, c}));
    }

    // Watch topics: the current watch topic and synchronised conversations.
    void watchTopics()
    {
        StoreFixture f;
        // No topic rows are created here, so the ids 4 and 7 come from the settings alone. The
        // value "bad" is skipped without an error, and the 9 is ignored because its key has a
        // different prefix.
        f.store->saveSetting(u"watch_topic_id"_s, u"4"_s);
        f.store->saveSetting(u"watch_conversation_x"_s, u"7"_s);
        f.store->saveSetting(u"watch_conversation_y"_s, u"bad"_s);
        f.store->saveSetting(u"watch_sequence_x"_s, u"9"_s);
        QCOMPARE(f.store->watchTopicIds(), (QSet<qint64>{4, 7}));
        // An empty value means there is no current watch topic; it adds nothing to the set, not
        // even 0.
        f.store->saveSetting(u"watch_topic_id"_s, QString());
        QCOMPARE(f.store->watchTopicIds(), (QSet<qint64>{7}));
    }

    // The library lists every message attachment, newest message first, in stored order.
    void library()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const qint64 topic = f.store->createTopicWithMessage(
            provider, u"m"_s, u"first"_s, {.attachments = {attachment(u"a.png"_s, 1)}});
        const qint64 later = f.store->addMessage(
            topic, u"user"_s, u"second"_s, u"m"_s, provider,
            {.attachments = {attachment(u"b.png"_s, 2), attachment(u"c.png"_s, 3)}});
        // Equal times force the order to fall back on the message id, so the later message's b.png
        // and c.png come before a.png. Within a message the stored order is kept and not reversed.
        f.store->db().run("UPDATE messages SET created_at = 100");
        const QList<StoredChatFile> files = f.store->libraryFiles();
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.at(0).attachment.name, u"b.png"_s);
        QCOMPARE(files.at(0).messageId, later);
        // The title is that of the topic, taken from its first message, even though this file
        // belongs to the second.
        QCOMPARE(files.at(0).topicTitle, u"first"_s);
        QCOMPARE(files.at(0).createdAt, 100);
        QCOMPARE(files.at(1).attachment.name, u"c.png"_s);
        QCOMPARE(files.at(2).attachment.name, u"a.png"_s);
        QCOMPARE(files.at(2).topicId, topic);
    }

    // Orphaned files go; referenced, recent and unreadable-reference cases stay.
    void orphans()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        const ChatAttachment used = attachment(u"used.png"_s, 1);
        const ChatAttachment drafted = attachment(u"draft.png"_s, 2);
        const ChatAttachment orphan = attachment(u"orphan.png"_s, 3);
        for (const ChatAttachment &file : {used, drafted, orphan})
            writeFile(file);
        f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s, {.attachments = {used}});
        f.store->saveSetting(u"chat_draft:new:0"_s, draft(QString(), {drafted}));
        // This key shares the start "chat_draft" but has no colon after it. If it were read as a
        // draft, the last cleanup below would throw a FormatError.
        f.store->saveSetting(u"chat_draft_epoch"_s, u"not a draft"_s);

        // The argument is a cutoff time. The files were written moments ago, so they are newer
        // than a cutoff one hour back, and even the unreferenced one stays; this protects a file
        // whose message is not saved yet.
        f.store->removeOrphanAttachments(QDateTime::currentDateTime().addSecs(-3600));
        QVERIFY(fileExists(orphan));

        // An unreadable draft could refer to any file, so the cleanup gives up before deleting.
        // The cutoff one hour ahead makes every file old enough, which leaves the draft as the
        // reason the orphan survives.
        f.store->saveSetting(u"chat_draft:new:7"_s, u"garbage"_s);
        QVERIFY_THROWS_EXCEPTION(
            FormatError, f.store->removeOrphanAttachments(QDateTime::currentDateTime().addSecs(3600)));
        QVERIFY(fileExists(orphan));

        // Once the unreadable draft is gone, the same cutoff removes the orphan, and references
        // from a message and from a draft each protect their file.
        f.store->deleteSetting(u"chat_draft:new:7"_s);
        f.store->removeOrphanAttachments(QDateTime::currentDateTime().addSecs(3600));
        QVERIFY(!fileExists(orphan));
        QVERIFY(fileExists(used));
        QVERIFY(fileExists(drafted));
    }

    // Clearing all data empties every table, the keys and the attachment folder.
    void clearAll()
    {
        StoreFixture f;
        const ProviderConfig provider = seedProvider(f);
        writeFile(attachment(u"a.png"_s, 1));
        writeAgentResult(taskA);
        f.store->db().run("INSERT INTO projects(name) VALUES('p')");
        f.store->createTopicWithMessage(provider, u"m"_s, u"q"_s);
        f.store->saveModelPrompt(provider.id, u"m"_s, u"p"_s);
        await(f.store->saveSearchProvider({.id = u"1"_s,
                                           .name = u"S"_s,
                                           .service = SearchService::tavily,
                                           .endpoint = u"https://api.tavily.com/search"_s,
                                           .textProviderId = std::nullopt},
                                          u"k"_s));
        // With the secret store locked the call throws, but the provider rows are already gone and
        // the folder is still there. The rows are thus cleared before the files, and a failure
        // with the secrets keeps the files.
        f.secrets->setLocked(true);
        QVERIFY_THROWS_EXCEPTION(KeychainAccessException, await(f.store->clearAllData()));
        QCOMPARE(f.count("SELECT count(*) FROM providers"), 0);
        QVERIFY(QFile::exists(AttachmentStore::instance().directory()));
        f.secrets->setLocked(false);
        // The repeated call has to finish the job although no provider row is left to name a key.
        await(f.store->clearAllData());
        // Table names cannot be bound as SQL parameters, so each one is joined into the statement
        // text.
        for (const char *table : {"messages", "topics", "projects", "model_prompts", "settings",
                                  "providers", "knowledge_documents"})
            QCOMPARE(f.store->db().queryInt("SELECT count(*) FROM " + std::string(table)), 0);
        QVERIFY(f.secrets->entries().isEmpty());
        QVERIFY(!QFile::exists(AttachmentStore::instance().directory()));
    }

    // Every key the rows name is deleted by name, so a keyring the clear cannot see
    // (KWallet) keeps none; a failed delete is reported and the files stay.
    void clearAllByName_data()
    {
        QTest::addColumn<QString>("failingName");
        QTest::newRow("every delete succeeds") << QString();
        // This is the secret entry of the search provider with id "1" that the test saves.
        QTest::newRow("one delete fails") << u"search_1"_s;
    }
    void clearAllByName()
    {
        QFETCH(QString, failingName);
        StoreFixture f;
        (void)seedProvider(f);
        writeFile(attachment(u"a.png"_s, 1));
        await(f.store->saveSearchProvider({.id = u"1"_s,
                                           .name = u"S"_s,
                                           .service = SearchService::tavily,
                                           .endpoint = u"https://api.tavily.com/search"_s,
                                           .textProviderId = std::nullopt},
                                          u"k"_s));
        await(f.store->saveVoiceProvider({.id = u"1700000000000001"_s,
                                          .name = u"V"_s,
                                          .baseUrl = u"https://api.openai.com/v1"_s,
                                          .asrModel = u"asr"_s,
                                          .ttsModel = u"tts"_s,
                                          .voice = u"alloy"_s,
                                          .textProviderId = std::nullopt},
                                         u"kv"_s));
        // One entry each for the text, search and voice provider. Checking this first ensures that
        // the empty store at the end is the result of deletion.
        QCOMPARE(f.secrets->entries().size(), 3);
        // The general clear now removes nothing, so entries can disappear only through deletes by
        // name.
        f.secrets->setClearReachesNothing(true);
        f.secrets->setRemoveFails(failingName);
        if (failingName.isEmpty()) {
            await(f.store->clearAllData());
            QVERIFY(f.secrets->entries().isEmpty());
            QVERIFY(!QFile::exists(AttachmentStore::instance().directory()));
        } else {
            QVERIFY_THROWS_EXCEPTION(KeychainAccessException, await(f.store->clearAllData()));
            // Only the refused entry is left, so one failed delete does not stop the others from
            // being carried out before the error is reported.
            QCOMPARE(f.secrets->entries().keys(), QStringList{failingName});
            QVERIFY(QFile::exists(AttachmentStore::instance().directory()));
        }
        // The rows are gone in both cases: a failed key deletion does not bring them back.
        QCOMPARE(f.count("SELECT count(*) FROM providers"), 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatStoreTopicsTest)
#include "chat_store_topics_test.moc"
