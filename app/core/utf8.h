#pragma once

#include <QByteArrayView>
#include <QString>

namespace talvane {

/// UTF-8 decoding in the two strengths the clients need.
class Utf8 final
{
public:
    Utf8() = delete;

    /// Decodes `bytes`; any malformed sequence (also a truncated one at the end)
    /// throws FormatError.
    [[nodiscard]] static QString strict(QByteArrayView bytes);
    /// Decodes `bytes`, replacing malformed sequences with U+FFFD.
    [[nodiscard]] static QString lenient(QByteArrayView bytes);
    /// Whether `bytes` is well-formed UTF-8, without decoding it.
    [[nodiscard]] static bool isValid(QByteArrayView bytes) noexcept;
};

} // namespace talvane
