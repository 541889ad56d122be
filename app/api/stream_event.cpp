#include "api/stream_event.h"

#include "api/sse_decoder.h"
#include "core/errors.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <limits>
#include <string_view>

namespace talvane {

namespace od = simdjson::ondemand;

static_assert(SseDecoder::payloadPadding >= simdjson::SIMDJSON_PADDING);

struct StreamEventParser::Parser
{
    od::parser parser;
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
std::optional<qint64> wholeNumber(od::value value)
{
    if (value.type() != od::json_type::number)
        return std::nullopt;
    switch (value.get_number_type()) {
    case od::number_type::signed_integer: {
        const int64_t n = value.get_int64();
        return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    }
    case od::number_type::unsigned_integer: {
        const uint64_t n = value.get_uint64();
        return n <= uint64_t(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(qint64(n))
                                                                  : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void readUsage(od::value value, UsageFields &out)
{
    if (value.type() != od::json_type::object)
        return;
    out.present = true;
    for (od::field field : value.get_object()) {
        const od::raw_json_string key = field.key();
        od::value v = field.value();
        if (key == "prompt_tokens")
            out.promptTokens = wholeNumber(v);
        else if (key == "completion_tokens")
            out.completionTokens = wholeNumber(v);
        else if (key == "input_tokens")
            out.inputTokens = wholeNumber(v);
        else if (key == "output_tokens")
            out.outputTokens = wholeNumber(v);
        else if (key == "cache_creation_input_tokens")
            out.cacheCreation = wholeNumber(v);
        else if (key == "cache_read_input_tokens")
            out.cacheRead = wholeNumber(v);
    }
}

// A text member: a string gives its text, absent or null gives empty, any
// other value breaks the event.
std::string_view textMember(od::value value)
{
    switch (value.type()) {
    case od::json_type::string: return value.get_string();
    case od::json_type::null: return {};
    default: throw FormatError(QStringLiteral("a text member holds another kind of value"));
    }
}

bool isNull(od::value value) { return value.type() == od::json_type::null; }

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
    const simdjson::padded_string_view view(payload.data(), size_t(payload.size()),
                                            size_t(payload.size() + SseDecoder::payloadPadding));
    try {
        od::document doc = m_parser->parser.iterate(view);
        if (doc.type() != od::json_type::object) {
            if (!nlohmann::json::accept(payload.begin(), payload.end()))
                throw FormatError(QStringLiteral("invalid JSON event"));
            return {};
        }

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

        for (od::field field : doc.get_object()) {
            const od::raw_json_string key = field.key();
            od::value value = field.value();
            if (key == "type") {
                if (value.type() == od::json_type::string)
                    type = value.get_string();
            } else if (key == "usage") {
                readUsage(value, usage);
            } else if (key == "error") {
                errorMember = !isNull(value);
            } else if (m_protocol == ApiProtocol::openAi && key == "choices") {
                if (value.type() != od::json_type::array)
                    continue;
                for (auto element : value.get_array()) {
                    od::value choice = element.value();
                    if (choice.type() == od::json_type::object) {
                        for (od::field member : choice.get_object()) {
                            if (!(member.key() == "delta"))
                                continue;
                            od::value delta = member.value();
                            if (delta.type() != od::json_type::object)
                                continue;
                            choiceText = std::string_view();
                            for (od::field part : delta.get_object()) {
                                if (part.key() == "content")
                                    choiceText = textMember(part.value());
                            }
                        }
                    }
                    break; // only the first choice counts
                }
            } else if (m_protocol == ApiProtocol::anthropic && key == "message") {
                if (value.type() != od::json_type::object)
                    continue;
                messageIsObject = true;
                for (od::field member : value.get_object()) {
                    if (member.key() == "usage")
                        readUsage(member.value(), messageUsage);
                }
            } else if (m_protocol == ApiProtocol::anthropic && key == "delta") {
                if (value.type() != od::json_type::object)
                    continue;
                deltaIsObject = true;
                for (od::field member : value.get_object()) {
                    const od::raw_json_string name = member.key();
                    od::value v = member.value();
                    if (name == "type") {
                        if (v.type() == od::json_type::string)
                            deltaType = v.get_string();
                    } else if (name == "text") {
                        if (v.type() == od::json_type::string)
                            deltaText = v.get_string();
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
