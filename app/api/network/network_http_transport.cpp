/*
 * Turns an HttpRequest into a NetworkHttpReply that holds what it needs for one HTTP/1.1 exchange.
 * start() throws on malformed input, then routeOf() picks the proxy, writes out the request head
 * and builds the key under which the connection may be shared. A well-formed request that cannot
 * be routed still yields a reply, whose route carries the refusal. The transport holds the pool
 * and gives replies a weak pointer to it; the replies themselves belong to the caller.
 */
#include "api/network/network_http_transport.h"

#include "api/network/http_connection_pool.h"
#include "api/network/network_http_reply.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslCertificate>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// A CR or LF inside a name, value or method would end its line in the head early, so start()
// refuses such input. Tab is let through, and so are bytes from 0x80 up, which keeps UTF-8 values
// usable.
bool hasControlCharacter(const QByteArray &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 ? c != '\t' : u == 0x7f;
    });
}

bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(), [&name](const auto &header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// The URL's host and port as the Host header names them: IPv6 addresses in
// brackets, the port only when it is not the scheme's own.
QByteArray hostHeader(const QUrl &url, int defaultPort)
{
    // FullyEncoded yields the ASCII form of an international name, so toLatin1() loses nothing.
    // For https, ::1 with port 443 gives "[::1]", and h with port 8443 gives "h:8443".
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

// The first proxy of the application's (or system's) choice that can carry
// this request; NoProxy for a direct connection, none when no proxy offered
// can carry it.
std::optional<QNetworkProxy> chooseProxy(const QUrl &target, bool tls)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(target));
    if (proxies.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy &proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy(QNetworkProxy::NoProxy);
        case QNetworkProxy::Socks5Proxy:
        case QNetworkProxy::HttpProxy:
            return proxy;
        case QNetworkProxy::HttpCachingProxy:
            // A caching proxy offers no CONNECT tunnel, so for TLS it is passed over and the loop
            // tries the next entry.
            if (!tls)
                return proxy;
            break;
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return std::nullopt;
}

NetworkHttpReply::Route routeOf(const HttpRequest &request)
{
    NetworkHttpReply::Route route;
    const QUrl &url = request.url;
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty()) {
        route.refusal = u"Not an HTTP address"_s;
        return route;
    }
    route.tls = scheme == u"https"_s;
    const int defaultPort = route.tls ? 443 : 80;
    route.port = quint16(url.port(defaultPort));
    // connectAddress replaces the name to connect to, while the Host header and the default
    // certificate name still come from the URL.
    route.host = request.connectAddress.isEmpty() ? url.host(QUrl::FullyEncoded)
                                                  : request.connectAddress;

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!request.noProxy) {
        QUrl target = url;
        target.setHost(route.host);
        const std::optional<QNetworkProxy> chosen = chooseProxy(target, route.tls);
        if (!chosen) {
            route.refusal = u"No proxy offered can carry the request"_s;
            return route;
        }
        proxy = *chosen;
    }
    // Plain HTTP to an HTTP proxy: the proxy gets the whole address in the
    // request line; everything else reaches the server through the socket.
    const bool absoluteForm = !route.tls
                              && (proxy.type() == QNetworkProxy::HttpProxy
                                  || proxy.type() == QNetworkProxy::HttpCachingProxy);
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // A URL with no path but the query x=1 leaves "?x=1" here, which becomes "/?x=1"; an empty
    // result becomes "/".
    if (!target.startsWith('/'))
        target.prepend('/');
    if (absoluteForm) {
        QUrl absolute = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        absolute.setHost(route.host);
        target = absolute.toEncoded();
        // The socket now connects straight to the proxy and route.proxy stays NoProxy; setting it
        // as well would send the connection through the proxy twice.
        route.host = proxy.hostName();
        route.port = proxy.port();
    } else {
        route.proxy = proxy;
    }

    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\n";
    if (!hasHeader(request.headers, "host"))
        head += "Host: " + hostHeader(url, defaultPort) + "\r\n";
    for (const auto &[name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    if (!hasHeader(request.headers, "user-agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    if (request.method != "GET" && !hasHeader(request.headers, "content-length"))
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    // In the other cases the socket logs in to the proxy itself from route.proxy, and this header
    // would reach the destination server instead.
    if (absoluteForm && !proxy.user().isEmpty())
        head += "Proxy-Authorization: Basic "
                + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64() + "\r\n";
    head += "\r\n";
    route.head = head;

    if (route.tls) {
        route.tlsConfiguration = QSslConfiguration::defaultConfiguration();
        // Offering just http/1.1 keeps a server from choosing HTTP/2, which this transport does
        // not speak.
        route.tlsConfiguration->setAllowedNextProtocols({"http/1.1"});
        if (!request.extraCaCertificates.isEmpty())
            route.tlsConfiguration->addCaCertificates(
                QSslCertificate::fromData(request.extraCaCertificates, QSsl::Pem));
        route.peerVerifyName = request.peerVerifyName.isEmpty() ? url.host() : request.peerVerifyName;
    }
    // The extra certificates are part of the key, so a connection accepted under one set of
    // authorities is not reused for a request that trusts another.
    const QByteArray trust =
        QCryptographicHash::hash(request.extraCaCertificates, QCryptographicHash::Sha256).toHex();
    route.poolKey = QStringList{scheme,
                                url.host(QUrl::FullyEncoded),
                                QString::number(route.port),
                                request.connectAddress,
                                QString::number(proxy.type()),
                                proxy.hostName(),
                                QString::number(proxy.port()),
                                proxy.user(),
                                route.peerVerifyName,
                                QString::fromLatin1(trust)}
                        .join(u'\n');
    return route;
}

} // namespace

// The pool is deleted through the event loop, so the last reference may be dropped from within one
// of the pool's own calls without destroying it under that call.
NetworkHttpTransport::NetworkHttpTransport(HttpNetwork::Redact redact)
    : m_redact(std::move(redact)),
      m_pool(new HttpConnectionPool, [](HttpConnectionPool *pool) { pool->deleteLater(); })
{
}

NetworkHttpTransport::~NetworkHttpTransport()
{
    close();
}

std::unique_ptr<HttpReply> NetworkHttpTransport::start(const HttpRequest &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.isEmpty() || hasControlCharacter(name) || hasControlCharacter(value)
            || name.contains(':') || name.contains(' '))
            throw HttpException(
                HttpFailure::InvalidRequest,
                QStringLiteral("A request header holds a control character or is malformed"), false);
    }
    if (request.method.isEmpty() || hasControlCharacter(request.method) || request.method.contains(' '))
        throw HttpException(HttpFailure::InvalidRequest, QStringLiteral("The request method is invalid"),
                            false);
    if (!request.connectAddress.isEmpty() && QHostAddress(request.connectAddress).isNull())
        throw HttpException(HttpFailure::InvalidRequest,
                            QStringLiteral("The connect address is no IP address"), false);
    if (!m_pool)
        throw HttpException(HttpFailure::Cancelled, QStringLiteral("The client is closed"), false);

    std::unique_ptr<HttpReply> out(new NetworkHttpReply(request, routeOf(request), m_pool, m_redact));
    // The caller owns the reply and m_replies merely watches it. An entry turns null once its
    // reply is destroyed; clearing those at each start keeps the list from growing.
    m_replies.removeAll(nullptr);
    m_replies.append(out.get());
    return out;
}

void NetworkHttpTransport::close()
{
    // Dropped before the aborts, so that a reply ending now finds its weak pointer expired and
    // cannot hand its connection back.
    m_pool.reset();
    // An abort may lead to other replies being destroyed or to another close(), so the list is
    // moved out first and each pointer is checked right before use.
    const QList<QPointer<HttpReply>> replies = std::exchange(m_replies, {});
    for (const QPointer<HttpReply> &reply : replies) {
        if (reply)
            reply->abort(HttpFailure::Cancelled);
    }
}

} // namespace talvane
