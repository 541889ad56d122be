#include "api/network/network_http_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroIODevice>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

namespace talvane {

namespace {

constexpr qint64 readBufferSize = 1024 * 1024;

// One wait for NetworkHttpReply::progressed. The signal may fire twice before the
// queued resume runs (head and end in one batch); QCoro queues a resume for
// each, so the wait gets its own receiver, whose destruction right after the
// first resume drops any later one.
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

// Qt reports 4xx and 5xx answers as errors too (400 as an invalid operation,
// 407 as a proxy error); with a status in hand they are answers, not failures.
// ContentReSendError is the one content code that is a real transport failure
// (see OneShotBody).
bool isStatusError(QNetworkReply::NetworkError code)
{
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError
            && code != QNetworkReply::ContentReSendError)
           || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError)
           || code == QNetworkReply::ProtocolInvalidOperationError
           || code == QNetworkReply::ProxyAuthenticationRequiredError;
}

HttpConnectError connectErrorOf(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpConnectError::Refused;
    case QNetworkReply::HostNotFoundError:
        return HttpConnectError::HostNotFound;
    default:
        return HttpConnectError::None;
    }
}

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

} // namespace

NetworkHttpReply::NetworkHttpReply(QNetworkReply *reply, std::shared_ptr<QNetworkAccessManager> manager,
                                   const HttpRequest &request, HttpNetwork::Redact redact)
    : m_reply(reply), m_manager(std::move(manager)), m_redact(std::move(redact))
{
    const auto arm = [this](QTimer &timer, std::chrono::milliseconds limit, HttpFailure cause) {
        timer.setSingleShot(true);
        timer.setInterval(limit);
        connect(&timer, &QTimer::timeout, this, [this, cause] { abort(cause); });
    };
    arm(m_connectTimer, request.connectTimeout, HttpFailure::ConnectTimeout);
    arm(m_headTimer, request.headTimeout, HttpFailure::HeadTimeout);
    arm(m_startToHeadTimer, request.startToHeadTimeout, HttpFailure::HeadTimeout);
    arm(m_overallTimer, request.overallTimeout, HttpFailure::OverallTimeout);
    // Bounds what Qt keeps of an answer that arrives faster than it is read:
    // the socket then waits, instead of the whole stream piling up in memory.
    // Qt 6.4 drops a limit set before its HTTP thread has taken over a request
    // with a body, so the limit is set again once it has (the queued call runs
    // after Qt's own queued start) and once the request is out.
    reply->setReadBufferSize(readBufferSize);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_reply)
                m_reply->setReadBufferSize(readBufferSize);
        },
        Qt::QueuedConnection);
    m_connectTimer.start();
    if (request.startToHeadTimeout.count() > 0)
        m_startToHeadTimer.start();
    if (request.overallTimeout.count() > 0)
        m_overallTimer.start();

    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0) {
            m_sent = true;
            endConnectPhase();
        }
    });
    connect(reply, &QNetworkReply::requestSent, this, &NetworkHttpReply::onSent);
    connect(reply, &QNetworkReply::metaDataChanged, this, &NetworkHttpReply::onHead);
    connect(reply, &QNetworkReply::finished, this, &NetworkHttpReply::onFinished);
}

NetworkHttpReply::~NetworkHttpReply()
{
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
}

void NetworkHttpReply::endConnectPhase()
{
    if (m_connected)
        return;
    m_connected = true;
    m_connectTimer.stop();
}

void NetworkHttpReply::onSent()
{
    if (m_reply)
        m_reply->setReadBufferSize(readBufferSize);
    m_sent = true;
    endConnectPhase();
    if (!m_headSeen)
        m_headTimer.start();
}

void NetworkHttpReply::onHead()
{
    if (m_headSeen || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_headSeen = true;
    m_status = status.toInt();
    m_sent = true;
    endConnectPhase();
    m_headTimer.stop();
    m_startToHeadTimer.stop();
    Q_EMIT progressed();
}

void NetworkHttpReply::onFinished()
{
    onHead();
    m_connectTimer.stop();
    m_headTimer.stop();
    m_startToHeadTimer.stop();
    m_overallTimer.stop();
    Q_EMIT progressed();
}

bool NetworkHttpReply::isFinished() const
{
    return !m_reply || m_reply->isFinished();
}

QByteArray NetworkHttpReply::header(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

void NetworkHttpReply::abort(HttpFailure cause)
{
    if (!m_reply || m_reply->isFinished())
        return;
    m_cause = cause;
    m_reply->abort();
}

std::optional<HttpException> NetworkHttpReply::failure() const
{
    if (!m_reply)
        return HttpException(m_cause.value_or(HttpFailure::Cancelled),
                             causeText(m_cause.value_or(HttpFailure::Cancelled)), m_sent);
    const QNetworkReply::NetworkError code = m_reply->error();
    if (code == QNetworkReply::NoError || (m_headSeen && isStatusError(code)))
        return std::nullopt;
    // After a whole 307 or 308 answer Qt prepares to send the body again for
    // a redirect that is never followed here, and reports that it cannot
    // (see OneShotBody): the answer itself arrived complete.
    if (m_headSeen && (m_status == 307 || m_status == 308) && code == QNetworkReply::ContentReSendError)
        return std::nullopt;
    if (m_cause)
        return HttpException(*m_cause, causeText(*m_cause), m_sent);

    const QString detail = m_redact(m_reply->errorString());
    switch (code) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // Nobody here aborted it: Qt's transfer time-out did.
        return HttpException(HttpFailure::IdleTimeout, causeText(HttpFailure::IdleTimeout), m_sent);
    case QNetworkReply::SslHandshakeFailedError:
        return HttpException(HttpFailure::Tls, detail, m_sent);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return HttpException(HttpFailure::ConnectionFailed, detail, m_sent, connectErrorOf(code));
    case QNetworkReply::RemoteHostClosedError:
        // Closed before anything of the request went out: nothing can have
        // reached the server, so this is a failure to connect.
        if (!m_sent)
            return HttpException(HttpFailure::ConnectionFailed, detail, false);
        return HttpException(HttpFailure::ConnectionInterrupted, detail, true);
    case QNetworkReply::ContentReSendError:
        return HttpException(HttpFailure::ConnectionInterrupted,
                             causeText(HttpFailure::ConnectionInterrupted), true);
    default:
        return HttpException(HttpFailure::ConnectionInterrupted, detail, m_sent);
    }
}

QCoro::Task<int> NetworkHttpReply::head()
{
    while (!m_headSeen) {
        if (isFinished()) {
            if (auto error = failure())
                throw *error;
            throw HttpException(HttpFailure::ConnectionInterrupted,
                                causeText(HttpFailure::ConnectionInterrupted), m_sent);
        }
        ProgressWait wait(this);
        co_await qCoro(&wait, &ProgressWait::woke);
    }
    co_return m_status;
}

QCoro::Task<QByteArray> NetworkHttpReply::next(qint64 maxSize)
{
    for (;;) {
        if (!m_reply || !m_reply->isOpen()) {
            if (auto error = failure())
                throw *error;
            co_return QByteArray();
        }
        if (m_reply->bytesAvailable() > 0)
            co_return m_reply->read(maxSize);
        if (m_reply->isFinished()) {
            if (auto error = failure())
                throw *error;
            co_return QByteArray();
        }
        // Waits for data, an error or the end; a QNetworkReply is only read
        // here, after checking that it is still open (an aborted one is closed).
        co_await qCoro(m_reply.data()).waitForReadyRead(-1);
    }
}

QCoro::Task<QByteArray> NetworkHttpReply::readAll(qint64 limit)
{
    QByteArray body;
    for (;;) {
        const QByteArray chunk = co_await next();
        if (chunk.isEmpty())
            co_return body;
        if (body.size() + chunk.size() > limit) {
            abort(HttpFailure::TooLarge);
            throw HttpException(HttpFailure::TooLarge, causeText(HttpFailure::TooLarge), m_sent);
        }
        body += chunk;
    }
}

QCoro::Task<QByteArray> NetworkHttpReply::readPrefix(qint64 limit)
{
    QByteArray body;
    while (body.size() < limit) {
        const QByteArray chunk = co_await next(limit - body.size());
        if (chunk.isEmpty())
            co_return body;
        body += chunk;
    }
    abort(HttpFailure::Cancelled);
    co_return body;
}

} // namespace talvane

#include "network_http_reply.moc"
