#include "agent/agent_token_tally.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>

namespace talvane {

namespace {

// What one byte of UTF-8 text adds: ASCII letters, digits and spaces one
// word, other ASCII one other, a lead byte the weight of its code point (two
// in the BMP, three above it, a surrogate pair once the text is UTF-16),
// continuation bytes nothing.
struct ByteCost
{
    quint8 words = 0;
    quint8 others = 0;
};

using CostTable = std::array<ByteCost, 256>;

constexpr CostTable rawCosts()
{
    CostTable table{};
    for (int c = 0; c < 256; ++c) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == ' ';
        if (c < 0x80)
            table[c] = word ? ByteCost{1, 0} : ByteCost{0, 1};
        else if ((c & 0xC0) != 0x80)
            table[c] = ByteCost{0, quint8(c >= 0xF0 ? 3 : 2)};
    }
    return table;
}

// The same inside a JSON string as the compact writer prints it: '"' and '\'
// after a backslash, \b \t \n \f \r, the other control characters as \u00XX.
constexpr CostTable quotedCosts()
{
    CostTable table = rawCosts();
    table['"'] = table['\\'] = ByteCost{0, 2};
    for (int c = 0; c < 0x20; ++c)
        table[c] = ByteCost{5, 1};
    for (const char c : {'\b', '\t', '\n', '\f', '\r'})
        table[size_t(c)] = ByteCost{1, 1};
    return table;
}

constexpr CostTable rawTable = rawCosts();
constexpr CostTable quotedTable = quotedCosts();

void add(std::string_view text, const CostTable &table, AgentTokenTally &tally)
{
    qint64 words = 0;
    qint64 others = 0;
    for (const char c : text) {
        const ByteCost cost = table[static_cast<unsigned char>(c)];
        words += cost.words;
        others += cost.others;
    }
    tally.words += words;
    tally.others += others;
}

void countQuoted(const std::string &text, AgentTokenTally &tally)
{
    if (!Utf8::isValid(QByteArrayView(text.data(), qsizetype(text.size()))))
        (void)Json(text).dump(); // throws the writer's own error for text that is not UTF-8
    tally.others += 2;
    add(text, quotedTable, tally);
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
    add(utf8, rawTable, tally);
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
