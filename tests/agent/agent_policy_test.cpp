/*
 * Checks the rules that steer an agent run and, above all, how a message history is fitted to a
 * token window. The tests of fitting build a history, hand it to AgentContext::prepare() and
 * compare the outcome with a body made by modelToolBody() and counted by estimateToolTokens().
 * Such counts agree only when the model name, system text, tools and output limit are the same on
 * both sides. The two helpers serve the last test: one makes seeded random histories, the other
 * fits them by a slow reference method. The tests share no state, so they can run alone or in any
 * order.
 */
#include "agent/agent_context.h"
#include "agent/agent_policy.h"
#include "agent/agent_tools.h"
#include "api/model_tool_turn.h"

#include "test_main.h"

#include <QRandomGenerator>

#include <functional>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Fitting done the plain way: the whole request body estimated after every
// step, each tool result read again from its text at each limit. Answers the
// last state, which does not fit when the request cannot be fitted.
AgentContext::Prepared fitByFullRecount(const Json &messages, int keepIndex, ApiProtocol protocol,
                                        const Json &tools, int window)
{
    AgentContext::Prepared out;
    out.messages = messages;
    // Reads out.messages by reference, so each call counts the list as it stands then. The name,
    // system text and 700 here must match what incrementalFitEqualsFullRecount() passes to
    // prepare(), since the two counts are compared for equality.
    const auto estimate = [&] {
        return estimateToolTokens(
            modelToolBody(protocol, u"m"_s, u"sys"_s, out.messages, tools, true, 700));
    };
    out.tokens = estimate();
    // Pointers into out.messages, in message order, so back() is the newest result. They hold only
    // while the list keeps its elements in place; the erase further down ends their use, and
    // nothing reads them after it.
    std::vector<Json *> results;
    for (Json &message : out.messages) {
        // A result has one of two shapes: the content of a "tool" message, or a "tool_result" part
        // in a content list.
        if (message["role"] == "tool")
            results.push_back(&message["content"]);
        else if (message["content"].is_array())
            for (Json &part : message["content"])
                if (part.value("type", "") == "tool_result")
                    results.push_back(&part["content"]);
    }
    const auto shorten = [](Json *content, int limit) {
        *content = AgentContext::shortenToolResult(content->get<std::string>(), limit);
    };
    // Each pass cuts what the pass before left, which gives the same text as a direct cut: at 2000
    // the first 1500 and last 500 code points stay, and at 1000 the first 750 and last 250 of
    // those, which are also the ends of the full text.
    for (const int limit : {2000, 1000, 500, 200, 0}) {
        if (out.tokens <= window)
            break;
        // Leaves out the newest result. Written as i + 1 < size so that an empty list runs no
        // step, where size - 1 would wrap round.
        for (size_t i = 0; i + 1 < results.size(); ++i)
            shorten(results[i], limit);
        // Set because a pass ran, even if it found nothing long enough to cut. prepare() has to
        // report the same, as the flags are compared.
        out.compacted = true;
        out.tokens = estimate();
    }
    // Only now is the newest result touched, and there is no 0 in this list, so it keeps its two
    // ends. The empty check guards back().
    for (const int limit : {2000, 1000, 500, 200}) {
        if (out.tokens <= window || results.empty())
            break;
        shorten(results.back(), limit);
        out.compacted = true;
        out.tokens = estimate();
    }
    while (out.tokens > window) {
        // 0 means no human message was found. It can't be mistaken for a position, because the
        // search starts at 1: message 0 is what a drop removes.
        size_t human = 0;
        for (size_t i = 1; i < out.messages.size() && !human; ++i) {
            const Json &m = out.messages[i];
            // A message with the role "user" may carry tool results. Starting the list at one
            // would leave results without the call they answer, so it doesn't count as human.
            bool toolResult = false;
            if (m["content"].is_array())
                for (const Json &part : m["content"])
                    toolResult = toolResult || part.value("type", "") == "tool_result";
            if (m["role"] == "user" && !toolResult)
                human = i;
        }
        // A human message at keepIndex itself may become the first one; one beyond it may not.
        // With keepIndex 2 and humans at 0, 2 and 4, the first drop starts the list at 2, and the
        // next is refused. Leaving here keeps the count above the window, which the caller reads
        // as failure.
        if (!human || int(human) > keepIndex)
            break;
        out.messages.erase(out.messages.begin(), out.messages.begin() + qsizetype(human));
        // Positions moved down by the number of erased messages, so the kept index has to move
        // with them to go on naming the same message.
        keepIndex -= int(human);
        out.compacted = true;
        out.tokens = estimate();
    }
    return out;
}

// An agent history of `turns` rounds: tool results of random lengths and
// characters (quotes, backslashes, control characters, CJK, emoji), some not
// JSON, some nested, some long in texts that are never cut; images and
// follow-up instructions in between.
Json randomHistory(quint32 seed, ApiProtocol protocol, int turns)
{
    // A fixed seed gives the same draws on each run, so a failing history can be made again from
    // its seed.
    QRandomGenerator rng(seed);
    const QStringList pieces{u"word "_s, u"\""_s, u"\\"_s, u"\n"_s, u"\u0001"_s,
                             u"中文"_s,  u"😀"_s,  u"\t"_s, u"…"_s,  u"a/b "_s};
    // The count is in pieces, not characters. The ten pieces hold 18 code points together, so
    // text(2000) comes to about 3600 code points, enough to pass the highest limit of 2000.
    const auto text = [&](int count) {
        QString out;
        for (int i = 0; i < count; ++i)
            out += pieces.at(rng.bounded(int(pieces.size())));
        return out.toStdString();
    };
    Json messages = Json::array();
    messages.push_back(Json{{"role", "user"}, {"content", text(20)}});
    for (int turn = 0; turn < turns; ++turn) {
        // bounded(3) gives 0 to 2, so a turn has one to three results.
        const int calls = 1 + rng.bounded(3);
        messages.push_back(Json{{"role", "assistant"}, {"content", text(3)}});
        for (int c = 0; c < calls; ++c) {
            Json result;
            switch (rng.bounded(4)) {
            case 0:
                result = Json{{"url", "https://example.org/"},
                              {"text", text(rng.bounded(3000))},
                              {"truncated", false},
                              {"n", -0.5}};
                break;
            case 1:
                // Cut keys inside objects of a list, next to a long "title" that must come through
                // whole.
                result = Json{{"results", Json::array({Json{{"excerpt", text(rng.bounded(900))}},
                                                       Json{{"excerpt", text(rng.bounded(900))},
                                                            {"title", text(rng.bounded(1200))}}})}};
                break;
            case 2:
                // A list at the top has no place for a context note, and its bare string has no
                // key, so only the "text" value can be cut.
                result = Json::array({Json{{"text", text(rng.bounded(1500))}}, text(900)});
                break;
            default:
                result = "plain " + text(rng.bounded(1500));
                break;
            }
            // A plain string goes in as it is. dump() would put it in quotes and so turn it into
            // valid JSON, and the case of a result that is not JSON would be lost.
            const std::string content = result.is_string() ? result.get<std::string>() : result.dump();
            const ModelToolCall call{u"c%1_%2"_s.arg(turn).arg(c), u"t"_s, Json::object(), false};
            appendModelToolResult(messages, protocol, call, QString::fromStdString(content));
        }
        // One turn in four ends with an image message, and a third of the other three quarters
        // with a text, which is a quarter again. So about half the turns add a human message that
        // a drop can start from.
        if (rng.bounded(4) == 0)
            messages.push_back(
                Json{{"role", "user"},
                     {"content", Json::array({Json{{"type", "image"}, {"data", std::string(500, 'i')}},
                                              Json{{"type", "text"}, {"text", text(10)}}})}});
        else if (rng.bounded(3) == 0)
            messages.push_back(Json{{"role", "user"}, {"content", text(15)}});
    }
    return messages;
}

} // namespace

class AgentPolicyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A continue word, in any case, with blanks around it and a trailing run of
    // full stops or exclamation marks, asks to continue; anything more does not.
    void isContinue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Continue!") << u"Continue!"_s << true;
        QTest::newRow("continue with blanks") << u"  Continue. "_s << true;
        QTest::newRow("继续。") << u" 继续。"_s << true;
        QTest::newRow("继续！") << u"继续！"_s << true;
        QTest::newRow("繼續任務！") << u"繼續任務！"_s << true;
        QTest::newRow("继续任务") << u"继续任务"_s << true;
        QTest::newRow("繼續") << u"繼續"_s << true;
        QTest::newRow("resume..") << u"resume.."_s << true;
        QTest::newRow("RESUME") << u"RESUME"_s << true;
        // ASCII and full-width marks may be mixed in one trailing run.
        QTest::newRow("mixed run") << u"continue.!！。"_s << true;
        // Blanks are allowed around the whole text only. Without its mark this one is "continue "
        // with a blank at the end, which is no continue word.
        QTest::newRow("blank before mark") << u"continue !"_s << false;
        QTest::newRow("another word") << u"continue now"_s << false;
        QTest::newRow("continue please") << u"continue please"_s << false;
        QTest::newRow("leading mark") << u"!continue"_s << false;
        QTest::newRow("question mark") << u"continue?"_s << false;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("marks only") << u"..."_s << false;
    }
    void isContinue()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(AgentPolicy::isContinue(text), expected);
    }

    // Three failed steps, or three equal calls whatever their status, repeat.
    void repeating()
    {
        const auto step = [](const char *name, Json arguments, const char *status) {
            return Json{{"name", name}, {"arguments", std::move(arguments)}, {"status", status}};
        };
        // The same arguments with their keys in another order, at both levels. Calls must count as
        // equal whatever the order of keys.
        const Json a = Json{{"q", "x"}, {"n", Json{{"b", 1}, {"a", 2}}}};
        const Json b = Json{{"n", Json{{"a", 2}, {"b", 1}}}, {"q", "x"}};
        QVERIFY(!AgentPolicy::repeating({step("t", a, "failed"), step("t", a, "failed")}));
        // The three failures differ in name, so it is the status alone that counts here, and the
        // completed step before them doesn't reset anything.
        QVERIFY(AgentPolicy::repeating({step("x", a, "completed"), step("t", a, "failed"),
                                        step("u", b, "failed"), step("v", Json::object(), "failed")}));
        QVERIFY(AgentPolicy::repeating(
            {step("t", a, "completed"), step("t", b, "completed"), step("t", a, "failed")}));
        // Equal arguments are not enough: the third call goes to another tool.
        QVERIFY(!AgentPolicy::repeating(
            {step("t", a, "completed"), step("t", b, "completed"), step("u", a, "completed")}));
        // The first and third calls are equal, but the one between has other arguments, so only
        // two of the three match.
        QVERIFY(
            !AgentPolicy::repeating({step("t", a, "completed"), step("t", Json{{"q", "y"}}, "completed"),
                                     step("t", a, "completed")}));
    }

    // The output limits of a window.
    void outputLimits()
    {
        // The values agree with a quarter of the window held between 4096 and 16384 for the first
        // limit, and half of it held to 65536 for the maximum. A window of 8192 would give 2048 as
        // its quarter and gets 4096; one of 1048576 would give 262144 and gets 16384.
        QCOMPARE(AgentPolicy::initialOutput(32768), 8192);
        QCOMPARE(AgentPolicy::maximumOutput(32768), 16384);
        QCOMPARE(AgentPolicy::initialOutput(8192), 4096);
        QCOMPARE(AgentPolicy::maximumOutput(8192), 4096);
        QCOMPARE(AgentPolicy::initialOutput(1048576), 16384);
        QCOMPARE(AgentPolicy::maximumOutput(1048576), 65536);
    }

    // Long "text" and "excerpt" values are cut around an ellipsis; other keys
    // and strings in lists stay; the object gains the context note.
    void shortening()
    {
        // Two letters show which end a kept character came from. At limit 2000 the tail is 2000 /
        // 4 = 500 and the head 1500, so the cut falls inside the "a" run and 500 of the 1000 "b"
        // remain.
        const std::string long3000 = std::string(2000, 'a') + std::string(1000, 'b');
        Json result = Json::object();
        result["text"] = long3000;
        result["list"] = Json::array({long3000});
        result["title"] = long3000;
        const Json shortened = Json::parse(AgentContext::shortenToolResult(result.dump(), 2000));
        const std::string text = shortened["text"].get<std::string>();
        QCOMPARE(text, std::string(1500, 'a') + "\u2026" + std::string(500, 'b'));
        QCOMPARE(shortened["list"][0].get<std::string>().size(), size_t(3000));
        QCOMPARE(shortened["title"].get<std::string>().size(), size_t(3000));
        QCOMPARE(shortened["context_note"], AgentContext::contextNote);
        QCOMPARE(Json::parse(AgentContext::shortenToolResult(result.dump(), 0))["text"], "\u2026");
        QCOMPARE(AgentContext::shortenToolResult("not json", 0), std::string("not json"));
        // When nothing is cut the text comes back as it was, without a note, so a short result
        // never grows.
        QCOMPARE(AgentContext::shortenToolResult(R"({"text":"short"})", 200),
                 std::string(R"({"text":"short"})"));
    }

    // Fitting: unchanged when it fits; earlier results shortened before the
    // newest, which keeps 200 code points; then whole turns are dropped up to a
    // human message, never past the kept one; else the request fails.
    void prepare()
    {
        const Json tools = agentTools(false, false);
        const auto toolResult = [](const char *id, int length) {
            return Json{{"role", "tool"},
                        {"tool_call_id", id},
                        {"content", Json{{"text", std::string(size_t(length), 'x')}}.dump()}};
        };
        Json messages = Json::array();
        messages.push_back(Json{{"role", "user"}, {"content", "goal"}});
        messages.push_back(Json{{"role", "assistant"}, {"content", "a"}});
        messages.push_back(toolResult("1", 20000));
        messages.push_back(toolResult("2", 20000));
        const auto fit = [&](const Json &list, int window, int keep) {
            return AgentContext::prepare(true, list, u"m"_s, 1000, keep, u"s"_s, ApiProtocol::openAi,
                                         tools, window);
        };
        const AgentContext::Prepared roomy = fit(messages, 100000, 0);
        QVERIFY(!roomy.compacted);
        QCOMPARE(roomy.messages, messages);

        const qint64 needed = roomy.tokens;
        // The window is 6000 tokens short, which cutting the earlier result can make up for, so
        // the newest must still have all its 20000 characters.
        const AgentContext::Prepared tight = fit(messages, int(needed - 6000), 0);
        QVERIFY(tight.compacted);
        const Json first = Json::parse(tight.messages[2]["content"].get<std::string>());
        const Json last = Json::parse(tight.messages[3]["content"].get<std::string>());
        // size() counts bytes: 2000 letters and the three bytes of the ellipsis make 2003 after
        // the first pass, and later passes leave less.
        QVERIFY(first["text"].get<std::string>().size() < 2100);
        QCOMPARE(last["text"].get<std::string>().size(), size_t(20000));
        // prepare() must work on its own copy; the history handed in keeps the full result.
        QCOMPARE(messages[2]["content"].get<std::string>().size(),
                 toolResult("1", 20000)["content"].get<std::string>().size());

        // The only human message is the first, so there is no turn to drop once both results are
        // cut. The exception reports the count that was still too high.
        try {
            (void)fit(messages, 1500, 0);
            QFAIL("a request that cannot fit must fail");
        } catch (const AgentContextException &e) {
            QVERIFY(e.tokens() > 1500);
        }

        // The bulk sits in a human message, which is never shortened, so dropping the old turn is
        // the only way to fit.
        Json chat = Json::array();
        chat.push_back(Json{{"role", "user"}, {"content", std::string(20000, 'o')}});
        chat.push_back(Json{{"role", "assistant"}, {"content", "old answer"}});
        chat.push_back(Json{{"role", "user"}, {"content", "new question"}});
        const AgentContext::Prepared dropped = fit(chat, 3000, 2);
        QVERIFY(dropped.compacted);
        QCOMPARE(dropped.messages.size(), size_t(1));
        QCOMPARE(dropped.messages[0]["content"], "new question");
        // With message 1 to be kept, the next human message, 2, lies beyond it. The drop is
        // refused and the request fails.
        QVERIFY_THROWS_EXCEPTION(AgentContextException, (void)fit(chat, 3000, 1));
    }

    // A window that a cut just meets stops the shortening there, however far
    // over it the request was: results of plain words, whose counts lie
    // nearest to what the sizes of their texts promise at least.
    void cutThatJustFitsIsTheLast()
    {
        const Json tools = agentTools(true, true);
        Json messages = Json::array();
        messages.push_back(Json{{"role", "user"}, {"content", "goal"}});
        for (int i = 0; i < 12; ++i) {
            messages.push_back(Json{{"role", "assistant"}, {"content", "a"}});
            std::string words;
            // Six characters at a time, so the loop ends at exactly 9000 after 1500 words.
            while (words.size() < 9000)
                words += "words ";
            messages.push_back(Json{{"role", "tool"},
                                    {"tool_call_id", std::to_string(i)},
                                    {"content", Json{{"text", words}}.dump()}});
        }
        for (const int limit : {2000, 1000, 500}) {
            Json cut = messages;
            // Results sit at the even places 2 to 24 of 25 messages. The bound stops at 22 and
            // leaves the newest whole, as the first stage of fitting does.
            for (size_t i = 2; i + 1 < cut.size(); i += 2)
                cut[i]["content"] = AgentContext::shortenToolResult(cut[i]["content"].get<std::string>(),
                                                                    limit);
            // The window is exactly the count of the cut list, so a count equal to the window has
            // to be taken as fitting. Cutting one limit further would change both the count and
            // the messages.
            const qint64 window = estimateToolTokens(
                modelToolBody(ApiProtocol::openAi, u"m"_s, u"s"_s, cut, tools, true, 700));
            const AgentContext::Prepared fitted = AgentContext::prepare(
                true, messages, u"m"_s, 700, 1, u"s"_s, ApiProtocol::openAi, tools, int(window));
            QCOMPARE(fitted.tokens, window);
            QCOMPARE(fitted.messages, cut);
        }
    }

    // The running estimate equals the estimate of the whole request body, for
    // both protocols, with binary parts and shortened results.
    void estimateMatchesRequestBody()
    {
        const Json tools = agentTools(true, true);
        for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
            Json messages = Json::array();
            messages.push_back(Json{
                {"role", "user"},
                {"content", Json::array({Json{{"type", "image"}, {"source", std::string(9000, 'b')}},
                                         Json{{"type", "text"}, {"text", "見て 😀 \"q\"\n"}}})}});
            const ModelToolCall call{u"c1"_s, u"read_webpage"_s, Json::object(), false};
            messages.push_back(Json{{"role", "assistant"}, {"content", "calling"}});
            appendModelToolResult(
                messages, protocol, call,
                QString::fromStdString(Json{{"text", std::string(5000, 'z') + "中文"}}.dump()));
            appendModelToolResult(
                messages, protocol, call,
                QString::fromStdString(Json{{"excerpt", std::string(5000, 'y')}}.dump()));
            // prepare() throws when a window is out of reach and nothing here catches it, so each
            // window has to be one that this history can be fitted to.
            for (const int window : {1'000'000, 9000, 7000}) {
                const AgentContext::Prepared p = AgentContext::prepare(
                    true, messages, u"m"_s, 1000, 0, u"sys 😀"_s, protocol, tools, window);
                QCOMPARE(p.tokens, estimateToolTokens(modelToolBody(protocol, u"m"_s, u"sys 😀"_s,
                                                                    p.messages, tools, true, 1000)));
            }
        }
    }

    // Texts of characters one to four bytes long are cut at code points: the
    // first limit − limit/4 and the last limit/4 stay around "…".
    void shorteningCutsAtCodePoints()
    {
        QRandomGenerator rng(5);
        // One, two, three, four and one byte in UTF-8, and the emoji takes two UTF-16 units. A cut
        // that counted bytes or units would land elsewhere or split a character.
        const QList<char32_t> alphabet{U'a', U'é', U'中', U'😀', U' '};
        // Steps of 3 put lengths on both sides of each limit: 199 stays whole at limit 200 and 202
        // is cut. Length 1000 is met exactly and must stay whole at limit 1000.
        for (int length = 190; length < 2600; length += 3) {
            QList<char32_t> text;
            for (int i = 0; i < length; ++i)
                text.append(alphabet.at(rng.bounded(int(alphabet.size()))));
            const QString whole = QString::fromUcs4(text.constData(), text.size());
            const std::string content = Json{{"text", whole.toStdString()}}.dump();
            for (const int limit : {2000, 1000, 500, 200}) {
                const Json shortened = Json::parse(AgentContext::shortenToolResult(content, limit));
                // For length 202 and limit 200 the head is 150 and the tail 50 starting at 152, so
                // two code points give way to the ellipsis.
                const QString expected =
                    length <= limit
                        ? whole
                        : QString::fromUcs4(text.constData(), limit - limit / 4) + u"…"_s
                              + QString::fromUcs4(text.constData() + length - limit / 4, limit / 4);
                QCOMPARE(QString::fromStdString(shortened["text"].get<std::string>()), expected);
            }
        }
    }

    // A tool result reads as JSON from outside is read (jsonParseText), whatever
    // it holds: what is cut at limit 0 is what a walk over that value cuts, and
    // a result nested past the depth limit is no JSON.
    void shorteningReadsLikeJsonParse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("repeated key") << R"({"text":"a","x":1,"text":"bb","x":2})"_ba;
        QTest::newRow("numbers") << R"({"text":"t","n":[-0,-0.0,0,1e2,0.1,-7,18446744073709551615]})"_ba;
        // One past the largest unsigned and one below the smallest signed 64-bit integer.
        QTest::newRow("beyond 64 bits")
            << R"({"text":"t","n":[18446744073709551616,-9223372036854775809]})"_ba;
        QTest::newRow("number overflow") << R"({"text":"t","n":1e400})"_ba;
        QTest::newRow("escapes")
            << "{\"text\":\"\\u00e9\\/\\\"\\\\\\n\\u0001\\ud83d\\ude00\",\"t\":\"\\u4e2d\"}"_ba;
        QTest::newRow("control characters")
            << "{\"text\":\"x\",\"other\":\"\\b\\f\\r\\t\\u001f\\u007f /\",\"k\\\"ey\":\"v\"}"_ba;
        QTest::newRow("lone surrogate") << R"({"text":"\udc00abc"})"_ba;
        // The excerpt is cut though it lies inside a list. The string under "text" stays, because
        // its nearest parent is a list, and so does the list element that merely reads "text".
        QTest::newRow("nested") << R"({"r":[{"excerpt":"e","text":["in a list"]},"text"]})"_ba;
        QTest::newRow("top-level list") << R"([{"text":"a"},{"excerpt":""}])"_ba;
        // A text that is already an ellipsis is not empty, so it still counts as cut, and the old
        // note is replaced.
        QTest::newRow("noted already") << R"({"context_note":"n","text":"…"})"_ba;
        QTest::newRow("trailing garbage") << R"({"text":"a"} x)"_ba;
        QTest::newRow("not json") << "text: a"_ba;
        QTest::newRow("deep") << R"({"text":"a","d":)"_ba + QByteArray(500, '[') + QByteArray(500, ']')
                                     + "}";
        QTest::newRow("too deep") << R"({"text":"a","d":)"_ba + QByteArray(3000, '[')
                                         + QByteArray(3000, ']') + "}";
    }
    void shorteningReadsLikeJsonParse()
    {
        QFETCH(QByteArray, content);
        const std::string text = content.toStdString();
        // Holds for input that is no JSON and for input with nothing to cut: the answer is then
        // the same bytes.
        std::string expected = text;
        Json value = jsonParseText(text, false);
        if (!value.is_discarded()) {
            bool cut = false;
            // A std::function, since the walk has to call itself by name. The key is null for the
            // root and for list elements, which is what keeps strings in lists from being cut.
            const std::function<void(Json &, const std::string *)> walk = [&](Json &v,
                                                                              const std::string *key) {
                if (v.is_object())
                    for (auto it = v.begin(); it != v.end(); ++it)
                        walk(it.value(), &it.key());
                else if (v.is_array())
                    for (Json &element : v)
                        walk(element, nullptr);
                else if (v.is_string() && key && (*key == "text" || *key == "excerpt")
                         && !v.get_ref<const std::string &>().empty()) {
                    v = "\u2026";
                    cut = true;
                }
            };
            walk(value, nullptr);
            // Added after the walk, so the object doesn't change while it is being iterated. A
            // list is left out, as indexing it by a key would throw.
            if (cut && value.is_object())
                value["context_note"] = AgentContext::contextNote;
            // Written anew only after a cut, because reading and dumping may spell a value
            // differently, such as 1e2.
            if (cut)
                expected = value.dump();
        }
        QCOMPARE(AgentContext::shortenToolResult(text, 0), expected);
    }

    // Fitting with per-message counts and results read once gives what the
    // plain way gives, at every window from roomy to hopeless.
    void incrementalFitEqualsFullRecount()
    {
        const Json tools = agentTools(true, true);
        for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
            for (const quint32 seed : {1u, 2u, 3u}) {
                const Json messages = randomHistory(seed, protocol, 12);
                // Seeds 1, 2 and 3 keep the last message but one, the last but two and the last,
                // so the limit on dropping is tried at three places.
                const int keep = int(messages.size()) - 1 - int(seed % 3);
                const qint64 full = estimateToolTokens(
                    modelToolBody(protocol, u"m"_s, u"sys"_s, messages, tools, true, 700));
                // The first window is met exactly; each next one is five sixths of it in whole
                // numbers, such as 12000, 10000, 8333, 6944.
                for (qint64 window = full; window > 500; window = window * 5 / 6) {
                    const AgentContext::Prepared expected = fitByFullRecount(messages, keep, protocol,
                                                                             tools, int(window));
                    // The reference never throws. A last state still over the window is its way of
                    // saying that the request can't be fitted.
                    const bool fits = expected.tokens <= window;
                    // Either outcome is checked against the reference: a return only where it
                    // fits, a throw only where it doesn't. The count in the exception must match
                    // too, so the cuts and drops tried before giving up are compared as well.
                    try {
                        const AgentContext::Prepared fitted = AgentContext::prepare(
                            true, messages, u"m"_s, 700, keep, u"sys"_s, protocol, tools, int(window));
                        QVERIFY2(fits, qPrintable(u"window %1"_s.arg(window)));
                        QCOMPARE(fitted.tokens, expected.tokens);
                        QCOMPARE(fitted.compacted, expected.compacted);
                        QCOMPARE(fitted.messages, expected.messages);
                    } catch (const AgentContextException &e) {
                        QVERIFY2(!fits, qPrintable(u"window %1"_s.arg(window)));
                        QCOMPARE(e.tokens(), expected.tokens);
                    }
                }
            }
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(AgentPolicyTest)
#include "agent_policy_test.moc"
