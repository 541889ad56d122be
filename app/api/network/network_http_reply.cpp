/*
 * Carries one HTTP exchange over a pooled or new socket and hands the answer to coroutines. Socket
 * signals lead to pump, which feeds the parser, queues body pieces in m_body and emits progressed;
 * head and next wait for that signal and then look at the shared state again. pump stops reading
 * when enough body is queued, and next calls it again after taking some out. An exchange ends
 * through complete or fail, which stop the timers, give up the socket and wake the readers.
 */
#include "api/network/network_http_reply.h"

#include "api/network/http_connection_pool.h"

#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>

namespace talvane {

namespace {

// What the socket itself keeps of an answer nobody has read yet.
constexpr qint64 kSocketBuffer = 256 * 1024;

// One wait for NetworkHttpReply::progressed. The signal may fire twice before the
// queued resume runs; QCoro queues a resume for each, so the wait gets its own
// receiver, whose destruction right after the first resume drops any later one.
class ProgressWait final : public QObject
{
    Q_OBJECT

public:
    explicit ProgressWait(NetworkHttpReply *reply)
    {
        connect(reply, &NetworkHttpReply::progressed, this, &ProgressWait::woke);
    }

Q_SIGNALS:
    void woke();
};

// The switch has no default, so a compiler can warn when HttpFailure gains a value; a value
// outside the enum gives an empty text.
QString causeText(HttpFailure cause)
{
    switch (cause) {
    case HttpFailure::Cancelled:
        return QStringLiteral("The request was cancelled");
    case HttpFailure::ConnectTimeout:
        return QStringLiteral("Connecting timed out");
    case HttpFailure::HeadTimeout:
        return QStringLiteral("The response did not start in time");
    case HttpFailure::IdleTimeout:
        return QStringLiteral("The transfer stalled");
    case HttpFailure::OverallTimeout:
        return QStringLiteral("The request took too long");
    case HttpFailure::TooLarge:
        return QStringLiteral("The response is too large");
    case HttpFailure::ConnectionFailed:
        return QStringLiteral("Could not connect");
    case HttpFailure::ConnectionInterrupted:
        return QStringLiteral("Connection closed");
    case HttpFailure::Tls:
        return QStringLiteral("TLS handshake failed");
    case HttpFailure::InvalidRequest:
        return QStringLiteral("Invalid request");
    }
    return {};
}

bool isTlsError(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError
           || error == QAbstractSocket::SslInternalError
           || error == QAbstractSocket::SslInvalidUserDataError;
}

bool isProxyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return true;
    default:
        return false;
    }
}

} // namespace

NetworkHttpReply::NetworkHttpReply(const HttpRequest &request, Route route,
                                   std::weak_ptr<HttpConnectionPool> pool, HttpNetwork::Redact redact)
    : m_request(request), m_route(std::move(route)), m_pool(std::move(pool)),
      m_redact(std::move(redact)), m_parser(request.method == "HEAD")
{
    // All timers are configured before any of them starts. Each carries its own cause into abort,
    // so the reader learns which limit ran out.
    const auto arm = [this](QTimer &timer, std::chrono::milliseconds limit, HttpFailure cause) {
        timer.setSingleShot(true);
        timer.setInterval(limit);
        connect(&timer, &QTimer::timeout, this, [this, cause] { abort(cause); });
    };
    arm(m_connectTimer, request.connectTimeout, HttpFailure::ConnectTimeout);
    arm(m_headTimer, request.headTimeout, HttpFailure::HeadTimeout);
    arm(m_startToHeadTimer, request.startToHeadTimeout, HttpFailure::HeadTimeout);
    arm(m_overallTimer, request.overallTimeout, HttpFailure::OverallTimeout);
    arm(m_idleTimer, request.idleTimeout, HttpFailure::IdleTimeout);
    // The failure is stored although nobody can be listening during construction: head and next
    // check m_failure before they wait, so they still throw it.
    if (!m_route.refusal.isEmpty()) {
        fail(HttpFailure::ConnectionFailed, m_route.refusal);
        return;
    }
    m_connectTimer.start();
    // Zero means no limit for this timer and the overall one. Started with a zero interval, they
    // would fire on the next pass of the event loop.
    if (request.startToHeadTimeout.count() > 0)
        m_startToHeadTimer.start();
    if (request.overallTimeout.count() > 0)
        m_overallTimer.start();
    open(true);
}

NetworkHttpReply::~NetworkHttpReply()
{
    releaseSocket();
}

void NetworkHttpReply::releaseSocket()
{
    if (!m_socket)
        return;
    // m_socket is cleared and the signals are cut before abort, so its disconnected signal cannot
    // come back as a peer close. The socket also loses its parent and is deleted later, since this
    // often runs inside one of its own signals and the reply may be destroyed before that signal
    // returns.
    QAbstractSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->setParent(nullptr);
    socket->deleteLater();
}

void NetworkHttpReply::open(bool mayReuse)
{
    if (mayReuse) {
        if (const auto pool = m_pool.lock()) {
            if (QAbstractSocket *socket = pool->take(m_route.poolKey)) {
                // A pooled socket is already connected and will not signal that again, so send is
                // called directly. m_reused later permits one retry if the server had closed it
                // meanwhile.
                m_reused = true;
                attach(socket);
                send();
                return;
            }
        }
    }
    m_reused = false;
    if (m_route.tls) {
        auto *socket = new QSslSocket;
        socket->setSslConfiguration(*m_route.tlsConfiguration);
        socket->setPeerVerifyName(m_route.peerVerifyName);
        socket->setProxy(m_route.proxy);
        attach(socket);
        // Waiting for encrypted rather than connected keeps the request back until the handshake
        // has succeeded.
        connect(socket, &QSslSocket::encrypted, this, &NetworkHttpReply::send);
        // The errors are only recorded, not ignored, so Qt still ends the handshake; their text
        // then replaces the socket's more general message.
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &error : errors)
                texts.append(error.errorString());
            m_tlsErrors = texts.join(QStringLiteral("; "));
        });
        // The certificate is checked against peerVerifyName, which may differ from the host that
        // is connected to.
        socket->connectToHostEncrypted(m_route.host, m_route.port, m_route.peerVerifyName);
    } else {
        auto *socket = new QTcpSocket;
        socket->setProxy(m_route.proxy);
        attach(socket);
        connect(socket, &QTcpSocket::connected, this, &NetworkHttpReply::send);
        socket->connectToHost(m_route.host, m_route.port);
    }
}

void NetworkHttpReply::attach(QAbstractSocket *socket)
{
    m_socket = socket;
    socket->setParent(this);
    // A bounded socket buffer lets TCP flow control slow the server down once pump stops reading;
    // unbounded, the socket would go on collecting the answer in memory.
    socket->setReadBufferSize(kSocketBuffer);
    connect(socket, &QAbstractSocket::readyRead, this, [this] {
        touch();
        pump();
    });
    connect(socket, &QAbstractSocket::bytesWritten, this, &NetworkHttpReply::onBytesWritten);
    // A close can raise both errorOccurred and disconnected. onPeerClosed keeps the first report,
    // so the specific error is not overwritten by the general one.
    connect(socket, &QAbstractSocket::errorOccurred, this, &NetworkHttpReply::onPeerClosed);
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { onPeerClosed(QAbstractSocket::RemoteHostClosedError); });
}

void NetworkHttpReply::send()
{
    if (!m_socket || isFinished())
        return;
    m_connected = true;
    // The idle limit starts with the request, so the time spent connecting counts against the
    // connect limit alone.
    m_idleTimer.start();
    m_written = 0;
    m_socket->write(m_route.head);
    if (m_request.method != "GET" && !m_request.body.isEmpty())
        m_socket->write(m_request.body);
}

void NetworkHttpReply::onBytesWritten(qint64 count)
{
    m_written += count;
    touch();
    const qint64 headSize = m_route.head.size();
    const bool bodyless = m_request.method == "GET" || m_request.body.isEmpty();
    // The request counts as sent from its first body byte, or from the end of the head when there
    // is no body. With a head of 200 bytes and a body of 1000, 200 written is not yet sent and 201
    // is.
    if (m_written > headSize || (bodyless && m_written >= headSize)) {
        m_sent = true;
        endConnectPhase();
    }
    const qint64 total = headSize + (bodyless ? 0 : m_request.body.size());
    // The wait for the head begins only once the whole request is written, so a slow upload is not
    // charged to it. It is skipped if the server has answered early.
    if (m_written >= total && !m_headSeen && !m_headTimer.isActive() && !isFinished())
        m_headTimer.start();
}

void NetworkHttpReply::endConnectPhase()
{
    // The connect limit runs on past the connection itself until the request is on its way, so it
    // also covers a pooled connection that accepts nothing.
    m_connectTimer.stop();
}

void NetworkHttpReply::touch()
{
    // Only a running timer is restarted; otherwise activity could start the idle limit before send
    // or after the exchange has ended.
    if (m_idleTimer.isActive())
        m_idleTimer.start();
}

void NetworkHttpReply::onPeerClosed(QAbstractSocket::SocketError error)
{
    if (isFinished() || m_peerClosed)
        return;
    // The close is only noted here because the socket may still hold unread bytes of the answer.
    // pump reads those first and judges the close once the socket is empty.
    m_peerClosed = true;
    m_socketError = error;
    pump();
}

void NetworkHttpReply::pump()
{
    if (isFinished() || !m_socket)
        return;
    const qsizetype before = waitingBytes();
    const bool hadHead = m_headSeen;
    try {
        // Until the head is parsed, reading goes on whatever is queued, since head waits for it;
        // afterwards a full queue stops the loop.
        while (!m_parser.hasHead() || waitingBytes() < kBodyBuffer) {
            const QByteArray chunk = m_socket->read(kReadStep);
            if (chunk.isEmpty())
                break;
            // Small reads are packed into one piece of up to kReadStep bytes, reserved in advance
            // to avoid regrowth. A read that held only head or chunk framing leaves an empty
            // piece, which next discards.
            if (m_body.empty() || m_body.back().size() + chunk.size() > kReadStep) {
                m_body.emplace_back();
                m_body.back().reserve(kReadStep);
            }
            const qsizetype used = m_parser.feed(chunk.constData(), chunk.size(), m_body.back());
            if (used < chunk.size())
                m_leftover = true;
            noteHead();
            if (m_parser.isComplete()) {
                complete();
                return;
            }
        }
    } catch (const HttpException &e) {
        // The head and body bytes before the fault still reach the reader.
        noteHead();
        fail(HttpFailure::ConnectionInterrupted, e.message());
        return;
    }
    // With the queue full, bytes may remain in the socket after a close; the verdict then waits
    // until next makes room and calls pump again.
    if (m_peerClosed && m_socket->bytesAvailable() == 0) {
        onClosedAndDrained();
        return;
    }
    if (m_headSeen != hadHead || waitingBytes() != before)
        Q_EMIT progressed();
}

qsizetype NetworkHttpReply::waitingBytes() const
{
    // m_bodyOffset counts the bytes already taken from the front piece: pieces of 100 and 50 with
    // an offset of 30 leave 120 waiting.
    qsizetype waiting = -m_bodyOffset;
    for (const QByteArray &piece : m_body)
        waiting += piece.size();
    return waiting;
}

void NetworkHttpReply::noteHead()
{
    if (m_headSeen || !m_parser.hasHead())
        return;
    m_headSeen = true;
    m_status = m_parser.status();
    // An answer proves that the server got the request, even if it came before the upload was
    // reported as written.
    m_sent = true;
    endConnectPhase();
    m_headTimer.stop();
    m_startToHeadTimer.stop();
}

void NetworkHttpReply::onClosedAndDrained()
{
    const QAbstractSocket::SocketError error = m_socketError.value_or(
        QAbstractSocket::RemoteHostClosedError);
    // Once any byte of an answer has come there is no retry. A body delimited by the close is
    // complete only after an orderly close; any other socket error means it was cut off.
    if (m_parser.hasAnyByte()) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            fail(HttpFailure::ConnectionInterrupted, m_redact(m_socket->errorString()));
            return;
        }
        try {
            m_parser.finishAtClose();
        } catch (const HttpException &e) {
            fail(HttpFailure::ConnectionInterrupted, e.message());
            return;
        }
        complete();
        return;
    }
    // A kept-alive connection the server had closed meanwhile: once more on a
    // new connection, unless the server may have had the body.
    const qint64 headSize = m_route.head.size();
    if (m_reused && !m_retried && (m_request.body.isEmpty() || m_written <= headSize)) {
        m_retried = true;
        // The old socket goes first so that none of its late signals can set the flags cleared
        // below. The head timer may be running for the first attempt, and onBytesWritten starts it
        // again for the second. open(false) avoids picking another stale pooled connection.
        releaseSocket();
        m_peerClosed = false;
        m_socketError.reset();
        m_written = 0;
        m_headTimer.stop();
        open(false);
        return;
    }
    // The text is read now because fail releases the socket.
    const QString detail = m_redact(m_tlsErrors.isEmpty() ? m_socket->errorString() : m_tlsErrors);
    if (error == QAbstractSocket::HostNotFoundError)
        fail(HttpFailure::ConnectionFailed, detail, HttpConnectError::HostNotFound);
    else if (error == QAbstractSocket::ConnectionRefusedError)
        fail(HttpFailure::ConnectionFailed, detail, HttpConnectError::Refused);
    else if (isTlsError(error) || !m_tlsErrors.isEmpty())
        fail(HttpFailure::Tls, detail);
    else if (!m_connected || isProxyError(error))
        fail(HttpFailure::ConnectionFailed, detail);
    else if (!m_sent)
        // Closed before anything of the request went out: nothing can have
        // reached the server, so this is a failure to connect.
        fail(HttpFailure::ConnectionFailed, detail);
    else
        fail(HttpFailure::ConnectionInterrupted, detail);
}

void NetworkHttpReply::complete()
{
    m_complete = true;
    m_connectTimer.stop();
    m_headTimer.stop();
    m_startToHeadTimer.stop();
    m_overallTimer.stop();
    m_idleTimer.stop();
    const qint64 total = m_route.head.size() + (m_request.method == "GET" ? 0 : m_request.body.size());
    const auto pool = m_pool.lock();
    // The connection is pooled only when nothing is left in either direction. If the server
    // answers after half of an upload, m_written is below total and the socket is closed, as the
    // rest of that body would otherwise run into the next request.
    if (pool && m_socket && !m_peerClosed && !m_leftover && m_parser.keepsAlive() && m_written >= total
        && m_socket->bytesToWrite() == 0 && m_socket->bytesAvailable() == 0
        && m_socket->state() == QAbstractSocket::ConnectedState) {
        QAbstractSocket *socket = m_socket;
        m_socket = nullptr;
        // The reply's connections are removed before put, which expects a socket without any of
        // the caller's and adds the pool's own.
        socket->disconnect(this);
        pool->put(m_route.poolKey, socket);
    } else {
        releaseSocket();
    }
    Q_EMIT progressed();
}

void NetworkHttpReply::fail(HttpFailure failure, const QString &detail, HttpConnectError connectError)
{
    // The failure is stored before progressed is emitted, since woken readers look for it. Queued
    // body pieces stay, so next delivers them before it throws.
    m_failure.emplace(failure, detail, m_sent, connectError);
    m_connectTimer.stop();
    m_headTimer.stop();
    m_startToHeadTimer.stop();
    m_overallTimer.stop();
    m_idleTimer.stop();
    releaseSocket();
    Q_EMIT progressed();
}

QByteArray NetworkHttpReply::header(const QByteArray &name) const
{
    // Before the final head the parser may hold the headers of an interim answer, which must not
    // be shown as the answer's own.
    return m_headSeen ? m_parser.header(name) : QByteArray();
}

void NetworkHttpReply::abort(HttpFailure cause)
{
    if (isFinished())
        return;
    // Unlike a broken connection, an abort discards the body not yet read, so the next read throws
    // at once.
    m_body.clear();
    m_bodyOffset = 0;
    fail(cause, causeText(cause));
}

QCoro::Task<int> NetworkHttpReply::head()
{
    // A head that has arrived is returned even if the exchange failed afterwards; the failure then
    // surfaces in next.
    while (!m_headSeen) {
        if (m_failure)
            throw *m_failure;
        // Nothing suspends between the checks and this connection, so no signal is missed. The
        // loop checks again because progressed may have announced something else.
        ProgressWait wait(this);
        co_await qCoro(&wait, &ProgressWait::woke);
    }
    co_return m_status;
}

// Queued data comes first, then the failure, then the end. An empty array means the end of the
// body, so empty pieces are dropped beforehand and maxSize must be above zero.
QCoro::Task<QByteArray> NetworkHttpReply::next(qint64 maxSize)
{
    for (;;) {
        while (!m_body.empty() && m_body.front().size() == m_bodyOffset) {
            m_body.pop_front();
            m_bodyOffset = 0;
        }
        if (!m_body.empty()) {
            QByteArray &front = m_body.front();
            const qsizetype available = front.size() - m_bodyOffset;
            QByteArray out;
            // An untouched piece that fits is moved out without a copy. Otherwise it is handed out
            // in slices: 1000 bytes with a maxSize of 400 give 400, 400 and 200.
            if (m_bodyOffset == 0 && available <= maxSize) {
                out = std::move(front);
                m_body.pop_front();
            } else {
                const qsizetype n = qsizetype(std::min<qint64>(maxSize, available));
                out = front.mid(m_bodyOffset, n);
                m_bodyOffset += n;
            }
            // Reading counts as activity too, so a slow reader who keeps taking data does not trip
            // the idle limit.
            touch();
            // The reader made room: take in what the socket holds meanwhile.
            pump();
            co_return out;
        }
        if (m_failure)
            throw *m_failure;
        if (m_complete)
            co_return QByteArray();
        ProgressWait wait(this);
        co_await qCoro(&wait, &ProgressWait::woke);
    }
}

QCoro::Task<QByteArray> NetworkHttpReply::readAll(qint64 limit)
{
    QByteArray body;
    for (;;) {
        const QByteArray chunk = co_await next();
        if (chunk.isEmpty())
            co_return body;
        // The check precedes the append, so the collected body never exceeds limit; a body of
        // exactly limit bytes is accepted.
        if (body.size() + chunk.size() > limit) {
            abort(HttpFailure::TooLarge);
            // Thrown here rather than left to next, because abort does nothing when the whole
            // answer has already arrived.
            throw HttpException(HttpFailure::TooLarge, causeText(HttpFailure::TooLarge), m_sent);
        }
        body += chunk;
    }
}

QCoro::Task<QByteArray> NetworkHttpReply::readPrefix(qint64 limit)
{
    QByteArray body;
    while (body.size() < limit) {
        // Asking only for what is missing keeps the result from passing limit.
        const QByteArray chunk = co_await next(limit - body.size());
        if (chunk.isEmpty())
            co_return body;
        body += chunk;
    }
    // Once the prefix is full the rest is not wanted, so an exchange still running is cancelled
    // and its connection closed. The bytes collected are a local copy and survive that.
    abort(HttpFailure::Cancelled);
    co_return body;
}

} // namespace talvane

#include "network_http_reply.moc"
