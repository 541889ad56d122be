#include "api/stream_event.h"

#include "api/sse_decoder.h"
#include "core/errors.h"

#include <simdjson.h>

#include <limits>
#include <string_view>

namespace talvane {

namespace dom = simdjson::dom;

static_assert(SseDecoder::payloadPadding >= simdjson::SIMDJSON_PADDING);

struct StreamEventParser::Parser
{
    dom::parser parser;
};

namespace {

struct UsageFields
{
    bool present = false; // the holder's "usage" is an object
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> cacheCreation;
    std::optional<qint64> cacheRead;
};

// A whole number of at least 0; anything else (fractions, negatives, other
// values) counts as absent.
std::optional<qint64> wholeNumber(dom::element value)
{
    switch (value.type()) {
    case dom::element_type::INT64: {
        const int64_t n = value.get_int64();
        return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    }
    case dom::element_type::UINT64: {
        const uint64_t n = value.get_uint64();
        return n <= uint64_t(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(qint64(n))
                                                                 : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void readUsage(dom::element value, UsageFields &out)
{
    if (!value.is_object())
        return;
    out.present = true;
    for (const dom::key_value_pair field : dom::object(value)) {
        const std::string_view key = field.key;
        if (key == "prompt_tokens")
            out.promptTokens = wholeNumber(field.value);
        else if (key == "completion_tokens")
            out.completionTokens = wholeNumber(field.value);
        else if (key == "input_tokens")
            out.inputTokens = wholeNumber(field.value);
        else if (key == "output_tokens")
            out.outputTokens = wholeNumber(field.value);
        else if (key == "cache_creation_input_tokens")
            out.cacheCreation = wholeNumber(field.value);
        else if (key == "cache_read_input_tokens")
            out.cacheRead = wholeNumber(field.value);
    }
}

// A text member: a string gives its text, absent or null gives empty, any
// other value breaks the event.
std::string_view textMember(dom::element value)
{
    switch (value.type()) {
    case dom::element_type::STRING:
        return value.get_string();
    case dom::element_type::NULL_VALUE:
        return {};
    default:
        throw FormatError(QStringLiteral("a text member holds another kind of value"));
    }
}

std::optional<ReplyUsage> usageOf(const UsageFields &usage, ApiProtocol protocol)
{
    if (!usage.present)
        return std::nullopt;
    ReplyUsage out;
    if (protocol == ApiProtocol::anthropic) {
        if (usage.inputTokens)
            out.inputTokens = *usage.inputTokens + usage.cacheCreation.value_or(0)
                              + usage.cacheRead.value_or(0);
        out.outputTokens = usage.outputTokens;
    } else {
        out.inputTokens = usage.promptTokens;
        out.outputTokens = usage.completionTokens;
    }
    if (!out.inputTokens && !out.outputTokens)
        return std::nullopt;
    return out;
}

} // namespace

StreamEventParser::StreamEventParser(ApiProtocol protocol, bool wantUsage)
    : m_protocol(protocol), m_wantUsage(wantUsage), m_parser(std::make_unique<Parser>())
{
}

StreamEventParser::~StreamEventParser() = default;

StreamEvent StreamEventParser::parse(const QByteArray &payload)
{
    if (SseDecoder::isPaddedIn(payload, payload))
        return parsePadded(payload);
    QByteArray copy;
    copy.reserve(payload.size() + SseDecoder::payloadPadding);
    copy.append(payload);
    return parsePadded(copy);
}

StreamEvent StreamEventParser::parsePadded(QByteArrayView payload)
{
    try {
        // The whole document is validated before any member is read.
        const dom::element root = m_parser->parser.parse(payload.data(), size_t(payload.size()), false);
        if (!root.is_object())
            return {};

        std::string_view type;
        bool errorMember = false;
        UsageFields usage;
        UsageFields messageUsage;
        bool messageIsObject = false;
        std::optional<std::string_view> choiceText;
        bool deltaIsObject = false;
        std::string_view deltaType;
        std::string_view deltaText;
        bool deltaTextInvalid = false;

        for (const dom::key_value_pair field : dom::object(root)) {
            const std::string_view key = field.key;
            const dom::element value = field.value;
            if (key == "type") {
                if (value.is_string())
                    type = value.get_string();
            } else if (key == "usage") {
                readUsage(value, usage);
            } else if (key == "error") {
                errorMember = !value.is_null();
            } else if (m_protocol == ApiProtocol::openAi && key == "choices") {
                if (!value.is_array())
                    continue;
                const dom::array choices(value);
                if (choices.begin() == choices.end())
                    continue;
                // Only the first choice counts.
                const dom::element choice = *choices.begin();
                if (!choice.is_object())
                    continue;
                for (const dom::key_value_pair member : dom::object(choice)) {
                    if (member.key != "delta" || !member.value.is_object())
                        continue;
                    choiceText = std::string_view();
                    for (const dom::key_value_pair part : dom::object(member.value)) {
                        if (part.key == "content")
                            choiceText = textMember(part.value);
                    }
                }
            } else if (m_protocol == ApiProtocol::anthropic && key == "message") {
                if (!value.is_object())
                    continue;
                messageIsObject = true;
                for (const dom::key_value_pair member : dom::object(value)) {
                    if (member.key == "usage")
                        readUsage(member.value, messageUsage);
                }
            } else if (m_protocol == ApiProtocol::anthropic && key == "delta") {
                if (!value.is_object())
                    continue;
                deltaIsObject = true;
                for (const dom::key_value_pair member : dom::object(value)) {
                    if (member.key == "type") {
                        if (member.value.is_string())
                            deltaType = member.value.get_string();
                    } else if (member.key == "text") {
                        if (member.value.is_string())
                            deltaText = member.value.get_string();
                        else
                            deltaTextInvalid = true;
                    }
                }
            }
        }
        StreamEvent event;
        if (type == "error") {
            event.error = true;
            return event;
        }
        if (m_protocol == ApiProtocol::anthropic && type == "message_stop") {
            event.stop = true;
            return event;
        }
        if (m_wantUsage) {
            const bool fromMessage = m_protocol == ApiProtocol::anthropic && type == "message_start"
                                     && messageIsObject;
            event.usage = usageOf(fromMessage ? messageUsage : usage, m_protocol);
        }
        if (m_protocol == ApiProtocol::anthropic) {
            if (type == "content_block_delta" && deltaIsObject && deltaType == "text_delta") {
                if (deltaTextInvalid)
                    throw FormatError(QStringLiteral("a text delta holds another kind of value"));
                event.text = QString::fromUtf8(deltaText.data(), qsizetype(deltaText.size()));
            }
        } else if (errorMember) {
            event.error = true;
        } else if (choiceText) {
            event.text = QString::fromUtf8(choiceText->data(), qsizetype(choiceText->size()));
        }
        return event;
    } catch (const simdjson::simdjson_error &) {
        throw FormatError(QStringLiteral("invalid JSON event"));
    }
}

} // namespace talvane
