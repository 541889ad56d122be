/*
 * Drives VoiceClient over real sockets against a fake HTTP server and checks both directions for
 * four voice protocols. A test queues an answer, builds a client for one protocol, runs synthesize
 * or transcribe to its end, then compares the result or failure and the request the server
 * recorded. Refusals made before sending are proved by a connection count of zero. The last tests
 * cover limits in size and time, closing, and destruction in the middle of a request.
 */
#include "api/http_exception.h"
#include "core/errors.h"
#include "core/storefront_policy.h"
#include "i18n/i18n.h"
#include "voice/voice_client.h"
#include "voice/voice_exception.h"
#include "voice/voice_wav.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace talvane;
using namespace talvane::test;

namespace {

constexpr auto testKey = "sk-abc123xyz"; // Base64 "c2stYWJjMTIzeHl6" has no padding

// Gives each protocol its own models and voice, so a request body shows which configured value the
// client put where.
VoiceProviderConfig serviceFor(VoiceProtocol protocol, const QString &baseUrl)
{
    VoiceProviderConfig s;
    s.id = u"1700000000000000"_s;
    s.name = u"Speech"_s;
    s.protocol = protocol;
    s.baseUrl = baseUrl;
    switch (protocol) {
    case VoiceProtocol::openAi:
        s.asrModel = u"gpt-transcribe"_s;
        s.ttsModel = u"gpt-4o-mini-tts"_s;
        s.voice = u"coral"_s;
        break;
    case VoiceProtocol::mimo:
        s.asrModel = u"mimo-asr"_s;
        s.ttsModel = u"mimo-tts"_s;
        s.voice = u"Mia"_s;
        break;
    case VoiceProtocol::doubao:
        s.asrModel = u"volc.bigasr.auc_turbo"_s;
        s.ttsModel = u"seed-tts-2.0"_s;
        s.voice = u"zh_female"_s;
        break;
    case VoiceProtocol::deepseek:
        s.asrModel = u"ds-asr"_s;
        s.ttsModel = u"ds-tts"_s;
        s.voice = u"alloy"_s;
        break;
    }
    return s;
}

/// A short valid recording: 0.1 s of 16 kHz silence.
QByteArray recording(qsizetype pcmBytes = 3200)
{
    // 3200 bytes of 16-bit mono at 16000 samples per second are 0.1 s. The WAV header adds 44
    // bytes, which is why tests aiming at an exact file size subtract 44 from it.
    return pcm16VoiceWav(QByteArray(pcmBytes, '\0'));
}

// One decoded part. Header lines other than these two are ignored by the parser.
struct Part
{
    QByteArray disposition;
    QByteArray contentType; // empty when the part has none
    QByteArray content;
};

/// The parts of a multipart/form-data request, in order.
QList<Part> multipartParts(const RecordedRequest &request)
{
    // Strict on purpose: a body that departs from the expected layout gives an empty list, so the
    // caller's comparison of the part count fails instead of passing on half-read data.
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data;") || at < 0)
        return {};
    // Skips the 9 characters of "boundary=" and takes the rest of the header, so the boundary has
    // to be the last parameter and unquoted.
    const QByteArray delimiter = "--" + type.mid(at + 9);
    const QByteArray &body = request.body;
    QList<Part> parts;
    qsizetype pos = 0;
    if (!body.startsWith(delimiter))
        return {};
    // At the top of each pass pos stands on the first byte of a delimiter.
    for (;;) {
        pos += delimiter.size();
        // The closing delimiter must also end the body; bytes after it make the request malformed.
        if (body.mid(pos, 4) == "--\r\n" && pos + 4 == body.size())
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return {};
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos + 2);
        // The line break in front of a delimiter belongs to the delimiter, not to the content, so
        // a recording comes out byte for byte. When no header end was found, headEnd is -1 and
        // this search is harmless, as the check below rejects the request.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (headEnd < 0 || next < 0)
            return {};
        Part part;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. The offsets 21 and 14 are the lengths of the two header names with their colon
        // and blank.
        for (const QByteArray &line : body.mid(pos + 2, headEnd - pos - 2).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("Content-Disposition: "))
                part.disposition = trimmed.mid(21);
            else if (trimmed.startsWith("Content-Type: "))
                part.contentType = trimmed.mid(14);
        }
        part.content = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Steps over the two-byte line break onto the delimiter itself, as the next pass expects.
        pos = next + 2;
    }
}

// Gives a readable placeholder when nothing was thrown, so a comparison reports a mismatch instead
// of dereferencing an empty optional.
QString messageOf(const std::optional<VoiceException> &e)
{
    return e ? e->message() : u"<no VoiceException>"_s;
}

// Builds the expected message from the same translations as the client: operation, status and
// category, and a separately formatted part for the service's code, which is empty when no code
// may be shown.
QString httpFailed(const char *operationKey, int status, const char *categoryKey,
                   const QString &code = {})
{
    return F(u"i18n.voice_http_failed"_s,
             {T(QString::fromLatin1(operationKey)), status, T(QString::fromLatin1(categoryKey)),
              code.isEmpty() ? QString() : F(u"i18n.voice_http_failed_code"_s, {code})});
}

// Sends the body in pieces of 256 KiB, so the large bodies of the cap tests reach the client over
// many reads: 16 MiB makes 64 pieces.
FakeResponse binary(const QByteArray &body)
{
    FakeResponse r = FakeResponse::text(200, body, "audio/mpeg");
    r.chunks = FakeResponse::pieces(body, 256 * 1024);
    return r;
}

// Four bytes, lowest first, as WAV chunk sizes are stored: 16 becomes 10 00 00 00. The
// uninitialised buffer is filled completely by the conversion.
QByteArray le32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

// Accepts lower-case version 4 UUIDs: the third group starts with 4 and the fourth with 8, 9, a or
// b. Anchoring refuses extra characters around them.
const QRegularExpression uuidV4(QRegularExpression::anchoredPattern(
    u"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"_s));

} // namespace

class VoiceClientTest : public QObject
{
    Q_OBJECT

    FakeHttpServer *m_server = nullptr;

    // The configured address ends in /v1, so the paths expected below show what the client appends
    // to it.
    QString base(const QString &path = u"/v1"_s) const { return m_server->baseUrl() + path; }

    // The client becomes a child of the server. Tests normally hold it in a scoped pointer and
    // delete it earlier; one left over would go with the server in cleanup().
    VoiceClient *client(VoiceProtocol protocol, const QString &key = QString::fromLatin1(testKey),
                        VoiceTimeouts timeouts = {})
    {
        return new VoiceClient(serviceFor(protocol, base()), key, timeouts, m_server);
    }

private slots:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->listen());
    }

    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    // openAi speech: one POST with the exact JSON body and the bearer key; the body is the audio.
    void openAiSpeech()
    {
        m_server->enqueue(binary("ID3 mp3 bytes"));
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi));
        const QByteArray audio = await(c->synthesize(u"  Hello  "_s));
        QCOMPARE(audio, QByteArray("ID3 mp3 bytes"));
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest &r = m_server->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path(), u"/v1/audio/speech"_s);
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer sk-abc123xyz"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // The key travels in one header per protocol: here as a bearer token, so the key header
        // used for doubao has to be absent.
        QCOMPARE(r.header("X-Api-Key"), QByteArray());
        QVERIFY(!r.target.contains(testKey));
        // Comparing raw bytes fixes the order of the members too, so the client must write its
        // JSON in this order rather than sorted by name. It also shows that the blanks around the
        // text were trimmed.
        QCOMPARE(
            r.body,
            QByteArray(
                R"({"model":"gpt-4o-mini-tts","input":"Hello","voice":"coral","response_format":"mp3"})"));
    }

    void speechBodies_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QByteArray>("audio");

        // Two 16-bit samples, 4 bytes, make a WAV of 48 bytes with its header.
        const QByteArray wav = pcm16VoiceWav(QByteArray::fromHex("01000200"));
        // mimo returns a finished WAV as Base64 inside JSON, and the client hands it on unchanged.
        // The expected body also shows that angle brackets, the ampersand and Chinese characters
        // go out as they are, without escapes.
        QTest::newRow("mimo")
            << VoiceProtocol::mimo << u"/v1/chat/completions"_s
            << QByteArray(
                   R"({"model":"mimo-tts","messages":[{"role":"assistant","content":"Hi <you> & 你好"}],)"
                   R"("audio":{"format":"wav","voice":"Mia"}})")
            << FakeResponse::json(200, R"({"choices":[{"message":{"audio":{"data":")" + wav.toBase64()
                                           + R"("}}}]})")
            << wav;
        // The audio comes in two events that are decoded separately and joined to the bytes 00 to
        // 04. In between, a data line that is not JSON must be skipped. The second event has an
        // event field, no blank after the colon and other line endings. Codes 0 and 20000000 both
        // let the stream go on.
        QTest::newRow("doubao")
            << VoiceProtocol::doubao << u"/v1/api/v3/tts/unidirectional/sse"_s
            << QByteArray(
                   R"({"user":{"uid":"quenmoor"},"req_params":{"text":"Hi <you> & 你好","speaker":"zh_female",)"
                   R"("audio_params":{"format":"mp3","sample_rate":24000}}})")
            << FakeResponse::eventStream({"data: {\"code\":0,\"data\":\"AAEC\"}\n\n", "data: junk\n\n",
                                          "event: x\ndata:{\"code\":20000000,\"data\":\"AwQ=\"}\r\n\r\n",
                                          "data: {\"code\":20000000}\n\n"})
            << QByteArray::fromHex("0001020304");
        // deepseek answers with bare samples, so the client itself has to put the WAV header with
        // 24000 Hz in front.
        QTest::newRow("deepseek")
            << VoiceProtocol::deepseek << u"/v1/tools/tts"_s
            << QByteArray(
                   R"({"text":"Hi <you> & 你好","voice_id":"alloy","format":"pcm","filter_markdown":true})")
            << binary(QByteArray::fromHex("00000100"))
            << pcm16VoiceWav(QByteArray::fromHex("00000100"), 24000);
    }

    // Each protocol's speech request, member by member, and how its answer becomes audio.
    void speechBodies()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(FakeResponse, answer);
        QFETCH(QByteArray, audio);
        m_server->enqueue(answer);
        QScopedPointer<VoiceClient> c(client(protocol));
        QCOMPARE(await(c->synthesize(u"\n Hi <you> & 你好 \t"_s)), audio);

        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest &r = m_server->requests().first();
        QCOMPARE(r.path(), path);
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // doubao names the speech model in a header and not in the body, and takes the key without
        // the bearer scheme. The request id is random, so just its form can be checked.
        if (protocol == VoiceProtocol::doubao) {
            QCOMPARE(r.header("X-Api-Key"), QByteArray(testKey));
            QCOMPARE(r.header("Authorization"), QByteArray());
            QCOMPARE(r.header("X-Api-Resource-Id"), QByteArray("seed-tts-2.0"));
            QVERIFY2(uuidV4.match(QString::fromLatin1(r.header("X-Api-Request-Id"))).hasMatch(),
                     r.header("X-Api-Request-Id").constData());
        } else {
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer ") + testKey);
        }
    }

    // The deepseek speech WAV carries a 24 kHz header.
    void deepseekSpeechHeader()
    {
        m_server->enqueue(binary(QByteArray::fromHex("00000100")));
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::deepseek));
        const QByteArray wav = await(c->synthesize(u"x"_s));
        QCOMPARE(wav.size(), 48);
        // Bytes 24 to 31 hold the sample rate and the bytes per second, lowest byte first: 0x5dc0
        // is 24000, and 0xbb80 is 48000, two bytes for each mono sample.
        QCOMPARE(wav.mid(24, 8).toHex(' '), QByteArray("c0 5d 00 00 80 bb 00 00"));
    }

    void speechRefusedBeforeRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        const QString astral = u"😀"_s;
        QTest::newRow("empty") << QString() << QString::fromLatin1(testKey)
                               << u"i18n.no_text_to_read_aloud"_s;
        QTest::newRow("blanks") << u" \n\t "_s << QString::fromLatin1(testKey)
                                << u"i18n.no_text_to_read_aloud"_s;
        // One code point above the limit. Each of these characters takes two UTF-16 units, so the
        // string is 3602 units long, while the limit counts 1801.
        QTest::newRow("1801 code points") << astral.repeated(1801) << QString::fromLatin1(testKey)
                                          << u"i18n.message_too_long_choose_shorter"_s;
        QTest::newRow("blank key") << u"Hello"_s << u"  "_s << u"i18n.voice_service_api_key"_s;
    }

    // Texts and keys that cannot be read aloud are refused without a request.
    void speechRefusedBeforeRequest()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, error);
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi, key));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->synthesize(text))), T(error));
        // Stricter than counting requests: not even a connection may have been opened.
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // 1800 code points (3600 UTF-16 units) pass, and blanks around them neither count nor travel.
    void speechLimitInCodePoints()
    {
        m_server->enqueue(binary("a"));
        const QString text = u"😀"_s.repeated(1800);
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi));
        QCOMPARE(await(c->synthesize(u"   "_s + text + u"   "_s)), QByteArray("a"));
        // The quotation marks directly around the text prove that the blanks were removed and that
        // nothing was cut off.
        QVERIFY(m_server->requests().first().body.contains("\"input\":\"" + text.toUtf8() + "\""));
    }

    void speechAnswerFailures_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<FakeResponse>("answer");
        // Holds finished messages rather than translation keys, because the doubao failures carry
        // a code as an argument.
        QTest::addColumn<QString>("error");
        QTest::newRow("openAi empty body")
            << VoiceProtocol::openAi << binary({}) << T(u"i18n.voice_service_returned_no_audio"_s);
        QTest::newRow("mimo not JSON") << VoiceProtocol::mimo << FakeResponse::text(200, "<html>")
                                       << T(u"i18n.invalid_voice_service_response"_s);
        QTest::newRow("mimo array") << VoiceProtocol::mimo << FakeResponse::json(200, "[]")
                                    << T(u"i18n.invalid_voice_service_response"_s);
        // The byte 0xff cannot occur in UTF-8. The JSON around it is well formed, so the encoding
        // is the sole ground for refusing this answer.
        QTest::newRow("mimo bad UTF-8")
            << VoiceProtocol::mimo << FakeResponse::json(200, "{\"a\":\"\xff\"}")
            << T(u"i18n.invalid_voice_service_response"_s);
        QTest::newRow("mimo no choices")
            << VoiceProtocol::mimo << FakeResponse::json(200, R"({"choices":[]})")
            << T(u"i18n.voice_service_returned_no_audio"_s);
        // A JSON object that lacks the expected shape inside counts as an answer without audio.
        // The "invalid response" message is for bodies that are not a JSON object at all.
        QTest::newRow("mimo audio not object")
            << VoiceProtocol::mimo
            << FakeResponse::json(200, R"({"choices":[{"message":{"audio":"x"}}]})")
            << T(u"i18n.voice_service_returned_no_audio"_s);
        QTest::newRow("mimo empty data")
            << VoiceProtocol::mimo
            << FakeResponse::json(200, R"({"choices":[{"message":{"audio":{"data":""}}}]})")
            << T(u"i18n.voice_service_returned_no_audio"_s);
        QTest::newRow("mimo bad Base64")
            << VoiceProtocol::mimo
            << FakeResponse::json(200, R"({"choices":[{"message":{"audio":{"data":"A*=="}}}]})")
            << T(u"i18n.voice_service_returned_invalid_audio"_s);
        // An error code discards the audio already received; the caller gets a failure and not a
        // truncated recording.
        QTest::newRow("doubao error after audio")
            << VoiceProtocol::doubao
            << FakeResponse::eventStream(
                   {"data: {\"code\":0,\"data\":\"AAEC\"}\n\n", "data: {\"code\":45000001}\n\n"})
            << F(u"i18n.doubao_tts_failed"_s, {u"45000001"_s});
        // Success is the number 0. The same digit sent as text is treated as a failure code.
        QTest::newRow("doubao text code")
            << VoiceProtocol::doubao << FakeResponse::eventStream({"data: {\"code\":\"0\"}\n\n"})
            << F(u"i18n.doubao_tts_failed"_s, {u"0"_s});
        // The failure message quotes the service's code, so a code that contains the key is
        // replaced by the redaction text before it can reach the user.
        QTest::newRow("doubao code holding the key")
            << VoiceProtocol::doubao
            << FakeResponse::eventStream({"data: {\"code\":\"sk-abc123xyz\"}\n\n"})
            << F(u"i18n.doubao_tts_failed"_s, {T(u"i18n.redacted"_s)});
        QTest::newRow("doubao only success code")
            << VoiceProtocol::doubao << FakeResponse::eventStream({"data: {\"code\":20000000}\n\n"})
            << T(u"i18n.voice_service_returned_no_audio"_s);
        QTest::newRow("doubao no data lines")
            << VoiceProtocol::doubao << FakeResponse::eventStream({": hi\n\n"})
            << T(u"i18n.voice_service_returned_no_audio"_s);
        // An event without a code is not an error by itself: its data is still decoded, and that
        // is what fails here.
        QTest::newRow("doubao bad Base64")
            << VoiceProtocol::doubao << FakeResponse::eventStream({"data: {\"data\":\"%%%\"}\n\n"})
            << T(u"i18n.voice_service_returned_invalid_audio"_s);
        // Three bytes do not make whole 16-bit samples, so no WAV is built from them.
        QTest::newRow("deepseek odd PCM") << VoiceProtocol::deepseek << binary("abc")
                                          << T(u"i18n.voice_service_returned_invalid_audio"_s);
        QTest::newRow("deepseek empty")
            << VoiceProtocol::deepseek << binary({}) << T(u"i18n.voice_service_returned_no_audio"_s);
    }

    // Unusable speech answers become the matching voice failure.
    void speechAnswerFailures()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(FakeResponse, answer);
        QFETCH(QString, error);
        m_server->enqueue(answer);
        QScopedPointer<VoiceClient> c(client(protocol));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->synthesize(u"Hello"_s))), error);
    }

    void responseCaps_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<qint64>("cap");
        // 16777216 bytes are 16 MiB.
        QTest::newRow("openAi speech") << VoiceProtocol::openAi << qint64(16777216);
        QTest::newRow("deepseek speech") << VoiceProtocol::deepseek << qint64(16777216);
    }

    // A 2xx body of exactly the cap is accepted; one byte more is refused as too large.
    void responseCaps()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(qint64, cap);
        QScopedPointer<VoiceClient> c(client(protocol));
        m_server->enqueue(binary(QByteArray(cap, '\0')));
        // The cap applies to the body as received. For deepseek the 44-byte WAV header is added
        // afterwards, so the result may be larger than the cap: 16777216 + 44 = 16777260.
        QCOMPARE(await(c->synthesize(u"x"_s)).size(),
                 protocol == VoiceProtocol::deepseek ? cap + 44 : cap);
        // Two bytes over the cap keep the deepseek samples whole, so size is the one reason left
        // for the refusal. The client of the first call is used again.
        m_server->enqueue(binary(QByteArray(cap + 2, '\0')));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->synthesize(u"x"_s))),
                 T(u"i18n.voice_service_response_is_too"_s));
    }

    // Transcription answers are capped at 2 MiB.
    void transcriptionCap()
    {
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi));
        // The JSON object is 13 bytes long, and blanks after it are still valid JSON. Padding it
        // with 2097152 - 13 blanks gives exactly 2 MiB.
        m_server->enqueue(FakeResponse::json(200, "{\"text\":\"hi\"}" + QByteArray(2097152 - 13, ' ')));
        QCOMPARE(await(c->transcribe(recording())), u"hi"_s);
        // One blank more makes 2097153 bytes, the smallest answer that must be refused.
        m_server->enqueue(FakeResponse::json(200, "{\"text\":\"hi\"}" + QByteArray(2097152 - 12, ' ')));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->transcribe(recording()))),
                 T(u"i18n.voice_service_response_is_too"_s));
    }

    void errorMapping_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("message");
        const char *op = "i18n.voice_operation_speech";
        // The code is inserted as raw JSON, so a row brings its own quotation marks and can also
        // send a number or null.
        const auto error = [](int status, const QByteArray &code) {
            return FakeResponse::json(status, R"({"error":{"message":"no","code":)" + code + "}}");
        };
        QTest::newRow("401 with code")
            << error(401, "\"invalid_api_key\"")
            << httpFailed(op, 401, "i18n.voice_error_auth", u"invalid_api_key"_s);
        QTest::newRow("403") << FakeResponse::text(403, "denied")
                             << httpFailed(op, 403, "i18n.voice_error_auth");
        // A numeric code is accepted and shown as its digits.
        QTest::newRow("429 numeric code")
            << error(429, "1302") << httpFailed(op, 429, "i18n.voice_error_rate_limit", u"1302"_s);
        QTest::newRow("503") << FakeResponse::text(503, "")
                             << httpFailed(op, 503, "i18n.voice_error_server");
        // 64 characters are the longest code that is shown; the row with 65 expects the message
        // without it.
        QTest::newRow("500 code 64 chars")
            << error(500, '"' + QByteArray(64, 'a') + '"')
            << httpFailed(op, 500, "i18n.voice_error_server", QString(64, u'a'));
        QTest::newRow("400") << error(400, "\"bad.req-1_x\"")
                             << httpFailed(op, 400, "i18n.voice_error_request", u"bad.req-1_x"_s);
        QTest::newRow("404") << FakeResponse::text(404, "")
                             << httpFailed(op, 404, "i18n.voice_error_request");
        QTest::newRow("422") << FakeResponse::text(422, "")
                             << httpFailed(op, 422, "i18n.voice_error_request");
        // Redirects are reported as failures of their own category. Following one would cause a
        // second request, which the request count in errorMapping() would reveal.
        QTest::newRow("302 not followed") << FakeResponse::redirect(302, "/elsewhere")
                                          << httpFailed(op, 302, "i18n.voice_error_redirect");
        QTest::newRow("307 not followed") << FakeResponse::redirect(307, "/elsewhere")
                                          << httpFailed(op, 307, "i18n.voice_error_redirect");
        QTest::newRow("308 not followed") << FakeResponse::redirect(308, "/elsewhere")
                                          << httpFailed(op, 308, "i18n.voice_error_redirect");
        QTest::newRow("418") << FakeResponse::text(418, "teapot")
                             << httpFailed(op, 418, "i18n.voice_error_generic");
        // A code with a character that is not allowed is left out entirely, and the rest of the
        // message stays. The 400 row above shows that dots, hyphens, underscores and digits are
        // accepted.
        QTest::newRow("code with blank")
            << error(400, "\"bad code\"") << httpFailed(op, 400, "i18n.voice_error_request");
        QTest::newRow("code 65 chars") << error(400, '"' + QByteArray(65, 'a') + '"')
                                       << httpFailed(op, 400, "i18n.voice_error_request");
        // The key is also found inside a longer code. Unlike the doubao stream code, which is
        // replaced by the redaction text, the code is dropped here.
        QTest::newRow("code holds key")
            << error(401, "\"x-sk-abc123xyz\"") << httpFailed(op, 401, "i18n.voice_error_auth");
        // The Base64 form of the key is looked for as well. The test key has 12 bytes and so
        // encodes to 16 characters without an equals sign, which means the row does not depend on
        // how that sign is treated.
        QTest::newRow("code holds Base64 key")
            << error(401, "\"c2stYWJjMTIzeHl6.x\"") << httpFailed(op, 401, "i18n.voice_error_auth");
        // The JSON escape becomes a real line feed at the end of the code. A pattern ending in a
        // plain dollar sign would match just before it and let the code through.
        QTest::newRow("code with line break")
            << error(400, "\"abc\\n\"") << httpFailed(op, 400, "i18n.voice_error_request");
        QTest::newRow("null code") << error(400, "null")
                                   << httpFailed(op, 400, "i18n.voice_error_request");
        QTest::newRow("error not object") << FakeResponse::json(400, R"({"error":"abc"})")
                                          << httpFailed(op, 400, "i18n.voice_error_request");
        // The 5000 blanks push the error object beyond the first 4096 bytes, the part of a failed
        // answer that is searched for a code.
        FakeResponse longBody = FakeResponse::json(400, QByteArray(5000, ' ')
                                                            + R"({"error":{"code":"late"}})");
        QTest::newRow("code past 4096 bytes")
            << longBody << httpFailed(op, 400, "i18n.voice_error_request");
        // Longer than 4096 bytes too, but the object stands at the start. Cutting off trailing
        // blanks leaves valid JSON, so the code is still found.
        QTest::newRow("code within 4096 of 10 KB")
            << FakeResponse::json(400, R"({"error":{"code":"early"}})" + QByteArray(10000, ' '))
            << httpFailed(op, 400, "i18n.voice_error_request", u"early"_s);
    }

    // HTTP failures: category by status, a code only when it is safe, one request only.
    void errorMapping()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(QString, message);
        m_server->enqueue(answer);
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->synthesize(u"Hello"_s))), message);
        // Guards against silent retries, for example on 429 or 503, and against followed
        // redirects.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The transcription operation names itself in its failure.
    void transcriptionErrorNamesOperation()
    {
        m_server->enqueue(FakeResponse::json(401, R"({"error":{"code":"invalid_api_key"}})"));
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::doubao));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->transcribe(recording()))),
                 httpFailed("i18n.voice_operation_transcription", 401, "i18n.voice_error_auth",
                            u"invalid_api_key"_s));
    }

    void openAiTranscription_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QString>("path");
        QTest::newRow("openAi") << VoiceProtocol::openAi << u"/v1/audio/transcriptions"_s;
        QTest::newRow("deepseek") << VoiceProtocol::deepseek << u"/v1/tools/asr"_s;
    }

    // The multipart upload, part by part; deepseek sends no model part.
    void openAiTranscription()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QString, path);
        // The escapes are resolved by the JSON parser. The control character then disappears, the
        // tab inside the text stays and the outer blanks go, which leaves a, b, tab, c.
        m_server->enqueue(FakeResponse::json(200, "{\"text\":\" a\\u0007b\\tc \"}"));
        const QByteArray wav = recording();
        QScopedPointer<VoiceClient> c(client(protocol));
        QCOMPARE(await(c->transcribe(wav)), u"ab\tc"_s);

        const RecordedRequest &r = m_server->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path(), path);
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer ") + testKey);
        const QList<Part> parts = multipartParts(r);
        QList<Part> expected;
        // The order counts, as the parts are compared by position: the model comes before the
        // file.
        if (protocol == VoiceProtocol::openAi)
            expected.append(Part{"form-data; name=\"model\"", {}, "gpt-transcribe"});
        expected.append(Part{"form-data; name=\"file\"; filename=\"speech.wav\"", "audio/wav", wav});
        // Compared first so that the indexes below are valid for both lists. A malformed body
        // gives no parts and fails here.
        QCOMPARE(parts.size(), expected.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QCOMPARE(parts[i].disposition, expected[i].disposition);
            QCOMPARE(parts[i].contentType, expected[i].contentType);
            QCOMPARE(parts[i].content, expected[i].content);
        }
    }

    void jsonTranscription_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("transcript");

        // recording() returns the same bytes on each call, so this text matches what the client
        // encodes from the recording made later in the test.
        const QByteArray b64 = recording().toBase64();
        // mimo takes the recording as a data URL inside a chat message and returns the transcript
        // as the content of the message.
        QTest::newRow("mimo")
            << VoiceProtocol::mimo << u"/v1/chat/completions"_s
            << QByteArray(
                   R"({"model":"mimo-asr","messages":[{"role":"user","content":[{"type":"input_audio",)"
                   R"("input_audio":{"data":"data:audio/wav;base64,)"
                   + b64
                   + R"(","format":"wav"}}]}],)"
                     R"("asr_options":{"language":"auto"}})")
            << FakeResponse::json(200, R"({"choices":[{"message":{"content":"你好 world"}}]})")
            << u"你好 world"_s;
        FakeResponse doubao = FakeResponse::json(200, R"({"result":{"text":"  hello  "}})");
        // doubao reports its own result in this header, apart from the HTTP status; 20000000 is
        // the value that lets the transcript through.
        doubao.headers.append(qMakePair(QByteArray("X-Api-Status-Code"), QByteArray("20000000")));
        QTest::newRow("doubao") << VoiceProtocol::doubao << u"/v1/api/v3/auc/bigmodel/recognize/flash"_s
                                << QByteArray(R"({"user":{"uid":"quenmoor"},"audio":{"data":")" + b64
                                              + R"(","format":"wav"},)"
                                                R"("request":{"model_name":"bigmodel"}})")
                                << doubao << u"hello"_s;
    }

    // The JSON transcription requests, member by member, and where their transcripts are read.
    void jsonTranscription()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(FakeResponse, answer);
        QFETCH(QString, transcript);
        m_server->enqueue(answer);
        QScopedPointer<VoiceClient> c(client(protocol));
        QCOMPARE(await(c->transcribe(recording())), transcript);

        const RecordedRequest &r = m_server->requests().first();
        QCOMPARE(r.path(), path);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.body, body);
        // The configured transcription model goes out as the resource id header; the model_name in
        // the body is a fixed word and does not follow the configuration.
        if (protocol == VoiceProtocol::doubao) {
            QCOMPARE(r.header("X-Api-Key"), QByteArray(testKey));
            QCOMPARE(r.header("X-Api-Resource-Id"), QByteArray("volc.bigasr.auc_turbo"));
            QCOMPARE(r.header("X-Api-Sequence"), QByteArray("-1"));
            QVERIFY(uuidV4.match(QString::fromLatin1(r.header("X-Api-Request-Id"))).hasMatch());
        }
    }

    void transcriptAnswers_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("error");
        FakeResponse doubaoFailed = FakeResponse::json(200, R"({"result":{"text":"hi"}})");
        // The body holds a usable text and the HTTP status is 200, yet the failing status header
        // decides and its code appears in the message.
        doubaoFailed.headers.append(qMakePair(QByteArray("X-Api-Status-Code"), QByteArray("45000151")));
        QTest::newRow("doubao status header")
            << VoiceProtocol::doubao << doubaoFailed << F(u"i18n.doubao_asr_failed"_s, {u"45000151"_s});
        // This answer has no status header, and that alone is no failure: the client goes on to
        // the body and finds no text there.
        QTest::newRow("doubao no result") << VoiceProtocol::doubao << FakeResponse::json(200, "{}")
                                          << T(u"i18n.no_usable_speech_was_detected"_s);
        // A number is not converted to text, so it counts as no speech.
        QTest::newRow("openAi text not string")
            << VoiceProtocol::openAi << FakeResponse::json(200, R"({"text":5})")
            << T(u"i18n.no_usable_speech_was_detected"_s);
        QTest::newRow("openAi only controls")
            << VoiceProtocol::openAi << FakeResponse::json(200, "{\"text\":\" \\u0001\\u0002 \"}")
            << T(u"i18n.no_usable_speech_was_detected"_s);
        QTest::newRow("openAi not JSON") << VoiceProtocol::openAi << FakeResponse::text(200, "hello")
                                         << T(u"i18n.invalid_voice_service_response"_s);
        // The first choice has no message. A gap on the way to the text means that nothing was
        // heard, not that the answer was invalid.
        QTest::newRow("mimo missing step")
            << VoiceProtocol::mimo << FakeResponse::json(200, R"({"choices":[{}]})")
            << T(u"i18n.no_usable_speech_was_detected"_s);
        // An overlong transcript is refused with advice to record less, rather than cut short.
        QTest::newRow("too long") << VoiceProtocol::openAi
                                  << FakeResponse::json(200,
                                                        "{\"text\":\"" + QByteArray(5001, 'a') + "\"}")
                                  << T(u"i18n.transcript_too_long_record_shorter"_s);
    }

    // Transcription answers without usable text fail with their own messages.
    void transcriptAnswers()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(FakeResponse, answer);
        QFETCH(QString, error);
        m_server->enqueue(answer);
        QScopedPointer<VoiceClient> c(client(protocol));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->transcribe(recording()))), error);
    }

    void recordingRefused_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        const QString key = QString::fromLatin1(testKey);
        // A hand-built format chunk for 16-bit mono at 24 kHz. Its 48000 bytes per second are what
        // the duration row at the end is calculated from.
        const QByteArray fmt = "fmt " + le32(16)
                               + QByteArray::fromHex("01000100c05d000080bb0000"
                                                     "02001000");
        // The size field counts the four letters WAVE and the chunks, but not itself or the RIFF
        // mark before it: chunks of 32 bytes give 36.
        const auto riff = [](const QByteArray &chunks) {
            return "RIFF" + le32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
        };
        QTest::newRow("empty") << VoiceProtocol::openAi << QByteArray() << key
                               << u"i18n.recording_empty_or_too_large"_s;
        // The file is two bytes larger than 12 MiB (12582912), so that the samples stay whole.
        QTest::newRow("over 12 MiB") << VoiceProtocol::openAi << recording(12582912 - 44 + 2) << key
                                     << u"i18n.recording_empty_or_too_large"_s;
        QTest::newRow("blank key") << VoiceProtocol::openAi << recording() << u" \t"_s
                                   << u"i18n.voice_service_api_key"_s;
        QTest::newRow("not RIFF/WAVE") << VoiceProtocol::openAi << QByteArray("ID3 not a wav file")
                                       << key << u"i18n.recording_contains_no_valid_audio"_s;
        QTest::newRow("empty data chunk") << VoiceProtocol::openAi << riff(fmt + "data" + le32(0)) << key
                                          << u"i18n.recording_contains_no_valid_audio"_s;
        // The data chunk announces 100 bytes, but just 4 follow.
        QTest::newRow("truncated data") << VoiceProtocol::mimo << riff(fmt + "data" + le32(100) + "abcd")
                                        << key << u"i18n.recording_contains_no_valid_audio"_s;
        // The audio is complete here, and the broken chunk comes after it: the client walks
        // through the whole chain of chunks instead of stopping at the data.
        QTest::newRow("truncated chunk")
            << VoiceProtocol::doubao << riff(fmt + "data" + le32(4) + "abcd" + "LIST" + le32(50) + "ab")
            << key << u"i18n.recording_contains_no_valid_audio"_s;
        // Makes a file of 8388610 bytes, two above 8 MiB, again with whole samples.
        QTest::newRow("deepseek over 8 MiB") << VoiceProtocol::deepseek << recording(8388609 - 44 + 1)
                                             << key << u"i18n.deepseek_recording_limit"_s;
        // 24 kHz, 48000 bytes per second: 5760048 bytes last 120001 ms.
        QTest::newRow("deepseek over 120 s")
            << VoiceProtocol::deepseek << riff(fmt + "data" + le32(5760048) + QByteArray(5760048, '\0'))
            << key << u"i18n.deepseek_recording_limit"_s;
    }

    // Unusable recordings and keys are refused before any request.
    void recordingRefused()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QByteArray, wav);
        QFETCH(QString, key);
        QFETCH(QString, error);
        QScopedPointer<VoiceClient> c(client(protocol, key));
        QCOMPARE(messageOf(failureOf<VoiceException>(c->transcribe(wav))), T(error));
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // The largest recordings each protocol accepts are sent.
    void recordingLimits()
    {
        // A handler answers any number of requests alike, which suits the two calls below without
        // queueing an answer for each.
        m_server->setHandler(
            [](const RecordedRequest &) { return FakeResponse::json(200, R"({"text":"ok"})"); });
        // 48 kHz: 8 MiB last about 87 s.
        QByteArray wav = recording(8388608 - 44);
        // Rewrites the sample rate at offset 24 and the bytes per second at offset 28, so that the
        // size limit is reached before the time limit: 8388564 / 96000 is about 87 s. With the
        // original 32000 bytes per second the file would last about 262 s and be refused for its
        // length.
        qToLittleEndian<quint32>(48000, wav.data() + 24);
        qToLittleEndian<quint32>(96000, wav.data() + 28);
        QScopedPointer<VoiceClient> deepseek(client(VoiceProtocol::deepseek));
        QCOMPARE(await(deepseek->transcribe(wav)), u"ok"_s);
        QScopedPointer<VoiceClient> openAi(client(VoiceProtocol::openAi));
        // The header brings this file to exactly 12 MiB, the largest that openAi accepts.
        QCOMPARE(await(openAi->transcribe(recording(12582912 - 44))), u"ok"_s);
        QCOMPARE(m_server->requests().size(), 2);
    }

    // A stored base address that no longer validates fails with its format error, before any request.
    void invalidBaseUrl()
    {
        VoiceProviderConfig s = serviceFor(VoiceProtocol::openAi, u"http://example.com/v1"_s);
        // Building the client with such an address does not fail; the address is checked when an
        // operation starts.
        VoiceClient c(s, QString::fromLatin1(testKey));
        // The failure is a FormatError and not a VoiceException, so callers that catch voice
        // failures alone would miss it.
        const auto failure = failureOf<FormatError>(c.synthesize(u"Hello"_s));
        QVERIFY(failure);
        QCOMPARE(failure->message(), T(u"i18n.the_api_url_must_use"_s));
    }

    void timeouts_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<HttpFailure>("failure");
        QTest::newRow("no head") << FakeResponse::stall() << HttpFailure::HeadTimeout;
        // The head and two of ten pieces arrive, then the server falls silent with the connection
        // open. The head limit is already met, so the limit on silence must end the request. A
        // closed connection would be a different failure.
        FakeResponse stalled = binary(QByteArray(1000, 'a'));
        stalled.chunks = FakeResponse::pieces(QByteArray(1000, 'a'), 100);
        stalled.stopAfterChunks = 2;
        stalled.closeInsteadOfStall = false;
        QTest::newRow("stalled body") << stalled << HttpFailure::IdleTimeout;
    }

    // Time-outs surface as time-out failures of the transport, not as voice failures.
    void timeouts()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(HttpFailure, failure);
        m_server->enqueue(answer);
        // Both limits are shortened to 300 ms so that the test ends quickly.
        QScopedPointer<VoiceClient> c(
            client(VoiceProtocol::openAi, QString::fromLatin1(testKey), {300ms, 300ms}));
        const auto error = failureOf<HttpException>(c->synthesize(u"Hello"_s));
        QVERIFY(error);
        QCOMPARE(error->failure(), failure);
        QVERIFY(!error->message().contains(QString::fromLatin1(testKey)));
    }

    // The head limit counts from the start of the request: a slow connection
    // leaves less time to wait for the answer, not the whole limit again.
    void headLimitCountsFromTheStart()
    {
        // A listener whose accept queue is held full drops the client's first
        // SYN; its retry, about a second later, connects. Nobody ever answers.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 from the initialisation, so the system picks a free one, and
        // getsockname reads it back for the client's address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof address;
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        // With a backlog of 0 this one connection fills the queue, so the client's first attempt
        // finds no room.
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // Frees the queue after 300 ms, too late for the first attempt but in time for the retry.
        // The timer fires while failureOf is waiting below, since that wait keeps the event loop
        // running.
        QTimer::singleShot(300ms, this, [listener] { ::close(::accept(listener, nullptr, nullptr)); });

        const QString root = u"http://127.0.0.1:%1/v1"_s.arg(ntohs(address.sin_port));
        VoiceClient c(serviceFor(VoiceProtocol::openAi, root), QString::fromLatin1(testKey),
                      {1500ms, 1500ms});
        QElapsedTimer clock;
        clock.start();
        const auto error = failureOf<HttpException>(c.synthesize(u"Hello"_s));
        const qint64 elapsed = clock.elapsed();
        ::close(filler);
        ::close(listener);
        QVERIFY(error);
        QCOMPARE(error->failure(), HttpFailure::HeadTimeout);
        // Connecting takes about 1 s of the 1.5 s limit, so failure is due about 1.5 s after the
        // start. If the limit began anew once connected, it would come at about 2.5 s; 2200 ms
        // separates the two.
        QVERIFY2(elapsed < 2200, qPrintable(u"failed after %1 ms"_s.arg(elapsed)));
    }

    // Closing mid-request aborts it (the server sees the connection go) and later calls fail at once.
    void closeAborts()
    {
        m_server->enqueue(FakeResponse::stall());
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi));
        // Closes the client as soon as the server has the whole request and while the answer is
        // still pending. With the client as context object, the connection ends when the client is
        // destroyed.
        connect(m_server, &FakeHttpServer::requestReceived, c.data(), [&c] { c->close(); });
        const auto error = failureOf<HttpException>(c->synthesize(u"Hello"_s));
        QVERIFY(error);
        QCOMPARE(error->failure(), HttpFailure::Cancelled);
        // The server learns of the closed connection through the event loop, so the count has to
        // be polled rather than read once.
        QTRY_COMPARE(m_server->closedConnectionCount(), 1);
        QVERIFY(c->isClosed());
        // Closing a second time must do no harm.
        c->close();

        const auto again = failureOf<HttpException>(c->transcribe(recording()));
        QVERIFY(again);
        QCOMPARE(again->failure(), HttpFailure::Cancelled);
        // Still the one request from before the closing: the later call failed without sending
        // anything.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Destroying the client mid-request ends the operation with a transport failure.
    void destroyedMidRequest()
    {
        m_server->enqueue(FakeResponse::stall());
        // A plain pointer, because the slot below deletes the client; a scoped pointer would
        // delete it a second time.
        auto *c = client(VoiceProtocol::mimo);
        connect(m_server, &FakeHttpServer::requestReceived, c, [c] { delete c; });
        // The client disappears while its own operation is suspended. The operation must still
        // finish, with the same Cancelled failure as after close(), and not wait for an answer
        // forever.
        const auto error = failureOf<HttpException>(c->transcribe(recording()));
        QVERIFY(error);
        QCOMPARE(error->failure(), HttpFailure::Cancelled);
    }

    // A storefront change that blocks nothing leaves the client open.
    void storefrontChangeBlockingNothing()
    {
        QScopedPointer<VoiceClient> c(client(VoiceProtocol::openAi));
        // Emits the signal by hand without changing the policy, so the client has to look at what
        // is blocked and not close on the signal alone.
        Q_EMIT StorefrontPolicy::instance().changed();
        QVERIFY(!c->isClosed());
    }

    // The audio file extension follows the protocol.
    void audioExtension()
    {
        QCOMPARE(voiceAudioExtension(VoiceProtocol::openAi), u"mp3"_s);
        QCOMPARE(voiceAudioExtension(VoiceProtocol::doubao), u"mp3"_s);
        QCOMPARE(voiceAudioExtension(VoiceProtocol::mimo), u"wav"_s);
        // deepseek is asked for bare PCM, but the extension is wav because the client adds the WAV
        // header to what it returns.
        QCOMPARE(voiceAudioExtension(VoiceProtocol::deepseek), u"wav"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(VoiceClientTest)
#include "voice_client_test.moc"
