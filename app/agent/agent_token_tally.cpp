#include "agent/agent_token_tally.h"

#include "core/utf8.h"

#include <algorithm>

namespace talvane {

namespace {

// How a text is written in the body: as it is, inside a JSON string (a quote
// or backslash gains a backslash, \b \t \n \f \r become two characters, other
// control characters \u00XX), or inside a JSON text that is itself inside a
// JSON string (every backslash and quote of the inner writing escaped again).
enum class Writing {
    raw,
    quoted,
    twiceQuoted,
};

// Adds what `text` (UTF-8) counts when written that way: ASCII letters, digits
// and spaces a word each, other ASCII characters an other each, a code point
// above ASCII two others in the BMP and three above it (a surrogate pair once
// the text is UTF-16); escapes add what they write. Branch-free so that the
// compiler can count many bytes at once.
template<Writing writing>
void add(std::string_view text, AgentTokenTally &tally)
{
    constexpr quint8 quoteExtra = writing == Writing::twiceQuoted ? 3
                                  : writing == Writing::quoted    ? 1
                                                                  : 0;
    constexpr quint8 controlExtra = writing == Writing::twiceQuoted ? 1 : 0;
    constexpr quint8 escapes = writing == Writing::raw ? 0 : 1;
    constexpr size_t chunk = size_t(1) << 20; // keeps the 32-bit sums from overflowing
    for (size_t from = 0; from < text.size(); from += chunk) {
        const auto *p = reinterpret_cast<const quint8 *>(text.data()) + from;
        const size_t n = std::min(chunk, text.size() - from);
        quint32 words = 0;
        quint32 others = 0;
        const auto addByte = [](quint8 c, quint8 &words, quint8 &others) {
            const quint8 lower = c | 0x20;
            const quint8 word = (quint8(lower - 'a') < 26) | (quint8(c - '0') < 10) | (c == ' ');
            const quint8 ascii = c < 0x80;
            const quint8 control = (c < 0x20) & escapes;
            const quint8 shortEscape =
                ((c == '\b') | (c == '\t') | (c == '\n') | (c == '\f') | (c == '\r')) & escapes;
            const quint8 quote = (c == '"') | (c == '\\');
            others += quint8((ascii & (word ^ 1)) + (c >= 0xC0) * 2 + (c >= 0xF0) + quote * quoteExtra
                             + control * controlExtra);
            words += quint8(word + control * 5 - shortEscape * 4);
        };
        // Byte-wide arithmetic and byte-wide sums over blocks short enough not
        // to overflow them (a byte adds at most 5 to either), so that the loop
        // runs on vectors without widening every byte.
        constexpr size_t block = 32;
        size_t i = 0;
        for (; i + block <= n; i += block) {
            quint8 blockWords = 0;
            quint8 blockOthers = 0;
            for (size_t j = 0; j < block; ++j)
                addByte(p[i + j], blockWords, blockOthers);
            words += blockWords;
            others += blockOthers;
        }
        quint8 restWords = 0;
        quint8 restOthers = 0;
        for (; i < n; ++i)
            addByte(p[i], restWords, restOthers);
        tally.words += words + restWords;
        tally.others += others + restOthers;
    }
}

void countQuoted(const std::string &text, AgentTokenTally &tally)
{
    if (!Utf8::isValid(QByteArrayView(text.data(), qsizetype(text.size()))))
        (void)Json(text).dump(); // throws the writer's own error for text that is not UTF-8
    tally.others += 2;
    add<Writing::quoted>(text, tally);
}

qint64 binaryTokens(const Json &object)
{
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string())
        return 0;
    const std::string &t = type->get_ref<const std::string &>();
    if (t == "image" || t == "image_url")
        return 2048;
    if (t == "document" || t == "file")
        return 4096;
    return 0;
}

void count(const Json &value, AgentTokenTally &tally)
{
    switch (value.type()) {
    case Json::value_t::object: {
        if (const qint64 binary = binaryTokens(value)) {
            // Written as {"type":"<its type>"} alone.
            tally.binary += binary;
            tally.others += 3;
            countQuoted("type", tally);
            countQuoted(value.at("type").get_ref<const std::string &>(), tally);
            return;
        }
        const qint64 members = qint64(value.size());
        tally.others += 2 + members + std::max<qint64>(members - 1, 0);
        for (auto it = value.begin(); it != value.end(); ++it) {
            countQuoted(it.key(), tally);
            count(it.value(), tally);
        }
        return;
    }
    case Json::value_t::array: {
        const qint64 elements = qint64(value.size());
        tally.others += 2 + std::max<qint64>(elements - 1, 0);
        for (const Json &element : value)
            count(element, tally);
        return;
    }
    case Json::value_t::string:
        countQuoted(value.get_ref<const std::string &>(), tally);
        return;
    default:
        tally += AgentTokenTally::ofText(value.dump());
        return;
    }
}

// A value's compact JSON inside a JSON string. Its structure characters stay
// as they are; the quotes around its strings become \".
void countTwiceQuoted(const Json &value, AgentTokenTally &tally)
{
    switch (value.type()) {
    case Json::value_t::object: {
        const qint64 members = qint64(value.size());
        tally.others += 2 + members + std::max<qint64>(members - 1, 0);
        for (auto it = value.begin(); it != value.end(); ++it) {
            tally.others += 4;
            add<Writing::twiceQuoted>(it.key(), tally);
            countTwiceQuoted(it.value(), tally);
        }
        return;
    }
    case Json::value_t::array: {
        const qint64 elements = qint64(value.size());
        tally.others += 2 + std::max<qint64>(elements - 1, 0);
        for (const Json &element : value)
            countTwiceQuoted(element, tally);
        return;
    }
    case Json::value_t::string:
        tally.others += 4;
        add<Writing::twiceQuoted>(value.get_ref<const std::string &>(), tally);
        return;
    default:
        add<Writing::quoted>(value.dump(), tally);
        return;
    }
}

} // namespace

AgentTokenTally AgentTokenTally::of(const Json &value)
{
    AgentTokenTally tally;
    count(value, tally);
    return tally;
}

AgentTokenTally AgentTokenTally::ofText(std::string_view utf8)
{
    AgentTokenTally tally;
    add<Writing::raw>(utf8, tally);
    return tally;
}

AgentTokenTally AgentTokenTally::ofQuotedJson(const Json &value)
{
    AgentTokenTally tally;
    tally.others += 2;
    countTwiceQuoted(value, tally);
    return tally;
}

qint64 AgentTokenTally::tokens() const noexcept
{
    // The text estimate is an int, as ContextWindow::estimateTokens answers it.
    return qint64(int(others + (words + 2) / 3)) + binary;
}

AgentTokenTally &AgentTokenTally::operator+=(const AgentTokenTally &other) noexcept
{
    words += other.words;
    others += other.others;
    binary += other.binary;
    return *this;
}

AgentTokenTally &AgentTokenTally::operator-=(const AgentTokenTally &other) noexcept
{
    words -= other.words;
    others -= other.others;
    binary -= other.binary;
    return *this;
}

} // namespace talvane
