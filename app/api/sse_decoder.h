#pragma once

#include <QByteArray>
#include <QByteArrayView>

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
/// Payloads come back as UTF-8 bytes with at least `payloadPadding` bytes of
/// spare capacity, so a JSON parser that reads ahead may parse them in place.
class SseDecoder final
{
public:
    static constexpr qsizetype payloadPadding = 64;
    /// Longest line accepted; a longer one is malformed input (FormatError).
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;

    /// Adds the next bytes of the body.
    void append(QByteArrayView bytes);
    /// The next finished event's payload from the bytes appended so far, or
    /// none when more bytes are needed. Throws FormatError (see above).
    [[nodiscard]] std::optional<QByteArray> next();
    /// Ends the body: an unterminated last line counts as a line, then the
    /// pending payload (if any) is handed out. Call after `next` answered none.
    [[nodiscard]] std::optional<QByteArray> finish();

    /// One complete line (without its line break), as the event grammar reads it.
    [[nodiscard]] std::optional<QByteArray> addLine(QByteArrayView line);

private:
    QByteArray m_buffer;
    qsizetype m_position = 0;
    bool m_skipLineFeed = false;
    QByteArray m_pending;
    qsizetype m_pendingLines = 0;
};

} // namespace talvane
