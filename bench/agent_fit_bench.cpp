// An agent history of 200 turns with tool results fitted to its context window.
#include "agent/agent_context.h"
#include "agent/agent_tools.h"

#include "bench_support.h"

#include <QCoreApplication>

using namespace talvane;

namespace {

// The goal, then 200 turns: an assistant turn calling read_webpage and the
// tool result with a page of text, every tenth turn a follow-up instruction.
Json history()
{
    // Ends up with 421 messages: the goal, 200 pairs of call and result, and 20 follow-ups.
    Json messages = Json::array();
    messages.push_back(Json{{"role", "user"}, {"content", "Compare the reports and write a summary."}});
    std::string page;
    // size() counts bytes and a Chinese character takes three in UTF-8, so one repeat is 84 bytes
    // and the page stops at 72 repeats, 6,048 bytes. Whole repeats keep the UTF-8 valid for
    // dump().
    while (page.size() < 6000)
        page += "Measurements were taken every hour over three weeks. 研究人员记录了数据。 ";
    for (int turn = 0; turn < 200; ++turn) {
        // Ties the tool message to its call: the same id must appear in both.
        const std::string id = "call_" + std::to_string(turn);
        Json call = Json::object();
        call["id"] = id;
        call["type"] = "function";
        call["function"] = Json{
            {"name", "read_webpage"},
            {"arguments", "{\"url\":\"https://example.org/p" + std::to_string(turn) + "\"}"}};
        messages.push_back(
            Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({call})}});
        Json result = Json::object();
        result["url"] = "https://example.org/p" + std::to_string(turn);
        result["text"] = page;
        result["truncated"] = false;
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", id}, {"content", result.dump()}});
        // True at turns 9, 19 up to 199, so the history ends with a user message rather than a
        // tool result.
        if (turn % 10 == 9)
            messages.push_back(Json{{"role", "user"}, {"content", "Also check the 2024 figures."}});
    }
    return messages;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Json messages = history();
    const Json tools = agentTools(true, true);
    const QString system = QStringLiteral("You are helpful.");
    qint64 tokens = 0;
    const double ms = bench::medianMs(21, [&] {
        tokens = AgentContext::prepare(true, messages, QStringLiteral("model"), 8192, 0, system,
                                       ApiProtocol::openAi, tools, 131072)
                     .tokens;
    });
    // 131072 is also the last argument of prepare, so an estimate outside 1 to 131072 ends the run
    // with exit code 1 and no figure.
    if (tokens <= 0 || tokens > 131072)
        return 1;
    bench::report("agent_fit", ms, "ms");
    return 0;
}
