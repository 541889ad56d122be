#include "agent/agent_context.h"

#include "agent/agent_token_tally.h"
#include "api/model_tool_turn.h"

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane {

namespace {

constexpr std::array<int, 5> earlierLimits{2000, 1000, 500, 200, 0};
constexpr std::array<int, 4> newestLimits{2000, 1000, 500, 200};

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Texts are scanned a block at a time, counting lead bytes branch-free, and
// byte by byte only inside the block that holds the code point looked for.
constexpr size_t scanBlock = 256;

qsizetype leadBytes(const char *bytes, size_t size)
{
    // Byte-wide sums over runs short enough not to overflow them run a whole
    // vector of bytes to a step.
    constexpr size_t run = 128;
    qsizetype count = 0;
    for (size_t from = 0; from < size; from += run) {
        const size_t n = std::min(run, size - from);
        quint8 leads = 0;
        for (size_t i = 0; i < n; ++i)
            leads += !isContinuation(static_cast<unsigned char>(bytes[from + i]));
        count += leads;
    }
    return count;
}

// Whether UTF-8 `text` holds more than `limit` code points; reads about the
// bytes of the first limit + 1.
bool exceeds(std::string_view text, qsizetype limit)
{
    if (qsizetype(text.size()) <= limit)
        return false;
    qsizetype count = 0;
    for (size_t at = 0; at < text.size(); at += scanBlock) {
        count += leadBytes(text.data() + at, std::min(scanBlock, text.size() - at));
        if (count > limit)
            return true;
    }
    return false;
}

// Byte offset of code point `index` of UTF-8 `text`.
size_t byteOffset(std::string_view text, qsizetype index)
{
    size_t at = 0;
    qsizetype seen = 0;
    while (at + scanBlock <= text.size()) {
        const qsizetype count = leadBytes(text.data() + at, scanBlock);
        if (seen + count > index)
            break;
        seen += count;
        at += scanBlock;
    }
    for (; at < text.size(); ++at) {
        if (!isContinuation(static_cast<unsigned char>(text[at])) && seen++ == index)
            return at;
    }
    return text.size();
}

// Byte offset of the last `count` code points of UTF-8 `text`.
size_t tailOffset(std::string_view text, qsizetype count)
{
    size_t at = text.size();
    qsizetype seen = 0;
    while (at >= scanBlock) {
        const qsizetype inBlock = leadBytes(text.data() + at - scanBlock, scanBlock);
        if (seen + inBlock >= count)
            break;
        seen += inBlock;
        at -= scanBlock;
    }
    while (seen < count && at > 0) {
        --at;
        if (!isContinuation(static_cast<unsigned char>(text[at])))
            ++seen;
    }
    return at;
}

bool shortenIn(Json &value, const std::string *key, int limit)
{
    if (value.is_object()) {
        bool changed = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            changed = shortenIn(it.value(), &it.key(), limit) || changed;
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
    if (!exceeds(text, limit))
        return false;
    const qsizetype tail = limit / 4;
    const qsizetype head = limit - tail;
    constexpr std::string_view ellipsis = "\u2026";
    const size_t headEnd = byteOffset(text, head);
    const size_t tailStart = tailOffset(text, tail);
    std::string out;
    out.reserve(headEnd + ellipsis.size() + (text.size() - tailStart));
    out.append(text, 0, headEnd).append(ellipsis).append(text, tailStart);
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

// Json::parse's value, built from simdjson's DOM, which reads a long tool
// result many times faster. Texts simdjson refuses (numbers beyond 64 bits,
// nesting past its depth limit, anything malformed) go to Json::parse itself,
// which then decides.
Json fromDom(simdjson::dom::element element)
{
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        Json out = Json::array();
        const simdjson::dom::array items = element.get_array().value_unsafe();
        for (const simdjson::dom::element item : items)
            out.push_back(fromDom(item));
        return out;
    }
    case simdjson::dom::element_type::OBJECT: {
        Json out = Json::object();
        // operator[] keeps a repeated key at its first place with its last value,
        // as Json::parse does.
        const simdjson::dom::object fields = element.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair field : fields)
            out[std::string(field.key)] = fromDom(field.value);
        return out;
    }
    case simdjson::dom::element_type::INT64: {
        // Json::parse reads every integer without a minus sign as unsigned.
        const int64_t value = element.get_int64().value_unsafe();
        return value >= 0 ? Json(uint64_t(value)) : Json(value);
    }
    case simdjson::dom::element_type::UINT64:
        return Json(element.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE:
        return Json(element.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL:
        return Json(element.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
    return Json(nullptr);
}

std::optional<Json> parseJson(simdjson::dom::parser &parser, const std::string &text)
{
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS)
        return fromDom(root);
    Json parsed = jsonParseText(text, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// One tool result of the request being fitted. Its content is read as JSON
// once, at the first limit it may exceed, and later limits shorten that value
// further: cutting a cut text again gives what cutting the original to the
// smaller limit gives. The value is counted as the text it will become, which
// is written once, when the shortening is over.
struct ToolResult
{
    Json *content = nullptr;
    size_t message = 0;
    std::optional<Json> parsed;
    /// The content as it is counted in its message.
    AgentTokenTally counted;
    bool unreadable = false;
    bool shortened = false;
    /// Left out of the estimate for now; the next cut counts it (see prepare).
    bool pending = false;
    /// Stands in for the content while its message is counted without it.
    Json held;
};

// The "content" members of every tool result, in message order.
std::vector<ToolResult> toolResults(Json &messages)
{
    std::vector<ToolResult> out;
    const auto add = [&out](Json &content, size_t message) {
        out.emplace_back();
        out.back().content = &content;
        out.back().message = message;
    };
    for (size_t index = 0; index < messages.size(); ++index) {
        Json &message = messages[index];
        if (!message.is_object())
            continue;
        const Json role = message.value("role", Json());
        if (role == "tool") {
            if (message.contains("content"))
                add(message["content"], index);
        } else if (role == "user" && message.contains("content") && message["content"].is_array()) {
            for (Json &part : message["content"]) {
                if (part.is_object() && part.value("type", Json()) == "tool_result"
                    && part.contains("content"))
                    add(part["content"], index);
            }
        }
    }
    return out;
}

// Where the first character at or after `from` that JSON escapes lies (a
// quote, a backslash or a control character); the size when there is none.
size_t nextEscaped(const std::string &text, size_t from)
{
    const auto escaped = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
    size_t i = from;
#ifdef __SSE2__
    // Sixteen bytes a step: long texts hold few characters to escape.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
        // Below 0x20 unsigned: the byte equals its minimum with 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes);
        const int mask = _mm_movemask_epi8(_mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
        if (mask != 0)
            return i + size_t(std::countr_zero(unsigned(mask)));
    }
#endif
    while (i < text.size() && !escaped(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

void writeString(const std::string &text, std::string &out)
{
    out += '"';
    size_t run = 0;
    for (size_t i = nextEscaped(text, 0); i < text.size(); i = nextEscaped(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            break;
        }
        }
    }
    out.append(text, run, std::string::npos);
    out += '"';
}

// Json::dump()'s compact text, with each string copied in runs between the
// characters it escapes: the texts of a parsed value are UTF-8 already, which
// the library's writer would check again byte by byte.
void writeCompact(const Json &value, std::string &out)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin())
                out += ',';
            writeString(it.key(), out);
            out += ':';
            writeCompact(it.value(), out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin())
                out += ',';
            writeCompact(*it, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        writeString(value.get_ref<const std::string &>(), out);
        return;
    default:
        out += value.dump();
        return;
    }
}

bool shortenParsed(Json &parsed, int limit)
{
    if (!shortenIn(parsed, nullptr, limit))
        return false;
    if (parsed.is_object())
        parsed["context_note"] = AgentContext::contextNote;
    return true;
}

bool shortenResult(ToolResult &result, simdjson::dom::parser &parser, int limit)
{
    if (!result.content->is_string() || result.unreadable)
        return false;
    if (!result.parsed) {
        const std::string &text = result.content->get_ref<const std::string &>();
        // Escapes only lengthen a text, so no value inside is longer than the
        // whole. A pending result is known to exceed the first limit.
        if (!result.pending && !exceeds(text, limit))
            return false;
        result.parsed = parseJson(parser, text);
        if (!result.parsed) {
            result.unreadable = true;
            return false;
        }
    }
    if (!shortenParsed(*result.parsed, limit))
        return false;
    result.shortened = true;
    return true;
}

// The bytes of the strings (keys and texts) in `value`.
qint64 textBytes(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        qint64 bytes = 0;
        for (auto it = value.begin(); it != value.end(); ++it)
            bytes += qint64(it.key().size()) + textBytes(it.value());
        return bytes;
    }
    case Json::value_t::array: {
        qint64 bytes = 0;
        for (const Json &element : value)
            bytes += textBytes(element);
        return bytes;
    }
    case Json::value_t::string:
        return qint64(value.get_ref<const std::string &>().size());
    default:
        return 0;
    }
}

// The estimate of one request, kept up to date as its messages change: the
// body without history is counted once, each message once and again only when
// it changes.
class RequestEstimate final
{
public:
    RequestEstimate(const Json &frame, const Json &messages)
        : m_frame(AgentTokenTally::of(frame)), m_reserve(estimateToolTokens(frame) - m_frame.tokens()),
          m_leading(qint64(frame.at("messages").size()))
    {
        m_messages.reserve(messages.size());
        for (const Json &message : messages) {
            m_messages.push_back(AgentTokenTally::of(message));
            m_sum += m_messages.back();
        }
    }

    /// Message `index` now counts `after` where it counted `before`.
    void replace(size_t index, const AgentTokenTally &before, const AgentTokenTally &after)
    {
        m_messages[index] -= before;
        m_messages[index] += after;
        m_sum -= before;
        m_sum += after;
    }

    void dropFront(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            m_sum -= m_messages[i];
        m_messages.erase(m_messages.begin(), m_messages.begin() + qsizetype(count));
    }

    [[nodiscard]] qint64 tokens() const
    {
        AgentTokenTally total = m_frame;
        total += m_sum;
        // One comma between the messages of the body's list.
        const qint64 elements = m_leading + qint64(m_messages.size());
        total.others += std::max<qint64>(elements - 1, 0) - std::max<qint64>(m_leading - 1, 0);
        return total.tokens() + m_reserve;
    }

private:
    AgentTokenTally m_frame;
    qint64 m_reserve;
    qint64 m_leading;
    std::vector<AgentTokenTally> m_messages;
    AgentTokenTally m_sum;
};

} // namespace

std::string AgentContext::shortenToolResult(const std::string &content, int limit)
{
    simdjson::dom::parser parser;
    std::optional<Json> parsed = parseJson(parser, content);
    if (!parsed || !shortenParsed(*parsed, limit))
        return content;
    std::string text;
    writeCompact(*parsed, text);
    return text;
}

AgentContext::Prepared AgentContext::prepare(bool toolsOn, const Json &messages, const QString &model,
                                             int outputTokenLimit, int keepIndex, const QString &system,
                                             ApiProtocol protocol, const Json &tools, int window)
{
    Prepared out;
    out.messages = messages;
    // Tool results, most of the request, are counted once: on their own, and
    // their messages without them (a count adds up over a value's strings).
    std::vector<ToolResult> results = toolResults(out.messages);
    const AgentTokenTally absent = AgentTokenTally::of(Json());
    for (ToolResult &result : results) {
        result.counted = absent;
        result.content->swap(result.held);
    }
    RequestEstimate estimate(
        modelToolBody(protocol, model, system, Json::array(), tools, toolsOn, outputTokenLimit),
        out.messages);
    for (ToolResult &result : results)
        result.content->swap(result.held);
    // Counts left out while a floor of the request with them already
    // overflows the window and the next limit cuts them again: each byte of a
    // text counts at least a third of a token (a letter a third, any other
    // character at least one), so the sizes of the texts can tell.
    qsizetype pending = 0;
    qint64 pendingBytes = 0;
    const auto recount = [&](ToolResult &result, const AgentTokenTally &counted) {
        estimate.replace(result.message, result.counted, counted);
        result.counted = counted;
        if (std::exchange(result.pending, false))
            --pending;
    };
    const auto current = [](const ToolResult &result) {
        return result.shortened ? AgentTokenTally::ofQuotedJson(*result.parsed)
                                : AgentTokenTally::of(*result.content);
    };
    const auto leaveOut = [&](ToolResult &result, qint64 bytes) {
        estimate.replace(result.message, result.counted, absent);
        result.counted = absent;
        if (!std::exchange(result.pending, true))
            ++pending;
        pendingBytes += bytes;
    };
    // Counts what was left out unless the floor shows the request cannot fit.
    const auto settle = [&] {
        if (pending > 0 && estimate.tokens() + pendingBytes / 3 <= window) {
            for (ToolResult &result : results) {
                if (result.pending)
                    recount(result, current(result));
            }
        }
        pendingBytes = 0;
        out.tokens = estimate.tokens();
    };
    // Every result as it stands, but the earlier ones that the first limit
    // cuts: those only while the floor leaves room.
    for (size_t i = 0; i < results.size(); ++i) {
        ToolResult &result = results[i];
        const Json &content = *result.content;
        if (i + 1 < results.size() && content.is_string()
            && exceeds(content.get_ref<const std::string &>(), earlierLimits[0]))
            leaveOut(result, qint64(content.get_ref<const std::string &>().size()));
        else
            recount(result, current(result));
    }
    settle();
    const auto fits = [&] { return pending == 0 && out.tokens <= window; };

    simdjson::dom::parser parser;
    // Shortens results [from, to) to `limit`; with `cutAgain`, the next limit
    // cuts each of them again, so their counts may be left out for now.
    const auto shorten = [&](size_t from, size_t to, int limit, bool cutAgain) {
        for (size_t i = from; i < to; ++i) {
            ToolResult &result = results[i];
            if (!shortenResult(result, parser, limit)) {
                // A result the limit could not cut after all (not JSON, or its
                // long texts are not ones that are cut) counts as it stands.
                if (result.pending)
                    recount(result, current(result));
                continue;
            }
            if (cutAgain)
                leaveOut(result, textBytes(*result.parsed));
            else
                recount(result, current(result));
        }
        settle();
    };
    for (size_t round = 0; round < earlierLimits.size(); ++round) {
        if (fits())
            break;
        if (!results.empty())
            shorten(0, results.size() - 1, earlierLimits[round], round + 1 < earlierLimits.size());
        out.compacted = true;
    }
    for (const int limit : newestLimits) {
        if (fits() || results.empty())
            break;
        shorten(results.size() - 1, results.size(), limit, false);
        out.compacted = true;
    }
    for (const ToolResult &result : results) {
        if (!result.shortened)
            continue;
        std::string text;
        text.reserve(result.content->get_ref<const std::string &>().size());
        writeCompact(*result.parsed, text);
        *result.content = std::move(text);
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
        estimate.dropFront(size_t(human));
        keepIndex -= int(human);
        out.compacted = true;
        out.tokens = estimate.tokens();
    }
    if (!fits())
        throw AgentContextException(out.tokens);
    return out;
}

} // namespace talvane
