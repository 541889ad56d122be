#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace talvane {

/// Reads one HTTP/1.x answer off a connection's bytes: skips interim (1xx)
/// answers, parses the head, then takes the body apart by Content-Length, by
/// the chunked transfer coding (trailers skipped) or until the connection
/// closes. Holds at most the head (kMaxHeadSize) and one chunk-size or trailer
/// line; body bytes pass straight through to the caller's buffer.
///
/// A server that breaks HTTP (a malformed status line or framing, a head or a
/// chunk line past its cap) makes `feed` or `finishAtClose` throw
/// HttpException(ConnectionInterrupted). Not thread-bound; no Qt event use.
class HttpResponseParser final
{
public:
    /// Largest response head, interim answers each counted on their own.
    static constexpr qsizetype kMaxHeadSize = 64 * 1024;

    /// `bodiless`: the request was HEAD, so the answer carries no body whatever
    /// its head says.
    explicit HttpResponseParser(bool bodiless = false) : m_bodiless(bodiless) {}

    /// Consumes bytes from `data`, appending body bytes to `body`; answers how
    /// many were consumed. Stops at the end of the answer: bytes left over
    /// belong to nothing (a connection holding such bytes is not reused).
    qsizetype feed(const char *data, qsizetype size, QByteArray &body);
    /// The connection closed: ends a body delimited by the close, throws for
    /// an answer cut short.
    void finishAtClose();

    [[nodiscard]] bool hasHead() const noexcept { return m_state != State::Head; }
    [[nodiscard]] bool isComplete() const noexcept { return m_state == State::Done; }
    /// Whether any byte of an answer (interim ones included) has come.
    [[nodiscard]] bool hasAnyByte() const noexcept { return m_anyByte; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    /// A header's value (case-insensitive name); repeated headers joined with
    /// ", ". Empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    /// Whether the connection may carry another request once this answer is
    /// complete (HTTP/1.1 without "Connection: close", or HTTP/1.0 with
    /// keep-alive, and a body not delimited by the close).
    [[nodiscard]] bool keepsAlive() const noexcept { return m_keepAlive; }

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Done };

    void parseHead(const QByteArray &head);
    void startBody();
    /// Takes one line (without its line end) into `line` once complete;
    /// false when more bytes are needed. Throws past `cap` bytes.
    bool takeLine(const char *data, qsizetype size, qsizetype &pos, QByteArray &line, qsizetype cap);

    State m_state = State::Head;
    bool m_bodiless;
    bool m_anyByte = false;
    bool m_keepAlive = false;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_pending; ///< the head so far, or a partial chunk-size or trailer line
    qint64 m_remaining = 0;
};

} // namespace talvane
