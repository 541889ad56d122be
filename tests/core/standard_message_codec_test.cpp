/*
 * Sends values through the standard message codec and back, and pins the Qt type each one arrives
 * as. Most tests encode and decode in one step, while hand-built bytes cover input that has to be
 * malformed, duplicated or nested to an exact depth. Qt Test pairs each `_data` slot with the slot
 * of the same name and runs that slot once per table row. Every slot builds its own data, so the
 * tests share no state and can run alone.
 */
#include "core/errors.h"
#include "core/ordered_map.h"
#include "core/standard_message_codec.h"
#include "test_main.h"

#include <QDataStream>
#include <QDateTime>
#include <QUrl>

#include <chrono>
#include <future>
#include <limits>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// `lists` one-item lists around the integer 1, written by hand so that the
// encoder's own depth check does not get in the way.
QByteArray nested(int lists)
{
    // Each round writes one list header: tag 8, then the item count 1 as four bytes, highest byte
    // first. Lists carry no end marker, so nesting is plain repetition. The `_ba` literal takes
    // its length from the source text, which keeps the zero bytes.
    QByteArray bytes;
    for (int i = 0; i < lists; ++i)
        bytes += "\x08\x00\x00\x00\x01"_ba;
    // The innermost value is tag 3 with a four-byte integer. `nested(2)` is therefore 5 + 5 + 5 =
    // 15 bytes, and `nested(0)` is the bare integer.
    return bytes + "\x03\x00\x00\x00\x01"_ba;
}

} // namespace

class StandardMessageCodecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every supported value arrives equal and with the type the table promises.
    void roundTrip_data()
    {
        // Sent and expected are separate columns because some types are normalised on the way and
        // come back as a different one.
        QTest::addColumn<QVariant>("sent");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("expectedType");
        const OrderedMap ordered{{u"zeta"_s, 1}, {u"alpha"_s, u"a"_s}, {u"mid"_s, QVariant()}};
        QTest::newRow("null") << QVariant() << QVariant() << int(QMetaType::UnknownType);
        // A variant holding nullptr has a type of its own, yet it arrives as the same invalid
        // variant as the row above.
        QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << QVariant()
                                 << int(QMetaType::UnknownType);
        QTest::newRow("true") << QVariant(true) << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("false") << QVariant(false) << QVariant(false) << int(QMetaType::Bool);
        QTest::newRow("int") << QVariant(-42) << QVariant(-42) << int(QMetaType::Int);
        // 2^40 does not fit 32 bits, so it returns as a 64-bit integer. The cast comes before the
        // shift because shifting a plain int by 40 is undefined.
        QTest::newRow("int64") << QVariant::fromValue(qint64(1) << 40)
                               << QVariant::fromValue(qint64(1) << 40) << int(QMetaType::LongLong);
        // 4000000000 is above the int maximum of 2147483647, so an unsigned value of this size
        // comes back as a signed 64-bit one.
        QTest::newRow("uint") << QVariant(4000000000u) << QVariant::fromValue(qint64(4000000000))
                              << int(QMetaType::LongLong);
        QTest::newRow("double") << QVariant(0.1) << QVariant(0.1) << int(QMetaType::Double);
        QTest::newRow("text") << QVariant(u"天气 ☀️"_s) << QVariant(u"天气 ☀️"_s)
                              << int(QMetaType::QString);
        QTest::newRow("empty text") << QVariant(QString(u""_s)) << QVariant(QString(u""_s))
                                    << int(QMetaType::QString);
        // The zero byte would end a C string and 0xff is never valid UTF-8, so this row fails if
        // bytes are handled as text.
        QTest::newRow("bytes") << QVariant("\x00\xff"_ba) << QVariant("\x00\xff"_ba)
                               << int(QMetaType::QByteArray);
        QTest::newRow("string list")
            << QVariant(QStringList{u"a"_s, u"b"_s}) << QVariant(QVariantList{u"a"_s, u"b"_s})
            << int(QMetaType::QVariantList);
        QTest::newRow("nested list")
            << QVariant(QVariantList{1, QVariantList{u"x"_s, QVariant()}, "b"_ba})
            << QVariant(QVariantList{1, QVariantList{u"x"_s, QVariant()}, "b"_ba})
            << int(QMetaType::QVariantList);
        QTest::newRow("map") << QVariant(QVariantMap{{u"b"_s, 2}, {u"a"_s, QVariantMap{{u"x"_s, true}}}})
                             << QVariant(QVariantMap{{u"b"_s, 2}, {u"a"_s, QVariantMap{{u"x"_s, true}}}})
                             << int(QMetaType::QVariantMap);
        QTest::newRow("hash") << QVariant(QVariantHash{{u"k"_s, 1}})
                              << QVariant(QVariantMap{{u"k"_s, 1}}) << int(QMetaType::QVariantMap);
        // The id of a custom type is assigned at run time, so it is asked for here instead of
        // named as an enumerator.
        QTest::newRow("ordered map") << QVariant::fromValue(ordered) << QVariant::fromValue(ordered)
                                     << QMetaType::fromType<OrderedMap>().id();
    }
    void roundTrip()
    {
        QFETCH(QVariant, sent);
        QFETCH(QVariant, expected);
        QFETCH(int, expectedType);
        const QVariant received = StandardMessageCodec::decode(StandardMessageCodec::encode(sent));
        // QVariant equality converts between number types, so an int and a 64-bit 42 compare
        // equal. Only this check catches a value that arrives with the wrong width.
        QCOMPARE(received.typeId(), expectedType);
        QCOMPARE(received, expected);
    }

    // An ordered map keeps its member order; a null member stays present, an absent one absent.
    void orderedMapKeepsOrderAndNull()
    {
        const OrderedMap sent{{u"zeta"_s, 1},
                              {u"alpha"_s, QVariant()},
                              {u"mid"_s, QVariant::fromValue(OrderedMap{{u"y"_s, 1}, {u"x"_s, 2}})}};
        const QVariant received = StandardMessageCodec::decode(
            StandardMessageCodec::encode(QVariant::fromValue(sent)));
        const auto map = OrderedMap::fromVariant(received);
        QVERIFY(map);
        // A sorted map would list alpha, mid, zeta, so this order can only come from the order of
        // insertion.
        QCOMPARE(map->keys(), (QStringList{u"zeta"_s, u"alpha"_s, u"mid"_s}));
        QVERIFY(map->contains(u"alpha"_s));
        // The result is null and not the fallback, which shows that the lookup tells a stored null
        // from a missing key.
        QVERIFY(map->value(u"alpha"_s, u"fallback"_s).isNull());
        QVERIFY(!map->contains(u"beta"_s));
        QCOMPARE(OrderedMap::fromVariant(map->value(u"mid"_s))->keys(), (QStringList{u"y"_s, u"x"_s}));
        // Readers that only know plain maps still see the members.
        QCOMPARE(received.toMap().value(u"zeta"_s), QVariant(1));
    }

    // An ordered map with as many members as a channel carries decodes whole and in
    // linear time; the bound only stops a quadratic decode from passing unnoticed.
    void largeOrderedMap()
    {
        QList<OrderedMap::Entry> entries;
        for (int i = 0; i < 65535; ++i)
            entries.append({u"key%1"_s.arg(i), i});
        const QByteArray bytes = StandardMessageCodec::encode(
            QVariant::fromValue(OrderedMap::fromEntries(entries)));
        // Decoding runs on its own thread so that the wait below can time out. If it does, the
        // future's destructor still blocks until the decode ends, and since `decoding` is
        // destroyed before `bytes`, the captured reference stays valid.
        auto decoding = std::async(std::launch::async,
                                   [&] { return StandardMessageCodec::decode(bytes); });
        QVERIFY(decoding.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        // `get` rethrows on this thread whatever the decoder threw, and may be called only once.
        const auto map = OrderedMap::fromVariant(decoding.get());
        QVERIFY(map);
        QCOMPARE(map->size(), 65535);
        QCOMPARE(map->entries().first(), (OrderedMap::Entry{u"key0"_s, 0}));
        QCOMPARE(map->entries().last(), (OrderedMap::Entry{u"key65534"_s, 65534}));
        QCOMPARE(map->value(u"key40000"_s), QVariant(40000));
    }

    // A key sent twice keeps its first place and takes its last value.
    void orderedMapDuplicateKey()
    {
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            // The stream version is fixed so that the written layout does not follow the default
            // of the installed Qt.
            stream.setVersion(QDataStream::Qt_6_4);
            // Tag 10 and the count 3 are followed by pairs of an untagged key and a tagged value:
            // a=1, b=2, a=3. The count covers the pairs as sent, so the repeated key is included
            // although only two entries remain after decoding.
            stream << quint8(10) << quint32(3) << u"a"_s << quint8(3) << qint32(1) << u"b"_s << quint8(3)
                   << qint32(2) << u"a"_s << quint8(3) << qint32(3);
        }
        const auto map = OrderedMap::fromVariant(StandardMessageCodec::decode(bytes));
        QVERIFY(map);
        QCOMPARE(map->entries(), (QList<OrderedMap::Entry>{{u"a"_s, 3}, {u"b"_s, 2}}));
    }

    // Bytes and text stay apart even with equal content.
    void bytesAreNotText()
    {
        const QVariant bytes = StandardMessageCodec::decode(
            StandardMessageCodec::encode(QVariant("abc"_ba)));
        const QVariant text = StandardMessageCodec::decode(
            StandardMessageCodec::encode(QVariant(u"abc"_s)));
        QCOMPARE(bytes.typeId(), int(QMetaType::QByteArray));
        QCOMPARE(text.typeId(), int(QMetaType::QString));
    }

    // Types outside the table are refused with their name.
    void refusesUnsupported_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("date") << QVariant(QDateTime::fromMSecsSinceEpoch(0));
        QTest::newRow("url") << QVariant(QUrl(u"https://example.com"_s));
        // The first item is fine and the second is not, so the encoder has to check items inside
        // containers too.
        QTest::newRow("inside a list") << QVariant(QVariantList{1, QUrl(u"x"_s)});
        // 2^64 - 1 has no signed 64-bit form, unlike the unsigned value in the round trip table
        // that still fits.
        QTest::newRow("quint64 too big") << QVariant::fromValue(std::numeric_limits<quint64>::max());
    }
    void refusesUnsupported()
    {
        QFETCH(QVariant, value);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)StandardMessageCodec::encode(value));
    }

    // Malformed input is a FormatError, never a crash or a huge allocation.
    void malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A list header that promises 2147483647 items and then ends. Reserving space from the
        // count alone would ask for gigabytes for five bytes of input.
        QByteArray forgedCount;
        {
            QDataStream stream(&forgedCount, QIODevice::WriteOnly);
            stream << quint8(8) << quint32(0x7fffffff);
        }
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown tag") << "\x63"_ba;
        // The integer tag needs four bytes, but only two follow.
        QTest::newRow("truncated int") << "\x03\x00\x01"_ba;
        QTest::newRow("truncated text") << StandardMessageCodec::encode(u"hello"_s).chopped(2);
        // A complete integer with one byte left over: decoding must use up the whole input, not
        // just read a first value.
        QTest::newRow("trailing byte") << StandardMessageCodec::encode(1) + "\x00"_ba;
        QTest::newRow("forged count") << forgedCount;
        QTest::newRow("too deep") << nested(80);
    }
    void malformed()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)StandardMessageCodec::decode(bytes));
    }

    // Sixty-four levels of nesting are allowed, both ways.
    void deepButAllowed()
    {
        const QVariant value = StandardMessageCodec::decode(nested(64));
        // Equal bytes show that the limit counts lists only, as the integer inside the 64th list
        // is accepted both ways.
        QCOMPARE(StandardMessageCodec::encode(value), nested(64));
        // Wrapping the value once more makes 65 lists, the first depth that the encoder refuses.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)StandardMessageCodec::encode(QVariantList{value}));
    }

    // A call keeps its method and arguments, also null arguments.
    void methodCall_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::newRow("none") << QVariant();
        QTest::newRow("map") << QVariant::fromValue(
            OrderedMap{{u"plain"_s, u"a"_s}, {u"html"_s, u"<b>a</b>"_s}});
    }
    void methodCall()
    {
        QFETCH(QVariant, arguments);
        const MethodCall call = StandardMessageCodec::decodeMethodCall(
            StandardMessageCodec::encodeMethodCall({u"setHtml"_s, arguments}));
        QCOMPARE(call.method, u"setHtml"_s);
        QCOMPARE(call.arguments, arguments);
        // Absent arguments must not turn into an empty map on the way.
        QCOMPARE(call.arguments.isNull(), arguments.isNull());
    }

    // Each of the four answer kinds survives the trip with its fields.
    void reply_data()
    {
        QTest::addColumn<MethodReply>("reply");
        // This reply, "not implemented" and "missing handler" all carry no value, so the encoding
        // itself has to keep the three apart.
        QTest::newRow("success null") << MethodReply::success();
        QTest::newRow("success value") << MethodReply::success(QVariantList{1, u"a"_s});
        QTest::newRow("error") << MethodReply::error(u"invalid_arguments"_s,
                                                     u"Missing clipboard content"_s);
        QTest::newRow("error with details")
            << MethodReply::error(u"e"_s, u"m"_s, QVariantMap{{u"k"_s, 1}});
        QTest::newRow("not implemented") << MethodReply::notImplemented();
        QTest::newRow("missing handler") << MethodReply::missingHandler();
    }
    void reply()
    {
        QFETCH(MethodReply, reply);
        QCOMPARE(StandardMessageCodec::decodeReply(StandardMessageCodec::encodeReply(reply)), reply);
    }
};

// The moc include below must follow the class, because a Q_OBJECT class defined in a .cpp file
// gets its meta-object code from there.
TALVANE_TEST_GUILESS_MAIN(StandardMessageCodecTest)
#include "standard_message_codec_test.moc"
