#include "api/sse_decoder.h"

#include "core/errors.h"
#include "core/utf8.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace talvane {

namespace {

// Last CR or LF in [from, end), or null.
const char *lastLineBreak(const char *from, const char *end)
{
    for (const char *p = end; p > from; --p) {
        if (p[-1] == '\n' || p[-1] == '\r')
            return p - 1;
    }
    return nullptr;
}

[[noreturn]] void malformed()
{
    throw FormatError(QStringLiteral("malformed UTF-8 in the event stream"));
}

} // namespace

bool SseDecoder::isPaddedIn(QByteArrayView view, const QByteArray &buffer)
{
    const char *begin = buffer.constData();
    const char *end = begin + buffer.size();
    // data_ptr() only exposes the allocation; it neither detaches nor writes.
    const qsizetype room = const_cast<QByteArray &>(buffer).data_ptr().freeSpaceAtEnd();
    return view.data() >= begin && view.data() + view.size() <= end
           && room >= SseDecoder::payloadPadding - (end - (view.data() + view.size()));
}

void SseDecoder::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    holdPending();
    if (m_position < m_chunk.size())
        m_carry.append(m_chunk.constData() + m_position, m_chunk.size() - m_position);
    m_chunk = bytes;
    m_position = 0;
    m_nextLf = -1;
    m_validatedTo = 0;
    m_lineByLine = false;
}

void SseDecoder::validateAhead(const char *lineEnd)
{
    const char *begin = m_chunk.constData();
    const char *from = begin + m_validatedTo;
    if (lineEnd < from)
        return;
    if (!m_lineByLine) {
        // A window ahead, not the whole chunk: lines read straight from the
        // bytes (see unreadLines) are checked by their reader.
        const char *windowEnd = begin + std::min(m_chunk.size(), lineEnd - begin + validationWindow);
        const char *last = lastLineBreak(lineEnd, windowEnd);
        if (Utf8::isValid(QByteArrayView(from, last - from))) {
            m_validatedTo = last - begin;
            return;
        }
        m_lineByLine = true;
    }
    if (!Utf8::isValid(QByteArrayView(from, lineEnd - from)))
        malformed();
    m_validatedTo = lineEnd - begin;
}

qsizetype SseDecoder::nextLineFeed()
{
    // Searched for again only once the read position has passed the last one
    // found, so a chunk is scanned once whatever its lines.
    if (m_nextLf < m_position) {
        const char *begin = m_chunk.constData() + m_position;
        const char *end = m_chunk.constData() + m_chunk.size();
        const auto *at = static_cast<const char *>(std::memchr(begin, '\n', size_t(end - begin)));
        m_nextLf = (at ? at : end) - m_chunk.constData();
    }
    return m_nextLf;
}

const char *SseDecoder::carriageReturnBefore(qsizetype lineFeed) const
{
    // Only the bytes up to the next LF are searched: a CR ends a line only
    // where it comes first, so each byte is searched once for each kind of
    // line break.
    return static_cast<const char *>(
        std::memchr(m_chunk.constData() + m_position, '\r', size_t(lineFeed - m_position)));
}

std::optional<QByteArrayView> SseDecoder::takeDataLineEvent()
{
    constexpr QByteArrayView field = "data:";
    const qsizetype size = m_chunk.size();
    const char *base = m_chunk.constData();
    if (m_pendingLines != 0 || m_skipLineFeed || !m_carry.isEmpty()
        || size - m_position < field.size() + 2
        || std::memcmp(base + m_position, field.data(), size_t(field.size())) != 0)
        return std::nullopt;
    const qsizetype lineFeed = nextLineFeed();
    // An over-long line is refused by the general path.
    if (lineFeed + 1 >= size || base[lineFeed + 1] != '\n' || carriageReturnBefore(lineFeed)
        || lineFeed - m_position > maxLineBytes)
        return std::nullopt;
    validateAhead(base + lineFeed + 1);
    QByteArrayView data(base + m_position + field.size(), lineFeed - m_position - field.size());
    if (data.startsWith(' '))
        data = data.sliced(1);
    m_position = lineFeed + 2;
    // The bytes after it in the chunk are its padding when there are enough.
    if (size - lineFeed >= payloadPadding)
        return data;
    m_pendingView = data;
    m_pendingLines = 1;
    return takePending();
}

std::optional<QByteArrayView> SseDecoder::takeLine()
{
    if (m_skipLineFeed && m_position < m_chunk.size()) {
        m_skipLineFeed = false;
        if (m_chunk.at(m_position) == '\n')
            ++m_position;
    }
    const char *begin = m_chunk.constData() + m_position;
    const char *end = m_chunk.constData() + m_chunk.size();
    const qsizetype lineFeed = nextLineFeed();
    const char *carriageReturn = carriageReturnBefore(lineFeed);
    const char *stop = carriageReturn ? carriageReturn : m_chunk.constData() + lineFeed;
    // Whether or not it has ended yet: a whole line may arrive in one chunk.
    if (m_carry.size() + (stop - begin) > maxLineBytes)
        throw FormatError(QStringLiteral("event-stream line too long"));
    if (stop == end)
        return std::nullopt;
    m_skipLineFeed = *stop == '\r';
    m_position = stop + 1 - m_chunk.constData();
    if (m_carry.isEmpty()) {
        validateAhead(stop);
        return QByteArrayView(begin, stop - begin);
    }
    // The rest of a line cut by the previous chunk end; checked whole, as its
    // first bytes may end a character begun in the previous chunk.
    m_validatedTo = stop - m_chunk.constData();
    holdPending();
    m_joined = std::exchange(m_carry, {});
    m_joined.append(begin, stop - begin);
    if (!Utf8::isValid(m_joined))
        malformed();
    return QByteArrayView(m_joined);
}

std::optional<QByteArrayView> SseDecoder::next()
{
    for (;;) {
        if (const std::optional<QByteArrayView> payload = takeDataLineEvent())
            return payload;
        const std::optional<QByteArrayView> line = takeLine();
        if (!line)
            return std::nullopt;
        if (auto payload = addLine(*line))
            return payload;
    }
}

std::optional<QByteArrayView> SseDecoder::finish()
{
    holdPending();
    if (m_position < m_chunk.size())
        m_carry.append(m_chunk.constData() + m_position, m_chunk.size() - m_position);
    m_chunk.clear();
    m_position = 0;
    m_nextLf = -1;
    if (!m_carry.isEmpty()) {
        m_joined = std::exchange(m_carry, {});
        if (!Utf8::isValid(m_joined))
            malformed();
        if (auto payload = addLine(m_joined))
            return payload;
    }
    if (m_pendingLines == 0)
        return std::nullopt;
    return takePending();
}

void SseDecoder::holdPending()
{
    if (!m_pendingView)
        return;
    const QByteArrayView view = *std::exchange(m_pendingView, std::nullopt);
    m_pending.resize(0);
    m_pending.reserve(view.size() + payloadPadding);
    m_pending.append(view.data(), view.size());
}

QByteArrayView SseDecoder::takePending()
{
    m_pendingLines = 0;
    if (m_pendingView) {
        const QByteArrayView view = *std::exchange(m_pendingView, std::nullopt);
        if (isPaddedIn(view, m_chunk) || isPaddedIn(view, m_joined))
            return view;
        m_pendingView = view;
        holdPending();
    }
    m_pending.reserve(m_pending.size() + payloadPadding);
    return QByteArrayView(m_pending);
}

std::optional<QByteArrayView> SseDecoder::addLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        if (m_pendingLines == 0)
            return std::nullopt;
        return takePending();
    }
    if (!line.startsWith("data:"))
        return std::nullopt;
    QByteArrayView data = line.sliced(5);
    if (data.startsWith(' '))
        data = data.sliced(1);
    if (m_pendingLines == 0) {
        m_pendingView = data;
    } else {
        holdPending();
        if (m_pending.size() + 1 + data.size() > maxLineBytes)
            throw FormatError(QStringLiteral("event-stream event too long"));
        m_pending.append('\n');
        m_pending.append(data.data(), data.size());
    }
    ++m_pendingLines;
    return std::nullopt;
}

} // namespace talvane
