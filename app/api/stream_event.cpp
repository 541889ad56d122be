#include "api/stream_event.h"

#include "api/sse_decoder.h"
#include "core/errors.h"
#include "core/utf8.h"

#include <QList>
#include <QStringDecoder>
#include <QtEndian>

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace talvane {

namespace dom = simdjson::dom;

static_assert(SseDecoder::payloadPadding >= simdjson::SIMDJSON_PADDING);

namespace {

/// The first of the 2048 characters at the end of the last private-use plane
/// that stand in for the halves of surrogate pairs, D800 to DFFF in order.
constexpr char32_t firstStandIn = 0x10F800;

/// The UTF-16 unit of the escape "\uXXXX" at `at`, if one is there.
std::optional<char16_t> escapedUnit(QByteArrayView bytes, qsizetype at)
{
    if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u')
        return std::nullopt;
    char16_t unit = 0;
    for (qsizetype i = at + 2; i < at + 6; ++i) {
        const char c = bytes[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        unit = char16_t(unit * 16 + digit);
    }
    return unit;
}

void appendEscape(QByteArray &bytes, char16_t unit)
{
    bytes.append("\\u").append(QByteArray::number(uint(unit), 16).rightJustified(4, '0'));
}

/// `payload` with every escaped half of a surrogate pair that stands alone
/// escaped instead as its stand-in character; empty when there is none. JSON
/// allows such halves, and services that cut a reply into UTF-16 units send
/// the two halves of an emoji in two events, but simdjson refuses them.
/// `restoreSurrogateHalves` turns the stand-ins back into the halves, which
/// join again when the reply's pieces are put together.
QByteArray withSurrogateHalvesMarked(QByteArrayView payload)
{
    QByteArray marked;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        if (payload[i] != '\\')
            continue;
        const std::optional<char16_t> unit = escapedUnit(payload, i);
        if (!unit) {
            // An escape of one character, which may be a backslash.
            ++i;
            continue;
        }
        const std::optional<char16_t> next = escapedUnit(payload, i + 6);
        if (QChar::isHighSurrogate(*unit) && next && QChar::isLowSurrogate(*next)) {
            i += 11;
            continue;
        }
        if (!QChar::isSurrogate(*unit)) {
            i += 5;
            continue;
        }
        // Each stand-in takes twice its half's bytes.
        if (marked.isNull())
            marked.reserve(2 * payload.size() + SseDecoder::payloadPadding);
        const char32_t standIn = firstStandIn + (*unit - 0xD800);
        marked.append(payload.sliced(copied, i - copied));
        appendEscape(marked, QChar::highSurrogate(standIn));
        appendEscape(marked, QChar::lowSurrogate(standIn));
        copied = i + 6;
        i += 5;
    }
    if (!marked.isNull())
        marked.append(payload.sliced(copied));
    return marked;
}

/// Turns the stand-ins of `withSurrogateHalvesMarked` in `text` back into the
/// halves of surrogate pairs.
void restoreSurrogateHalves(QString &text)
{
    QString restored;
    restored.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            if (c >= firstStandIn) {
                restored += QChar(char16_t(0xD800 + (c - firstStandIn)));
                ++i;
                continue;
            }
        }
        restored += text[i];
    }
    text = restored;
}

} // namespace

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
    /// The shape holds no LF, so a payload of it is one "data:" line.
    bool lineShape = false;
    /// The shape as the bytes of its event before the text: "data:" with and
    /// without its one space, then `before`; and after the text: `after`, the
    /// line's LF and the empty line.
    QByteArray spacedLineStart;
    QByteArray lineStart;
    QByteArray lineEnd;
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

    /// Writes `bytes`, all below 0x80, into `text`; `readable` bytes from
    /// their start may be read (at least their size).
    static void widenAscii(QByteArrayView bytes, qsizetype readable, QString &text)
    {
#ifdef __SSE2__
        // Most pieces are a few characters: widen sixteen at once, reading the
        // bytes after them and writing into the string's room after the text.
        // Its size is then set as QString::resize sets it, without a call for
        // each piece.
        if (bytes.size() <= 16 && readable >= 16) {
            QString::DataPointer &storage = text.data_ptr();
            if (storage.needsDetach() || storage.size + storage.freeSpaceAtEnd() < 16) {
                text.clear();
                text.reserve(32);
            }
            auto *out = reinterpret_cast<__m128i *>(storage.data());
            const __m128i narrow = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data()));
            _mm_storeu_si128(out, _mm_unpacklo_epi8(narrow, _mm_setzero_si128()));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(narrow, _mm_setzero_si128()));
            storage.size = bytes.size();
            storage.data()[bytes.size()] = u'\0';
            return;
        }
#else
        Q_UNUSED(readable);
#endif
        text.resize(bytes.size());
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out[i] = uchar(bytes[i]);
    }

    /// The bytes a JSON string body may hold as they are that are ASCII.
    static constexpr std::array<bool, 256> plainAscii = [] {
        std::array<bool, 256> table{};
        for (int c = 0x20; c < 0x80; ++c)
            table[size_t(c)] = c != '"' && c != '\\';
        return table;
    }();

    /// Whether the `size` bytes at `a` and `b` are equal, compared sixteen
    /// (or eight) at a time: a shape is some tens of bytes, for which calling
    /// memcmp costs more than comparing.
    static bool sameBytes(const char *a, const char *b, qsizetype size)
    {
        if (size < 8) {
            quint8 differ = 0;
            for (qsizetype i = 0; i < size; ++i)
                differ |= quint8(a[i] ^ b[i]);
            return differ == 0;
        }
        // The last block overlaps the one before it rather than leaving a tail.
#ifdef __SSE2__
        if (size >= 16) {
            const auto block = [](const char *at) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            };
            __m128i equal = _mm_cmpeq_epi8(block(a + size - 16), block(b + size - 16));
            for (qsizetype i = 0; i + 16 < size; i += 16)
                equal = _mm_and_si128(equal, _mm_cmpeq_epi8(block(a + i), block(b + i)));
            return _mm_movemask_epi8(equal) == 0xffff;
        }
#endif
        const auto word = [](const char *at) {
            quint64 value = 0;
            std::memcpy(&value, at, 8);
            return value;
        };
        quint64 differ = word(a + size - 8) ^ word(b + size - 8);
        for (qsizetype i = 0; i + 8 < size; i += 8)
            differ |= word(a + i) ^ word(b + i);
        return differ == 0;
    }

    /// What a JSON string body holds, read up to its closing quote.
    struct Body
    {
        qsizetype size = 0; ///< bytes before the closing quote
        bool ascii = true;
        bool escapes = false;
    };

    /// Reads the string body that opens `bytes` up to its closing quote; none
    /// when there is no closing quote or the body is one left to the whole
    /// parse: control characters, \u or invalid escapes, malformed UTF-8.
    static std::optional<Body> scanBody(QByteArrayView bytes)
    {
        Body body;
        const qsizetype n = bytes.size();
        qsizetype i = 0;
#ifdef __SSE2__
        // A piece of a few characters: its sixteen first bytes decide.
        if (n >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data()));
            const int quote = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')));
            // A signed comparison flags control characters and non-ASCII bytes alike.
            const int special = _mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')), _mm_cmplt_epi8(block, _mm_set1_epi8(0x20))));
            if (quote != 0 && (special & ((quote & -quote) - 1)) == 0) {
                body.size = std::countr_zero(unsigned(quote));
                return body;
            }
            if (quote == 0 && special == 0)
                i = 16;
        }
#endif
        // Most bodies are printable ASCII without escapes, some bytes long:
        // read eight bytes a step, without a branch for each byte. In each
        // mask the lowest flag is exact (a flag above a flagged byte may be
        // false), which is all that is read of them.
        constexpr quint64 ones = 0x0101010101010101;
        constexpr quint64 highs = 0x8080808080808080;
        const auto zeroBytes = [](quint64 word) { return (word - ones) & ~word & highs; };
        for (; i + 8 <= n; i += 8) {
            const auto word = qFromLittleEndian<quint64>(bytes.data() + i);
            const quint64 quote = zeroBytes(word ^ (ones * '"'));
            const quint64 special = zeroBytes(word ^ (ones * '\\'))          // backslashes
                                    | ((word - ones * 0x20) & ~word & highs) // controls
                                    | (word & highs);                        // non-ASCII
            if (quote == 0) {
                if (special != 0)
                    break;
                continue;
            }
            if ((special & ((quote & (~quote + 1)) - 1)) != 0)
                break;
            body.size = i + std::countr_zero(quote) / 8;
            return body;
        }
        // The last bytes, or the word with something else than plain ASCII.
        while (i < n && plainAscii[uchar(bytes[i])])
            ++i;
        if (i < n && bytes[i] == '"') {
            body.size = i;
            return body;
        }
        for (; i < n; ++i) {
            const auto c = uchar(bytes[i]);
            if (c == '"')
                break;
            if (c < 0x20)
                return std::nullopt;
            body.ascii = body.ascii && c < 0x80;
            if (c == '\\') {
                if (++i == n || !QByteArrayView("\"\\/bfnrt").contains(bytes[i]))
                    return std::nullopt;
                body.escapes = true;
            }
        }
        if (i == n || (!body.ascii && !Utf8::isValid(bytes.first(i))))
            return std::nullopt;
        body.size = i;
        return body;
    }

    /// Writes the text of a string body read by `scanBody` into `text`.
    /// `readable` bytes from the body's start may be read (at least its size).
    void writeText(QByteArrayView bytes, qsizetype readable, const Body &body, QString &text)
    {
        wholeSinceShapeServed = 0;
        if (body.ascii && !body.escapes)
            widenAscii(bytes, readable, text);
        else
            decodeBody(bytes, body, text);
    }

    /// Writes the text of a string body with escapes or non-ASCII bytes.
    Q_NEVER_INLINE void decodeBody(QByteArrayView bytes, const Body &body, QString &text)
    {
        if (!body.escapes) {
            decode(std::string_view(bytes.data(), size_t(bytes.size())), text);
            return;
        }
        unescaped.resize(0);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\\') {
                switch (bytes[++i]) {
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
                    c = bytes[i];
                    break;
                }
            }
            unescaped.append(c);
        }
        decode(std::string_view(unescaped.constData(), size_t(unescaped.size())), text);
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
        const std::optional<Body> body = scanBody(payload.sliced(before.size()));
        if (!body || body->size != bodySize)
            return false;
        // The payload is followed by its padding.
        writeText(payload.sliced(before.size(), bodySize),
                  bodySize + after.size() + SseDecoder::payloadPadding, *body, text);
        return true;
    }

    /// The length of the event that opens `lines` when it is one "data:" line
    /// holding a payload of the learnt shape, then the empty line, both ending
    /// in LF; its text written into `text`. 0 (and `text` untouched) otherwise.
    /// Only for a line shape.
    qsizetype shapedEvent(QByteArrayView lines, QString &text)
    {
        // Called for nearly every event of a stream: plain comparisons, no
        // calls but for the text.
        const char *at = lines.data();
        const char *end = at + lines.size();
        const auto take = [&](QByteArrayView expected) {
            if (end - at < expected.size() || !sameBytes(at, expected.data(), expected.size()))
                return false;
            at += expected.size();
            return true;
        };
        // The field's one optional space is the byte after "data:".
        if (!take(end - at > 5 && at[5] == ' ' ? spacedLineStart : lineStart))
            return 0;
        const std::optional<Body> body = scanBody(QByteArrayView(at, end));
        if (!body)
            return 0;
        const char *bodyAt = at;
        at += body->size;
        if (!take(lineEnd))
            return 0;
        writeText(QByteArrayView(bodyAt, body->size), end - bodyAt, *body, text);
        return at - lines.data();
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
        out.inputTokens = ReplyUsage::anthropicInput(usage.inputTokens, usage.cacheCreation.value_or(0),
                                                     usage.cacheRead.value_or(0));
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

bool StreamEventParser::takeShapedEvents(SseDecoder &decoder, TextSink sink, void *target)
{
    Parser &parser = *m_parser;
    if (!parser.lineShape)
        return true;
    QString &text = parser.event.text;
    // Taking events changes nothing of the decoder but its read position.
    QByteArrayView lines = decoder.unreadLines();
    for (;;) {
        const qsizetype size = parser.shapedEvent(lines, text);
        if (size == 0)
            return true;
        decoder.skip(size);
        lines = lines.sliced(size);
        if (!sink(target, text))
            return false;
    }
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
        m_parser->lineShape = !m_parser->before.contains('\n') && !m_parser->after.contains('\n');
        m_parser->spacedLineStart = "data: " + m_parser->before;
        m_parser->lineStart = "data:" + m_parser->before;
        m_parser->lineEnd = m_parser->after + "\n\n";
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
        const QByteArray marked = withSurrogateHalvesMarked(payload);
        if (marked.isNull())
            throw FormatError(QStringLiteral("invalid JSON event"));
        // Holds no lone half, so a second failure is final.
        parseWhole(marked, event);
        restoreSurrogateHalves(event.text);
    }
}

} // namespace talvane
