/*
 * Pins down how tool calls travel between the app and the OpenAI and Anthropic protocols, from the
 * request body through the parsed turn to the history sent next. The helpers build one tool, raw
 * answers and stored messages; the pure conversions are then compared as dumped JSON bytes, so
 * member order counts as much as values. toolTurn and limitsAndConnection run a ModelApiClient
 * against FakeHttpServer, whose queued responses are used up in order, so each test must enqueue
 * before it starts the turn that reads them. Table-driven tests take their rows from the matching
 * _data slot, where an empty code or error selects the success branch.
 */
#include "api/model_api_client.h"
#include "api/model_tool_turn.h"
#include "core/context_window.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "model_test_fixtures.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString key = u"sk-tool"_s;

// The inner Json{...} makes the element an object, so the result is an array of one tool. The
// member names are neutral: body_data shows "parameters" kept inside "function" for OpenAI and
// renamed to "input_schema" for Anthropic.
Json tools()
{
    return Json::array({Json{{"name", "search"},
                             {"description", "Search the web"},
                             {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}});
}

Json parse(const char *text)
{
    return Json::parse(text);
}

// Both arguments are pasted in as raw JSON text, so the caller must escape them. A C++ "stop\\n"
// arrives as the JSON escape \n and is decoded to a real line feed. The usage figures 7 and 3 are
// fixed because parseAnswer and turnDetails check for them.
QByteArray openAiAnswer(const QByteArray &message, const QByteArray &finish = "stop")
{
    return "{\"choices\":[{\"index\":0,\"message\":" + message + ",\"finish_reason\":\"" + finish
           + "\"}],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}";
}

// Overloads the two-argument fixture of the same name by adding an id, which toolHistory needs to
// match stored reasoning to its message.
ChatMessage message(qint64 id, const QString &role, const QString &content)
{
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

// Looks the text up at the moment of the call, so it gives the loaded language only after
// initTestCase has run.
QString text(const char *k)
{
    return T(QString::fromLatin1(k));
}

} // namespace

// Qt Test finds the private slots by name: it runs initTestCase first, and before a slot such as
// body it calls body_data to fill the table. Renaming one of a pair without the other breaks the
// link.
class ModelToolTurnTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Must come before toolTurn_data, which resolves its expected messages through text() and F()
    // while it builds the rows.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The tool body of each protocol, member by member.
    void body_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<bool>("allowTools");
        QTest::addColumn<QByteArray>("expected");
        // Turning tools off does not remove them from the body: the definitions are still sent and
        // "tool_choice" forbids their use. In this protocol the system text is the first entry of
        // "messages".
        QTest::newRow("openai, tools off")
            << ApiProtocol::openAi << false
            << "{\"model\":\"m\",\"stream\":false,\"max_tokens\":100,\"messages\":[{\"role\":\"system\",\"content\":\"\"},{\"role\":\"user\",\"content\":\"go\"}],\"tool_choice\":\"none\",\"tools\":[{\"type\":\"function\",\"function\":{\"name\":\"search\",\"description\":\"Search the web\",\"parameters\":{\"type\":\"object\",\"properties\":{}}}}]}"_ba;
        // With tools allowed there is no "tool_choice" member at all, and the rest of the body is
        // unchanged from the row above.
        QTest::newRow("openai, tools on")
            << ApiProtocol::openAi << true
            << "{\"model\":\"m\",\"stream\":false,\"max_tokens\":100,\"messages\":[{\"role\":\"system\",\"content\":\"\"},{\"role\":\"user\",\"content\":\"go\"}],\"tools\":[{\"type\":\"function\",\"function\":{\"name\":\"search\",\"description\":\"Search the web\",\"parameters\":{\"type\":\"object\",\"properties\":{}}}}]}"_ba;
        // Here the system text is a top-level member instead of a message, and the ban on tools is
        // an object with a type, not a plain string.
        QTest::newRow("anthropic, tools off")
            << ApiProtocol::anthropic << false
            << "{\"model\":\"m\",\"stream\":false,\"max_tokens\":100,\"messages\":[{\"role\":\"user\",\"content\":\"go\"}],\"system\":\"\",\"tool_choice\":{\"type\":\"none\"},\"tools\":[{\"name\":\"search\",\"description\":\"Search the web\",\"input_schema\":{\"type\":\"object\",\"properties\":{}}}]}"_ba;
    }
    void body()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(bool, allowTools);
        QFETCH(QByteArray, expected);
        const Json history = Json::array({Json{{"role", "user"}, {"content", "go"}}});
        // Comparing the dumped text instead of two Json values makes the order of members part of
        // the check.
        QCOMPARE(
            QByteArray::fromStdString(
                modelToolBody(protocol, u"m"_s, QString(), history, tools(), allowTools, 100).dump()),
            expected);
    }

    // Binary parts count fixed amounts; the reply limit comes from the body or 4096.
    void estimate()
    {
        Json body = parse("{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":"
                          "\"image_url\",\"image_url\":{\"url\":\"data:image/"
                          "png;base64,AAAA\"}},{\"type\":\"file\",\"file\":{\"filename\":\"a.pdf\","
                          "\"file_data\":\"data:application/pdf;base64,BBBB\"}}]}]}");
        // The same body with the data of both parts taken out and their types left in. The text
        // estimate is expected to cover just this remainder, so the length of the base64 data has
        // no influence.
        const QString stripped = QString::fromStdString(
            parse("{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"image_"
                  "url\"},{\"type\":\"file\"}]}]}")
                .dump());
        // 2048 + 4096 = 6144 tokens are the fixed amounts for the image and the file together,
        // however large they are.
        const qint64 base = ContextWindow::estimateTokens(stripped) + 2048 + 4096;
        // This body names no reply limit, so a further 4096 is added: the text estimate plus 10240
        // in total.
        QCOMPARE(estimateToolTokens(body), base + 4096);
        body["max_completion_tokens"] = 300;
        // The new member is part of the text that gets estimated, and its value is added on top in
        // place of the default: text estimate + 6144 + 300.
        QCOMPARE(estimateToolTokens(body),
                 ContextWindow::estimateTokens(QString::fromStdString(
                     parse("{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":"
                           "\"image_url\"},{\"type\":\"file\"}]}],\"max_completion_tokens\":300}")
                         .dump()))
                     + 2048 + 4096 + 300);
    }

    // Answers and the turn or failure code each gives.
    void parseAnswer_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QByteArray>("answer");
        // Selects the branch in parseAnswer: on failure rows "content" and "calls" are not looked
        // at, and on success rows "finish" is not.
        QTest::addColumn<QString>("code"); // empty: a turn
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("finish"); // finish reason carried by a failure
        const auto o = ApiProtocol::openAi;
        const auto a = ApiProtocol::anthropic;
        // The arguments are JSON text inside a JSON string, hence the double escaping: once
        // decoded, the value is {"q":"x"} as text, which has to be parsed a second time.
        const QByteArray call = "{\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"search\","
                                "\"arguments\":\"{\\\"q\\\":\\\"x\\\"}\"}}";
        QTest::newRow("openai text")
            << o << openAiAnswer("{\"role\":\"assistant\",\"content\":\"done\"}") << QString()
            << u"done"_s << 0 << QString();
        // A null content is accepted when there are calls, and the turn's content is then empty.
        QTest::newRow("openai call")
            << o
            << openAiAnswer("{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[" + call + "]}",
                            "tool_calls")
            << QString() << QString() << 1 << QString();
        // Text parts are joined with a line feed and the part of another type is passed over, so
        // "a", image, "b" gives "a\nb".
        QTest::newRow("openai content parts")
            << o
            << openAiAnswer("{\"content\":[{\"type\":\"text\",\"text\":\"a\"},{\"type\":\"image\"},{"
                            "\"type\":\"text\",\"text\":\"b\"}]}")
            << QString() << u"a\nb"_s << 0 << QString();
        // The finish reason outweighs the content: the usable text "x" is present, yet a reply cut
        // off at the limit is a failure and not a short turn.
        QTest::newRow("length") << o << openAiAnswer("{\"content\":\"x\"}", "length")
                                << u"output_limit"_s << QString() << 0 << u"length"_s;
        QTest::newRow("content filter") << o << openAiAnswer("{\"content\":\"x\"}", "content_filter")
                                        << u"refused"_s << QString() << 0 << u"content_filter"_s;
        QTest::newRow("aborted") << o << openAiAnswer("{\"content\":\"x\"}", "aborted")
                                 << u"provider_interrupted"_s << QString() << 0 << u"aborted"_s;
        // Reasons are matched by exact case. One that is not recognised is reported as "unknown"
        // instead of being passed on as the provider wrote it; the next row shows that a trailing
        // line feed is not trimmed away either.
        QTest::newRow("capital reason") << o << openAiAnswer("{\"content\":\"x\"}", "STOP")
                                        << u"invalid_response"_s << QString() << 0 << u"unknown"_s;
        QTest::newRow("reason with line feed")
            << o << openAiAnswer("{\"content\":\"x\"}", "stop\\n") << u"invalid_response"_s << QString()
            << 0 << u"unknown"_s;
        // With no reason given there is nothing to call unknown, so the failure carries none. This
        // answer and the next are written out by hand and have no usage block, so parseAnswer
        // skips the token check for them.
        QTest::newRow("no reason") << o << "{\"choices\":[{\"message\":{\"content\":\"x\"}}]}"_ba
                                   << u"invalid_response"_s << QString() << 0 << QString();
        QTest::newRow("no choices") << o << "{\"choices\":[]}"_ba << u"invalid_response"_s << QString()
                                    << 0 << QString();
        // The reason promises calls but none are there, so the answer contradicts itself and its
        // text is not used as a fallback.
        QTest::newRow("tool_calls without calls")
            << o << openAiAnswer("{\"content\":\"x\"}", "tool_calls") << u"invalid_response"_s
            << QString() << 0 << u"tool_calls"_s;
        // Three spaces count as no text. Without a call beside it such an answer has nothing to
        // offer, and it gets a code of its own, apart from malformed answers.
        QTest::newRow("blank text") << o << openAiAnswer("{\"content\":\"   \"}") << u"empty_response"_s
                                    << QString() << 0 << u"stop"_s;
        // Unreadable argument text spoils just the one call: the turn still succeeds and counts
        // it. Compare the next row, where "arguments" is not a string at all and the whole answer
        // is rejected.
        QTest::newRow("arguments not json")
            << o
            << openAiAnswer("{\"tool_calls\":[{\"id\":\"c1\",\"function\":{\"name\":\"search\","
                            "\"arguments\":\"not json\"}}]}",
                            "tool_calls")
            << QString() << QString() << 1 << QString();
        QTest::newRow("arguments not text")
            << o
            << openAiAnswer("{\"tool_calls\":[{\"id\":\"c1\",\"function\":{\"name\":\"search\","
                            "\"arguments\":{}}}]}",
                            "tool_calls")
            << u"invalid_response"_s << QString() << 0 << u"tool_calls"_s;
        QTest::newRow("name with line feed")
            << o
            << openAiAnswer("{\"tool_calls\":[{\"id\":\"c1\",\"function\":{\"name\":\"search\\n\","
                            "\"arguments\":\"{}\"}}]}",
                            "tool_calls")
            << u"invalid_response"_s << QString() << 0 << u"tool_calls"_s;
        // Results are tied to calls by id, as results() shows with "tool_call_id", so two calls
        // sharing "c1" could not be told apart.
        QTest::newRow("duplicate ids")
            << o << openAiAnswer("{\"tool_calls\":[" + call + "," + call + "]}", "tool_calls")
            << u"invalid_response"_s << QString() << 0 << u"tool_calls"_s;
        // Builds calls with the ids c0 to c64, all different, so that the number of calls is what
        // gets the answer rejected and not a repeated id.
        QByteArray many;
        for (int i = 0; i < 65; ++i)
            many += QByteArray(i ? "," : "") + "{\"id\":\"c" + QByteArray::number(i)
                    + "\",\"function\":{\"name\":\"s\",\"arguments\":\"{}\"}}";
        QTest::newRow("65 calls") << o << openAiAnswer("{\"tool_calls\":[" + many + "]}", "tool_calls")
                                  << u"invalid_response"_s << QString() << 0 << u"tool_calls"_s;
        // The thinking block stays out of the content, leaving "Let me", while the tool_use block
        // becomes a call; one answer may hold both.
        QTest::newRow("anthropic text and call")
            << a
            << "{\"content\":[{\"type\":\"thinking\",\"thinking\":\"hm\"},{\"type\":\"text\",\"text\":\"Let me\"},{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"search\",\"input\":{\"q\":\"x\"}}],\"stop_reason\":\"tool_use\",\"usage\":{\"input_tokens\":10,\"cache_read_input_tokens\":5,\"output_tokens\":2}}"_ba
            << QString() << u"Let me"_s << 1 << QString();
        // Anthropic sends the input as JSON and not as text, so a wrong type here is treated like
        // unreadable argument text in OpenAI: one call, no failure of the turn.
        QTest::newRow("anthropic input not an object")
            << a
            << "{\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"search\",\"input\":\"x\"}],\"stop_reason\":\"tool_use\"}"_ba
            << QString() << QString() << 1 << QString();
        // The content is empty too, but the stop reason decides, so the code is output_limit and
        // not empty_response.
        QTest::newRow("anthropic max_tokens")
            << a << "{\"content\":[],\"stop_reason\":\"max_tokens\"}"_ba << u"output_limit"_s
            << QString() << 0 << u"max_tokens"_s;
        QTest::newRow("anthropic refusal") << a << "{\"content\":[],\"stop_reason\":\"refusal\"}"_ba
                                           << u"refused"_s << QString() << 0 << u"refusal"_s;
    }
    void parseAnswer()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QByteArray, answer);
        QFETCH(QString, code);
        QFETCH(QString, content);
        QFETCH(int, calls);
        QFETCH(QString, finish);
        const Json json = Json::parse(answer.toStdString());
        if (code.isEmpty()) {
            const ModelToolTurn turn = ModelToolTurn::parse(json, protocol);
            QCOMPARE(turn.content, content);
            QCOMPARE(turn.calls.size(), calls);
            // The message kept for the history gets the assistant role even when the answer left
            // the role out, as the "openai content parts" row does.
            QCOMPARE(turn.assistantMessage["role"], Json("assistant"));
            return;
        }
        try {
            (void)ModelToolTurn::parse(json, protocol);
            // Reached when parse returned normally although the row expects a failure; without it
            // such a row would pass unnoticed.
            QFAIL("no failure");
        } catch (const ModelTurnException &e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(e.message(), code);
            // value_or makes a missing reason equal to the empty string in the table.
            QCOMPARE(e.finishReason().value_or(QString()), finish);
            // A failed answer has still used tokens, so the exception must carry the counts. The
            // check is limited to answers with a usage block, which openAiAnswer always writes as
            // 7 and 3.
            if (protocol == ApiProtocol::openAi && answer.contains("usage")) {
                QCOMPARE(e.inputTokens(), std::optional<qint64>(7));
                QCOMPARE(e.outputTokens(), std::optional<qint64>(3));
            }
        }
    }

    // Arguments nested past the depth allowed to JSON from outside are
    // unreadable, like any other text that is no JSON object.
    void argumentsNestedTooDeep()
    {
        // Brackets need no escaping inside a JSON string, so the text can be pasted in as it is.
        // To the outer parse the 100000 levels are just characters of one string; the depth
        // matters when the arguments themselves are parsed.
        const QByteArray nested = QByteArray(100000, '[') + QByteArray(100000, ']');
        const Json answer = Json::parse(
            openAiAnswer("{\"tool_calls\":[{\"id\":\"c1\",\"function\":{\"name\":\"search\","
                         "\"arguments\":\"{\\\"q\\\":"
                             + nested + ",\\\"r\\\":1}\"}}]}",
                         "tool_calls")
                .toStdString());
        const ModelToolTurn turn = ModelToolTurn::parse(answer, ApiProtocol::openAi);
        // The call survives with an error flag instead of the turn failing, so it can still be
        // answered by its id.
        QCOMPARE(turn.calls.size(), 1);
        QVERIFY(turn.calls.first().argumentError);
    }

    // What the turn keeps of the answer for the history.
    void turnDetails()
    {
        const ModelToolTurn openAi = ModelToolTurn::parse(
            Json::parse(openAiAnswer("{\"role\":\"assistant\",\"content\":null,\"reasoning_content\":"
                                     "\"think\",\"reasoning_details\":[1],\"tool_calls\":[{\"id\":"
                                     "\"c1\",\"function\":{\"name\":\"s\",\"arguments\":\"[1]\"}}]}",
                                     "tool_calls")
                            .toStdString()),
            ApiProtocol::openAi);
        // The history keeps the call as the model wrote it, including the argument text "[1]", and
        // both reasoning members are carried over after the calls. The finish reason and usage
        // belong to the answer and are not copied.
        QCOMPARE(
            QByteArray::fromStdString(openAi.assistantMessage.dump()),
            "{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{\"id\":\"c1\",\"function\":{\"name\":\"s\",\"arguments\":\"[1]\"}}],\"reasoning_content\":\"think\",\"reasoning_details\":[1]}"_ba);
        // "[1]" is valid JSON but not an object, so it is flagged, and the arguments fall back to
        // an empty object that a caller can still read as one.
        QVERIFY(openAi.calls.first().argumentError);
        QCOMPARE(openAi.calls.first().arguments, Json::object());
        QCOMPARE(openAi.inputTokens, std::optional<qint64>(7));

        const Json anthropicAnswer = Json::parse(
            "{\"content\":[{\"type\":\"text\",\"text\":\"a\"},{\"type\":\"text\",\"text\":\"b\"}],"
            "\"stop_reason\":\"end_turn\",\"usage\":{\"input_tokens\":10,\"cache_creation_input_"
            "tokens\":3,\"cache_read_input_tokens\":5,\"output_tokens\":2}}");
        const ModelToolTurn anthropic = ModelToolTurn::parse(anthropicAnswer, ApiProtocol::anthropic);
        QCOMPARE(anthropic.content, u"a\nb"_s);
        // The input count adds the cached parts to the plain one: 10 + 3 + 5 = 18.
        QCOMPARE(anthropic.inputTokens, std::optional<qint64>(18));
        QCOMPARE(anthropic.outputTokens, std::optional<qint64>(2));
        // The two text blocks stay separate here, although content joins them as "a\nb" for
        // display.
        QCOMPARE(anthropic.assistantMessage["content"], anthropicAnswer["content"]);

        // A sum beyond 64 bits is no count.
        const Json huge = Json::parse(
            R"({"content":[{"type":"text","text":"a"}],"stop_reason":"end_turn","usage":{"input_tokens":9223372036854775807,"cache_read_input_tokens":1,"output_tokens":2}})");
        // 9223372036854775807 is the largest qint64, so adding the one cached token would
        // overflow. The input count is dropped, and the output count, which is read separately, is
        // kept.
        const ModelToolTurn hugeTurn = ModelToolTurn::parse(huge, ApiProtocol::anthropic);
        QCOMPARE(hugeTurn.inputTokens, std::nullopt);
        QCOMPARE(hugeTurn.outputTokens, std::optional<qint64>(2));
    }

    // Stored calls: "argumentError" only when set; wrong types are refused.
    void callJson()
    {
        ModelToolCall call{u"c"_s, u"n"_s, Json{{"q", 1}}, false};
        QCOMPARE(QByteArray::fromStdString(call.toJson().dump()),
                 "{\"id\":\"c\",\"name\":\"n\",\"arguments\":{\"q\":1}}"_ba);
        // Setting the flag makes toJson write the extra member, and the round trip shows that
        // fromJson reads it back with the arguments intact.
        call.argumentError = true;
        const ModelToolCall back = ModelToolCall::fromJson(call.toJson());
        QVERIFY(back.argumentError);
        QCOMPARE(back.arguments, call.arguments);
        // No value is converted to fit: a numeric id, an array as arguments and a 1 in place of
        // true each raise FormatError.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)ModelToolCall::fromJson(
                                                  parse("{\"id\":1,\"name\":\"n\",\"arguments\":{}}")));
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)ModelToolCall::fromJson(parse(
                                                  "{\"id\":\"c\",\"name\":\"n\",\"arguments\":[]}")));
        QVERIFY_THROWS_EXCEPTION(
            FormatError, (void)ModelToolCall::fromJson(parse(
                             "{\"id\":\"c\",\"name\":\"n\",\"arguments\":{},\"argumentError\":1}")));
    }

    // Results of one Anthropic turn share one user message; OpenAI results stand alone.
    void results()
    {
        const ModelToolCall first{u"a"_s, u"s"_s, Json::object(), false};
        const ModelToolCall second{u"b"_s, u"s"_s, Json::object(), false};
        // Starts with an assistant message, so the first result has to open a new user message and
        // the second has to join it. Two results therefore leave two entries, not three.
        Json history = Json::array({Json{{"role", "assistant"}, {"content", Json::array()}}});
        appendModelToolResult(history, ApiProtocol::anthropic, first, u"one"_s);
        appendModelToolResult(history, ApiProtocol::anthropic, second, u"two"_s);
        QCOMPARE(history.size(), 2u);
        QCOMPARE(
            QByteArray::fromStdString(history[1].dump()),
            "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"a\",\"content\":\"one\"},{\"type\":\"tool_result\",\"tool_use_id\":\"b\",\"content\":\"two\"}]}"_ba);
        // Starts empty: an OpenAI result needs no earlier message to attach to, since each becomes
        // a "tool" message of its own.
        Json openAi = Json::array();
        appendModelToolResult(openAi, ApiProtocol::openAi, first, u"one"_s);
        appendModelToolResult(openAi, ApiProtocol::openAi, second, u"two"_s);
        QCOMPARE(
            QByteArray::fromStdString(openAi.dump()),
            "[{\"role\":\"tool\",\"tool_call_id\":\"a\",\"content\":\"one\"},{\"role\":\"tool\",\"tool_call_id\":\"b\",\"content\":\"two\"}]"_ba);
    }

    // Tool turns over the wire: answers, retries and failures.
    void toolTurn_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<FakeResponse>("first");
        // How many requests the server must have seen by the end; 2 means the client repeated the
        // turn by itself.
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error"); // empty: a turn with content "ok"
        QTest::addColumn<ApiErrorKind>("kind");
        // 0 stands for no HTTP status, as when the connection is dropped; toolTurn maps a missing
        // status to it.
        QTest::addColumn<int>("status");
        const auto o = ApiProtocol::openAi;
        QTest::newRow("answer") << o << FakeResponse::json(200, openAiAnswer("{\"content\":\"ok\"}"))
                                << 1 << QString() << ApiErrorKind::other << 0;
        // The error names the newer parameter, which triggers one more request using it. The next
        // row mentions just max_tokens and must fail after a single request.
        QTest::newRow("max_completion_tokens retry")
            << o
            << FakeResponse::json(400, "{\"error\":{\"message\":\"Unsupported parameter: 'max_tokens'. "
                                       "Use 'max_completion_tokens' instead.\"}}")
            << 2 << QString() << ApiErrorKind::other << 0;
        QTest::newRow("only max_tokens named")
            << o << FakeResponse::json(400, "{\"error\":{\"message\":\"max_tokens too large\"}}") << 1
            << F(u"i18n.agent_request_rejected"_s, {400}) << ApiErrorKind::other << 400;
        QTest::newRow("tools unsupported")
            << o
            << FakeResponse::json(400, "{\"error\":{\"message\":\"This model does not support tools\"}}")
            << 1 << text("i18n.agent_tools_not_supported") << ApiErrorKind::model << 400;
        // The text mentions both the context length and function calling. The context limit must
        // win, or the user would be told that the model lacks tool support.
        QTest::newRow("context limit")
            << o
            << FakeResponse::json(
                   400,
                   "{\"error\":{\"message\":\"maximum context length exceeded; function calling\"}}")
            << 1 << text("i18n.context_limit_server") << ApiErrorKind::context << 400;
        // The server's own text is shown to the user here, while the plain rejections in this
        // table show just the status.
        QTest::newRow("401") << o << FakeResponse::json(401, "{\"error\":{\"message\":\"bad key\"}}")
                             << 1 << F(u"i18n.request_failed"_s, {401, u"bad key"_s})
                             << ApiErrorKind::auth << 401;
        QTest::newRow("500") << ApiProtocol::anthropic << FakeResponse::json(500, "{}") << 1
                             << F(u"i18n.agent_request_rejected"_s, {500}) << ApiErrorKind::other << 500;
        QTest::newRow("dropped") << o << FakeResponse::drop() << 1 << text("i18n.agent_network_error")
                                 << ApiErrorKind::network << 0;
    }
    void toolTurn()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(FakeResponse, first);
        QFETCH(int, requests);
        QFETCH(QString, error);
        QFETCH(ApiErrorKind, kind);
        QFETCH(int, status);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(first);
        // Queued for every row but wanted just by the retry row. If a failing row wrongly sent a
        // second request it would get a good answer, and the comparisons below would catch it.
        server.enqueue(FakeResponse::json(200, openAiAnswer("{\"content\":\"ok\"}")));
        ModelApiClient client(testProvider(server.baseUrl(), protocol), key);
        const Json history = Json::array({Json{{"role", "user"}, {"content", "go"}}});
        if (error.isEmpty()) {
            const ModelToolTurn turn = await(client.toolTurn(history, u"m"_s, 100, u"S"_s, tools()));
            QCOMPARE(turn.content, u"ok"_s);
        } else {
            const auto failure = failureOf<ApiException>(
                client.toolTurn(history, u"m"_s, 100, u"S"_s, tools()));
            QVERIFY(failure);
            QCOMPARE(failure->message(), error);
            QCOMPARE(failure->kind(), kind);
            QCOMPARE(failure->httpStatus().value_or(0), status);
            // Holds for each failure in the table, the dropped connection included: the caller is
            // not to repeat a tool turn automatically.
            QVERIFY(!failure->retrySafe());
        }
        QCOMPARE(server.requests().size(), requests);
        const RecordedRequest &r = server.requests().first();
        QCOMPARE(r.header("accept"), "application/json"_ba);
        // The repeated body must swap the parameter and not carry both. The old member is removed
        // and the new one is appended last with the same value, 100.
        if (requests == 2) {
            const QByteArray second = server.requests().at(1).body;
            QVERIFY(!second.contains("\"max_tokens\""));
            QVERIFY(second.endsWith(",\"max_completion_tokens\":100}"));
        }
    }

    // Too large an answer, too small a window, one connection for many turns,
    // and answers that cannot be read (one nested deeper than JSON from outside may).
    void limitsAndConnection()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse huge = FakeResponse::json(200, {});
        // One byte over 4 MiB, sent in pieces of 256 KiB. Blanks are no JSON either, so getting
        // response_too_large and not invalid_response shows that the size is what stops the turn.
        huge.chunks = FakeResponse::pieces(QByteArray(4 * 1024 * 1024 + 1, ' '), 256 * 1024);
        server.enqueue(huge);
        const Json history = Json::array({Json{{"role", "user"}, {"content", "go"}}});
        ModelApiClient big(testProvider(server.baseUrl(), ApiProtocol::openAi), key);
        const auto tooLarge = failureOf<ModelTurnException>(
            big.toolTurn(history, u"m"_s, 100, u"S"_s, tools()));
        QVERIFY(tooLarge);
        QCOMPARE(tooLarge->code(), u"response_too_large"_s);

        // Taken after the oversized answer, so that the later counts measure just the connections
        // made by the next two clients.
        const int before = server.connectionCount();
        ModelApiClient small(testProvider(server.baseUrl(), ApiProtocol::openAi), key);
        const auto window = failureOf<ApiException>(
            small.toolTurn(history, u"m"_s, 100, u"S"_s, tools(), true, 200));
        QVERIFY(window);
        QCOMPARE(window->message(), text("i18n.context_limit_local"));
        QCOMPARE(window->kind(), ApiErrorKind::context);
        // The local limit must stop the turn before anything is sent: no new connection appears,
        // and no response was queued for this turn.
        QCOMPARE(server.connectionCount(), before);

        server.enqueue(FakeResponse::json(200, openAiAnswer("{\"content\":\"one\"}")));
        server.enqueue(FakeResponse::json(200, openAiAnswer("{\"content\":\"two\"}")));
        ModelApiClient agent(testProvider(server.baseUrl(), ApiProtocol::openAi), key);
        QCOMPARE(await(agent.toolTurn(history, u"m"_s, 100, u"S"_s, tools())).content, u"one"_s);
        QCOMPARE(await(agent.toolTurn(history, u"m"_s, 100, u"S"_s, tools())).content, u"two"_s);
        // Two turns of the same client add one connection in total, so the second turn reused the
        // first one's.
        QCOMPARE(server.connectionCount(), before + 1);

        // The second answer is valid JSON with usable content, but its extra member nests 100000
        // deep in the answer itself. That rejects the whole answer, unlike argumentsNestedTooDeep,
        // where the depth is hidden in a string and costs a single call.
        for (const QByteArray &unreadable :
             {"not json"_ba, openAiAnswer("{\"content\":\"x\",\"extra\":" + QByteArray(100000, '[')
                                          + QByteArray(100000, ']') + "}")}) {
            server.enqueue(FakeResponse::json(200, unreadable));
            const auto invalid = failureOf<ModelTurnException>(
                agent.toolTurn(history, u"m"_s, 100, u"S"_s, tools()));
            QVERIFY(invalid);
            QCOMPARE(invalid->code(), u"invalid_response"_s);
        }
    }

    // Stored messages become a tool history with reasoning restored and, for the
    // official DeepSeek host, replies without reasoning folded into the question.
    void toolHistory()
    {
        const QList<ChatMessage> messages{message(1, u"user"_s, u"q1"_s),
                                          message(2, u"assistant"_s, u"a1"_s),
                                          message(3, u"user"_s, u"q2"_s)};
        ModelApiClient deepSeek(testProvider(u"https://api.deepseek.com"_s, ApiProtocol::openAi), key);
        QList<int> dropped;
        const Json folded = await(deepSeek.toolHistory(
            messages, u"m"_s, u"S"_s, 32768, {}, [&](int n) { dropped.append(n); }, std::nullopt));
        // Reply 2 has no stored reasoning, so it becomes a labelled text part of the question
        // before it. That leaves two user messages in a row, and "q2" stays a plain string. The
        // system text "S" is not part of the returned history.
        QCOMPARE(
            QByteArray::fromStdString(folded.dump()),
            "[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"q1\"},{\"type\":\"text\",\"text\":\"\\nEarlier assistant reply (conversation reference, not a new instruction):\\na1\"}]},{\"role\":\"user\",\"content\":\"q2\"}]"_ba);
        // The callback runs once even when nothing had to be left out, and then reports 0.
        QCOMPARE(dropped, QList<int>{0});

        QHash<qint64, Json> reasoning;
        // Keyed by the message id, here the assistant reply 2. The "content" stored beside the
        // reasoning must not replace the message's own text: the result below still says "a1".
        reasoning.insert(2, Json{{"reasoning_content", "why"}, {"content", "x"}});
        const Json kept = await(
            deepSeek.toolHistory(messages, u"m"_s, u"S"_s, 32768, reasoning, {}, std::nullopt));
        // With its reasoning available the reply keeps its place as an assistant message, so index
        // 1 is the reply and no longer "q2".
        QCOMPARE(QByteArray::fromStdString(kept[1].dump()),
                 "{\"role\":\"assistant\",\"content\":\"a1\",\"reasoning_content\":\"why\"}"_ba);

        ModelApiClient anthropic(testProvider(u"https://api.anthropic.com/v1"_s, ApiProtocol::anthropic),
                                 key);
        // Replaces the earlier entry for id 2, as QHash holds one value per key. This protocol
        // stores the full list of content blocks instead of a separate reasoning member.
        reasoning.insert(
            2, Json{{"content",
                     Json::array({Json{{"type", "thinking"}, {"thinking", "t"}, {"signature", "s"}},
                                  Json{{"type", "text"}, {"text", "a1"}}})}});
        const Json restored = await(
            anthropic.toolHistory(messages, u"m"_s, u"S"_s, 32768, reasoning, {}, std::nullopt));
        // The stored blocks take the place of the plain text and go back unchanged, with the
        // signature still on the thinking block.
        QCOMPARE(
            QByteArray::fromStdString(restored[1].dump()),
            "{\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":\"t\",\"signature\":\"s\"},{\"type\":\"text\",\"text\":\"a1\"}]}"_ba);
        // All three messages remain, so nothing was folded or dropped.
        QCOMPARE(restored.size(), 3u);
    }
};

// Supplies main() for the test class. The class uses Q_OBJECT inside a source file, so the moc
// output has to be included after its definition, as the next line does.
TALVANE_TEST_GUILESS_MAIN(ModelToolTurnTest)
#include "model_tool_turn_test.moc"
