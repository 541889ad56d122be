#pragma once

#include "core/method_call.h"
#include "core/method_reply.h"

#include <QByteArray>
#include <QVariant>

namespace talvane {

/// The one encoding of values that cross a method channel, written with
/// `QDataStream`. Every value arrives as an independent copy of the same type:
///
/// | sent                                   | received                      |
/// |----------------------------------------|-------------------------------|
/// | null `QVariant`, `nullptr`              | null `QVariant`               |
/// | bool                                   | bool                          |
/// | int (and smaller integers)             | int                           |
/// | qint64, uint, quint64 up to INT64_MAX  | qint64                        |
/// | double, float                          | double                        |
/// | `QString`                              | `QString` (text)              |
/// | `QByteArray`                           | `QByteArray` (bytes, not text)|
/// | `QVariantList`, `QStringList`          | `QVariantList`                |
/// | `QVariantMap`, `QVariantHash`          | `QVariantMap`                 |
/// | `OrderedMap`                           | `OrderedMap`, order kept      |
///
/// A null member of a map stays present with a null value, so absent and null
/// differ. A key sent twice in one map keeps its first place and its last
/// value; decoding takes linear time in the number of members. Any other type is refused with a
/// FormatError naming it, as is malformed or truncated input (nesting deeper than 64 levels included).
class StandardMessageCodec final
{
public:
    StandardMessageCodec() = delete;

    [[nodiscard]] static QByteArray encode(const QVariant &value);
    [[nodiscard]] static QVariant decode(const QByteArray &bytes);

    [[nodiscard]] static QByteArray encodeMethodCall(const MethodCall &call);
    [[nodiscard]] static MethodCall decodeMethodCall(const QByteArray &bytes);

    [[nodiscard]] static QByteArray encodeReply(const MethodReply &reply);
    [[nodiscard]] static MethodReply decodeReply(const QByteArray &bytes);
};

} // namespace talvane
