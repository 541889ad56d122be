#include "agent/agent_context.h"
#include "agent/agent_policy.h"
#include "agent/agent_tools.h"
#include "api/model_tool_turn.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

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
        QTest::newRow("mixed run") << u"continue.!！。"_s << true;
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
        const Json a = Json{{"q", "x"}, {"n", Json{{"b", 1}, {"a", 2}}}};
        const Json b = Json{{"n", Json{{"a", 2}, {"b", 1}}}, {"q", "x"}};
        QVERIFY(!AgentPolicy::repeating({step("t", a, "failed"), step("t", a, "failed")}));
        QVERIFY(AgentPolicy::repeating({step("x", a, "completed"), step("t", a, "failed"),
                                        step("u", b, "failed"), step("v", Json::object(), "failed")}));
        QVERIFY(AgentPolicy::repeating(
            {step("t", a, "completed"), step("t", b, "completed"), step("t", a, "failed")}));
        QVERIFY(!AgentPolicy::repeating(
            {step("t", a, "completed"), step("t", b, "completed"), step("u", a, "completed")}));
        QVERIFY(
            !AgentPolicy::repeating({step("t", a, "completed"), step("t", Json{{"q", "y"}}, "completed"),
                                     step("t", a, "completed")}));
    }

    // The output limits of a window.
    void outputLimits()
    {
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
        const AgentContext::Prepared tight = fit(messages, int(needed - 6000), 0);
        QVERIFY(tight.compacted);
        const Json first = Json::parse(tight.messages[2]["content"].get<std::string>());
        const Json last = Json::parse(tight.messages[3]["content"].get<std::string>());
        QVERIFY(first["text"].get<std::string>().size() < 2100);
        QCOMPARE(last["text"].get<std::string>().size(), size_t(20000));
        QCOMPARE(messages[2]["content"].get<std::string>().size(),
                 toolResult("1", 20000)["content"].get<std::string>().size());

        try {
            (void)fit(messages, 1500, 0);
            QFAIL("a request that cannot fit must fail");
        } catch (const AgentContextException &e) {
            QVERIFY(e.tokens() > 1500);
        }

        Json chat = Json::array();
        chat.push_back(Json{{"role", "user"}, {"content", std::string(20000, 'o')}});
        chat.push_back(Json{{"role", "assistant"}, {"content", "old answer"}});
        chat.push_back(Json{{"role", "user"}, {"content", "new question"}});
        const AgentContext::Prepared dropped = fit(chat, 3000, 2);
        QVERIFY(dropped.compacted);
        QCOMPARE(dropped.messages.size(), size_t(1));
        QCOMPARE(dropped.messages[0]["content"], "new question");
        QVERIFY_THROWS_EXCEPTION(AgentContextException, (void)fit(chat, 3000, 1));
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
            for (const int window : {1'000'000, 9000, 7000}) {
                const AgentContext::Prepared p = AgentContext::prepare(
                    true, messages, u"m"_s, 1000, 0, u"sys 😀"_s, protocol, tools, window);
                QCOMPARE(p.tokens, estimateToolTokens(modelToolBody(protocol, u"m"_s, u"sys 😀"_s,
                                                                    p.messages, tools, true, 1000)));
            }
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(AgentPolicyTest)
#include "agent_policy_test.moc"
