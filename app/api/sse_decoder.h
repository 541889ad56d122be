#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <optional>

namespace talvane {

/// Turns the bytes of a server-sent-events body into event payloads.
///
/// Lines end at LF, CR LF or CR and are split on the raw bytes before any
/// decoding, so a chunk boundary anywhere (inside a UTF-8 character, between
/// CR and LF, inside "data:") changes nothing. Each complete line must be
/// well-formed UTF-8 (FormatError otherwise). A line "data:…" adds its rest,
/// less one leading space, to the pending event; other non-empty lines (event
/// names, ids, comments) are ignored; an empty line ends the pending event,
/// whose data lines are joined with LF.
///
/// Payloads are handed out as views, without copying where possible: a view
/// stays valid until the next call on the decoder, and at least
/// `payloadPadding` readable bytes follow it, so a JSON parser that reads ahead
/// may parse it in place. GUI thread only; one decoder per stream.
class SseDecoder final
{
public:
    static constexpr qsizetype payloadPadding = 64;
    /// Longest line, and longest pending event (its data lines joined),
    /// accepted; a longer one is malformed input (FormatError).
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;

    /// Adds the next bytes of the body. The bytes are shared, not copied: lines
    /// are read where they lie, and only a line cut by a chunk end is copied.
    void append(const QByteArray &bytes);
    /// The next finished event's payload from the bytes appended so far, or
    /// none when more bytes are needed. Throws FormatError (see above).
    [[nodiscard]] std::optional<QByteArrayView> next();
    /// Ends the body: an unterminated last line counts as a line, then the
    /// pending payload (if any) is handed out. Call after `next` answered none.
    [[nodiscard]] std::optional<QByteArrayView> finish();

    /// For a reader that takes common events straight from the bytes: the
    /// unread rest of the current chunk when the read position starts a line
    /// and nothing is pending (no event, no cut line, no CR before an LF);
    /// empty otherwise. Valid until the next call on the decoder.
    [[nodiscard]] QByteArrayView unreadLines() const
    {
        if (m_pendingLines != 0 || m_skipLineFeed || !m_carry.isEmpty())
            return {};
        return {m_chunk.constData() + m_position, m_chunk.size() - m_position};
    }
    /// Marks the first `size` bytes of `unreadLines()` read. The caller has
    /// checked that they are whole events: lines ending in LF, without CR, of
    /// well-formed UTF-8, the last of them empty.
    void skip(qsizetype size)
    {
        m_position += size;
        // An LF found inside the skipped bytes is searched for again.
        m_validatedTo = std::max(m_validatedTo, m_position);
    }

    /// Whether `view`, lying in `buffer`, is followed by at least
    /// `payloadPadding` bytes of `buffer`'s own allocation. The room is counted
    /// from the allocation's end: a QByteArray may also have free room before
    /// its data (after a removal at the front, or as a piece QIODevice::read
    /// handed out), and capacity() counts that too.
    [[nodiscard]] static bool isPaddedIn(QByteArrayView view, const QByteArray &buffer);

private:
    /// The common event, one "data:" line and an empty line, both ending in LF
    /// and lying whole in the chunk, read in one step: its payload, or none
    /// when the bytes at the read position are anything else.
    [[nodiscard]] std::optional<QByteArrayView> takeDataLineEvent();
    /// The first LF at or after the read position; the chunk's size when
    /// there is none.
    [[nodiscard]] qsizetype nextLineFeed();
    /// The first CR between the read position and `lineFeed`, or null.
    [[nodiscard]] const char *carriageReturnBefore(qsizetype lineFeed) const;
    /// The line that starts at the read position, when it is complete.
    [[nodiscard]] std::optional<QByteArrayView> takeLine();
    /// Bytes of complete lines checked at once ahead of the line being read.
    static constexpr qsizetype validationWindow = 8 * 1024;
    /// Checks the complete lines within `validationWindow` bytes at once; on a
    /// failure the lines are checked one by one, so every line before the bad
    /// one counts.
    void validateAhead(const char *lineEnd);
    /// One complete, well-formed line (without its line break) through the
    /// event grammar; a finished event's payload or nothing.
    [[nodiscard]] std::optional<QByteArrayView> addLine(QByteArrayView line);
    /// Copies a pending payload that is still a view into the buffer it lies in,
    /// before that buffer is replaced.
    void holdPending();
    /// The pending payload, with its padding, as the caller gets it.
    [[nodiscard]] QByteArrayView takePending();

    QByteArray m_chunk;       ///< the bytes being read
    qsizetype m_position = 0; ///< read position in m_chunk
    /// The first LF in m_chunk at or after a position passed, or its size;
    /// below m_position it is to be searched for again.
    qsizetype m_nextLf = -1;
    qsizetype m_validatedTo = 0; ///< m_chunk is well-formed up to here
    bool m_lineByLine = false;   ///< a window of the chunk holds a malformed line
    QByteArray m_carry;          ///< start of a line cut by the end of a chunk
    QByteArray m_joined;         ///< a cut line made whole
    bool m_skipLineFeed = false;
    qsizetype m_pendingLines = 0;
    /// The pending payload while it is one line lying in m_chunk or m_joined.
    std::optional<QByteArrayView> m_pendingView;
    /// The pending payload otherwise; its allocation is reused between events.
    QByteArray m_pending;
};

} // namespace talvane
