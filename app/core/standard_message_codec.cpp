/*
 * Turns variant values, method calls and replies into bytes and back. A Writer puts one tag byte
 * before each value and recurses into lists and maps; a Reader switches on that byte and rebuilds
 * the value, so the two must change together. Calls put the untagged method name before the
 * arguments, and replies put one kind byte before their content. Bad input on either side ends in
 * a thrown FormatError, and each decoder finishes by checking that the message is used up.
 */
#include "core/standard_message_codec.h"

#include "core/errors.h"
#include "core/ordered_map.h"

#include <QDataStream>
#include <QIODevice>

#include <limits>

namespace talvane {

namespace {

// Both sides set this version, since QDataStream's layout of a type can differ between versions.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;
constexpr int kMaxDepth = 64;

// These numbers are the wire format: the Reader casts the raw byte back to a Tag, so renumbering
// one side alone misreads messages.
enum class Tag : quint8 {
    null = 0,
    falseValue = 1,
    trueValue = 2,
    int32 = 3,
    int64 = 4,
    float64 = 5,
    text = 6,
    bytes = 7,
    list = 8,
    map = 9,
    orderedMap = 10,
};

// First byte of a reply. It is separate from Tag, so 0 here means success and not null.
enum class Envelope : quint8 { success = 0, error = 1, notImplemented = 2, missingHandler = 3 };

class Writer
{
public:
    explicit Writer(QByteArray *bytes) : m_stream(bytes, QIODevice::WriteOnly)
    {
        m_stream.setVersion(kStreamVersion);
    }

    QDataStream &stream() { return m_stream; }

    void tag(Tag tag) { m_stream << quint8(tag); }

    // Depth counts the containers around this value: the outermost has 0, and an item inside 64
    // nested lists has 64 and still passes, while one at 65 throws. The limit bounds the recursion
    // and equals the Reader's, so nesting accepted here is accepted there.
    void value(const QVariant &value, int depth = 0)
    {
        if (depth > kMaxDepth)
            throw FormatError(
                QStringLiteral("channel value nests deeper than %1 levels").arg(kMaxDepth));
        // Tests for a missing value rather than isNull(), so a null QString is still sent as text.
        if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
            tag(Tag::null);
            return;
        }
        // A registered class has no constant type id to use as a case label, so it is compared
        // before the switch.
        if (value.metaType() == QMetaType::fromType<OrderedMap>()) {
            const OrderedMap map = value.value<OrderedMap>();
            tag(Tag::orderedMap);
            m_stream << quint32(map.size());
            for (const auto &[key, member] : map.entries()) {
                // Keys are text by definition and carry no tag; the Reader must fetch them with
                // text(), not value().
                m_stream << key;
                this->value(member, depth + 1);
            }
            return;
        }
        switch (value.typeId()) {
        case QMetaType::Bool:
            tag(value.toBool() ? Tag::trueValue : Tag::falseValue);
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
            tag(Tag::int32);
            m_stream << qint32(value.toInt());
            return;
        // A uint such as 4000000000 does not fit an int32, and the width of long depends on the
        // platform, so these go out as 64 bits.
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            tag(Tag::int64);
            m_stream << qint64(value.toLongLong());
            return;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong number = value.toULongLong();
            // The wire has only signed integers: 9223372036854775807 passes, but
            // 9223372036854775808 would turn negative in the cast and is refused.
            if (number > qulonglong(std::numeric_limits<qint64>::max()))
                throw FormatError(QStringLiteral("channel integer %1 is out of range").arg(number));
            tag(Tag::int64);
            m_stream << qint64(number);
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            tag(Tag::float64);
            m_stream << value.toDouble();
            return;
        case QMetaType::QString:
            tag(Tag::text);
            m_stream << value.toString();
            return;
        case QMetaType::QByteArray:
            tag(Tag::bytes);
            m_stream << value.toByteArray();
            return;
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            tag(Tag::list);
            m_stream << quint32(list.size());
            for (const QVariant &item : list)
                this->value(item, depth + 1);
            return;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            const QVariantMap map = value.toMap();
            tag(Tag::map);
            m_stream << quint32(map.size());
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                m_stream << it.key();
                this->value(it.value(), depth + 1);
            }
            return;
        }
        default:
            throw FormatError(QStringLiteral("a value of type %1 cannot cross a channel")
                                  .arg(QString::fromLatin1(value.metaType().name())));
        }
    }

private:
    QDataStream m_stream;
};

class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_size(bytes.size()), m_stream(bytes)
    {
        m_stream.setVersion(kStreamVersion);
    }

    quint8 byte()
    {
        quint8 b = 0;
        m_stream >> b;
        check();
        return b;
    }

    QString text()
    {
        QString s;
        m_stream >> s;
        check();
        return s;
    }

    QVariant value(int depth = 0)
    {
        if (depth > kMaxDepth)
            fail(QStringLiteral("nests deeper than %1 levels").arg(kMaxDepth));
        switch (Tag(byte())) {
        case Tag::null:
            return {};
        case Tag::falseValue:
            return false;
        case Tag::trueValue:
            return true;
        case Tag::int32:
            return read<qint32>();
        case Tag::int64:
            // A small number sent as 64 bits stays 64 bits: a uint 5 comes back as qint64 5, not
            // int.
            return QVariant::fromValue(read<qint64>());
        case Tag::float64:
            return read<double>();
        case Tag::text:
            return text();
        case Tag::bytes:
            return read<QByteArray>();
        case Tag::list: {
            const quint32 count = length();
            QVariantList list;
            // length() has capped the count at the number of bytes left, so the message size
            // bounds this reservation.
            list.reserve(count);
            for (quint32 i = 0; i < count; ++i)
                list.append(value(depth + 1));
            return list;
        }
        case Tag::map: {
            const quint32 count = length();
            QVariantMap map;
            for (quint32 i = 0; i < count; ++i) {
                // The key gets its own statement because C++ does not fix the order in which
                // arguments are evaluated, and the key comes first in the stream.
                const QString key = text();
                map.insert(key, value(depth + 1));
            }
            return map;
        }
        case Tag::orderedMap: {
            const quint32 count = length();
            QList<OrderedMap::Entry> entries;
            entries.reserve(count);
            for (quint32 i = 0; i < count; ++i) {
                QString key = text();
                entries.append({std::move(key), value(depth + 1)});
            }
            return QVariant::fromValue(OrderedMap::fromEntries(std::move(entries)));
        }
        }
        // Each known tag returns above, so only a byte above 10 gets here.
        fail(QStringLiteral("has an unknown type tag"));
    }

    // Call after the last read; without it a message followed by stray bytes would decode as if it
    // were whole.
    void expectEnd()
    {
        if (!m_stream.atEnd())
            fail(QStringLiteral("has trailing bytes"));
    }

    [[noreturn]] static void fail(const QString &why)
    {
        throw FormatError(QStringLiteral("channel message ") + why);
    }

private:
    template<typename T>
    T read()
    {
        T value{};
        m_stream >> value;
        check();
        return value;
    }

    // A count can never exceed the bytes left, since every item takes at
    // least one; this keeps a forged count from reserving gigabytes.
    quint32 length()
    {
        const quint32 count = read<quint32>();
        // The count itself is already consumed here. A list of three nulls takes 8 bytes: after
        // the tag and the 4-byte count 3 remain, so a count of 3 passes and 4 fails.
        if (qint64(count) > m_size - m_stream.device()->pos())
            fail(QStringLiteral("announces more items than it holds"));
        return count;
    }

    // Runs after each read and before the value is used, because QDataStream reports a short read
    // only through its status.
    void check()
    {
        if (m_stream.status() != QDataStream::Ok)
            fail(QStringLiteral("is truncated or malformed"));
    }

    qint64 m_size;
    QDataStream m_stream;
};

} // namespace

QByteArray StandardMessageCodec::encode(const QVariant &value)
{
    QByteArray bytes;
    Writer writer(&bytes);
    writer.value(value);
    return bytes;
}

QVariant StandardMessageCodec::decode(const QByteArray &bytes)
{
    Reader reader(bytes);
    QVariant value = reader.value();
    reader.expectEnd();
    return value;
}

QByteArray StandardMessageCodec::encodeMethodCall(const MethodCall &call)
{
    QByteArray bytes;
    Writer writer(&bytes);
    writer.stream() << call.method;
    writer.value(call.arguments);
    return bytes;
}

MethodCall StandardMessageCodec::decodeMethodCall(const QByteArray &bytes)
{
    Reader reader(bytes);
    MethodCall call;
    call.method = reader.text();
    call.arguments = reader.value();
    reader.expectEnd();
    return call;
}

QByteArray StandardMessageCodec::encodeReply(const MethodReply &reply)
{
    QByteArray bytes;
    Writer writer(&bytes);
    switch (reply.kind()) {
    case MethodReply::Kind::success:
        writer.stream() << quint8(Envelope::success);
        writer.value(reply.value());
        break;
    case MethodReply::Kind::error:
        writer.stream() << quint8(Envelope::error) << reply.code() << reply.message();
        writer.value(reply.details());
        break;
    case MethodReply::Kind::notImplemented:
        writer.stream() << quint8(Envelope::notImplemented);
        break;
    case MethodReply::Kind::missingHandler:
        writer.stream() << quint8(Envelope::missingHandler);
        break;
    }
    return bytes;
}

MethodReply StandardMessageCodec::decodeReply(const QByteArray &bytes)
{
    Reader reader(bytes);
    // Also the final answer for the notImplemented case, which therefore only breaks.
    MethodReply reply = MethodReply::notImplemented();
    switch (Envelope(reader.byte())) {
    case Envelope::success:
        reply = MethodReply::success(reader.value());
        break;
    case Envelope::error: {
        // Code and message are read in statements of their own, leaving a single read among the
        // arguments below, so the stream order is fixed.
        const QString code = reader.text();
        const QString message = reader.text();
        reply = MethodReply::error(code, message, reader.value());
        break;
    }
    case Envelope::notImplemented:
        break;
    case Envelope::missingHandler:
        reply = MethodReply::missingHandler();
        break;
    default:
        Reader::fail(QStringLiteral("has an unknown reply kind"));
    }
    reader.expectEnd();
    return reply;
}

} // namespace talvane
