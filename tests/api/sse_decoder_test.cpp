#include "api/sse_decoder.h"
#include "core/errors.h"

#include "test_main.h"

#include <cstring>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Feeds `pieces` one after another and collects every payload, then the rest.
QList<QByteArray> decode(const QList<QByteArray> &pieces)
{
    SseDecoder decoder;
    QList<QByteArray> out;
    for (const QByteArray &piece : pieces) {
        decoder.append(piece);
        while (auto payload = decoder.next())
            out.append(payload->toByteArray());
    }
    if (auto last = decoder.finish())
        out.append(last->toByteArray());
    return out;
}

} // namespace

class SseDecoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The event grammar; every case gives the same payloads however the bytes are cut.
    void payloads_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("single") << "data: a\n\n"_ba << QList<QByteArray>{"a"};
        QTest::newRow("no space") << "data:word\n\n"_ba << QList<QByteArray>{"word"};
        QTest::newRow("two spaces keep one") << "data:  x\n\n"_ba << QList<QByteArray>{" x"};
        QTest::newRow("two data lines") << "data: a\ndata: b\n\n"_ba << QList<QByteArray>{"a\nb"};
        QTest::newRow("crlf") << "data: a\r\n\r\ndata: b\r\n\r\n"_ba << QList<QByteArray>{"a", "b"};
        QTest::newRow("cr only") << "data: a\r\rdata: b\r\r"_ba << QList<QByteArray>{"a", "b"};
        QTest::newRow("crlf inside an event")
            << "data: a\r\ndata: b\r\n\r\n"_ba << QList<QByteArray>{"a\nb"};
        QTest::newRow("comments and names")
            << ": ping\nevent: delta\nid: 7\ndata: c\n\n"_ba << QList<QByteArray>{"c"};
        QTest::newRow("blank lines alone") << "\n\n\r\n"_ba << QList<QByteArray>{};
        QTest::newRow("mixed line breaks") << "data: a\rdata: b\n\r\ndata: c\r\n\ndata: d\r\r"_ba
                                           << QList<QByteArray>{"a\nb", "c", "d"};
        QTest::newRow("empty data") << "data:\n\n"_ba << QList<QByteArray>{""};
        QTest::newRow("last event without blank line")
            << "data: a\n\ndata: [DONE]\n"_ba << QList<QByteArray>{"a", "[DONE]"};
        QTest::newRow("last line without line break")
            << "data: a\n\ndata: tail"_ba << QList<QByteArray>{"a", "tail"};
        QTest::newRow("case matters") << "Data: x\n\ndata: y\n\n"_ba << QList<QByteArray>{"y"};
        QTest::newRow("utf-8") << "data: {\"t\":\"\xe4\xbd\xa0\xf0\x9f\x98\x80\"}\n\n"_ba
                               << QList<QByteArray>{"{\"t\":\"\xe4\xbd\xa0\xf0\x9f\x98\x80\"}"};
    }
    void payloads()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QList<QByteArray>, expected);
        QCOMPARE(decode({wire}), expected);
        QList<QByteArray> bytes;
        for (char c : wire)
            bytes.append(QByteArray(1, c));
        QCOMPARE(decode(bytes), expected);
        for (qsizetype cut = 1; cut < wire.size(); ++cut)
            QCOMPARE(decode({wire.left(cut), wire.mid(cut)}), expected);
    }

    // A malformed byte in a complete line is a format failure, however it arrives.
    void malformedUtf8_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("ff byte") << "data: a\xff\n\n"_ba;
        QTest::newRow("truncated character at the end") << "data: \xe4\xbd"_ba;
        QTest::newRow("in a comment") << ": \xc0\xaf\n"_ba;
        QTest::newRow("far into a long chunk")
            << "data: abc\n\n"_ba.repeated(3000) + "data: \xff\n\n"_ba;
    }
    void malformedUtf8()
    {
        QFETCH(QByteArray, wire);
        QVERIFY_THROWS_EXCEPTION(FormatError, decode({wire}));
        QList<QByteArray> bytes;
        for (char c : wire)
            bytes.append(QByteArray(1, c));
        QVERIFY_THROWS_EXCEPTION(FormatError, decode(bytes));
    }

    // Lines before a malformed one in the same chunk still count.
    void goodLinesBeforeMalformedOne()
    {
        SseDecoder decoder;
        decoder.append("data: a\n\ndata: b\n\ndata: \xff\n\n");
        QCOMPARE(decoder.next().value_or(QByteArrayView()), QByteArrayView("a"));
        QCOMPARE(decoder.next().value_or(QByteArrayView()), QByteArrayView("b"));
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)decoder.next());

        SseDecoder later;
        later.append("data: abc\n\n"_ba.repeated(3000) + "data: \xff\n\n"_ba);
        for (int i = 0; i < 3000; ++i)
            QCOMPARE(later.next().value_or(QByteArrayView()), QByteArrayView("abc"));
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)later.next());
    }

    // A chunk with free room before its data (as QIODevice::read hands some out)
    // still gives payloads followed by readable padding of their own buffer.
    void paddingWithRoomBeforeData()
    {
        const QByteArray event = "data: {\"usage\":{\"x\":1}}\n\n";
        QByteArray chunk(4096, ' ');
        chunk.remove(0, chunk.size() - event.size());
        std::memcpy(chunk.data(), event.constData(), size_t(event.size()));
        QVERIFY(chunk.capacity() >= chunk.size() + SseDecoder::payloadPadding);
        SseDecoder decoder;
        decoder.append(chunk);
        const auto payload = decoder.next();
        QVERIFY(payload);
        QCOMPARE(*payload, QByteArrayView("{\"usage\":{\"x\":1}}"));
        // Reads the padding as a JSON parser may; the sanitizer build checks
        // that it lies inside the allocation.
        unsigned sum = 0;
        for (qsizetype i = 0; i < SseDecoder::payloadPadding; ++i)
            sum += static_cast<unsigned char>(payload->data()[payload->size() + i]);
        QVERIFY(sum < 256 * SseDecoder::payloadPadding);
    }

    // Every payload of a chunk without spare room, the last one included, is
    // followed by readable padding of its own buffer.
    void paddingAtTheChunkEnd()
    {
        const QByteArray wire = "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: {\"c\":3}\n\n";
        QByteArray chunk(wire.constData(), wire.size());
        chunk.squeeze();
        SseDecoder decoder;
        decoder.append(chunk);
        QList<QByteArray> payloads;
        while (const auto payload = decoder.next()) {
            payloads.append(payload->toByteArray());
            // The sanitizer build checks these reads lie inside the allocation.
            unsigned sum = 0;
            for (qsizetype i = 0; i < SseDecoder::payloadPadding; ++i)
                sum += static_cast<unsigned char>(payload->data()[payload->size() + i]);
            QVERIFY(sum < 256 * SseDecoder::payloadPadding);
        }
        QCOMPARE(payloads, (QList<QByteArray>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
    }

    // A line that never ends, or an event whose data lines never end, is
    // refused once it passes the limit.
    void overlong_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("one line") << QByteArray(1024 * 1024, 'x');
        QTest::newRow("event of many lines") << "\ndata: " + QByteArray(1024 * 1024, 'x');
    }
    void overlong()
    {
        QFETCH(QByteArray, block);
        SseDecoder decoder;
        decoder.append("data: ");
        bool refused = false;
        try {
            for (int i = 0; i < 20 && !refused; ++i) {
                decoder.append(block);
                (void)decoder.next();
            }
        } catch (const FormatError &) {
            refused = true;
        }
        QVERIFY(refused);
    }

    // The limit holds for a line that arrives whole in one chunk as well.
    void wholeLineInOneChunk_data()
    {
        QTest::addColumn<qsizetype>("lineBytes");
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("refused");
        const qsizetype limit = SseDecoder::maxLineBytes;
        QTest::newRow("at the limit, event ended") << limit << "\n\n"_ba << false;
        QTest::newRow("over the limit, event ended") << limit + 1 << "\n\n"_ba << true;
        QTest::newRow("over the limit, line ended") << limit + 1 << "\n"_ba << true;
        QTest::newRow("over the limit, carriage return") << limit + 1 << "\r\n\r\n"_ba << true;
    }
    void wholeLineInOneChunk()
    {
        QFETCH(qsizetype, lineBytes);
        QFETCH(QByteArray, ending);
        QFETCH(bool, refused);
        QByteArray line = "data: " + QByteArray(lineBytes - 6, 'x');
        line += ending;
        SseDecoder decoder;
        decoder.append(line);
        try {
            std::optional<QByteArrayView> payload = decoder.next();
            if (!payload)
                payload = decoder.finish();
            QVERIFY(!refused);
            QVERIFY(payload);
            QCOMPARE(payload->size(), lineBytes - 6);
        } catch (const FormatError &) {
            QVERIFY(refused);
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(SseDecoderTest)
#include "sse_decoder_test.moc"
