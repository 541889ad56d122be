/*
 * Decodes UTF-8 through Qt and validates it through simdjson. The two decoders differ only in
 * whether the error state is examined afterwards.
 */
#include "core/utf8.h"

#include "core/errors.h"

#include <QStringDecoder>

#include <simdjson.h>

namespace talvane {

QString Utf8::strict(QByteArrayView bytes)
{
    // Stateless decoding treats a sequence cut off at the end as an error instead of holding it
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("malformed UTF-8"));
    return text;
}

QString Utf8::lenient(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

bool Utf8::isValid(QByteArrayView bytes) noexcept
{
    return simdjson::validate_utf8(bytes.data(), size_t(bytes.size()));
}

} // namespace talvane
