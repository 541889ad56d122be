/*
 * Sends chat requests through the model client to a fake server on the local host and checks the
 * request, the delivered pieces and usage, and the error a reply ends with. The coroutine
 * collect() runs one streamed reply and records what its callbacks report, together with any API
 * error, in an Outcome; runReply() turns flags into options and waits for it. The server is made
 * anew for each test or data row, and clients from newClient() live until cleanup(), which drops
 * them before the server. Answers have to be queued before the reply that uses them.
 */
#include "api/model_api_client.h"
#include "core/attachment_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "model_test_fixtures.h"
#include "test_main.h"

#include <QTcpServer>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Error bodies below repeat this key literally and expect the redaction text in its place, so
// change them together.
const QString key = u"sk-a+b"_s;

// What one reply delivered.
struct Outcome
{
    // One entry for each call of the listener, so tests see how the text was divided and not just
    // the joined text.
    QStringList pieces;
    // One entry for each report; an Anthropic reply can give two, at its start and near its end.
    QList<ReplyUsage> usages;
    // One entry for each trimming report; usageRetry() expects a single 0 for every request sent.
    QList<int> trimmed;
    // Set only for an ApiException, in which case "finished" stays false. An exception of another
    // type sets neither and leaves collect() through its task.
    std::optional<ApiException> error;
    bool finished = false;
};

// Bits to be combined with "|". Data rows convert them to int because the column has that type.
enum Flag { RequireComplete = 1, AllowEmpty = 2, WantUsage = 4 };

// Messages and options are taken by value, so they live in the coroutine's frame. The client and
// "out" are not: "out" must outlive the task, while the client is not touched here again once
// streamReply() has been called, which lets cancellation() destroy it midway.
QCoro::Task<> collect(ModelApiClient &client, QList<ChatMessage> messages, StreamReplyOptions options,
                      Outcome *out, int stopAfter = -1)
{
    // A callback set by the caller serves only as a sign that usage is wanted and is replaced by
    // one that records. Without one the function stays empty, so usage is not asked for.
    options.onUsage = options.onUsage ? [out](const ReplyUsage &u) { out->usages.append(u); }
                                      : std::function<void(const ReplyUsage &)>();
    options.onContextTrimmed = [out](int n) { out->trimmed.append(n); };
    try {
        co_await client.streamReply(std::move(messages), u"m"_s, u"S"_s, std::move(options),
                                    [out, stopAfter](const QString &piece) {
                                        // The piece is stored before it is counted: with stopAfter
                                        // = 2 the first piece gives 1 < 2 and goes on, the second
                                        // gives 2 < 2 and stops. A negative value never stops.
                                        out->pieces.append(piece);
                                        return stopAfter < 0 || out->pieces.size() < stopAfter;
                                    });
        // Also reached when the listener ends the reply, as streamReply() then returns normally.
        out->finished = true;
    } catch (const ApiException &e) {
        out->error = e;
    }
}

// The flags overwrite requireComplete and allowEmpty in the options passed in, so set those two
// through flags. A usage callback already in the options is kept as a sign even without WantUsage.
Outcome runReply(ModelApiClient &client, int flags = 0, QList<ChatMessage> messages = question(),
                 StreamReplyOptions options = {}, int stopAfter = -1)
{
    options.requireComplete = flags & RequireComplete;
    options.allowEmpty = flags & AllowEmpty;
    if (flags & WantUsage)
        options.onUsage = [](const ReplyUsage &) {};
    Outcome out;
    // Passing the address of a local works because await() returns only after the task has ended.
    await(collect(client, std::move(messages), std::move(options), &out, stopAfter));
    return out;
}

// The text is pasted into the JSON as it is: quotes, backslashes and line breaks must come already
// escaped.
QByteArray openAiChunk(const QByteArray &text)
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

// One Anthropic text event, with the type both in the event line and in the data. The text is not
// escaped here either.
QByteArray anthropicDelta(const QByteArray &text)
{
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\""
           + text + "\"}}\n\n";
}

// The bytes go out as a single chunk; tests that need other cuts build the response themselves.
FakeResponse stream(const QByteArray &bytes)
{
    return FakeResponse::eventStream({bytes});
}

QString text(const char *k)
{
    return T(QString::fromLatin1(k));
}

} // namespace

class ModelStreamTest : public QObject
{
    Q_OBJECT

private:
    // Valid only between init() and cleanup(), which also run around each data row, so the
    // recorded requests are those of one row.
    FakeHttpServer *m_server = nullptr;

    // The client belongs to m_clients; callers use the pointer until cleanup() and must not delete
    // it.
    ModelApiClient *newClient(ApiProtocol protocol = ApiProtocol::openAi)
    {
        auto *client = new ModelApiClient(testProvider(m_server->baseUrl() + u"/v1"_s, protocol), key);
        m_clients.emplace_back(client);
        return client;
    }
    std::vector<std::unique_ptr<ModelApiClient>> m_clients;

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }
    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->listen());
    }
    void cleanup()
    {
        // Clients go first, so none of them outlives the server it may still be connected to.
        m_clients.clear();
        delete m_server;
    }

    // The address and headers of each protocol, the key only in its header.
    void requestHead_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QString>("path");
        // Expected lines as "name: value", with names in lower case and in the order they must
        // have in the request.
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::newRow("openai") << ApiProtocol::openAi << u"/v1/chat/completions"_s
                                << QList<QByteArray>{"content-type: application/json",
                                                     "accept: text/event-stream",
                                                     "authorization: Bearer " + key.toUtf8()};
        QTest::newRow("anthropic") << ApiProtocol::anthropic << u"/v1/messages"_s
                                   << QList<QByteArray>{
                                          "content-type: application/json", "accept: text/event-stream",
                                          "x-api-key: " + key.toUtf8(), "anthropic-version: 2023-06-01"};
    }
    void requestHead()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QString, path);
        QFETCH(QList<QByteArray>, headers);
        // The Anthropic stream has no stop event, which is enough because this reply does not
        // require completion.
        m_server->enqueue(stream(protocol == ApiProtocol::openAi ? openAiChunk("ok") + "data: [DONE]\n\n"
                                                                 : anthropicDelta("ok")));
        const Outcome out = runReply(*newClient(protocol));
        QVERIFY(out.finished);
        const RecordedRequest &r = m_server->requests().first();
        QCOMPARE(r.method, "POST"_ba);
        QCOMPARE(r.path(), path);
        // Holds the index of the header matched before. Each expected header must come later than
        // that one, so others may stand between them but the order is fixed.
        qsizetype last = -1;
        for (const QByteArray &line : headers) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon);
            // A missing header leaves -1, which is never greater than "last", so the check below
            // fails with its name.
            qsizetype at = -1;
            for (qsizetype i = 0; i < r.headers.size(); ++i) {
                if (r.headers.at(i).first == name)
                    at = i;
            }
            QVERIFY2(at > last, name.constData());
            // The value starts after the colon and one space: in "accept: text/event-stream" the
            // colon is at 6 and the value at 8.
            QCOMPARE(r.headers.at(at).second, line.mid(colon + 2));
            last = at;
        }
        if (protocol == ApiProtocol::anthropic)
            QVERIFY(r.header("authorization").isEmpty());
        QVERIFY(!r.target.contains(key.toUtf8()));
        QVERIFY(!r.body.contains(key.toUtf8()));
    }

    // Streams of events, delivered whole and one byte per chunk, with the pieces,
    // usage and outcome each must give.
    void events_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("usages"); // "in/out;…", "-" for absent
        // Empty means the reply must finish; "kind" is then not compared, and rows without an
        // error fill it with "other".
        QTest::addColumn<QString>("error");
        QTest::addColumn<ApiErrorKind>("kind");
        const auto o = ApiProtocol::openAi;
        const auto a = ApiProtocol::anthropic;
        const QByteArray done = "data: [DONE]\n\n";
        QTest::newRow("openai pieces")
            << o << openAiChunk("Hel") + openAiChunk("lo") + done << int(RequireComplete)
            << QStringList{u"Hel"_s, u"lo"_s} << QString() << QString() << ApiErrorKind::other;
        // The line that starts with a colon is a comment and gives no piece. CR LF and plain LF
        // endings are mixed in one stream.
        QTest::newRow("openai crlf and comments")
            << o
            << ": keep-alive\r\n\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"_ba
                   + done
            << 0 << QStringList{u"a"_s} << QString() << QString() << ApiErrorKind::other;
        // The usage arrives with an empty "choices" list, so it must be read without relying on a
        // first choice.
        QTest::newRow("usage in a chunk without choices")
            << o
            << openAiChunk("x")
                   + "data: "
                     "{\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":34}}\n\n"
                   + done
            << int(WantUsage) << QStringList{u"x"_s} << u"12/34"_s << QString() << ApiErrorKind::other;
        QTest::newRow("no done marker, not required")
            << o << openAiChunk("x") << 0 << QStringList{u"x"_s} << QString() << QString()
            << ApiErrorKind::other;
        // This is the stream end that the row above accepts; RequireComplete turns it into an
        // error, but the pieces already delivered remain.
        QTest::newRow("no done marker, required")
            << o << openAiChunk("x") + openAiChunk("y") << int(RequireComplete)
            << QStringList{u"x"_s, u"y"_s} << QString() << text("i18n.the_model_reply_did")
            << ApiErrorKind::other;
        // The end of the body closes an unfinished event, so the marker counts without its blank
        // line. The next row checks the same for text.
        QTest::newRow("done without blank line")
            << o << openAiChunk("x") + "data: [DONE]" << int(RequireComplete) << QStringList{u"x"_s}
            << QString() << QString() << ApiErrorKind::other;
        QTest::newRow("last event without blank line")
            << o << openAiChunk("x") + "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}" << 0
            << QStringList{u"x"_s, u"z"_s} << QString() << QString() << ApiErrorKind::other;
        // Neither the late piece nor the broken JSON behind the marker may have any effect.
        QTest::newRow("after done is ignored")
            << o << openAiChunk("x") + done + openAiChunk("late") + "data: {bad\n\n"
            << 0 << QStringList{u"x"_s} << QString() << QString() << ApiErrorKind::other;
        // Usage is reported even though the reply then fails for lack of text. The missing output
        // count stays absent and does not become 0.
        QTest::newRow("usage only") << o
                                    << "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1}}\n\n"
                                           + done
                                    << int(WantUsage) << QStringList{} << u"1/-"_s
                                    << text("i18n.the_service_returned_no_text") << ApiErrorKind::model;
        QTest::newRow("usage only, empty allowed")
            << o << "data: {\"choices\":[],\"usage\":{\"completion_tokens\":2}}\n\n" + done
            << int(WantUsage | AllowEmpty) << QStringList{} << u"-/2"_s << QString()
            << ApiErrorKind::other;
        // The error is recognised as a context limit from its message alone, as the event carries
        // no code.
        QTest::newRow("context error event")
            << o
            << openAiChunk("x")
                   + "data: {\"error\":{\"message\":\"maximum context length is 8192 tokens\"}}\n\n"
            << 0 << QStringList{u"x"_s} << QString() << text("i18n.context_limit_server")
            << ApiErrorKind::context;
        // The two spaces in the message shrink to one and the key is replaced, so the text shown
        // never repeats it.
        QTest::newRow("other error event")
            << a
            << "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded  sk-a+b\"}}\n\n"_ba
            << 0 << QStringList{} << QString()
            << F(u"i18n.service_error"_s, {u"Overloaded "_s + text("i18n.redacted")})
            << ApiErrorKind::other;
        // Broken JSON ends the reply at once: the marker behind it does not save it, and the piece
        // before it is kept.
        QTest::newRow("invalid json event")
            << o << openAiChunk("x") + "data: {\"choices\":[{\"delta\":\n\n" + done << 0
            << QStringList{u"x"_s} << QString() << text("i18n.the_service_returned_invalid_data")
            << ApiErrorKind::other;
        QTest::newRow("malformed utf-8")
            << o << openAiChunk("x") + "data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}\n\n"
            << 0 << QStringList{u"x"_s} << QString() << text("i18n.the_service_returned_invalid_data")
            << ApiErrorKind::other;
        // Nothing in the page is a "data:" line, so it ends like a reply without text and not as
        // invalid data.
        QTest::newRow("html page with status 200")
            << o << "<html><body>Service Unavailable</body></html>\n"_ba << 0 << QStringList{}
            << QString() << text("i18n.the_service_returned_no_text") << ApiErrorKind::model;
        QTest::newRow("empty body") << o << QByteArray() << 0 << QStringList{} << QString()
                                    << text("i18n.the_service_returned_no_text") << ApiErrorKind::model;
        // Shared by the next two rows. The ping and the thinking delta in it must give no piece.
        const QByteArray anthropicReply =
            "event: message_start\ndata: "
            "{\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"usage\":{\"input_tokens\":100,"
            "\"cache_creation_input_tokens\":20,\"cache_read_input_tokens\":5,\"output_tokens\":1}}}\n\n"
            "event: ping\ndata: {\"type\":\"ping\"}\n\n"
            "event: content_block_delta\ndata: "
            "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\","
            "\"thinking\":\"hm\"}}\n\n"
            + anthropicDelta("Hello") + anthropicDelta(" there")
            + "event: message_delta\ndata: "
              "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_"
              "tokens\":40}}\n\n";
        // Input tokens are the sum of the plain, cache creation and cache read counts: 100 + 20 +
        // 5 = 125. The later report has only the output count, hence "-/40".
        QTest::newRow("anthropic reply")
            << a << anthropicReply + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"
            << int(RequireComplete | WantUsage) << QStringList{u"Hello"_s, u" there"_s}
            << u"125/1;-/40"_s << QString() << ApiErrorKind::other;
        // The stop reason in message_delta does not count as completion; only the message_stop
        // event does.
        QTest::newRow("anthropic without stop")
            << a << anthropicReply << int(RequireComplete) << QStringList{u"Hello"_s, u" there"_s}
            << QString() << text("i18n.the_model_reply_did") << ApiErrorKind::other;
        // The tail has neither an event line nor a blank line, so its type must be taken from the
        // JSON itself.
        QTest::newRow("anthropic stop as the unterminated tail")
            << a << anthropicDelta("a") + "data: {\"type\":\"message_stop\"}" << int(RequireComplete)
            << QStringList{u"a"_s} << QString() << QString() << ApiErrorKind::other;
    }
    void events()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QByteArray, wire);
        QFETCH(int, flags);
        QFETCH(QStringList, pieces);
        QFETCH(QString, usages);
        QFETCH(QString, error);
        QFETCH(ApiErrorKind, kind);
        // Each row runs twice with a new client, and both ways of cutting the stream must give
        // identical results.
        for (const bool byteByByte : {false, true}) {
            FakeResponse response = FakeResponse::eventStream(byteByByte ? FakeResponse::pieces(wire, 1)
                                                                         : QList<QByteArray>{wire});
            // The uncut pass would otherwise hold one empty chunk; clearing the list makes both
            // passes send no chunk at all.
            if (wire.isEmpty())
                response.chunks.clear();
            m_server->enqueue(response);
            const Outcome out = runReply(*newClient(protocol), flags);
            QCOMPARE(out.pieces, pieces);
            QStringList seen;
            // Writes each report as "in/out" with "-" for an absent count, the form used in the
            // "usages" column.
            for (const ReplyUsage &u : out.usages)
                seen.append((u.inputTokens ? QString::number(*u.inputTokens) : u"-"_s) + u'/'
                            + (u.outputTokens ? QString::number(*u.outputTokens) : u"-"_s));
            QCOMPARE(seen.join(u';'), usages);
            if (error.isEmpty()) {
                QVERIFY2(out.finished, out.error ? qPrintable(out.error->message()) : "no result");
            } else {
                QVERIFY(out.error);
                QCOMPARE(out.error->message(), error);
                QCOMPARE(out.error->kind(), kind);
                // The service has already answered in all of these cases, so repeating the request
                // could run it twice.
                QVERIFY(!out.error->retrySafe());
            }
        }
    }

    // A stream sent one byte at a time, cutting CR LF, "data:" and a three-byte
    // character, gives the same pieces.
    void oneByteAtATime()
    {
        // The first event ends with CR LF pairs, the second with bare CRs and without a space
        // after "data:"; the event stream format allows both.
        const QByteArray wire =
            "data: {\"choices\":[{\"delta\":{\"content\":\"\xe4\xbd\xa0\"}}]}\r\n\r\n"
            "data:{\"choices\":[{\"delta\":{\"content\":\"\xe5\xa5\xbd\"}}]}\r\r"
            "data: [DONE]\r\n\r\n";
        FakeResponse response = FakeResponse::eventStream(FakeResponse::pieces(wire, 1));
        // The pause spreads the bytes over time, so that they are less likely to be joined again
        // on the way.
        response.chunkDelayMs = 1;
        m_server->enqueue(response);
        const Outcome out = runReply(*newClient(), RequireComplete);
        QVERIFY(out.finished);
        QCOMPARE(out.pieces, (QStringList{u"你"_s, u"好"_s}));
    }

    // Error statuses, with and without a JSON body, map to their texts and kinds.
    void statuses_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ApiErrorKind>("kind");
        QTest::newRow("401 json") << FakeResponse::json(
            401, "{\"error\":{\"message\":\"Incorrect API key sk-a+b\"}}")
                                  << F(u"i18n.request_failed"_s,
                                       {401, u"Incorrect API key "_s + text("i18n.redacted")})
                                  << ApiErrorKind::auth;
        QTest::newRow("401 empty") << FakeResponse::text(401, {})
                                   << F(u"i18n.request_failed"_s, {401, QString()})
                                   << ApiErrorKind::auth;
        // Here the message stands at the top level instead of inside "error", and it must still be
        // found.
        QTest::newRow("429 json") << FakeResponse::json(429, "{\"message\":\"Rate limited\"}")
                                  << F(u"i18n.request_failed"_s, {429, u"Rate limited"_s})
                                  << ApiErrorKind::other;
        // The line break and the space after it become a single space.
        QTest::newRow("429 text") << FakeResponse::text(429, "slow down\n please")
                                  << F(u"i18n.request_failed"_s, {429, u"slow down please"_s})
                                  << ApiErrorKind::other;
        QTest::newRow("500 html") << FakeResponse::text(500, "<html>oops</html>", "text/html")
                                  << F(u"i18n.request_failed"_s, {500, u"<html>oops</html>"_s})
                                  << ApiErrorKind::other;
        // The code alone is enough to recognise a context limit, and its text replaces the usual
        // one with the status.
        QTest::newRow("400 context")
            << FakeResponse::json(400, "{\"error\":{\"code\":\"context_length_exceeded\"}}")
            << text("i18n.context_limit_server") << ApiErrorKind::context;
        // Redirects are reported as failures and not followed: the status is shown with no detail,
        // and the request count below stays at one.
        QTest::newRow("302") << FakeResponse::redirect(302, "http://127.0.0.1:1/elsewhere")
                             << F(u"i18n.request_failed"_s, {302, QString()}) << ApiErrorKind::other;
        QTest::newRow("307") << FakeResponse::redirect(307, "http://127.0.0.1:1/elsewhere")
                             << F(u"i18n.request_failed"_s, {307, QString()}) << ApiErrorKind::other;
        QTest::newRow("308") << FakeResponse::redirect(308, "http://127.0.0.1:1/elsewhere")
                             << F(u"i18n.request_failed"_s, {308, QString()}) << ApiErrorKind::other;
        // In an error body a bad byte becomes U+FFFD, whereas in an event of a running stream it
        // fails the reply as invalid data.
        QTest::newRow("invalid utf-8 body")
            << FakeResponse::text(500, "bad \xff byte")
            << F(u"i18n.request_failed"_s, {500, u"bad \uFFFD byte"_s}) << ApiErrorKind::other;
    }
    void statuses()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, error);
        QFETCH(ApiErrorKind, kind);
        m_server->enqueue(response);
        const Outcome out = runReply(*newClient());
        QVERIFY(out.error);
        QCOMPARE(out.error->message(), error);
        QCOMPARE(out.error->kind(), kind);
        QVERIFY(!out.error->retrySafe());
        // The status appears in the message but is not set on the exception.
        QVERIFY(!out.error->httpStatus());
        // No status is retried by the client itself, not even 429 or 500.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A huge error body is read only up to its limit and cut to 240 units.
    void hugeErrorBody()
    {
        FakeResponse response = FakeResponse::text(503, {});
        // 10 MiB in pieces of 64 KiB makes 160 chunks.
        response.chunks = FakeResponse::pieces(QByteArray(10 * 1024 * 1024, 'e'), 64 * 1024);
        response.chunkDelayMs = 2;
        m_server->enqueue(response);
        const Outcome out = runReply(*newClient());
        QVERIFY(out.error);
        // The detail is 240 units and an ellipsis, so 241 in all.
        QCOMPARE(out.error->message(), F(u"i18n.request_failed"_s, {503, QString(240, u'e') + u'…'}));
    }

    // With usage asked for, a 400 about stream_options is retried once without it,
    // and never a third time.
    void usageRetry_data()
    {
        QTest::addColumn<QByteArray>("errorBody");
        QTest::addColumn<FakeResponse>("second");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("finished");
        const FakeResponse ok = stream(openAiChunk("ok") + "data: [DONE]\n\n");
        const QByteArray options = "{\"error\":{\"message\":\"Unknown parameter: stream_options\"}}";
        QTest::newRow("stream_options") << options << ok << 2 << true;
        // Either name in the message is enough to trigger the retry; the row above has the other
        // one.
        QTest::newRow("include_usage")
            << "{\"error\":{\"message\":\"include_usage is not allowed\"}}"_ba << ok << 2 << true;
        QTest::newRow("refused again") << options << FakeResponse::json(400, options) << 2 << false;
        // A 400 about something else is final: the good answer stays in the queue unused.
        QTest::newRow("unrelated") << "{\"error\":{\"message\":\"bad model\"}}"_ba << ok << 1 << false;
    }
    void usageRetry()
    {
        QFETCH(QByteArray, errorBody);
        QFETCH(FakeResponse, second);
        QFETCH(int, requests);
        QFETCH(bool, finished);
        m_server->enqueue(FakeResponse::json(400, errorBody));
        m_server->enqueue(second);
        // A third attempt would succeed with this answer, so it would show up both in the request
        // count and in "finished".
        m_server->enqueue(stream(openAiChunk("third") + "data: [DONE]\n\n"));
        const Outcome out = runReply(*newClient(), WantUsage);
        QCOMPARE(m_server->requests().size(), requests);
        QCOMPARE(out.finished, finished);
        QVERIFY(
            m_server->requests().first().body.contains("\"stream_options\":{\"include_usage\":true}"));
        if (requests == 2)
            QVERIFY(!m_server->requests().at(1).body.contains("stream_options"));
        // The 26 units are exactly the fixed start of the English text, up to and including the
        // colon; the detail after it is left out.
        if (!finished)
            QCOMPARE(out.error->message().left(26), u"Request failed (HTTP 400):"_s);
        // The trimming report comes once for each attempt, so a retried request gives two zeros.
        QCOMPARE(out.trimmed, QList<int>(requests, 0));
    }

    // Transport failures: the right text, kind and retry answer, with the text so far kept.
    void transport()
    {
        // Nothing listening: safe to retry.
        QTcpServer probe;
        // Port 0 lets the system choose a free port. Closing the probe leaves an address where
        // connections are refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        ModelApiClient refused(testProvider(u"http://127.0.0.1:%1"_s.arg(port), ApiProtocol::openAi),
                               key);
        Outcome out = runReply(refused);
        QVERIFY(out.error);
        QCOMPARE(out.error->kind(), ApiErrorKind::network);
        // No connection was made, so the service cannot have acted on the request; repeating it is
        // harmless.
        QVERIFY(out.error->retrySafe());
        // Only the start is compared, as the detail after it depends on the system.
        QVERIFY(out.error->message().startsWith(F(u"i18n.network_connection_failed"_s, {QString()})));

        // Dropped after the body: sent once, not safe to retry.
        m_server->enqueue(FakeResponse::drop());
        out = runReply(*newClient());
        QCOMPARE(out.error->message(), text("i18n.connection_interrupted_check_the_api"));
        QCOMPARE(out.error->kind(), ApiErrorKind::network);
        QVERIFY(!out.error->retrySafe());
        // The server had received the request in full, so the client must not send it again by
        // itself.
        QCOMPARE(m_server->requests().size(), 1);

        // Cut mid-stream: the pieces so far, then an interruption.
        FakeResponse cut = FakeResponse::eventStream({openAiChunk("a"), openAiChunk("b")}, 20);
        // The connection closes after the first of two chunks. This is an error even without
        // RequireComplete, unlike a body that ends properly but lacks its marker.
        cut.stopAfterChunks = 1;
        m_server->enqueue(cut);
        out = runReply(*newClient());
        QCOMPARE(out.pieces, QStringList{u"a"_s});
        QCOMPARE(out.error->message(), text("i18n.connection_interrupted_check_the_api"));

        // No head in time.
        m_server->enqueue(FakeResponse::stall());
        ModelApiClient *slow = newClient();
        // The values go by position: the second is the wait for the head, here 200 ms, and the
        // fourth, shortened further down, is the longest silence between data. A change in the
        // order of the fields would alter these tests without a compile error.
        slow->setTimeouts({25s, 200ms, 90s, 120s, 15s, 20s});
        out = runReply(*slow);
        QCOMPARE(out.error->message(), text("i18n.request_timed_out_check"));
        QCOMPARE(out.error->kind(), ApiErrorKind::network);

        // A stall mid-stream: the pieces so far, then the idle failure.
        FakeResponse stalled = FakeResponse::eventStream({openAiChunk("a"), openAiChunk("b")});
        stalled.stopAfterChunks = 1;
        // Keeps the connection open after the first chunk, so only the idle limit of 300 ms can
        // end the reply.
        stalled.closeInsteadOfStall = false;
        m_server->enqueue(stalled);
        ModelApiClient *idle = newClient();
        idle->setTimeouts({25s, 40s, 90s, 300ms, 15s, 20s});
        out = runReply(*idle);
        QCOMPARE(out.pieces, QStringList{u"a"_s});
        // The text differs from the one for a missing head, which tells the two time-outs apart.
        QCOMPARE(out.error->message(), text("i18n.the_service_stopped_sending_data"));
        QCOMPARE(out.error->kind(), ApiErrorKind::network);
        QVERIFY(!out.error->retrySafe());
    }

    // Cancel before, during and by destruction; all end as stopped without a crash.
    void cancellation()
    {
        ModelApiClient *early = newClient();
        // A cancel before the first request is remembered: the reply that follows ends at once and
        // opens no connection.
        early->cancel();
        Outcome out = runReply(*early);
        QCOMPARE(out.error->message(), text("i18n.reply_stopped"));
        QCOMPARE(m_server->connectionCount(), 0);

        for (const bool destroy : {false, true}) {
            FakeResponse stalled = FakeResponse::eventStream({openAiChunk("a"), openAiChunk("b")});
            stalled.stopAfterChunks = 1;
            stalled.closeInsteadOfStall = false;
            m_server->enqueue(stalled);
            // Not made by newClient(), since the second pass has to destroy the client itself.
            auto client = std::make_unique<ModelApiClient>(
                testProvider(m_server->baseUrl(), ApiProtocol::openAi), key);
            Outcome o;
            // A QCoro task starts running when it is called, so the request is under way before
            // anything awaits it.
            auto running = collect(*client, question(), {}, &o);
            // Waits for the first piece, so that the stop comes in the middle of the stream, while
            // the server is silent.
            QTRY_COMPARE(o.pieces.size(), 1);
            if (destroy)
                client.reset();
            else
                client->cancel();
            // The task must end even when its client is gone, and it has to end before the Outcome
            // it writes to goes out of scope.
            await(std::move(running));
            QVERIFY(o.error);
            QCOMPARE(o.error->message(), text("i18n.reply_stopped"));
        }
    }

    // Attachment failures become reply failures: the history limit of kind
    // context, a failed read of kind other; nothing is sent.
    void attachmentFailures_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<ApiErrorKind>("kind");
        // The size is only stated and no such data exists. The loader below would give the other
        // message, so the limit must be judged from the stated size.
        QTest::newRow("history limit")
            << qint64(95 * 1024 * 1024) << u"i18n.attachment_history_limit"_s << ApiErrorKind::context;
        QTest::newRow("unreadable") << qint64(3) << u"i18n.attachment_unavailable"_s
                                    << ApiErrorKind::other;
    }
    void attachmentFailures()
    {
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        QFETCH(ApiErrorKind, kind);
        ModelApiClient client(testProvider(m_server->baseUrl(), ApiProtocol::openAi), key,
                              [](ChatAttachment) -> QCoro::Task<QByteArray> {
                                  // The co_return after the throw is never reached, but it makes
                                  // the lambda a coroutine: the exception is kept in the task and
                                  // appears when the task is awaited, not when the loader is
                                  // called.
                                  throw AttachmentException(u"i18n.attachment_unavailable"_s);
                                  co_return QByteArray();
                              });
        ChatMessage withFile = message(u"user"_s, u"see"_s);
        withFile.attachments = {ChatAttachment{u"a.png"_s, u"x.png"_s, u"image/png"_s, size, 10}};
        const Outcome out = runReply(client, 0, {withFile});
        QVERIFY(out.error);
        QCOMPARE(out.error->message(), T(failure));
        QCOMPARE(out.error->kind(), kind);
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // A listener that stops listening ends the request; the reply completes normally.
    void listenerStops()
    {
        // 50 chunks with pauses of 20 ms last about a second, far longer than the two pieces the
        // listener takes.
        FakeResponse endless = FakeResponse::eventStream(QList<QByteArray>(50, openAiChunk("x")), 20);
        m_server->enqueue(endless);
        const Outcome out = runReply(*newClient(), 0, question(), {}, 2);
        // Stopping counts as a normal end, although no completion marker was seen.
        QVERIFY(out.finished);
        QCOMPARE(out.pieces.size(), 2);
    }

    // A search result in the options goes onto the last user message; the system prompt says how to use
    // it.
    void searchResultInBody()
    {
        m_server->enqueue(stream(openAiChunk("ok") + "data: [DONE]\n\n"));
        StreamReplyOptions options;
        options.searchResult = SearchResult{
            {SearchSource{u"A"_s, u"https://a.example/"_s, u"fact"_s, std::nullopt}},
            QDateTime::currentDateTime()};
        const Outcome out = runReply(*newClient(), 0, question(u"news?"_s), options);
        QVERIFY(out.finished);
        const Json body = Json::parse(m_server->requests().first().body.toStdString());
        const QString user = QString::fromStdString(body["messages"][1]["content"].get<std::string>());
        // The user's question comes first and the evidence after a blank line. The comparison
        // stops before the retrieval time, which is different on each run.
        QVERIFY(user.startsWith(u"news?\n\nWeb search retrieved at "_s));
        QVERIFY(user.contains(u"https://a.example/"_s));
        const QString system = QString::fromStdString(body["messages"][0]["content"].get<std::string>());
        // The "S" is the system prompt that collect() passes; the instruction is added below it
        // and does not replace it.
        QVERIFY(system.startsWith(u"S\nUse the supplied web search evidence"_s));
    }
};

TALVANE_TEST_GUILESS_MAIN(ModelStreamTest)
#include "model_stream_test.moc"
