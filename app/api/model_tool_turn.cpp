/*
 * Converts between the service's JSON for tool turns and the program's own types, for both
 * protocols. modelToolBody builds the request and estimateToolTokens judges its size;
 * ModelToolTurn::parse checks the answer and yields the text, the calls and an assistant message
 * to put back into the history. After the calls have run, appendModelToolResult adds their results
 * to that history for the next request. During a parse, TurnReader holds the finish reason and
 * token counts, so that a failure found late still reports them.
 */
#include "api/model_tool_turn.h"

#include "api/reply_usage.h"
#include "core/context_window.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// Throws a JSON exception when the value is no string; parse relies on this and reports it as an
// invalid response.
QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Accepts integers from 0 up to the largest qint64. A missing member, a negative number, text or a
// fraction such as 12.0 gives no value.
std::optional<qint64> wholeNumber(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // Unsigned values are compared before the cast, as one above the qint64 range would turn
    // negative.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())
                   ? std::optional<qint64>(qint64(it->get<std::uint64_t>()))
                   : std::nullopt;
    const qint64 n = it->get<qint64>();
    return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
}

// The member when present and not null.
const Json *member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Matches the whole value just because the patterns passed in are anchored; a plain pattern would
// also accept a part of it.
bool matchesWhole(const QRegularExpression &pattern, const QString &value)
{
    return pattern.match(value).hasMatch();
}

// A running parse: every failure carries what is known so far.
struct TurnReader
{
    std::optional<QString> finishReason;
    std::optional<qint64> input;
    std::optional<qint64> output;

    [[noreturn]] void fail(const char *code) const
    {
        throw ModelTurnException(code, finishReason, input, output);
    }

    // Checks one call and appends it. A bad id or name fails the whole turn, while bad arguments
    // merely mark the call, so that the turn survives and the caller can see which call was
    // malformed.
    void addCall(QList<ModelToolCall> &calls, const Json *id, const Json *name, const Json *arguments,
                 bool argumentsReadable = true) const
    {
        static const QRegularExpression namePattern(
            QRegularExpression::anchoredPattern(u"[a-zA-Z0-9_-]{1,128}"_s));
        if (!id || !id->is_string() || !name || !name->is_string())
            fail(ModelTurnException::invalidResponse);
        ModelToolCall call;
        call.id = text(*id);
        call.name = text(*name);
        // The id may have 1 to 200 UTF-16 units; the name pattern allows 1 to 128 letters, digits,
        // underscores and hyphens.
        if (call.id.isEmpty() || call.id.size() > 200 || !matchesWhole(namePattern, call.name))
            fail(ModelTurnException::invalidResponse);
        // Arguments that parsed but are no object, such as [1], are treated like unreadable ones.
        if (argumentsReadable && arguments && arguments->is_object())
            call.arguments = *arguments;
        else
            call.argumentError = true;
        calls.append(call);
    }
};

// Replaces binary parts by their type and counts what they stand for.
Json withoutBinaryParts(const Json &value, qint64 &counted)
{
    if (value.is_object()) {
        const auto type = value.find("type");
        // The type is looked at before going deeper, so the data inside a binary part is never
        // visited.
        if (type != value.end() && type->is_string()) {
            const std::string &t = type->get_ref<const std::string &>();
            if (t == "image" || t == "image_url" || t == "document" || t == "file") {
                // A flat count stands in for the encoded data, whose length says little about its
                // tokens. Two images and one document add 2048 + 2048 + 4096 = 8192.
                counted += (t == "image" || t == "image_url") ? 2048 : 4096;
                return Json{{"type", t}};
            }
        }
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = withoutBinaryParts(it.value(), counted);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &element : value)
            out.push_back(withoutBinaryParts(element, counted));
        return out;
    }
    return value;
}

} // namespace

Json ModelToolCall::toJson() const
{
    Json out{{"id", id.toStdString()}, {"name", name.toStdString()}, {"arguments", arguments}};
    // Written just when set; fromJson takes a missing member as the default.
    if (argumentError)
        out["argumentError"] = true;
    return out;
}

// Reads what toJson wrote and throws FormatError on wrong types. Unlike addCall, it does not check
// the length of the id or the form of the name.
ModelToolCall ModelToolCall::fromJson(const Json &object)
{
    jsonRequireObject(object, "tool call");
    ModelToolCall call;
    call.id = jsonText(object, "id");
    call.name = jsonText(object, "name");
    const auto arguments = object.find("arguments");
    if (arguments == object.end() || !arguments->is_object())
        throw FormatError(u"tool call: \"arguments\" must be an object"_s);
    call.arguments = *arguments;
    const auto error = object.find("argumentError");
    if (error != object.end()) {
        if (!error->is_boolean())
            throw FormatError(u"tool call: \"argumentError\" must be a truth value"_s);
        call.argumentError = error->get<bool>();
    }
    return call;
}

// Works in a fixed order: usage, finish reason, content, then checks over all calls. Each failure
// leaves as a ModelTurnException with what was read up to that point.
ModelToolTurn ModelToolTurn::parse(const Json &answer, ApiProtocol protocol)
{
    static const QRegularExpression reasonPattern(
        QRegularExpression::anchoredPattern(u"[a-z_]{1,64}"_s));
    const bool anthropic = protocol == ApiProtocol::anthropic;
    TurnReader r;
    try {
        // Usage comes first so that the failures below can report the tokens spent. Missing or odd
        // usage is no error; the counts just stay empty.
        const Json *usageValue = answer.is_object() ? member(answer, "usage") : nullptr;
        const Json usage = usageValue && usageValue->is_object() ? *usageValue : Json::object();
        r.input = wholeNumber(usage, anthropic ? "input_tokens" : "prompt_tokens");
        // This protocol reports cached input apart from the rest, so both cache counts are handed
        // over too, with 0 for a missing one.
        if (anthropic)
            r.input = ReplyUsage::anthropicInput(
                r.input, wholeNumber(usage, "cache_creation_input_tokens").value_or(0),
                wholeNumber(usage, "cache_read_input_tokens").value_or(0));
        r.output = wholeNumber(usage, anthropic ? "output_tokens" : "completion_tokens");

        const Json *choice = nullptr;
        if (anthropic) {
            choice = &answer;
        } else {
            const Json &choices = answer.at("choices");
            if (!choices.is_array())
                r.fail(ModelTurnException::invalidResponse);
            // Just the first choice is used; an empty list leaves the pointer null and fails
            // below.
            if (!choices.empty())
                choice = &choices.front();
        }
        if (!choice || !choice->is_object())
            r.fail(ModelTurnException::invalidResponse);

        if (const Json *reason = member(*choice, anthropic ? "stop_reason" : "finish_reason")) {
            const QString value = text(*reason);
            // Text outside the pattern is replaced, so arbitrary service text does not get into
            // the failure record.
            r.finishReason = matchesWhole(reasonPattern, value) ? value : u"unknown"_s;
        }
        const QString reason = r.finishReason.value_or(QString());
        // Cut-off, interrupted and refused answers are sorted out before the content is read, as
        // their calls or text may be incomplete.
        if (reason == u"length" || reason == u"max_tokens" || reason == u"model_context_window_exceeded")
            r.fail(ModelTurnException::outputLimit);
        if (reason == u"insufficient_system_resource" || reason == u"aborted")
            r.fail(ModelTurnException::providerInterrupted);
        if (reason == u"content_filter" || reason == u"refusal")
            r.fail(ModelTurnException::refused);
        const QStringList allowed = anthropic
                                        ? QStringList{u"end_turn"_s, u"stop_sequence"_s, u"tool_use"_s}
                                        : QStringList{u"stop"_s, u"tool_calls"_s};
        // A missing reason fails as well, and so does one of the other protocol: "tool_calls" is
        // not accepted where "tool_use" is expected.
        if (!r.finishReason || !allowed.contains(reason))
            r.fail(ModelTurnException::invalidResponse);

        ModelToolTurn turn;
        QStringList texts;
        if (anthropic) {
            const Json &content = choice->at("content");
            if (!content.is_array())
                r.fail(ModelTurnException::invalidResponse);
            for (const Json &block : content) {
                if (!block.is_object())
                    r.fail(ModelTurnException::invalidResponse);
                const Json *type = member(block, "type");
                // Other block types, such as thinking, are skipped here but stay in the assistant
                // message below.
                if (type && *type == "text")
                    texts.append(text(block.at("text")));
                else if (type && *type == "tool_use")
                    r.addCall(turn.calls, member(block, "id"), member(block, "name"),
                              member(block, "input"));
            }
            // The content is kept whole and in order, because the service expects its own blocks
            // back together with the tool results.
            turn.assistantMessage = Json{{"role", "assistant"}, {"content", content}};
        } else {
            const Json &message = choice->at("message");
            if (!message.is_object())
                r.fail(ModelTurnException::invalidResponse);
            const Json *content = member(message, "content");
            // Content can be a string, a list of parts, or null when the answer consists of calls
            // alone.
            if (content && content->is_array()) {
                for (const Json &part : *content) {
                    if (part.is_object() && member(part, "type") && part["type"] == "text")
                        texts.append(text(part.at("text")));
                }
            } else if (content) {
                texts.append(text(*content));
            }
            const Json *toolCalls = member(message, "tool_calls");
            if (toolCalls && !toolCalls->is_array())
                r.fail(ModelTurnException::invalidResponse);
            if (toolCalls) {
                for (const Json &element : *toolCalls) {
                    if (!element.is_object())
                        r.fail(ModelTurnException::invalidResponse);
                    const Json *function = member(element, "function");
                    if (!function || !function->is_object())
                        r.fail(ModelTurnException::invalidResponse);
                    const Json *arguments = member(*function, "arguments");
                    if (!arguments || !arguments->is_string())
                        r.fail(ModelTurnException::invalidResponse);
                    // Arguments arrive as JSON inside a string. Text that is cut off, such as
                    // {"a":1 without its closing brace, gives a discarded value, which marks the
                    // call instead of failing the turn.
                    const Json decoded = jsonParseText(arguments->get_ref<const std::string &>(), false);
                    r.addCall(turn.calls, member(element, "id"), member(*function, "name"), &decoded,
                              !decoded.is_discarded());
                }
            }
            Json assistant{{"role", "assistant"},
                           {"content", message.contains("content") ? message["content"] : Json()}};
            // An empty list is left out, so the message sent back does not announce calls that do
            // not exist.
            if (toolCalls && !toolCalls->empty())
                assistant["tool_calls"] = *toolCalls;
            // Reasoning is kept when it has the expected type, so that the next request can return
            // it with the message.
            if (const Json *reasoning = member(message, "reasoning_content");
                reasoning && reasoning->is_string())
                assistant["reasoning_content"] = *reasoning;
            if (const Json *details = member(message, "reasoning_details");
                details && details->is_array())
                assistant["reasoning_details"] = *details;
            turn.assistantMessage = std::move(assistant);
        }
        turn.content = texts.join(u'\n');

        if (turn.calls.size() > maxCalls)
            r.fail(ModelTurnException::invalidResponse);
        // Results are matched to calls by id, so ids must be unique: two calls with the id "a"
        // give a set of 1 against 2 calls and fail.
        QSet<QString> ids;
        for (const ModelToolCall &call : std::as_const(turn.calls))
            ids.insert(call.id);
        if (ids.size() != turn.calls.size())
            r.fail(ModelTurnException::invalidResponse);
        // The reason promises a call but none was found. The reverse, calls under a normal stop,
        // is accepted.
        if (turn.calls.isEmpty() && reason == (anthropic ? u"tool_use" : u"tool_calls"))
            r.fail(ModelTurnException::invalidResponse);
        // An answer of white space alone counts as empty; with at least one call, empty text is
        // fine.
        if (turn.calls.isEmpty() && turn.content.trimmed().isEmpty())
            r.fail(ModelTurnException::emptyResponse);
        turn.inputTokens = r.input;
        turn.outputTokens = r.output;
        return turn;
    } catch (const nlohmann::json::exception &) {
        // Missing members and wrong types throw in at() and get() and end here, still with the
        // counts read so far. The ModelTurnException thrown by the checks above is not caught by
        // this clause.
        r.fail(ModelTurnException::invalidResponse);
    }
}

// The protocols differ in the place of the system text, which is a first message or a member of
// its own, and in the wrapping of the tools. A tool without "name", "description" or "parameters"
// throws when it is converted for anthropic.
Json modelToolBody(ApiProtocol protocol, const QString &model, const QString &system,
                   const Json &history, const Json &tools, bool allowTools, int maxTokens)
{
    const bool anthropic = protocol == ApiProtocol::anthropic;
    Json body = Json::object();
    body["model"] = model.toStdString();
    // runTurn reads the answer as one JSON object, so streaming must stay off.
    body["stream"] = false;
    body["max_tokens"] = maxTokens;
    Json messages = Json::array();
    if (!anthropic)
        messages.push_back(Json{{"role", "system"}, {"content", system.toStdString()}});
    for (const Json &message : history)
        messages.push_back(message);
    body["messages"] = std::move(messages);
    if (anthropic)
        body["system"] = system.toStdString();
    // The tools are still listed below when calls are forbidden, so earlier calls in the history
    // keep their definitions.
    if (!allowTools)
        body["tool_choice"] = anthropic ? Json{{"type", "none"}} : Json("none");
    Json definitions = Json::array();
    for (const Json &tool : tools) {
        if (anthropic)
            definitions.push_back(Json{{"name", tool.at("name")},
                                       {"description", tool.at("description")},
                                       {"input_schema", tool.at("parameters")}});
        else
            definitions.push_back(Json{{"type", "function"}, {"function", tool}});
    }
    body["tools"] = std::move(definitions);
    return body;
}

// Adds the text estimate, the flat counts of binary parts and the room for the answer. With 1000
// for the text, one image and "max_tokens" 8192 this gives 1000 + 2048 + 8192 = 11240.
qint64 estimateToolTokens(const Json &body)
{
    qint64 counted = 0;
    const Json stripped = withoutBinaryParts(body, counted);
    const QString compact = QString::fromStdString(stripped.dump());
    qint64 reserve = 4096;
    // Either name of the limit is accepted; 4096 is reserved when neither holds a usable number.
    if (const auto limit = wholeNumber(body, "max_tokens"))
        reserve = *limit;
    else if (const auto completion = wholeNumber(body, "max_completion_tokens"))
        reserve = *completion;
    return ContextWindow::estimateTokens(compact) + counted + reserve;
}

Json modelToolResult(ApiProtocol protocol, const ModelToolCall &call, const QString &text)
{
    if (protocol == ApiProtocol::openAi)
        return Json{
            {"role", "tool"}, {"tool_call_id", call.id.toStdString()}, {"content", text.toStdString()}};
    return Json{{"role", "user"},
                {"content", Json::array({Json{{"type", "tool_result"},
                                              {"tool_use_id", call.id.toStdString()},
                                              {"content", text.toStdString()}}})}};
}

// For anthropic, the results of one turn are gathered in one user message: the first result opens
// it after the assistant message, and the second joins its content list. Other cases append a new
// message.
void appendModelToolResult(Json &history, ApiProtocol protocol, const ModelToolCall &call,
                           const QString &text)
{
    Json result = modelToolResult(protocol, call, text);
    if (protocol == ApiProtocol::anthropic && !history.empty()) {
        Json &last = history.back();
        // A user message with plain string content cannot take a further block, so the result then
        // gets its own message.
        if (last.is_object() && last.value("role", "") == "user" && last.contains("content")
            && last["content"].is_array()) {
            last["content"].push_back(std::move(result["content"][0]));
            return;
        }
    }
    history.push_back(std::move(result));
}

} // namespace talvane
