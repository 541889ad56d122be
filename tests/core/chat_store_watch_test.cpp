/*
 * Checks how turns from a watch conversation enter the chat store, and how the watch's model
 * selection is read and saved. The helpers build a valid turn map, which a test alters where
 * needed before handing it to saveWatchTurn or saveWatchTurns. Turns have to be stored in sequence
 * order. The progress of a conversation lives in settings rows keyed by conversation, turn and
 * topic, so the tests read those rows as well as the topics and messages. Each test builds its own
 * StoreFixture and shares no state with the others.
 */
#include "core/chat_store.h"

#include "i18n/i18n.h"

#include "store_test_support.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Shared by the turns built here, so that successive turns belong to the same topic and the same
// settings keys.
const QString conversation = u"6b1e0d2a-9a77-4a36-8d0e-3c2a5b9f4e21"_s;

// Pads n to twelve decimal digits so that the id keeps the shape of a UUID: 7 gives a last group
// of 000000000007. The same n gives the same id, which lets a test deliver one turn twice.
QString turnId(int n)
{
    return u"0d5c7a52-2f0b-4c4e-9a51-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

// Builds a turn that is accepted as it stands when its sequence is the next one expected.
// createdAt grows by one per sequence, so turn 1 is stamped 1700000000001 and a topic's updated_at
// shows which turn was stored last.
QVariantMap turn(int sequence, const QString &transcript = u"Question"_s)
{
    return {{u"id"_s, turnId(sequence)},
            {u"conversationId"_s, conversation},
            {u"sequence"_s, sequence},
            {u"transcript"_s, transcript},
            {u"answer"_s, u"Answer %1"_s.arg(sequence)},
            {u"model"_s, u"gpt-4.1-mini"_s},
            {u"providerName"_s, u"OpenAI"_s},
            {u"createdAt"_s, qint64(1700000000000) + sequence}};
}

} // namespace

class ChatStoreWatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A turn is stored once, as a user and an assistant message, with its markers.
    void storedOnce()
    {
        StoreFixture f;
        // The provider row must exist before the turn is saved; otherwise the link would be stored
        // as NULL, as deletedProvider shows.
        f.store->db().run("INSERT INTO providers(id, name, protocol, base_url, model) VALUES(4, 'P', "
                          "'openai_chat', 'https://h/v1', 'm')");
        // The spaces and the line break tell title and content apart: the title is trimmed and
        // collapsed to one line, while the message keeps the transcript unchanged.
        QVariantMap first = turn(0, u"  What is\nthe time? "_s);
        first[u"providerId"_s] = 4;
        first[u"providerPresetId"_s] = u"openai"_s;
        first[u"searchUsed"_s] = true;
        f.store->saveWatchTurn(first);
        // The second delivery must neither throw nor add rows: sequence 0 is already behind the
        // expected 1.
        f.store->saveWatchTurn(first);
        f.reopen();

        QCOMPARE(f.count("SELECT count(*) FROM messages"), 2);
        const QList<ChatTopic> topics = f.store->topics();
        QCOMPARE(topics.size(), 1);
        const ChatTopic topic = topics.first();
        QCOMPARE(topic.title, u"What is the time?"_s);
        QCOMPARE(topic.providerId, qint64(4));
        QCOMPARE(topic.model, u"gpt-4.1-mini"_s);
        QCOMPARE(topic.updatedAt, qint64(1700000000000));
        const QList<ChatMessage> messages = f.store->messages(topic.id);
        QCOMPARE(messages.at(0).role, u"user"_s);
        QCOMPARE(messages.at(0).content, u"  What is\nthe time? "_s);
        QCOMPARE(messages.at(1).role, u"assistant"_s);
        QCOMPARE(messages.at(1).content, u"Answer 0"_s);
        QCOMPARE(messages.at(1).providerName, u"OpenAI"_s);
        QCOMPARE(messages.at(1).providerPresetId, u"openai"_s);
        // The turn brings no timing, so the duration stays unset instead of reading as 0.
        QCOMPARE(messages.at(1).totalMs, std::nullopt);
        // The question and the answer both take the turn's provider and its createdAt.
        QCOMPARE(
            f.count(
                "SELECT count(*) FROM messages WHERE provider_id = 4 AND created_at = 1700000000000"),
            2);
        const QString id = QString::number(topic.id);
        QCOMPARE(f.store->setting(u"watch_conversation_"_s + conversation), id);
        // This is the next sequence expected, not the last one stored: after turn 0 it is 1.
        QCOMPARE(f.store->setting(u"watch_sequence_"_s + conversation), u"1"_s);
        QCOMPARE(f.store->setting(u"watch_turn_"_s + turnId(0)), u"1"_s);
        // searchUsed leaves one row per topic, and searchedTopicIds must report that topic.
        QCOMPARE(f.store->setting(u"watch_search_topic_"_s + id), id);
        QVERIFY(f.store->searchedTopicIds().contains(topic.id));
        QVERIFY(f.store->watchTopicIds().contains(topic.id));
    }

    // Later turns continue the conversation's topic; a deleted topic is replaced by a new one.
    void continues()
    {
        StoreFixture f;
        f.store->saveWatchTurn(turn(0));
        f.store->saveWatchTurn(turn(1));
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 4);
        QCOMPARE(f.count("SELECT updated_at FROM topics"), 1700000000001);
        // The topic is removed by plain SQL while the expected sequence stays at 2, so turn 2 is
        // still accepted. Its two messages are then the only ones, since the four older ones went
        // with their topic.
        f.store->db().run("DELETE FROM topics");
        f.store->saveWatchTurn(turn(2));
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 2);
        // The conversation must point at the replacement topic, or the next turn would look for
        // the deleted one again.
        QCOMPARE(f.store->setting(u"watch_conversation_"_s + conversation),
                 QString::number(f.count("SELECT id FROM topics")));
        QCOMPARE(f.store->setting(u"watch_sequence_"_s + conversation), u"3"_s);
    }

    // Out-of-order turns wait; nothing is written until the earlier ones are stored.
    void order_data()
    {
        QTest::addColumn<int>("sequence");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("accepted");
        // A first turn with sequence 2 and no source means that turns 0 and 1 are still to come,
        // so it is held back.
        QTest::newRow("ahead") << 2 << QString() << false;
        // With this source a conversation may begin at a later sequence: 3 is stored and 4 becomes
        // the next one expected.
        QTest::newRow("late first turn from the watch") << 3 << u"apple-watch"_s << true;
        QTest::newRow("late first turn from elsewhere") << 3 << u"phone"_s << false;
    }
    void order()
    {
        QFETCH(int, sequence);
        QFETCH(QString, source);
        QFETCH(bool, accepted);
        StoreFixture f;
        QVariantMap map = turn(sequence);
        map[u"source"_s] = source;
        if (accepted) {
            f.store->saveWatchTurn(map);
            QCOMPARE(f.store->setting(u"watch_sequence_"_s + conversation),
                     QString::number(sequence + 1));
        } else {
            QCOMPARE(errorText([&] { f.store->saveWatchTurn(map); }), T(u"i18n.watch_sync_waiting"_s));
            // Settings are counted too, because a marker left behind could make a later delivery
            // look already stored.
            QCOMPARE(f.count("SELECT count(*) FROM settings"), 0);
            QCOMPARE(f.count("SELECT count(*) FROM topics"), 0);
        }
    }

    // A refused turn writes nothing at all.
    void invalidWritesNothing()
    {
        StoreFixture f;
        QVariantMap map = turn(0);
        // A name of 201 characters is too long; the rest of the turn is valid, so the refusal
        // comes from this field.
        map[u"providerName"_s] = QString(201, u'p');
        QCOMPARE(errorText([&] { f.store->saveWatchTurn(map); }),
                 T(u"i18n.invalid_watch_conversation_data"_s));
        QCOMPARE(f.count("SELECT count(*) FROM settings"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 0);
    }

    // A provider that no longer exists is not linked.
    void deletedProvider()
    {
        StoreFixture f;
        QVariantMap map = turn(0);
        // No provider has id 77. The turn is still stored, with NULL in the topic and in both
        // messages.
        map[u"providerId"_s] = 77;
        f.store->saveWatchTurn(map);
        QCOMPARE(f.count("SELECT count(*) FROM topics WHERE provider_id IS NULL"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM messages WHERE provider_id IS NULL"), 2);
    }

    // A failure inside the turn's transaction leaves nothing behind, and the turn can come again.
    void failureLeavesNothing()
    {
        StoreFixture f;
        // The trigger rejects only the assistant message. Whatever the turn wrote before that
        // point must be undone, settings markers included, or the second attempt below could be
        // skipped as a duplicate.
        f.store->db().execute("CREATE TRIGGER fail_answer BEFORE INSERT ON messages"
                              " WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, f.store->saveWatchTurn(turn(0)));
        QCOMPARE(f.count("SELECT count(*) FROM topics"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM settings"), 0);
        f.store->db().execute("DROP TRIGGER fail_answer");
        f.store->saveWatchTurn(turn(0));
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 2);
    }

    // Turns delivered together are stored one at a time by sequence, so an out-of-order batch lands whole.
    void batch()
    {
        StoreFixture f;
        // In sequence order the batch reads 0, 0, 1, 2. The repeated 0 is skipped, which leaves
        // three turns and six messages, with the answers at the odd positions.
        f.store->saveWatchTurns({turn(2), turn(0), turn(1), turn(0)});
        QCOMPARE(f.store->setting(u"watch_sequence_"_s + conversation), u"3"_s);
        const QList<ChatMessage> messages = f.store->messages(f.count("SELECT id FROM topics"));
        QCOMPARE(messages.size(), 6);
        QCOMPARE(messages.at(1).content, u"Answer 0"_s);
        QCOMPARE(messages.at(3).content, u"Answer 1"_s);
        QCOMPARE(messages.at(5).content, u"Answer 2"_s);
    }

    // A batch with a gap stores what it can, reports the gap, and finishes when delivered again.
    void batchWithGap()
    {
        StoreFixture f;
        QCOMPARE(errorText([&] {
                     // Turn 0 stays stored although the call throws at turn 2, so a gap does not
                     // undo the turns before it.
                     f.store->saveWatchTurns({turn(0), turn(2)});
                 }),
                 T(u"i18n.watch_sync_waiting"_s));
        QCOMPARE(f.store->setting(u"watch_sequence_"_s + conversation), u"1"_s);
        // Turn 0 comes again and is skipped, then 1 fills the gap and 2 follows, which makes three
        // turns and six messages.
        f.store->saveWatchTurns({turn(2), turn(1), turn(0)});
        QCOMPARE(f.store->setting(u"watch_sequence_"_s + conversation), u"3"_s);
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 6);
    }

    // An invalid turn in a batch refuses the whole batch before anything is stored.
    void batchValidatedFirst()
    {
        StoreFixture f;
        // Turn 0 is valid and comes first, so checking each turn just before writing it would
        // leave two messages here.
        QVariantMap bad = turn(1);
        bad[u"answer"_s] = QString();
        QVERIFY_THROWS_EXCEPTION(FormatError, f.store->saveWatchTurns({turn(0), bad}));
        QCOMPARE(f.count("SELECT count(*) FROM messages"), 0);
    }

    // The watch selection falls back through the chat selection to the older pair.
    void selection_data()
    {
        // The list holds keys and values in alternation. A providerId of 0 means that no selection
        // is expected.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<qint64>("providerId");
        QTest::addColumn<QString>("model");
        QTest::newRow("watch selection")
            << QStringList{u"watch_chat_selection"_s, u"{\"providerId\":2,\"model\":\"w\"}"_s,
                           u"last_chat_selection"_s, u"{\"providerId\":3,\"model\":\"l\"}"_s}
            << qint64(2) << u"w"_s;
        // The lone brace does not parse as JSON, so the lookup moves on to last_chat_selection.
        QTest::newRow("unreadable watch selection")
            << QStringList{u"watch_chat_selection"_s, u"{"_s, u"last_chat_selection"_s,
                           u"{\"providerId\":3,\"model\":\"l\"}"_s}
            << qint64(3) << u"l"_s;
        QTest::newRow("older pair, model untrimmed")
            << QStringList{u"watch_provider_id"_s, u"5"_s, u"watch_model_id"_s, u" m "_s} << qint64(5)
            << u" m "_s;
        // A model of spaces alone counts as missing, while the case above keeps the spaces around
        // m.
        QTest::newRow("older pair, blank model")
            << QStringList{u"watch_provider_id"_s, u"5"_s, u"watch_model_id"_s, u" "_s} << qint64(0)
            << QString();
        // The id must be a number: with x the pair is dropped even though its model is usable.
        QTest::newRow("older pair, bad id")
            << QStringList{u"watch_provider_id"_s, u"x"_s, u"watch_model_id"_s, u"m"_s} << qint64(0)
            << QString();
        QTest::newRow("nothing") << QStringList{} << qint64(0) << QString();
    }
    void selection()
    {
        QFETCH(QStringList, rows);
        QFETCH(qint64, providerId);
        QFETCH(QString, model);
        StoreFixture f;
        // Stepping by two, with i + 1 in the bound, saves whole pairs only and does nothing for an
        // empty list.
        for (qsizetype i = 0; i + 1 < rows.size(); i += 2)
            f.store->saveSetting(rows.at(i), rows.at(i + 1));
        const std::optional<ChatSelection> selection = loadWatchChatSelection(*f.store);
        QCOMPARE(selection.has_value(), providerId != 0);
        if (selection) {
            QCOMPARE(selection->providerId, providerId);
            QCOMPARE(selection->model, model);
        }
    }

    // Choosing the watch's model also starts a new watch topic.
    void saveSelection()
    {
        StoreFixture f;
        f.store->saveSetting(u"watch_topic_id"_s, u"12"_s);
        // The setting alone makes 12 a watch topic; the test creates no such topic row.
        QVERIFY(f.store->watchTopicIds().contains(12));
        f.store->saveWatchChatSelection({.providerId = 3, .model = u"m"_s});
        QCOMPARE(f.store->setting(u"watch_chat_selection"_s), u"{\"providerId\":3,\"model\":\"m\"}"_s);
        // An empty value stands for no current watch topic, and watchTopicIds must not turn it
        // into an id.
        QCOMPARE(f.store->setting(u"watch_topic_id"_s), QString());
        QVERIFY(f.store->watchTopicIds().isEmpty());

        // Now resetting the topic fails. The old selection must survive, so the new selection and
        // the reset take effect together or not at all.
        f.store->db().execute(
            "CREATE TRIGGER fail_topic BEFORE INSERT ON settings"
            " WHEN NEW.key = 'watch_topic_id' BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 f.store->saveWatchChatSelection({.providerId = 4, .model = u"n"_s}));
        QCOMPARE(f.store->setting(u"watch_chat_selection"_s), u"{\"providerId\":3,\"model\":\"m\"}"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatStoreWatchTest)
#include "chat_store_watch_test.moc"
