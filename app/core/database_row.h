#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace talvane {

/// One result row of the chat database as the record readers take it: column
/// name → value, with SQLite's storage classes mapped as INTEGER → qint64,
/// REAL → double, TEXT → QString, BLOB → QByteArray and NULL → a null QVariant
/// (an invalid QVariant is NULL too). Readers address columns by name, so the
/// column order of the query does not matter.
using DatabaseRow = QVariantMap;

/// Strict column readers. The schema is trusted: a missing column or a value of
/// another storage class throws FormatError naming the column. An integer may
/// be held in any integer type (variantInteger).
[[nodiscard]] qint64 rowInteger(const DatabaseRow &row, const QString &column);
[[nodiscard]] QString rowText(const DatabaseRow &row, const QString &column);
/// NULL gives empty; a non-NULL value must be an integer.
[[nodiscard]] std::optional<qint64> rowOptionalInteger(const DatabaseRow &row, const QString &column);
/// NULL gives empty; a non-NULL value must be text.
[[nodiscard]] std::optional<QString> rowOptionalText(const DatabaseRow &row, const QString &column);

} // namespace talvane
