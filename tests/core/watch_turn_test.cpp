/*
 * Checks how a turn sent by the watch is read from a map, when it counts as the next turn of a
 * conversation, and how several turns are put in order. The slots start from one valid map and
 * change single fields, so a refusal can be traced to the field that was changed. Required fields
 * refuse the whole turn with one common message, while optional ones fall back to a default. The
 * second argument of fromMap() supplies the creation time when the map has no usable one.
 */
#include "core/watch_turn.h"

#include "core/errors.h"
#include "i18n/i18n.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Must be lower case and contain letters: the "upper-case id" row is made from it with toUpper(),
// which would change nothing in an id of digits alone. It has 36 characters, so left(35) is one
// too short.
const QString turnId = u"0d5c7a52-2f0b-4c4e-9a51-7f1f9b6a2c10"_s;
const QString conversationId = u"6b1e0d2a-9a77-4a36-8d0e-3c2a5b9f4e21"_s;

// Holds only what a turn must have. The creation time, provider id, preset id, search flag and
// source are left out on purpose, as optionalFields() reads their defaults from this map.
QVariantMap validTurn()
{
    return {{u"id"_s, turnId},
            {u"conversationId"_s, conversationId},
            {u"sequence"_s, 0},
            {u"transcript"_s, u"What time is it in Lisbon?"_s},
            {u"answer"_s, u"It is noon."_s},
            {u"model"_s, u"gpt-4.1-mini"_s},
            {u"providerName"_s, u"OpenAI"_s}};
}

// An empty source leaves the key out of the map instead of storing an empty text, so such rows
// test a turn that names no source.
WatchTurn turnWith(qint64 sequence, const QString &source = QString())
{
    QVariantMap map = validTurn();
    map[u"sequence"_s] = sequence;
    if (!source.isEmpty())
        map[u"source"_s] = source;
    return WatchTurn::fromMap(map, 0);
}

} // namespace

class WatchTurnTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each change to a valid turn is accepted or refused as the watch's rules say.
    void validation_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("valid");
        // An invalid QVariant marks a field to be taken out; validation() removes the key for it
        // rather than storing the value.
        const QVariant missing;
        // Writes back the model that is already there. It proves the base map is accepted, without
        // which the refusals below would show nothing about the changed field.
        QTest::newRow("valid as is") << u"model"_s << QVariant(u"gpt-4.1-mini"_s) << true;
        QTest::newRow("upper-case id") << u"id"_s << QVariant(turnId.toUpper()) << false;
        QTest::newRow("short id") << u"id"_s << QVariant(turnId.left(35)) << false;
        QTest::newRow("id not text") << u"id"_s << QVariant(42) << false;
        QTest::newRow("conversation missing") << u"conversationId"_s << missing << false;
        QTest::newRow("sequence negative") << u"sequence"_s << QVariant(-1) << false;
        QTest::newRow("sequence as text") << u"sequence"_s << QVariant(u"1"_s) << false;
        // A whole double is still no integer, as in the integer reader's own rule.
        QTest::newRow("sequence as double") << u"sequence"_s << QVariant(1.0) << false;
        // 2^40 is 1,099,511,627,776, too large for 32 bits, so this row fails if the sequence is
        // narrowed on the way.
        QTest::newRow("sequence 64-bit") << u"sequence"_s << QVariant(qint64(1) << 40) << true;
        QTest::newRow("transcript blank") << u"transcript"_s << QVariant(u" \n "_s) << false;
        // The length limits are inclusive: 10000 characters pass and 10001 do not. The answer
        // (100000) and the provider name (200) are tested at their edges in the same way.
        QTest::newRow("transcript 10000") << u"transcript"_s << QVariant(QString(10000, u'a')) << true;
        QTest::newRow("transcript 10001") << u"transcript"_s << QVariant(QString(10001, u'a')) << false;
        QTest::newRow("answer empty") << u"answer"_s << QVariant(QString()) << false;
        QTest::newRow("answer 100000") << u"answer"_s << QVariant(QString(100000, u'a')) << true;
        QTest::newRow("answer 100001") << u"answer"_s << QVariant(QString(100001, u'a')) << false;
        QTest::newRow("model empty") << u"model"_s << QVariant(QString()) << false;
        QTest::newRow("model 501") << u"model"_s << QVariant(QString(501, u'm')) << false;
        // The provider name may be empty but not absent: the key itself is required, as the
        // "provider name missing" row shows.
        QTest::newRow("provider name empty") << u"providerName"_s << QVariant(QString()) << true;
        QTest::newRow("provider name 200") << u"providerName"_s << QVariant(QString(200, u'p')) << true;
        QTest::newRow("provider name 201") << u"providerName"_s << QVariant(QString(201, u'p')) << false;
        QTest::newRow("provider name missing") << u"providerName"_s << missing << false;
    }
    void validation()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, valid);
        QVariantMap map = validTurn();
        if (value.isValid())
            map[key] = value;
        else
            map.remove(key);
        if (valid) {
            QCOMPARE(WatchTurn::fromMap(map, 0).id, turnId);
        } else {
            // Written as try and catch because the message is compared as well as the type. An
            // exception of another type is not caught here and still fails the test.
            try {
                (void)WatchTurn::fromMap(map, 0);
                // Reached only when fromMap() did not throw.
                QFAIL("an invalid turn was accepted");
            } catch (const FormatError &error) {
                // The same message is expected for each refused row, whichever field was at fault.
                QCOMPARE(error.message(), T(u"i18n.invalid_watch_conversation_data"_s));
            }
        }
    }

    // Optional fields fall back rather than refuse the turn.
    void optionalFields()
    {
        QVariantMap map = validTurn();
        const WatchTurn bare = WatchTurn::fromMap(map, 1234);
        QCOMPARE(bare.createdAt, 1234);
        QCOMPARE(bare.providerId, std::nullopt);
        QCOMPARE(bare.providerPresetId, std::nullopt);
        QCOMPARE(bare.searchUsed, false);

        // Each value now has the wrong type: text for the time, the id and the flag, and a number
        // for the preset. All four must read as if absent, so the time becomes the fallback 99.
        map[u"createdAt"_s] = u"yesterday"_s;
        map[u"providerId"_s] = u"3"_s;
        map[u"providerPresetId"_s] = 7;
        map[u"searchUsed"_s] = u"true"_s;
        const WatchTurn loose = WatchTurn::fromMap(map, 99);
        QCOMPARE(loose.createdAt, 99);
        QCOMPARE(loose.providerId, std::nullopt);
        QCOMPARE(loose.providerPresetId, std::nullopt);
        QCOMPARE(loose.searchUsed, false);

        // The same map is reused, and each unusable value is replaced by one of the right type.
        // The time no longer equals the fallback 99, which shows that the map's own value is
        // taken.
        map[u"createdAt"_s] = qint64(1700000000000);
        map[u"providerId"_s] = 3;
        map[u"providerPresetId"_s] = u"openai"_s;
        map[u"searchUsed"_s] = true;
        map[u"source"_s] = u"apple-watch"_s;
        const WatchTurn full = WatchTurn::fromMap(map, 99);
        QCOMPARE(full.createdAt, qint64(1700000000000));
        QCOMPARE(full.providerId, qint64(3));
        QCOMPARE(full.providerPresetId, u"openai"_s);
        QCOMPARE(full.searchUsed, true);
        QCOMPARE(full.source, u"apple-watch"_s);
    }

    // Only the expected turn is next, except a late first turn from the watch itself.
    void next_data()
    {
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("hasTopic");
        QTest::addColumn<bool>("next");
        QTest::newRow("expected") << qint64(1) << QString() << qint64(1) << true << true;
        QTest::newRow("ahead") << qint64(2) << QString() << qint64(1) << true << false;
        QTest::newRow("behind") << qint64(0) << QString() << qint64(1) << true << false;
        // Sequence 3 is accepted although 0 was expected, because three things hold together: the
        // source is the watch, no topic exists yet and the first turn is awaited. The next three
        // rows each break one of them and are refused.
        QTest::newRow("late first from watch")
            << qint64(3) << u"apple-watch"_s << qint64(0) << false << true;
        QTest::newRow("late first from phone") << qint64(3) << u"phone"_s << qint64(0) << false << false;
        QTest::newRow("watch, topic exists")
            << qint64(3) << u"apple-watch"_s << qint64(0) << true << false;
        QTest::newRow("watch, not first")
            << qint64(3) << u"apple-watch"_s << qint64(1) << false << false;
        // The sequence equals the expected one, so the ordinary rule already accepts this turn
        // without the exception for late ones.
        QTest::newRow("watch, sequence 0")
            << qint64(0) << u"apple-watch"_s << qint64(0) << false << true;
    }
    void next()
    {
        QFETCH(qint64, sequence);
        QFETCH(QString, source);
        QFETCH(qint64, expected);
        QFETCH(bool, hasTopic);
        QFETCH(bool, next);
        QCOMPARE(turnWith(sequence, source).isNextFor(expected, hasTopic), next);
    }

    // Turns that come together are stored by sequence, ties in arrival order.
    void order()
    {
        WatchTurn second = turnWith(1);
        WatchTurn first = turnWith(0);
        // The two ties share sequence 2 and differ only in their answers, which is how the checks
        // below tell them apart.
        WatchTurn tieA = turnWith(2);
        tieA.answer = u"A"_s;
        WatchTurn tieB = turnWith(2);
        tieB.answer = u"B"_s;
        // The sequences arrive as 2, 1, 2, 0. A sort that is not stable could swap the two 2s and
        // store B before A.
        const QList<WatchTurn> ordered = watchTurnsInOrder({tieA, second, tieB, first});
        QCOMPARE(ordered.size(), 4);
        QCOMPARE(ordered.at(0).sequence, 0);
        QCOMPARE(ordered.at(1).sequence, 1);
        QCOMPARE(ordered.at(2).answer, u"A"_s);
        QCOMPARE(ordered.at(3).answer, u"B"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(WatchTurnTest)
#include "watch_turn_test.moc"
