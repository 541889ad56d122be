#include "core/json.h"

#include "core/errors.h"

#include <limits>

namespace talvane {

namespace {

QString memberName(std::string_view member)
{
    return QString::fromUtf8(member.data(), qsizetype(member.size()));
}

[[noreturn]] void throwMember(std::string_view member, const char *expected)
{
    throw FormatError(QStringLiteral("JSON member \"%1\" is not %2")
                          .arg(memberName(member), QString::fromLatin1(expected)));
}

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

QString textOf(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

} // namespace

Json jsonString(const QString &text)
{
    return Json(text.toStdString());
}

QString jsonDump(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::size_t> jsonTooDeepAt(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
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
            if (++depth > maxJsonDepth)
                return i;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

Json jsonParseText(std::string_view text, bool allowExceptions)
{
    if (const std::optional<std::size_t> deep = jsonTooDeepAt(text)) {
        if (!allowExceptions)
            return Json(Json::value_t::discarded);
        throw Json::parse_error::create(101, *deep + 1, "arrays and objects nest too deep", nullptr);
    }
    return Json::parse(text, nullptr, allowExceptions);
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
    return std::move(*value);
}

std::optional<qint64> jsonInt64(const Json &value)
{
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
    return *number;
}

int jsonInt(const Json &object, std::string_view member)
{
    const qint64 number = jsonInteger(object, member);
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
