#pragma once

#include "api/http_network.h"
#include "api/http_reply.h"
#include "api/http_request.h"
#include "api/network/http_response_parser.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace talvane {

class HttpConnectionPool;

/// HttpReply over one HTTP/1.1 exchange on a QTcpSocket or QSslSocket of its
/// own: a kept-alive connection from the transport's pool or a new one. Reads
/// from the socket only while less than kBodyBuffer bytes of the body wait for
/// the reader, so a body of any size and status is never held whole. A
/// connection whose answer was read to its end goes back to the pool; every
/// other one is closed.
///
/// A pooled connection that fails before any byte of the answer is replaced
/// once by a new one when nothing of the request body has gone out. GUI
/// thread only.
class NetworkHttpReply final : public HttpReply
{
    Q_OBJECT

public:
    /// Most body bytes kept for the reader before the socket is left unread.
    static constexpr qsizetype kBodyBuffer = 256 * 1024;
    /// Most bytes taken from the socket at once, and largest body piece kept.
    static constexpr qsizetype kReadStep = 64 * 1024;

    /// Where and how the transport sends one request.
    struct Route
    {
        /// Empty when the request can be sent, else why not (a ConnectionFailed).
        QString refusal;
        /// Request line and headers, ending with the blank line.
        QByteArray head;
        /// The host (name or address) and port the socket connects to.
        QString host;
        quint16 port = 0;
        /// The socket's own proxy (SOCKS5, or an HTTP proxy's tunnel for TLS).
        QNetworkProxy proxy{QNetworkProxy::NoProxy};
        bool tls = false;
        /// Set for TLS only: even an empty configuration loads the TLS backend.
        std::optional<QSslConfiguration> tlsConfiguration;
        QString peerVerifyName;
        /// The pool's name for what this connection reaches.
        QString poolKey;
    };

    NetworkHttpReply(const HttpRequest &request, Route route, std::weak_ptr<HttpConnectionPool> pool,
                     HttpNetwork::Redact redact);
    ~NetworkHttpReply() override;

    [[nodiscard]] QCoro::Task<int> head() override;
    [[nodiscard]] int status() const noexcept override { return m_status; }
    [[nodiscard]] QByteArray header(const QByteArray &name) const override;
    [[nodiscard]] QCoro::Task<QByteArray> next(qint64 maxSize = 64 * 1024) override;
    [[nodiscard]] QCoro::Task<QByteArray> readAll(qint64 limit) override;
    [[nodiscard]] QCoro::Task<QByteArray> readPrefix(qint64 limit) override;
    void abort(HttpFailure cause) override;
    [[nodiscard]] bool requestSent() const noexcept override { return m_sent; }
    [[nodiscard]] bool isFinished() const override { return m_complete || m_failure.has_value(); }

Q_SIGNALS:
    /// The head, body bytes, the end or a failure arrived.
    void progressed();

private:
    void open(bool mayReuse);
    void attach(QAbstractSocket *socket);
    void releaseSocket();
    void send();
    void onBytesWritten(qint64 count);
    void onPeerClosed(QAbstractSocket::SocketError error);
    /// Reads what the socket holds into the body buffer while it has room.
    void pump();
    /// Body bytes not yet handed out.
    [[nodiscard]] qsizetype waitingBytes() const;
    /// Takes the status once the parser has the head.
    void noteHead();
    void onClosedAndDrained();
    void complete();
    void fail(HttpFailure failure, const QString &detail,
              HttpConnectError connectError = HttpConnectError::None);
    void endConnectPhase();
    void touch();

    HttpRequest m_request;
    Route m_route;
    std::weak_ptr<HttpConnectionPool> m_pool;
    HttpNetwork::Redact m_redact;
    QPointer<QAbstractSocket> m_socket;
    HttpResponseParser m_parser;
    /// Body bytes waiting for the reader, in pieces of at most kReadStep
    /// bytes: none is large enough for the allocator to map it on its own, so
    /// a reader that keeps a piece while the next fills costs no fresh pages.
    /// The front piece is read from m_bodyOffset on.
    std::deque<QByteArray> m_body;
    qsizetype m_bodyOffset = 0;
    QTimer m_connectTimer;
    QTimer m_headTimer;
    QTimer m_startToHeadTimer;
    QTimer m_overallTimer;
    QTimer m_idleTimer;
    std::optional<HttpException> m_failure;
    std::optional<QAbstractSocket::SocketError> m_socketError;
    QString m_tlsErrors;
    qint64 m_written = 0;
    int m_status = 0;
    bool m_sent = false;
    bool m_connected = false;
    bool m_reused = false;
    bool m_retried = false;
    bool m_headSeen = false;
    bool m_complete = false;
    bool m_peerClosed = false;
    bool m_leftover = false;
};

} // namespace talvane
