#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace talvane {

/// Every JSON value this application writes: members keep the order in which
/// they were inserted.
using Json = nlohmann::ordered_json;

/// A JSON string value holding `text` as UTF-8.
[[nodiscard]] Json jsonString(const QString &text);

/// Compact JSON text (no spaces, no line breaks).
[[nodiscard]] QString jsonDump(const Json &value);

/// How deep arrays and objects may nest in JSON text read from outside: the
/// JSON library copies and writes values with one call per level, so deeper
/// text could use up the stack.
inline constexpr int maxJsonDepth = 512;

/// The offset of the bracket at which `text` first nests arrays and objects
/// deeper than maxJsonDepth; empty when it never does, or closes a bracket it
/// never opened first. A linear scan that checks nothing else.
[[nodiscard]] std::optional<std::size_t> jsonTooDeepAt(std::string_view text);

/// Json::parse for text from outside, with the same results but that text
/// nested deeper than maxJsonDepth is malformed: Json::parse_error is thrown,
/// or without `allowExceptions` the value answered is discarded. Linear in the
/// text, also where one object holds many members.
[[nodiscard]] Json jsonParseText(std::string_view text, bool allowExceptions = true);

/// What jsonReadText read: the value, discarded on a failure, and then where
/// the text fails as the JSON library counts it (a byte count; one past the end
/// when the text ends too soon).
struct JsonReading
{
    Json value;
    std::size_t failedAt = 0;
};

/// jsonParseText without exceptions, that also says where a failing text fails:
/// a syntax error, a number outside the double range or nesting too deep.
[[nodiscard]] JsonReading jsonReadText(std::string_view text);

/// Parses JSON text; empty when the text is not one complete JSON value.
[[nodiscard]] std::optional<Json> jsonTryParse(QStringView text);

/// Parses JSON text; throws FormatError when the text is not one complete JSON value.
[[nodiscard]] Json jsonParse(QStringView text);

/// The value as a signed 64-bit integer; empty for anything else (a float such
/// as 3.0, a boolean, an unsigned value above the signed range).
[[nodiscard]] std::optional<qint64> jsonInt64(const Json &value);

/// Strict member readers for stored JSON objects. Each throws FormatError
/// naming the member when the object is not an object, or when the member is
/// missing (required readers) or has another type.
[[nodiscard]] QString jsonText(const Json &object, std::string_view member);
[[nodiscard]] qint64 jsonInteger(const Json &object, std::string_view member);
/// As jsonInteger, and the value must fit in an `int`.
[[nodiscard]] int jsonInt(const Json &object, std::string_view member);
/// Absent or null gives empty; any other non-text value throws.
[[nodiscard]] std::optional<QString> jsonOptionalText(const Json &object, std::string_view member);
/// Absent or null gives empty; any other non-integer value throws.
[[nodiscard]] std::optional<qint64> jsonOptionalInteger(const Json &object, std::string_view member);

/// Throws FormatError unless `value` is a JSON object; `what` names the record.
void jsonRequireObject(const Json &value, std::string_view what);

/// Throws FormatError unless `value` is a JSON array; `what` names the list.
void jsonRequireArray(const Json &value, std::string_view what);

} // namespace talvane
