/*
 * Converts between JSON text and values and reads typed members out of stored objects. Text passes
 * the depth scan of jsonTooDeepAt, then the library's event parser drives ValueBuilder, which
 * assembles the value; jsonTryParse and jsonParse put the QString conversion in front and turn a
 * discarded value into an empty result or a FormatError. The member readers all go through
 * findMember, so a value that is not an object fails in the same way for each of them.
 */
#include "core/json.h"

#include "core/errors.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace talvane {

namespace {

QString memberName(std::string_view member)
{
    // A string_view need not end in a null byte, so the length goes along.
    return QString::fromUtf8(member.data(), qsizetype(member.size()));
}

// `expected` completes the sentence: "an integer" for member "id" gives: JSON member "id" is not
// an integer. Both texts go into one arg() call, so a "%2" inside a member name is not taken for a
// placeholder.
[[noreturn]] void throwMember(std::string_view member, const char *expected)
{
    throw FormatError(QStringLiteral("JSON member \"%1\" is not %2")
                          .arg(memberName(member), QString::fromLatin1(expected)));
}

// Null means absent; a member that holds JSON null still gives a pointer. The pointer leads into
// `object` and is valid only while that object lives unchanged.
const Json *findMember(const Json &object, std::string_view member)
{
    if (!object.is_object())
        throw FormatError(
            QStringLiteral("JSON value holding \"%1\" is not an object").arg(memberName(member)));
    const auto it = object.find(member);
    return it == object.end() ? nullptr : &*it;
}

const Json &requireMember(const Json &object, std::string_view member)
{
    const Json *value = findMember(object, member);
    if (!value)
        throw FormatError(QStringLiteral("JSON member \"%1\" is missing").arg(memberName(member)));
    return *value;
}

// get_ref throws the library's own type error for anything but a string, so callers test
// is_string() first to get a FormatError instead.
QString textOf(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

/// Builds the value Json::parse builds. Json's objects find a key by walking
/// their members, so Json::parse takes time quadratic in the members of one
/// object (a 400 KB object of distinct keys took over a minute); this builder
/// finds a repeated key through an index once an object has many members.
class ValueBuilder
{
public:
    explicit ValueBuilder(bool allowExceptions) : m_allowExceptions(allowExceptions) {}

    // The parser's events; each answers whether to go on.
    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(Json::number_integer_t value) { return place(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
    bool number_float(Json::number_float_t value, const std::string &) { return place(value); }
    bool string(std::string &value) { return place(std::move(value)); }
    bool binary(Json::binary_t &value) { return place(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    // Makes m_member point at the slot which the next value event fills. The parser reports keys
    // only inside an object, so m_open is not empty here.
    bool key(std::string &name)
    {
        Open &object = m_open.back();
        auto &members = object.value->get_ref<Json::object_t &>();
        // The library's ordered object is a vector of pairs underneath. Through that base,
        // emplace_back appends without the key search that the object's own insertion makes.
        auto &list = static_cast<Json::object_t::Container &>(members);
        // The first key to arrive with 32 members present builds the index. From then on the index
        // is not empty, so this branch is not taken again for that object.
        if (object.index.empty() && members.size() < indexedFrom) {
            // A repeated key keeps its first place and takes the later value.
            for (auto &member : list) {
                if (member.first == name) {
                    m_member = &member.second;
                    return true;
                }
            }
        } else {
            if (object.index.empty()) {
                for (std::size_t i = 0; i < list.size(); ++i)
                    object.index.emplace(list[i].first, i);
            }
            // list.size() is the position the append below will take, which keeps index and list
            // in step. Positions are stored, not pointers, because the growing vector moves its
            // members.
            const auto [found, added] = object.index.try_emplace(name, list.size());
            if (!added) {
                m_member = &list[found->second].second;
                return true;
            }
        }
        // The index holds its own copy of the name, so the name can be moved from now. The null
        // only reserves the place until the value arrives.
        list.emplace_back(std::move(name), nullptr);
        m_member = &list.back().second;
        return true;
    }
    bool end_object()
    {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array()
    {
        m_open.pop_back();
        return true;
    }
    // Taking the exception by its concrete type keeps `throw error` from slicing it to a base
    // class. Without exceptions, false stops the parser and m_failedAt alone records the failure.
    template<class Exception>
    bool parse_error(std::size_t position, const std::string &, const Exception &error)
    {
        m_failedAt = position;
        if (m_allowExceptions)
            throw error;
        return false;
    }

    /// The value read, or a discarded one after a failure.
    [[nodiscard]] Json take() &&
    {
        // A partly built root is dropped on failure. The optional is tested for presence, so any
        // recorded position counts as a failure.
        return m_failedAt ? Json(Json::value_t::discarded) : std::move(m_root);
    }

    /// Where the parser met the failure, if any (its byte count).
    [[nodiscard]] std::optional<std::size_t> failedAt() const { return m_failedAt; }

private:
    /// Members of an object up to which a key is looked for by walking them.
    static constexpr std::size_t indexedFrom = 32;

    // A container whose end has not been read yet. `index` maps a key to its position in the
    // object, and stays empty for arrays and small objects.
    struct Open
    {
        // Points to the container in its final place. It stays valid because a parent gets no
        // further members or elements until this child is closed.
        Json *value;
        std::unordered_map<std::string, std::size_t> index;
    };

    // Puts `value` where the text has it, and answers where it went.
    Json *put(Json value)
    {
        // With nothing open the value is the root. In an array it is appended; in an object key()
        // has run just before, and the value overwrites the slot at m_member.
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &container = *m_open.back().value;
        if (container.is_array()) {
            container.get_ref<Json::array_t &>().push_back(std::move(value));
            return &container.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool place(Json value)
    {
        put(std::move(value));
        return true;
    }

    // The empty container is stored first and then filled in place through the returned pointer,
    // so closing it only has to pop the stack.
    bool open(Json container)
    {
        m_open.push_back({put(std::move(container)), {}});
        return true;
    }

    bool m_allowExceptions;
    std::optional<std::size_t> m_failedAt;
    Json m_root;
    std::vector<Open> m_open;
    Json *m_member = nullptr;
};

} // namespace

Json jsonString(const QString &text)
{
    return Json(text.toStdString());
}

QString jsonDump(const Json &value)
{
    // Bytes that are not valid UTF-8 become replacement characters; the library's default handler
    // would throw. Other non-ASCII text is written unescaped.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::size_t> jsonTooDeepAt(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string. A
            // backslash at the very end just ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // The 512th nested bracket is still accepted; in a text of 513 opening brackets the
            // last one, at offset 512, is returned.
            if (++depth > maxJsonDepth)
                return i;
            break;
        case ']':
        case '}':
            // A bracket closing nothing is malformed there, before any depth
            // that follows: the parser reports it.
            if (--depth < 0)
                return std::nullopt;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

Json jsonParseText(std::string_view text, bool allowExceptions)
{
    if (!allowExceptions)
        return jsonReadText(text).value;
    // The scan comes before the parser, so no value nested too deep is ever built. The offset
    // becomes a count of bytes: offset 512 is reported as 513.
    if (const std::optional<std::size_t> deep = jsonTooDeepAt(text))
        throw Json::parse_error::create(101, *deep + 1, "arrays and objects nest too deep", nullptr);
    ValueBuilder builder(true);
    Json::sax_parse(text, &builder);
    return std::move(builder).take();
}

JsonReading jsonReadText(std::string_view text)
{
    if (const std::optional<std::size_t> deep = jsonTooDeepAt(text))
        return {Json(Json::value_t::discarded), *deep + 1};
    ValueBuilder builder(false);
    Json::sax_parse(text, &builder);
    // Zero is reported when nothing failed.
    const std::size_t failedAt = builder.failedAt().value_or(0);
    return {std::move(builder).take(), failedAt};
}

std::optional<Json> jsonTryParse(QStringView text)
{
    Json value = jsonParseText(text.toUtf8().toStdString(), false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

Json jsonParse(QStringView text)
{
    std::optional<Json> value = jsonTryParse(text);
    if (!value)
        throw FormatError(QStringLiteral("Stored text is not valid JSON"));
    // Returning *value without the move would copy the whole tree.
    return std::move(*value);
}

std::optional<qint64> jsonInt64(const Json &value)
{
    // The library's is_number_integer() is true for unsigned values too, so these are tested
    // first. Otherwise 18446744073709551615 would be converted and come out as -1.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

QString jsonText(const Json &object, std::string_view member)
{
    const Json &value = requireMember(object, member);
    if (!value.is_string())
        throwMember(member, "text");
    return textOf(value);
}

qint64 jsonInteger(const Json &object, std::string_view member)
{
    const std::optional<qint64> number = jsonInt64(requireMember(object, member));
    if (!number)
        throwMember(member, "an integer");
    // throwMember does not return, so the optional holds a number here.
    return *number;
}

int jsonInt(const Json &object, std::string_view member)
{
    const qint64 number = jsonInteger(object, member);
    // 2147483648 is accepted by jsonInteger but fails here, before the cast could change it.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throwMember(member, "a 32-bit integer");
    return int(number);
}

std::optional<QString> jsonOptionalText(const Json &object, std::string_view member)
{
    const Json *value = findMember(object, member);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throwMember(member, "text");
    return textOf(*value);
}

std::optional<qint64> jsonOptionalInteger(const Json &object, std::string_view member)
{
    const Json *value = findMember(object, member);
    if (!value || value->is_null())
        return std::nullopt;
    const std::optional<qint64> number = jsonInt64(*value);
    if (!number)
        throwMember(member, "an integer");
    return number;
}

void jsonRequireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw FormatError(QStringLiteral("Stored %1 is not a JSON object").arg(memberName(what)));
}

void jsonRequireArray(const Json &value, std::string_view what)
{
    if (!value.is_array())
        throw FormatError(QStringLiteral("Stored %1 is not a JSON array").arg(memberName(what)));
}

} // namespace talvane
