/*
 * Turns the bytes of one HTTP/1.x answer into a status, headers and body bytes with a state
 * machine that can pause at any byte. feed runs the current state until the input or the answer
 * ends; parseHead and startBody choose how the body is delimited, and m_pending carries an
 * unfinished head or line to the next call. Malformed input leaves through broken, which throws.
 * The owner calls finishAtClose when the connection ends, since only that can complete a body
 * without a stated length.
 */
#include "api/network/http_response_parser.h"

#include "api/http_exception.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace talvane {

namespace {

// Longest chunk-size line (size plus extensions) taken from a server.
constexpr qsizetype kMaxChunkLine = 4096;

[[noreturn]] void broken(const char *what)
{
    throw HttpException(HttpFailure::ConnectionInterrupted, QString::fromLatin1(what), true);
}

bool isDigits(const QByteArray &text)
{
    // Empty text, signs and spaces are refused, so once the length is bounded the conversions
    // after this check cannot fail.
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The comma-separated tokens of a header value, trimmed and lower-cased.
QList<QByteArray> tokens(const QByteArray &value)
{
    QList<QByteArray> out;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray token = part.trimmed().toLower();
        if (!token.isEmpty())
            out.append(token);
    }
    return out;
}

} // namespace

QByteArray HttpResponseParser::header(const QByteArray &name) const
{
    QByteArray out;
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!out.isEmpty())
            out += ", ";
        out += value;
    }
    return out;
}

// The result is smaller than size only when the answer ended inside data; NetworkHttpReply uses
// that to detect surplus bytes.
qsizetype HttpResponseParser::feed(const char *data, qsizetype size, QByteArray &body)
{
    qsizetype pos = 0;
    while (pos < size) {
        switch (m_state) {
        case State::Head: {
            // Blank lines before a status line (after an interim answer) are skipped.
            while (m_pending.isEmpty() && pos < size && (data[pos] == '\r' || data[pos] == '\n'))
                ++pos;
            if (pos == size)
                break;
            m_anyByte = true;
            // The scan resumes near the old end rather than at the start of the head. The
            // look-back below still finds an end split over two calls, such as "\r\n\r" pending
            // and "\n" arriving now.
            const qsizetype searchFrom = std::max<qsizetype>(0, m_pending.size() - 3);
            // m_pending is shorter than kMaxHeadSize here, because reaching that size without an
            // end throws, so there is room for at least five bytes and each pass moves forward.
            const qsizetype room = kMaxHeadSize + 4 - m_pending.size();
            const qsizetype take = std::min(size - pos, room);
            m_pending.append(data + pos, take);
            qsizetype end = -1;
            for (qsizetype i = searchFrom; i < m_pending.size(); ++i) {
                if (m_pending.at(i) != '\n')
                    continue;
                // A bare "\n\n" ends the head as well as "\r\n\r\n" does.
                if (i >= 1 && m_pending.at(i - 1) == '\n') {
                    end = i + 1;
                    break;
                }
                if (i >= 2 && m_pending.at(i - 1) == '\r' && m_pending.at(i - 2) == '\n') {
                    end = i + 1;
                    break;
                }
            }
            if (end < 0) {
                if (m_pending.size() >= kMaxHeadSize)
                    broken("The response head is too large");
                pos += take;
                break;
            }
            if (end > kMaxHeadSize)
                broken("The response head is too large");
            // Bytes past the head's end go back to the input.
            pos += take - (m_pending.size() - end);
            // With 100 bytes pending, 50 taken and the end at 120, pos advances by 20 and the
            // other 30 bytes are read again as body or as the next head.
            m_pending.truncate(end);
            // The buffer is emptied before parsing because the next head or the first chunk-size
            // line starts in it.
            const QByteArray head = std::exchange(m_pending, {});
            parseHead(head);
            break;
        }
        case State::Length:
        case State::ChunkData: {
            const qsizetype n = qsizetype(std::min<qint64>(m_remaining, size - pos));
            body.append(data + pos, n);
            pos += n;
            m_remaining -= n;
            if (m_remaining == 0)
                m_state = m_state == State::Length ? State::Done : State::ChunkDataEnd;
            break;
        }
        case State::ChunkSize: {
            QByteArray line;
            if (!takeLine(data, size, pos, line, kMaxChunkLine))
                break;
            const qsizetype end = line.indexOf(';');
            const QByteArray digits = (end < 0 ? line : line.left(end)).trimmed();
            // Fifteen hex digits stay below 2^60, so the conversion cannot overflow. "1a;x=1"
            // gives 26.
            if (digits.isEmpty() || digits.size() > 15
                || !std::all_of(digits.begin(), digits.end(),
                                [](char c) { return std::isxdigit(uchar(c)); }))
                broken("The response has a malformed chunk size");
            m_remaining = digits.toLongLong(nullptr, 16);
            m_state = m_remaining == 0 ? State::Trailers : State::ChunkData;
            break;
        }
        case State::ChunkDataEnd: {
            QByteArray line;
            // Only an empty line is valid after chunk data, so the tiny cap makes a wrong chunk
            // length fail after a few bytes instead of buffering more.
            if (!takeLine(data, size, pos, line, 2))
                break;
            if (!line.isEmpty())
                broken("The response has a malformed chunk end");
            m_state = State::ChunkSize;
            break;
        }
        case State::Trailers: {
            QByteArray line;
            if (!takeLine(data, size, pos, line, kMaxHeadSize))
                break;
            if (line.isEmpty())
                m_state = State::Done;
            break;
        }
        case State::UntilClose:
            body.append(data + pos, size - pos);
            pos = size;
            break;
        case State::Done:
            return pos;
        }
    }
    return pos;
}

bool HttpResponseParser::takeLine(const char *data, qsizetype size, qsizetype &pos, QByteArray &line,
                                  qsizetype cap)
{
    const auto *start = data + pos;
    const auto *found = static_cast<const char *>(std::memchr(start, '\n', size_t(size - pos)));
    const qsizetype n = found ? found - start : size - pos;
    // The extra byte leaves room for the "\r" before the line feed. Checking before the append
    // keeps m_pending within cap + 1 even when no line feed ever comes.
    if (m_pending.size() + n > cap + 1)
        broken(cap == kMaxChunkLine ? "The response has a chunk-size line that is too long"
                                    : "The response has a line that is too long");
    m_pending.append(start, n);
    pos += n;
    if (!found)
        return false;
    ++pos;
    line = std::exchange(m_pending, {});
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

void HttpResponseParser::parseHead(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Index 7 holds the minor version, 8 the space and 9 to 11 the status, so "HTTP/1.1 200", 12
    // bytes long, is the shortest line accepted.
    const QByteArray &statusLine = lines.first();
    // "HTTP/1.x SSS" with an optional reason phrase after one space.
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine.at(8) != ' '
        || (statusLine.size() > 12 && statusLine.at(12) != ' ') || !isDigits(statusLine.mid(9, 3))
        || !(statusLine.at(7) == '0' || statusLine.at(7) == '1'))
        broken("The response has a malformed status line");
    const bool http10 = statusLine.at(7) == '0';
    m_status = statusLine.mid(9, 3).toInt();
    // Headers of an earlier interim answer must not mix with those of the final one.
    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            continue;
        if (line.at(0) == ' ' || line.at(0) == '\t') {
            // A folded line continues the previous header's value.
            if (m_headers.isEmpty())
                broken("The response head starts with a folded line");
            m_headers.last().second += ' ' + line.trimmed();
            continue;
        }
        // A line without a colon, or with nothing before it, is ignored rather than treated as an
        // error.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // The state stays Head for an interim answer, so hasHead remains false and feed goes on to
    // parse another head.
    if (m_status < 200) {
        if (m_status == 101)
            broken("The server switched protocols unasked");
        return; // an interim answer: the real one follows
    }
    // This must be settled before startBody, which may still turn m_keepAlive off but never on.
    const QList<QByteArray> connection = tokens(header("connection"));
    m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
    startBody();
}

void HttpResponseParser::startBody()
{
    if (m_bodiless || m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return;
    }
    const QByteArray transferCoding = header("transfer-encoding");
    if (!transferCoding.isEmpty()) {
        // With both headers present the transfer coding decides the framing, and the connection is
        // not offered for reuse.
        if (!header("content-length").isEmpty())
            m_keepAlive = false;
        // Only the last coding counts: "gzip, chunked" is read as chunks, "chunked, gzip" until
        // the close. A header holding only commas yields no tokens, and value then returns an
        // empty array.
        if (tokens(transferCoding).value(tokens(transferCoding).size() - 1) == "chunked") {
            m_state = State::ChunkSize;
        } else {
            m_keepAlive = false;
            m_state = State::UntilClose;
        }
        return;
    }
    const QList<QByteArray> lengths = tokens(header("content-length"));
    if (lengths.isEmpty()) {
        m_keepAlive = false;
        m_state = State::UntilClose;
        return;
    }
    // Repeated equal lengths such as "5, 5" pass, while "5, 6" throws. Eighteen digits always fit
    // in a qint64.
    for (const QByteArray &length : lengths) {
        if (!isDigits(length) || length.size() > 18 || length != lengths.first())
            broken("The response has an invalid Content-Length");
    }
    m_remaining = lengths.first().toLongLong();
    // A zero length must finish here: feed does nothing without input, so the Length state would
    // wait for a byte that need not come.
    m_state = m_remaining == 0 ? State::Done : State::Length;
}

void HttpResponseParser::finishAtClose()
{
    // In every other unfinished state the close has cut the answer short. Calling this on a
    // finished answer changes nothing.
    if (m_state == State::UntilClose)
        m_state = State::Done;
    if (m_state != State::Done)
        broken("The connection closed before the answer was complete");
}

} // namespace talvane
