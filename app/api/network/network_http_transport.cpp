#include "api/network/network_http_transport.h"

#include "api/network/network_http_reply.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <cstring>

namespace talvane {

namespace {

// The request body as Qt reads it for sending. It can be rewound only while
// nothing of it has been read: Qt's own retry after a lost connection then
// fails with ContentReSendError instead of sending the request a second time,
// while a retry before any body byte left (a stale kept-alive connection)
// still works.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(ReadOnly); }

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_bytes.size(); }
    qint64 bytesAvailable() const override
    {
        return m_bytes.size() - m_position + QIODevice::bytesAvailable();
    }
    bool atEnd() const override { return m_position >= m_bytes.size() && QIODevice::atEnd(); }
    bool reset() override { return m_position == 0 && QIODevice::reset(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_position >= m_bytes.size())
            return -1;
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_position);
        std::memcpy(data, m_bytes.constData() + m_position, size_t(n));
        m_position += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
};

bool hasControlCharacter(const QByteArray &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 ? c != '\t' : u == 0x7f;
    });
}

std::shared_ptr<QNetworkAccessManager> makeManager()
{
    auto *manager = new QNetworkAccessManager;
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return {manager, [](QNetworkAccessManager *m) { m->deleteLater(); }};
}

// Points `q` at the request's connect address, keeping the URL's host in the
// Host header (unless the request sets one) and in the TLS check. Qt takes the
// name for the Host header and the TLS check from the URL unless told otherwise.
void aimAtAddress(QNetworkRequest &q, const HttpRequest &request)
{
    const QHostAddress address(request.connectAddress);
    if (address.isNull())
        throw HttpException(HttpFailure::InvalidRequest,
                            QStringLiteral("The connect address is no IP address"), false);
    const QUrl &url = request.url;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    if (!q.hasRawHeader("Host"))
        q.setRawHeader("Host", host);
    if (q.peerVerifyName().isEmpty())
        q.setPeerVerifyName(url.host());
    QUrl target = url;
    target.setHost(address.toString());
    q.setUrl(target);
}

// The request's own TLS settings: extra trusted certificates.
void addTrust(QNetworkRequest &q, const QByteArray &pem)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
    q.setSslConfiguration(tls);
}

} // namespace

NetworkHttpTransport::NetworkHttpTransport(HttpNetwork::Redact redact)
    : m_redact(std::move(redact)), m_manager(makeManager())
{
}

NetworkHttpTransport::~NetworkHttpTransport()
{
    close();
}

std::unique_ptr<HttpReply> NetworkHttpTransport::start(const HttpRequest &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.isEmpty() || hasControlCharacter(name) || hasControlCharacter(value))
            throw HttpException(HttpFailure::InvalidRequest,
                                QStringLiteral("A request header holds a control character"), false);
    }

    QNetworkRequest q(request.url);
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    q.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    q.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    q.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    q.setTransferTimeout(int(request.idleTimeout.count()));
    for (const auto &[name, value] : request.headers)
        q.setRawHeader(name, value);
    if (!request.peerVerifyName.isEmpty())
        q.setPeerVerifyName(request.peerVerifyName);
    if (!request.connectAddress.isEmpty())
        aimAtAddress(q, request);
    if (!request.extraCaCertificates.isEmpty())
        addTrust(q, request.extraCaCertificates);
    const std::shared_ptr<QNetworkAccessManager> manager = request.noProxy ? directManager() : m_manager;

    QNetworkReply *reply = nullptr;
    if (request.method == "GET") {
        reply = manager->get(q);
    } else {
        q.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        q.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *body = new OneShotBody(request.body);
        reply = manager->sendCustomRequest(q, request.method, body);
        body->setParent(reply);
    }

    std::unique_ptr<HttpReply> out(new NetworkHttpReply(reply, manager, request, m_redact));
    m_replies.removeAll(nullptr);
    m_replies.append(out.get());
    return out;
}

std::shared_ptr<QNetworkAccessManager> NetworkHttpTransport::directManager()
{
    if (!m_directManager) {
        m_directManager = makeManager();
        m_directManager->setProxy(QNetworkProxy::NoProxy);
    }
    return m_directManager;
}

void NetworkHttpTransport::close()
{
    m_manager.reset();
    m_directManager.reset();
    const QList<QPointer<HttpReply>> replies = std::exchange(m_replies, {});
    for (const QPointer<HttpReply> &reply : replies) {
        if (reply)
            reply->abort(HttpFailure::Cancelled);
    }
}

} // namespace talvane
