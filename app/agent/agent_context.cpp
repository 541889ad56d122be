#include "agent/agent_context.h"

#include "api/model_tool_turn.h"

#include <array>
#include <vector>

namespace talvane {

namespace {

constexpr std::array<int, 5> earlierLimits{2000, 1000, 500, 200, 0};
constexpr std::array<int, 4> newestLimits{2000, 1000, 500, 200};

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

qsizetype codePointCount(const std::string &text)
{
    qsizetype count = 0;
    for (const char c : text)
        count += isContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return count;
}

// Byte offset of code point `index` of UTF-8 `text`.
size_t byteOffset(const std::string &text, qsizetype index)
{
    size_t at = 0;
    for (qsizetype seen = 0; at < text.size(); ++at) {
        if (!isContinuation(static_cast<unsigned char>(text[at])) && seen++ == index)
            return at;
    }
    return text.size();
}

bool shortenIn(Json &value, const std::string *key, int limit)
{
    if (value.is_object()) {
        bool changed = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string name = it.key();
            changed = shortenIn(it.value(), &name, limit) || changed;
        }
        return changed;
    }
    if (value.is_array()) {
        bool changed = false;
        for (Json &element : value)
            changed = shortenIn(element, nullptr, limit) || changed;
        return changed;
    }
    if (!value.is_string() || !key || (*key != "text" && *key != "excerpt"))
        return false;
    const std::string &text = value.get_ref<const std::string &>();
    const qsizetype count = codePointCount(text);
    if (count <= limit)
        return false;
    const qsizetype tail = limit / 4;
    const qsizetype head = limit - tail;
    std::string out = text.substr(0, byteOffset(text, head));
    out += "\u2026";
    out += text.substr(byteOffset(text, count - tail));
    value = std::move(out);
    return true;
}

bool isHuman(const Json &message)
{
    if (!message.is_object() || message.value("role", Json()) != "user")
        return false;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array())
        return true;
    for (const Json &part : *content) {
        if (part.is_object() && part.value("type", Json()) == "tool_result")
            return false;
    }
    return true;
}

// The "content" members of every tool result, in message order.
std::vector<Json *> toolResults(Json &messages)
{
    std::vector<Json *> out;
    for (Json &message : messages) {
        if (!message.is_object())
            continue;
        const Json role = message.value("role", Json());
        if (role == "tool") {
            if (message.contains("content"))
                out.push_back(&message["content"]);
        } else if (role == "user" && message.contains("content") && message["content"].is_array()) {
            for (Json &part : message["content"]) {
                if (part.is_object() && part.value("type", Json()) == "tool_result"
                    && part.contains("content"))
                    out.push_back(&part["content"]);
            }
        }
    }
    return out;
}

bool shortenContent(Json &content, int limit)
{
    if (!content.is_string())
        return false;
    const std::string shortened = AgentContext::shortenToolResult(content.get<std::string>(), limit);
    if (shortened == content.get_ref<const std::string &>())
        return false;
    content = shortened;
    return true;
}

} // namespace

std::string AgentContext::shortenToolResult(const std::string &content, int limit)
{
    Json parsed = Json::parse(content, nullptr, false);
    if (parsed.is_discarded())
        return content;
    if (!shortenIn(parsed, nullptr, limit))
        return content;
    if (parsed.is_object())
        parsed["context_note"] = contextNote;
    return parsed.dump();
}

AgentContext::Prepared AgentContext::prepare(bool toolsOn, const Json &messages, const QString &model,
                                             int outputTokenLimit, int keepIndex, const QString &system,
                                             ApiProtocol protocol, const Json &tools, int window)
{
    Prepared out;
    out.messages = messages;
    const auto estimate = [&] {
        return estimateToolTokens(
            modelToolBody(protocol, model, system, out.messages, tools, toolsOn, outputTokenLimit));
    };
    out.tokens = estimate();
    const auto fits = [&] { return out.tokens <= window; };

    std::vector<Json *> results = toolResults(out.messages);
    for (const int limit : earlierLimits) {
        if (fits())
            break;
        bool changed = false;
        for (size_t i = 0; i + 1 < results.size(); ++i)
            changed = shortenContent(*results[i], limit) || changed;
        out.compacted = true;
        if (changed)
            out.tokens = estimate();
    }
    for (const int limit : newestLimits) {
        if (fits() || results.empty())
            break;
        const bool changed = shortenContent(*results.back(), limit);
        out.compacted = true;
        if (changed)
            out.tokens = estimate();
    }
    while (!fits()) {
        qsizetype human = -1;
        for (size_t i = 1; i < out.messages.size(); ++i) {
            if (isHuman(out.messages[i])) {
                human = qsizetype(i);
                break;
            }
        }
        if (human < 0 || human > keepIndex)
            break;
        out.messages.erase(out.messages.begin(), out.messages.begin() + human);
        keepIndex -= int(human);
        out.compacted = true;
        out.tokens = estimate();
    }
    if (!fits())
        throw AgentContextException(out.tokens);
    return out;
}

} // namespace talvane
