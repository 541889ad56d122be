#include "api/sse_decoder.h"

#include "api/utf8.h"
#include "core/errors.h"

#include <cstring>

namespace talvane {

namespace {

// First CR or LF in [from, end), or end.
const char *lineBreak(const char *from, const char *end)
{
    for (const char *p = from; p < end; ++p) {
        if (*p == '\n' || *p == '\r')
            return p;
    }
    return end;
}

} // namespace

void SseDecoder::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_position > 0 && m_position >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

std::optional<QByteArray> SseDecoder::next()
{
    for (;;) {
        const char *begin = m_buffer.constData() + m_position;
        const char *end = m_buffer.constData() + m_buffer.size();
        if (m_skipLineFeed && begin < end) {
            m_skipLineFeed = false;
            if (*begin == '\n') {
                ++m_position;
                continue;
            }
        }
        const char *stop = lineBreak(begin, end);
        if (stop == end) {
            if (end - begin > maxLineBytes)
                throw FormatError(QStringLiteral("event-stream line too long"));
            return std::nullopt;
        }
        const QByteArrayView line(begin, stop - begin);
        m_skipLineFeed = *stop == '\r';
        m_position = stop + 1 - m_buffer.constData();
        if (auto payload = addLine(line))
            return payload;
    }
}

std::optional<QByteArray> SseDecoder::finish()
{
    if (m_position < m_buffer.size()) {
        const QByteArray rest = m_buffer.mid(m_position);
        m_buffer.clear();
        m_position = 0;
        if (auto payload = addLine(rest))
            return payload;
    }
    if (m_pendingLines == 0)
        return std::nullopt;
    m_pendingLines = 0;
    return std::exchange(m_pending, {});
}

std::optional<QByteArray> SseDecoder::addLine(QByteArrayView line)
{
    if (!Utf8::isValid(line))
        throw FormatError(QStringLiteral("malformed UTF-8 in the event stream"));
    if (line.isEmpty()) {
        if (m_pendingLines == 0)
            return std::nullopt;
        m_pendingLines = 0;
        return std::exchange(m_pending, {});
    }
    if (!line.startsWith("data:"))
        return std::nullopt;
    QByteArrayView data = line.sliced(5);
    if (data.startsWith(' '))
        data = data.sliced(1);
    if (m_pendingLines == 0) {
        m_pending.reserve(data.size() + payloadPadding);
    } else {
        m_pending.reserve(m_pending.size() + 1 + data.size() + payloadPadding);
        m_pending.append('\n');
    }
    m_pending.append(data.data(), data.size());
    ++m_pendingLines;
    return std::nullopt;
}

} // namespace talvane
