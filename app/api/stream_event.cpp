#include "api/stream_event.h"

#include "api/sse_decoder.h"
#include "core/errors.h"
#include "core/utf8.h"

#include <QList>
#include <QStringDecoder>

#include <simdjson.h>

#include <cstring>
#include <limits>
#include <string_view>

namespace talvane {

namespace dom = simdjson::dom;

static_assert(SseDecoder::payloadPadding >= simdjson::SIMDJSON_PADDING);

struct StreamEventParser::Parser
{
    dom::parser parser;
    QStringDecoder utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    /// The last event read, handed out by reference. Once the caller has let
    /// go of any copy of its text, the next text is written into the same
    /// allocation, so a stream's events share one buffer and no count.
    StreamEvent event;
    QByteArray unescaped;

    /// The shape of the last text event learnt: its bytes before its text's
    /// string body (ending with the opening quote) and after it (from the
    /// closing quote). An event of the same bytes around another valid string
    /// body is valid JSON too and says the same, with that string as its text.
    QByteArray before;
    QByteArray after;
    bool hasShape = false;
    /// Events read whole since the shape last served; a shape is learnt again
    /// at powers of two of it, so a stream of ever-changing events pays for
    /// few tries.
    quint64 wholeSinceShapeServed = 0;

    /// Writes `bytes` into `text`, decoded as QString::fromUtf8 does.
    void decode(std::string_view bytes, QString &text)
    {
        // UTF-16 never takes more code units than UTF-8 takes bytes.
        text.resize(qsizetype(bytes.size()));
        const QChar *end = utf8.appendToBuffer(text.data(),
                                               QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        text.truncate(end - text.constData());
    }

    /// Writes `bytes`, all below 0x80, into `text`.
    static void widenAscii(QByteArrayView bytes, QString &text)
    {
        text.resize(bytes.size());
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out[i] = uchar(bytes[i]);
    }

    /// Writes the text of `payload` into `text` when the payload has the learnt
    /// shape around a valid string body; false (and `text` untouched) sends the
    /// payload to the whole parse.
    bool textInShape(QByteArrayView payload, QString &text)
    {
        const qsizetype bodySize = payload.size() - before.size() - after.size();
        if (!hasShape || bodySize < 0
            || std::memcmp(payload.data(), before.constData(), size_t(before.size())) != 0
            || std::memcmp(payload.data() + before.size() + bodySize, after.constData(),
                           size_t(after.size()))
                   != 0)
            return false;
        const QByteArrayView body = payload.sliced(before.size(), bodySize);
        // Most texts are plain ASCII without escapes: one pass over the bytes
        // tells, and they are widened as they are.
        bool special = false;
        uchar seen = 0;
        for (const char byte : body) {
            const auto c = uchar(byte);
            special |= c < 0x20 || c == '"' || c == '\\';
            seen |= c;
        }
        if (!special && seen < 0x80) {
            wholeSinceShapeServed = 0;
            widenAscii(body, text);
            return true;
        }
        bool escapes = false;
        bool ascii = true;
        for (qsizetype i = 0; i < body.size(); ++i) {
            const auto c = uchar(body[i]);
            if (c < 0x20 || c == '"')
                return false;
            ascii = ascii && c < 0x80;
            if (c == '\\') {
                // \u escapes (and anything invalid) are left to the whole parse.
                if (++i == body.size() || !QByteArrayView("\"\\/bfnrt").contains(body[i]))
                    return false;
                escapes = true;
            }
        }
        if (!ascii && !Utf8::isValid(body))
            return false;
        wholeSinceShapeServed = 0;
        if (!escapes) {
            decode(std::string_view(body.data(), size_t(body.size())), text);
            return true;
        }
        unescaped.resize(0);
        for (qsizetype i = 0; i < body.size(); ++i) {
            char c = body[i];
            if (c == '\\') {
                switch (body[++i]) {
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    c = body[i];
                    break;
                }
            }
            unescaped.append(c);
        }
        decode(std::string_view(unescaped.constData(), size_t(unescaped.size())), text);
        return true;
    }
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

/// Where the string values (not the keys) of a valid JSON text lie: the
/// offsets of their opening and closing quotes, in order.
QList<std::pair<qsizetype, qsizetype>> valueStrings(QByteArrayView json)
{
    QList<std::pair<qsizetype, qsizetype>> strings;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (json[i] != '"')
            continue;
        qsizetype close = i + 1;
        while (close < n && json[close] != '"')
            close += json[close] == '\\' ? 2 : 1;
        if (close >= n)
            break;
        qsizetype next = close + 1;
        while (next < n && QByteArrayView(" \t\n\r").contains(json[next]))
            ++next;
        if (next == n || json[next] != ':')
            strings.append({i, close});
        i = close;
    }
    return strings;
}

/// Never a provider's text: it stands in for the text while a shape is tried.
constexpr QByteArrayView shapeProbe = "\x7fshape probe\x7f";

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

const StreamEvent &StreamEventParser::parsePadded(QByteArrayView payload)
{
    StreamEvent &event = m_parser->event;
    event.usage.reset();
    event.error = false;
    event.stop = false;
    if (m_parser->textInShape(payload, event.text))
        return event;
    parseWhole(payload, event);
    const quint64 whole = ++m_parser->wholeSinceShapeServed;
    if ((whole & (whole - 1)) == 0 && !event.text.isEmpty() && !event.error && !event.stop
        && !event.usage)
        learnShape(payload, event.text);
    return event;
}

void StreamEventParser::learnShape(QByteArrayView payload, const QString &text)
{
    if (payload.contains(shapeProbe))
        return;
    const QByteArray utf8 = text.toUtf8();
    const QList<std::pair<qsizetype, qsizetype>> strings = valueStrings(payload);
    int tries = 0;
    for (auto it = strings.crbegin(); it != strings.crend() && tries < 2; ++it) {
        const auto [open, close] = *it;
        const QByteArrayView body = payload.sliced(open + 1, close - open - 1);
        if (body != utf8 && !body.contains('\\'))
            continue;
        ++tries;
        // The string is the text when a stand-in put in its place comes out as the text.
        QByteArray probe;
        probe.reserve(payload.size() + shapeProbe.size() + SseDecoder::payloadPadding);
        probe.append(payload.first(open + 1)).append(shapeProbe).append(payload.sliced(close));
        try {
            StreamEvent check;
            parseWhole(probe, check);
            if (check.text != QString::fromUtf8(shapeProbe) || check.error || check.stop || check.usage)
                continue;
        } catch (const FormatError &) {
            continue;
        }
        m_parser->before = payload.first(open + 1).toByteArray();
        m_parser->after = payload.sliced(close).toByteArray();
        m_parser->hasShape = true;
        return;
    }
}

void StreamEventParser::parseWhole(QByteArrayView payload, StreamEvent &event)
{
    event.text.resize(0);
    try {
        // The whole document is validated before any member is read.
        const dom::element root = m_parser->parser.parse(payload.data(), size_t(payload.size()), false);
        if (!root.is_object())
            return;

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
        if (type == "error") {
            event.error = true;
            return;
        }
        if (m_protocol == ApiProtocol::anthropic && type == "message_stop") {
            event.stop = true;
            return;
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
                m_parser->decode(deltaText, event.text);
            }
        } else if (errorMember) {
            event.error = true;
        } else if (choiceText) {
            m_parser->decode(*choiceText, event.text);
        }
    } catch (const simdjson::simdjson_error &) {
        throw FormatError(QStringLiteral("invalid JSON event"));
    }
}

} // namespace talvane
