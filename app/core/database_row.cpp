/*
 * Reads typed values from a result row by column name and throws FormatError instead of converting
 * text to numbers or numbers to text. Each reader looks the column up, then tests for NULL, then
 * checks the type. The optional readers accept NULL, but a missing column still throws.
 */
#include "core/database_row.h"

#include "core/errors.h"
#include "core/variant_integer.h"

namespace talvane {

namespace {

// A plain map lookup would return an invalid QVariant for a missing name, which `isNull` would
// take for NULL. The reference points into `row` and lives no longer than it.
const QVariant &column(const DatabaseRow &row, const QString &name)
{
    const auto it = row.constFind(name);
    if (it == row.cend())
        throw FormatError(QStringLiteral("Database row has no column \"%1\"").arg(name));
    return *it;
}

[[noreturn]] void throwType(const QString &name, const char *expected)
{
    throw FormatError(
        QStringLiteral("Database column \"%1\" is not %2").arg(name, QString::fromLatin1(expected)));
}

bool isNull(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

} // namespace

qint64 rowInteger(const DatabaseRow &row, const QString &name)
{
    const QVariant &value = column(row, name);
    // NULL and a non-integer both become an empty optional, so one check rejects both.
    const std::optional<qint64> number = isNull(value) ? std::nullopt : variantInteger(value);
    if (!number)
        throwType(name, "an integer");
    return *number;
}

QString rowText(const DatabaseRow &row, const QString &name)
{
    const QVariant &value = column(row, name);
    // The type is compared exactly because toString would turn the integer 42 into "42".
    if (isNull(value) || value.typeId() != QMetaType::QString)
        throwType(name, "text");
    return value.toString();
}

std::optional<qint64> rowOptionalInteger(const DatabaseRow &row, const QString &name)
{
    const QVariant &value = column(row, name);
    if (isNull(value))
        return std::nullopt;
    const std::optional<qint64> number = variantInteger(value);
    if (!number)
        throwType(name, "an integer or NULL");
    return number;
}

std::optional<QString> rowOptionalText(const DatabaseRow &row, const QString &name)
{
    const QVariant &value = column(row, name);
    if (isNull(value))
        return std::nullopt;
    if (value.typeId() != QMetaType::QString)
        throwType(name, "text or NULL");
    return value.toString();
}

} // namespace talvane
