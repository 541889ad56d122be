/*
 * Checks how stream payloads become StreamEvent values, and how provider errors and token counts
 * are prepared for a caller. A payload can be read by parse() from an array of its own, by
 * parsePadded() from a view handed out by SseDecoder, or by takeShaped() straight from the
 * decoder's unread bytes, and the tests demand that these ways agree. A parser is reused from
 * event to event, so several tests compare one that has already read something with a fresh one.
 * In a read loop takeShaped() goes first, next() gets what it left, and finish() comes after the
 * last chunk. The last tests cover ProviderError and ReplyUsage::merge() without a parser.
 */
#include "api/provider_error.h"
#include "api/sse_decoder.h"
#include "api/stream_event.h"
#include "core/errors.h"
#include "i18n/i18n.h"

#include "test_main.h"

#include <QRandomGenerator>

#include <cstring>

using namespace talvane;
using namespace Qt::StringLiterals;

// Makes the type known to Qt's meta type system, through which addColumn() and QFETCH store and
// check table values. The macro specializes a template, so it stands outside every namespace and
// spells the type name in full.
Q_DECLARE_METATYPE(talvane::ApiProtocol)
Q_DECLARE_METATYPE(talvane::ApiErrorKind)

namespace {

// Marks an absent token count in the test tables, whose columns hold a plain qint64. parse() turns
// it back into an empty optional before comparing, so a row cannot expect a real count of -1.
constexpr qint64 none = -1;

// Runs a payload through the decoder and parses it in place, as a stream does.
StreamEvent parseStreamed(StreamEventParser &parser, const QByteArray &json)
{
    SseDecoder decoder;
    // The two line feeds end the data line and then the event, so next() can return the payload
    // without a call to finish().
    decoder.append("data: " + json + "\n\n");
    const auto payload = decoder.next();
    // Throws something other than FormatError, so that malformed() cannot take a payload that
    // never came for the refusal it expects.
    if (!payload)
        throw std::runtime_error("no payload");
    // The payload is a view, not a copy, so it is parsed while the decoder is still alive. The
    // decoder also keeps readable bytes behind each payload, which is what sets this call apart
    // from parse() on an ordinary array.
    return parser.parsePadded(*payload);
}

// Flattens an event into one string, so that two readings of a stream can be compared as string
// lists. An event with no text and counts 3 and 4 becomes " usage 3/4"; an event that carries
// nothing becomes an empty string but still takes a place in the list.
QString describe(const StreamEvent &event)
{
    QString out = event.text;
    // A count missing from a usage that is present prints as -1, which keeps it apart from a
    // reported zero.
    if (event.usage)
        out += u" usage %1/%2"_s.arg(event.usage->inputTokens.value_or(-1))
                   .arg(event.usage->outputTokens.value_or(-1));
    if (event.error)
        out += u" error"_s;
    if (event.stop)
        out += u" stop"_s;
    return out;
}

// The events of an OpenAI stream cut into `chunks`: each read alone by a parser
// of its own, or (`fromBytes`) as a reply reads them, one parser taking what it
// can straight from the bytes. A failure ends the list with "failed".
QStringList readStream(const QList<QByteArray> &chunks, bool fromBytes)
{
    QStringList events;
    SseDecoder decoder;
    // Lives across all chunks, so what it keeps from one event can affect the next. That is the
    // state this helper puts to the test when fromBytes is set.
    StreamEventParser parser(ApiProtocol::openAi, true);
    // Without fromBytes each payload gets a new parser and a copy of its bytes, so neither earlier
    // events nor the decoder's buffer can influence the result. This reading serves as the
    // reference.
    const auto read = [&](QByteArrayView payload) {
        events.append(
            fromBytes
                ? describe(parser.parsePadded(payload))
                : describe(StreamEventParser(ApiProtocol::openAi, true).parse(payload.toByteArray())));
    };
    try {
        for (const QByteArray &chunk : chunks) {
            decoder.append(chunk);
            // Empties the decoder before the next chunk is appended, as one chunk may hold several
            // events or only part of one.
            for (;;) {
                if (fromBytes) {
                    // Must come before next(): it takes events from the front of the unread bytes,
                    // and whatever it leaves is then read the usual way, which keeps the events in
                    // stream order. It is tried again after every payload, since text events may
                    // follow one it could not take.
                    parser.takeShaped(decoder, [&](const QString &text) {
                        StreamEvent taken;
                        taken.text = text;
                        events.append(describe(taken));
                        return true;
                    });
                }
                // Empty means that no complete event is left, so more bytes are needed.
                const std::optional<QByteArrayView> payload = decoder.next();
                if (!payload)
                    break;
                read(*payload);
            }
        }
        // Picks up a last event that no blank line has ended. It stays inside the try block
        // because leftover bytes can be malformed too.
        if (const std::optional<QByteArrayView> tail = decoder.finish())
            read(*tail);
    } catch (const FormatError &) {
        // Events read before the failure stay in the list, so two readings are equal only if they
        // fail after the same events.
        events.append(u"failed"_s);
    }
    return events;
}

} // namespace

class StreamEventTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the first data function. The order matters because
    // statusMapping_data() already calls T() and F() while it builds its rows, and the expected
    // texts must come from the same language as the actual ones.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Text, usage, error and stop of the two protocols' events.
    void parse_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("input");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("stop");
        const auto o = ApiProtocol::openAi;
        const auto a = ApiProtocol::anthropic;
        QTest::newRow("openai text") << o << QByteArray(R"({"choices":[{"delta":{"content":"Hi"}}]})")
                                     << u"Hi"_s << none << none << false << false;
        QTest::newRow("openai null content")
            << o << QByteArray(R"({"choices":[{"delta":{"content":null}}]})") << QString() << none
            << none << false << false;
        QTest::newRow("openai role only")
            << o << QByteArray(R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})") << QString()
            << none << none << false << false;
        // Only the first choice supplies text: its delta is empty, so the "x" of the second must
        // not show up.
        QTest::newRow("openai second choice ignored")
            << o << QByteArray(R"({"choices":[{"delta":{}},{"delta":{"content":"x"}}]})") << QString()
            << none << none << false << false;
        QTest::newRow("openai escaped text")
            << o << "{\"choices\":[{\"delta\":{\"content\":\"a\\n\\\"b\\\" \\u4f60\"}}]}"_ba
            << u"a\n\"b\" 你"_s << none << none << false << false;
        QTest::newRow("openai usage without choices")
            << o << QByteArray(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":34}})")
            << QString() << 12LL << 34LL << false << false;
        // Member order must not matter: usage is kept although the choices come after it. The
        // output count, which is not given, stays absent instead of turning into zero.
        QTest::newRow("openai usage before choices")
            << o << QByteArray(R"({"usage":{"prompt_tokens":3},"choices":[{"delta":{"content":"z"}}]})")
            << u"z"_s << 3LL << none << false << false;
        // A count that is fractional or negative is dropped. Here that leaves neither of the two,
        // so the event must have no usage at all.
        QTest::newRow("openai fractional usage")
            << o << QByteArray(R"({"usage":{"prompt_tokens":1.5,"completion_tokens":-2}})") << QString()
            << none << none << false << false;
        QTest::newRow("openai error member") << o << QByteArray(R"({"error":{"message":"boom"}})")
                                             << QString() << none << none << true << false;
        // An error member that is null does not make the event an error, and the text beside it
        // still counts.
        QTest::newRow("openai null error")
            << o << QByteArray(R"({"error":null,"choices":[{"delta":{"content":"k"}}]})") << u"k"_s
            << none << none << false << false;
        QTest::newRow("error type") << a
                                    << QByteArray(R"({"type":"error","error":{"message":"overloaded"}})")
                                    << QString() << none << none << true << false;
        // Valid JSON that is not an object gives an empty event, not a FormatError; the text
        // "hello" in malformed_data() is refused because it is no JSON.
        QTest::newRow("not an object")
            << o << QByteArray(R"([1,2])") << QString() << none << none << false << false;
        QTest::newRow("anthropic text delta")
            << a
            << QByteArray(
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Yo"}})")
            << u"Yo"_s << none << none << false << false;
        // The type that gives the delta its meaning comes after it, both inside the delta and at
        // the top level, so the parser cannot decide by what it has read so far.
        QTest::newRow("anthropic type after delta")
            << a
            << QByteArray(
                   R"({"delta":{"text":"late","type":"text_delta"},"type":"content_block_delta"})")
            << u"late"_s << none << none << false << false;
        // Thinking is not part of the reply, so the event parses without failure but yields no
        // text.
        QTest::newRow("anthropic thinking delta")
            << a
            << QByteArray(
                   R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hm"}})")
            << QString() << none << none << false << false;
        // The input count is the sum of the plain and the two cache counts: 100 + 20 + 5 = 125.
        // The output count is taken as it is.
        QTest::newRow("anthropic message_start usage")
            << a
            << QByteArray(
                   R"({"type":"message_start","message":{"usage":{"input_tokens":100,"cache_creation_input_tokens":20,"cache_read_input_tokens":5,"output_tokens":1}}})")
            << QString() << 125LL << 1LL << false << false;
        // The first count is already the largest qint64, so adding 12 would overflow. The input
        // count is then left out instead of wrapping to a negative number, and the output count of
        // 3 survives.
        QTest::newRow("anthropic input beyond 64 bits")
            << a
            << QByteArray(
                   R"({"type":"message_start","message":{"usage":{"input_tokens":9223372036854775807,"cache_creation_input_tokens":12,"output_tokens":3}}})")
            << QString() << none << 3LL << false << false;
        QTest::newRow("anthropic message_delta usage")
            << a
            << QByteArray(
                   R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":40}})")
            << QString() << none << 40LL << false << false;
        QTest::newRow("anthropic stop") << a << QByteArray(R"({"type":"message_stop"})") << QString()
                                        << none << none << false << true;
        // With this protocol the event's type decides: an error member inside a ping does not
        // count, while the "error type" row above does.
        QTest::newRow("anthropic error member is no error")
            << a << QByteArray(R"({"type":"ping","error":{"x":1}})") << QString() << none << none
            << false << false;
    }
    void parse()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QFETCH(qint64, input);
        QFETCH(qint64, output);
        QFETCH(bool, error);
        QFETCH(bool, stop);
        StreamEventParser parser(protocol, true);
        const StreamEvent event = parseStreamed(parser, json);
        QCOMPARE(event.text, text);
        QCOMPARE(event.error, error);
        QCOMPARE(event.stop, stop);
        // From here on an absent count is an empty optional, as the parser reports it, and no
        // longer the table's -1.
        const auto expectedInput = input == none ? std::nullopt : std::optional<qint64>(input);
        const auto expectedOutput = output == none ? std::nullopt : std::optional<qint64>(output);
        // With neither count expected, the usage itself must be missing; one that is present but
        // holds two empty counts would fail here.
        if (!expectedInput && !expectedOutput) {
            QVERIFY(!event.usage);
        } else {
            QVERIFY(event.usage);
            QCOMPARE(event.usage->inputTokens, expectedInput);
            QCOMPARE(event.usage->outputTokens, expectedOutput);
        }
        // Without a usage listener nothing is reported, and unpadded input works too.
        StreamEventParser quiet(protocol, false);
        // The copy is made from exactly the JSON's bytes and goes to parse(), which unlike
        // parsePadded() asks for no readable bytes behind them. The text must be the same by
        // either way.
        const StreamEvent plain = quiet.parse(QByteArray(json.constData(), json.size()));
        QVERIFY(!plain.usage);
        QCOMPARE(plain.text, text);
    }

    // Broken JSON and text members of the wrong kind break the event.
    void malformed_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QByteArray>("json");
        // The stream event itself is complete, with its blank line; only the JSON inside breaks
        // off in the middle of a string.
        QTest::newRow("truncated") << ApiProtocol::openAi
                                   << "{\"choices\":[{\"delta\":{\"content\":\"he"_ba;
        QTest::newRow("not json") << ApiProtocol::openAi << "hello"_ba;
        QTest::newRow("openai number content")
            << ApiProtocol::openAi << QByteArray(R"({"choices":[{"delta":{"content":5}}]})");
        // The text is complete before the fault comes. The parser therefore has to check the rest
        // of the payload and may not return as soon as it has found the text.
        QTest::newRow("bad literal after the text")
            << ApiProtocol::openAi << QByteArray(R"({"choices":[{"delta":{"content":"a"}}],"x":tru})");
        QTest::newRow("bad null after the text")
            << ApiProtocol::openAi << QByteArray(R"({"choices":[{"delta":{"content":"a"}}],"id":nul})");
        // One payload holds one JSON value, so anything but white space after the first object
        // breaks it.
        QTest::newRow("second object")
            << ApiProtocol::openAi << QByteArray(R"({"choices":[{"delta":{"content":"a"}}]}{"x":1})");
        // The fault lies in a member that adds nothing to the event, yet it has to be noticed:
        // JSON numbers may not start with a superfluous zero.
        QTest::newRow("leading zero")
            << ApiProtocol::openAi
            << QByteArray(R"({"choices":[{"index":01,"delta":{"content":"a"}}]})");
        QTest::newRow("anthropic bad literal after the text")
            << ApiProtocol::anthropic
            << QByteArray(
                   R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"},"x":fals})");
        // Null is refused here, whereas the "openai null content" row of parse_data() accepts it
        // as an event without text.
        QTest::newRow("anthropic null text")
            << ApiProtocol::anthropic
            << QByteArray(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":null}})");
    }
    void malformed()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QByteArray, json);
        StreamEventParser parser(protocol, true);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)parseStreamed(parser, json));
        // The same parser has just refused the payload once. It must refuse it again when the
        // bytes come without the decoder, so the first failure may leave nothing behind that lets
        // them pass.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)parser.parse(json));
    }

    // JSON allows an escaped half of a surrogate pair alone, and services that cut a reply into
    // UTF-16 units send an emoji's halves in two events: the pieces join into the emoji. A half
    // never joined stays a lone half; broken JSON around one still breaks the event.
    void surrogateHalvesAcrossEvents_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QByteArrayList>("texts");
        QTest::addColumn<QString>("joined");
        const auto o = ApiProtocol::openAi;
        const auto a = ApiProtocol::anthropic;
        // U+1F600 is the pair D83D DE00 in UTF-16: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Each
        // event carries one half as an escape.
        QTest::newRow("split emoji")
            << o << QByteArrayList{"Before\\ud83d", "\\ude00 after"} << u"Before\U0001F600 after"_s;
        QTest::newRow("upper-case hex") << o << QByteArrayList{"\\uD83D", "\\uDE00"} << u"\U0001F600"_s;
        QTest::newRow("anthropic") << a << QByteArrayList{"x\\ud83d", "\\ude00y"} << u"x\U0001F600y"_s;
        // In JSON the doubled backslash is an escaped backslash, so the "ud83d" behind it is plain
        // text. Only the last escape of the first piece is a lone half, and it joins with DE01 of
        // the second piece into U+1F601.
        QTest::newRow("whole pair beside a half")
            << o << QByteArrayList{"\\ud83d\\ude00 \\\\ud83d\\ud83d", "\\ude01"}
            << u"\U0001F600 \\ud83d\U0001F601"_s;
        QTest::newRow("half never joined")
            << o << QByteArrayList{"a\\udc00b"} << (u"a"_s + QChar(0xDC00) + u"b"_s);
    }
    void surrogateHalvesAcrossEvents()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QByteArrayList, texts);
        QFETCH(QString, joined);
        StreamEventParser parser(protocol, false);
        QString reply;
        for (const QByteArray &text : texts) {
            const QByteArray json =
                protocol == ApiProtocol::openAi
                    ? "{\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}"
                    : "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
                      "\"text\":\""
                          + text + "\"}}";
            // Plain appending is enough to join the halves: a QString holds UTF-16 units, so two
            // halves that end up side by side are the character. A parser that replaced a lone
            // half with U+FFFD would lose it here.
            reply += parser.parse(json).text;
        }
        QCOMPARE(reply, joined);
        // The payload has the OpenAI form even in the Anthropic row. The bad literal has to break
        // it either way, because the JSON is checked whatever the protocol looks for.
        QVERIFY_THROWS_EXCEPTION(
            FormatError,
            (void)parser.parse("{\"choices\":[{\"delta\":{\"content\":\"\\ud83d\"}}],\"x\":tru}"));
    }

    // Events taken straight from the bytes stop at once when the listener stops: the rest of the
    // chunk stays unread, each piece was read before it was handed out, and a piece kept by the
    // listener stays as it was.
    void takenEventsStopWithTheListener()
    {
        const auto event = [](const QByteArray &text) {
            return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
        };
        StreamEventParser parser(ApiProtocol::openAi, false);
        // Drops the 6 bytes of "data: " in front and the 2 line feeds behind, which leaves the
        // bare JSON. The parser thus reads one whole event before the stream, whose text events
        // have the same bytes around their text.
        QCOMPARE(parser.parse(QByteArray(event("Hi")).sliced(6).chopped(2)).text, u"Hi"_s);
        SseDecoder decoder;
        decoder.append(event("one") + event("two") + event("three") + "data: [DONE]\n\n");
        QStringList pieces;
        const bool going = parser.takeShaped(decoder, [&](const QString &text) {
            pieces.append(text);
            // Returns false on the second piece, when the size is 2. That piece has been delivered
            // by then, so it stays in the list.
            return pieces.size() < 2;
        });
        QVERIFY(!going);
        QCOMPARE(pieces, (QStringList{u"one"_s, u"two"_s}));
        // The third event comes out of the decoder untouched, so stopping neither lost it nor left
        // the decoder in the middle of an event.
        const std::optional<QByteArrayView> next = decoder.next();
        QVERIFY(next);
        QCOMPARE(parser.parsePadded(*next).text, u"three"_s);
        // Compared again after another event has been parsed: a piece that shared a buffer with
        // the parser would have changed by now.
        QCOMPARE(pieces, (QStringList{u"one"_s, u"two"_s}));
        // The result tells only whether the listener stopped the reading. "[DONE]" is no text
        // event, so it stays in the decoder and the call still returns true.
        QVERIFY(parser.takeShaped(decoder, [](const QString &) { return true; }));
        QCOMPARE(decoder.next(), std::optional<QByteArrayView>(QByteArrayView("[DONE]")));
    }

    // An event that follows one of the same shape reads exactly as it would alone: its own text,
    // its escapes decoded, and every way of breaking the JSON still refused.
    void followingEvents_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const auto o = ApiProtocol::openAi;
        const QByteArray chunk =
            R"({"id":"c1","choices":[{"index":0,"delta":{"content":"Hi"}}],"created":1})";
        // Builds an event whose bytes equal those of `chunk` except for the text between the
        // quotes, which is the case a parser can shorten by comparing with the event before.
        const auto around = [](const QByteArray &body) {
            return "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + body
                   + "\"}}],\"created\":1}";
        };
        QTest::newRow("another text") << o << chunk << around("there") << u"there"_s << true;
        QTest::newRow("empty text") << o << chunk << around("") << QString() << true;
        QTest::newRow("escapes") << o << chunk << around(R"(a\n\"b\"\\\/\t)") << u"a\n\"b\"\\/\t"_s
                                 << true;
        QTest::newRow("unicode escapes")
            << o << chunk << around(R"(\u00e9\ud83d\ude00)") << u"\u00e9\U0001F600"_s << true;
        QTest::newRow("multibyte text") << o << chunk << around("\xc3\xa9") << u"\u00e9"_s << true;
        // The body closes the string and adds a second content member, giving
        // "content":"a","content":"b". That is valid JSON in which the later member wins, so
        // taking the text up to the first quote would wrongly give "a".
        QTest::newRow("quote opens a duplicate key")
            << o << chunk << around(R"(a","content":"b)") << u"b"_s << true;
        // The text and the id are equal in the first event, and only the id changes in the next. A
        // parser that remembered the wrong one of the two as the text would read "yo".
        QTest::newRow("same string elsewhere")
            << o << QByteArray(R"({"choices":[{"delta":{"content":"Hi"}}],"id":"Hi"})")
            << QByteArray(R"({"choices":[{"delta":{"content":"Hi"}}],"id":"yo"})") << u"Hi"_s << true;
        QTest::newRow("anthropic")
            << ApiProtocol::anthropic
            << QByteArray(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})")
            << QByteArray(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"yo"}})")
            << u"yo"_s << true;
        QTest::newRow("invalid escape") << o << chunk << around(R"(a\x)") << QString() << false;
        QTest::newRow("bad unicode escape") << o << chunk << around(R"(\u12)") << QString() << false;
        // JSON does not allow a raw control character inside a string; the tab has to be written
        // as an escape, as in the "escapes" row.
        QTest::newRow("raw control character") << o << chunk << around("a\tb") << QString() << false;
        QTest::newRow("quote closes early") << o << chunk << around("a\"x") << QString() << false;
        // The backslash turns the intended closing quote into text, so the string runs on to the
        // quote that opens "created", and what follows no longer parses.
        QTest::newRow("escaped closing quote") << o << chunk << around(R"(a\)") << QString() << false;
        QTest::newRow("malformed UTF-8") << o << chunk << around("\xff") << QString() << false;
        // The text itself is fine and only the bytes behind it differ from the first event, so
        // they have to be compared or parsed before the text may be handed out.
        QTest::newRow("broken after the text")
            << o << chunk
            << QByteArray(R"({"id":"c1","choices":[{"index":0,"delta":{"content":"a"}}],"created":tru})")
            << QString() << false;
    }
    void followingEvents()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, next);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        StreamEventParser parser(protocol, true);
        // The first event of each row has the text "Hi", so this checks that the parser has really
        // read it before the next one arrives.
        QCOMPARE(parser.parse(first).text, u"Hi"_s);
        // Taken straight from the stream's bytes, it reads the same or is left
        // to the decoder; a broken one is always left to it.
        SseDecoder decoder;
        decoder.append("data: " + next + "\n\n");
        // Stays empty if takeShaped() leaves the event alone, which is allowed for valid events
        // and required for broken ones. Empty is not the same as an empty text that was taken.
        std::optional<QString> taken;
        parser.takeShaped(decoder, [&](const QString &piece) {
            taken = piece;
            return true;
        });
        if (!valid) {
            // takeShaped() ran outside any exception check, so a broken event has to be left in
            // the decoder quietly; the FormatError comes only from parsing it in full.
            QVERIFY(!taken);
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)parser.parse(next));
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)StreamEventParser(protocol, true).parse(next));
            return;
        }
        if (taken) {
            QCOMPARE(*taken, text);
            // A taken event is used up. If the decoder still returned it, a reply would show the
            // same text twice.
            QVERIFY(!decoder.next());
        }
        const StreamEvent event = parser.parse(next);
        QCOMPARE(event.text, text);
        QVERIFY(!event.usage && !event.error && !event.stop);
        QCOMPARE(StreamEventParser(protocol, true).parse(next).text, text);
        // Going back to the first event shows that the one in between left nothing in the parser
        // that changes later results.
        QCOMPARE(parser.parse(first).text, u"Hi"_s);
    }

    // Random streams of text events and others, with every kind of line break,
    // field spelling and chunk cut, read as a reply reads them (events taken
    // from the bytes where they can be) and as every event alone through the
    // decoder: the same events and the same failure.
    void streamsReadAsEventsAlone()
    {
        // Short and long texts, with what must leave the common path at
        // different places of an eight-byte word.
        const QList<QByteArray> bodies{"tok1 ",
                                       "",
                                       "a\\nb",
                                       "\\u00e9",
                                       "\xc3\xa9!",
                                       "a\\\"",
                                       "q\"x",
                                       "\\x",
                                       "a\tb",
                                       "\xff",
                                       "\\/",
                                       "x\\",
                                       "a longer text of plain words",
                                       "01234567\\n89",
                                       "0123456789abcde\x01",
                                       "0123456789\"x",
                                       "01234567890123\xc3\xa9",
                                       "0123456789abcdef\\",
                                       "0123456789abcdef",
                                       "0123456789abcdefg\\tz"};
        const QList<QByteArray> others{
            R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
            R"({"id":"c1","choices":[{"index":0,"delta":{"content":"a"}}],"created":tru})",
            R"({"id":"c1","choices":[{"index":0,"delta":{"role":"assistant"}}],"created":1})",
            R"({"error":{"message":"boom"}})",
            "[1,2]",
        };
        const auto textEvent = [](const QByteArray &body) {
            return "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + body
                   + "\"}}],\"created\":1}";
        };
        // The fixed seed gives the same streams on every run, so a failing trial can be repeated.
        QRandomGenerator random(1207);
        for (int trial = 0; trial < 3000; ++trial) {
            QByteArray stream;
            const auto lineEnd = [&] {
                // One break in twelve is CRLF, one is a lone CR, and the other ten are LF.
                const int pick = random.bounded(12);
                return QByteArray(pick == 0 ? "\r\n" : pick == 1 ? "\r" : "\n");
            };
            const auto field = [&] { return QByteArray(random.bounded(6) == 0 ? "data:" : "data: "); };
            // The upper bound is exclusive, so a stream has 1 to 24 events.
            for (int i = random.bounded(1, 25); i > 0; --i) {
                const int kind = random.bounded(20);
                if (kind < 14) {
                    // Kinds 0 to 7 use only the first two bodies, which are harmless, and 8 to 13
                    // choose among all of them. As a broken event ends the reading, too many of
                    // them would leave the later parts of the streams untested.
                    stream += field() + textEvent(bodies[random.bounded(kind < 8 ? 2 : bodies.size())]);
                } else if (kind < 16) {
                    stream += field() + others[random.bounded(others.size())];
                } else if (kind == 16) {
                    stream += ": keep-alive" + lineEnd() + "event: delta";
                } else if (kind == 17) {
                    // One JSON value spread over two data lines. The decoder joins them with a
                    // line feed, which is white space in JSON, so the event is valid although
                    // neither line is valid alone.
                    stream += field() + R"({"choices":[{"delta":)" + lineEnd() + field()
                              + R"({"content":"two lines"}}]})";
                } else {
                    // The first line is a complete text event in itself, but the second data line
                    // belongs to the same event and makes the payload two objects, which is
                    // malformed. Taking the text before seeing how the event ends would report a
                    // "t" that the reference reading never gives.
                    stream += field() + textEvent("t") + lineEnd() + field() + "{}";
                }
                // The two breaks are picked separately, so a CR followed by an LF can come out.
                // Together these are one CRLF break and no blank line, and the event then runs on
                // into the next one. Both readings have to see it that way.
                stream += lineEnd() + lineEnd();
            }
            QList<QByteArray> chunks;
            for (qsizetype at = 0; at < stream.size();) {
                // One time in three the chunk takes all that is left, as mid() stops at the end of
                // the data. Otherwise it has 1 to 63 bytes, so cuts can fall inside a key, an
                // escape, a multibyte character or a CRLF.
                const qsizetype size = random.bounded(3) == 0 ? stream.size() : random.bounded(1, 64);
                chunks.append(stream.mid(at, size));
                at += size;
            }
            // Both readings get the same chunks, so a difference can come only from the way the
            // events are read.
            const QStringList expected = readStream(chunks, false);
            const QStringList read = readStream(chunks, true);
            // The message percent-encodes the stream, so that line breaks and bytes that are not
            // text remain visible in the test log.
            if (read != expected)
                QFAIL(qPrintable(u"stream %1 read as %2, expected %3"_s.arg(
                    QString::fromLatin1(stream.toPercentEncoding(" :{}[]\",")), read.join(u'|'),
                    expected.join(u'|'))));
        }
    }

    // A payload whose buffer has free room before its data but little after it
    // is parsed without reading past the allocation.
    void payloadWithRoomBeforeData()
    {
        const QByteArray json = R"({"usage":{"x":1}})";
        QByteArray payload(4096, ' ');
        // Leaves as many bytes as the JSON has, at the end of the block, where the next call
        // writes the JSON over them.
        payload.remove(0, payload.size() - json.size());
        std::memcpy(payload.data(), json.constData(), size_t(json.size()));
        // Checks that the setup is the tricky one: judged by capacity() there is enough room for
        // the padding, but that figure also counts the free room before the data.
        QVERIFY(payload.capacity() >= payload.size() + SseDecoder::payloadPadding);
        StreamEventParser parser(ApiProtocol::openAi, true);
        const StreamEvent event = parser.parse(payload);
        QVERIFY(event.text.isEmpty());
        // A usage object that holds neither of the known counts is reported as no usage.
        QVERIFY(!event.usage);
    }

    // The provider's message is found, redacted, collapsed and cut.
    void cleanMessage_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        const QString r = u"[redacted]"_s;
        QTest::newRow("error object")
            << QString::fromUtf8(R"({"error":{"message":"bad  request\n now"}})")
            << u"bad request now"_s;
        QTest::newRow("top-level message") << QString::fromUtf8(R"({"message":"m"})") << u"m"_s;
        // Here the error member is a string and not an object with a message, so the whole body is
        // kept as the message.
        QTest::newRow("error text kept whole")
            << QString::fromUtf8(R"({"error":"plain"})") << QString::fromUtf8(R"({"error":"plain"})");
        QTest::newRow("not json") << u"<html>Bad Gateway</html>"_s << u"<html>Bad Gateway</html>"_s;
        // The key is removed in its plain form and also in its percent-encoded form, where the
        // plus sign is %2B.
        QTest::newRow("key and encoded key")
            << QString::fromUtf8(R"({"error":{"message":"bad sk-a+b and sk-a%2Bb"}})")
            << u"bad [redacted] and [redacted]"_s;
        QTest::newRow("240 kept") << QString(240, u'x') << QString(240, u'x');
        // The limit is 240 characters before the ellipsis, so a cut message is 241 long; exactly
        // 240 pass unchanged.
        QTest::newRow("241 cut") << QString(241, u'x') << QString(240, u'x') + u'…';
        QTest::newRow("full-width space") << u"a\u3000\u3000b "_s << u"a b"_s;
        // Collapsing turns the line break into a space and gives "sk-a +b", which no longer
        // contains the key as written. The split key has to be recognized all the same.
        QTest::newRow("key split by a line break") << u"bad sk-a\n+b"_s << u"bad [redacted]"_s;
        QTest::newRow("key in json escapes") << QString::fromUtf8(R"({"error":"bad sk-a\u002bb"})")
                                             << QString::fromUtf8(R"({"error":"bad [redacted]"})");
        QTest::newRow("base64 key") << u"bad c2stYSti"_s << u"bad [redacted]"_s;
    }
    void cleanMessage()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        // The table writes a fixed marker for readability; the text really inserted comes from the
        // loaded language, so the marker is exchanged before the comparison.
        expected.replace(u"[redacted]"_s, T(u"i18n.redacted"_s));
        QCOMPARE(ProviderError::cleanMessage(body, SecretRedactor(u"sk-a+b"_s)), expected);
    }

    // Status mapping in its order: context, attachments, auth, everything else.
    void statusMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<ApiErrorKind>("kind");
        QTest::addColumn<QString>("message");
        const QString limit =
            u"{\"error\":{\"message\":\"This model's maximum context length is 8192 tokens\"}}"_s;
        // The same status gives two kinds: the body decides whether a 413 is a context limit, and
        // the next row, whose body says nothing of the kind, falls through to "other".
        QTest::newRow("413 context")
            << 413 << limit << false << ApiErrorKind::context << T(u"i18n.context_limit_server"_s);
        QTest::newRow("413 other") << 413 << u"too big"_s << false << ApiErrorKind::other
                                   << F(u"i18n.request_failed"_s, {413, u"too big"_s});
        QTest::newRow("401") << 401 << u"{\"error\":{\"message\":\"no key\"}}"_s << false
                             << ApiErrorKind::auth << F(u"i18n.request_failed"_s, {401, u"no key"_s});
        QTest::newRow("403") << 403 << u"x"_s << false << ApiErrorKind::auth
                             << F(u"i18n.request_failed"_s, {403, u"x"_s});
        // The attachment rule needs both a request with attachments and a body that complains
        // about them. The message is then a fixed text without the provider's words.
        QTest::newRow("415 image unsupported")
            << 415 << u"Image type not supported"_s << true << ApiErrorKind::model
            << T(u"i18n.attachment_model_unsupported"_s);
        QTest::newRow("400 invalid image content")
            << 400 << u"invalid content type: image/webp"_s << true << ApiErrorKind::model
            << T(u"i18n.attachment_model_unsupported"_s);
        // Attachments were sent, but the body does not blame them. The message names only the
        // status and leaves out "quota".
        QTest::newRow("415 unrelated") << 415 << u"quota"_s << true << ApiErrorKind::other
                                       << F(u"i18n.attachment_request_failed"_s, {415});
        // Sending attachments does not hide a login failure: the kind stays auth and the message
        // keeps the provider's text.
        QTest::newRow("401 with attachments")
            << 401 << u"x"_s << true << ApiErrorKind::auth << F(u"i18n.request_failed"_s, {401, u"x"_s});
        QTest::newRow("429") << 429 << u"slow down"_s << false << ApiErrorKind::other
                             << F(u"i18n.request_failed"_s, {429, u"slow down"_s});
    }
    void statusMapping()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, attachments);
        QFETCH(ApiErrorKind, kind);
        QFETCH(QString, message);
        const ApiException e = ProviderError::fromResponse(status, body, attachments, SecretRedactor());
        QCOMPARE(e.kind(), kind);
        QCOMPARE(e.message(), message);
        // Holds for every row, 429 included: an error built from a response is not marked as fit
        // for a retry and carries no separate status. Where the status is shown, it is part of the
        // message text.
        QVERIFY(!e.retrySafe());
        QVERIFY(!e.httpStatus());
    }

    // Newer counts win where present.
    void usageMerge()
    {
        // The argument is the newer report. Its missing input count keeps the 10 from before, and
        // its 5 fills the empty output count; below, a new 11 replaces the 10 while the 5 stays.
        // The counts are never added up.
        const ReplyUsage merged = ReplyUsage{10, std::nullopt}.merge(ReplyUsage{std::nullopt, 5});
        QCOMPARE(merged, (ReplyUsage{10, 5}));
        QCOMPARE((ReplyUsage{10, 5}.merge(ReplyUsage{11, std::nullopt})), (ReplyUsage{11, 5}));
    }
};

TALVANE_TEST_GUILESS_MAIN(StreamEventTest)
#include "stream_event_test.moc"
