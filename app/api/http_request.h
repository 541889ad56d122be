#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

namespace talvane {

/// Request headers, sent in list order with their names as written.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

/// One HTTP exchange as `HttpClient::start` sends it. Redirects are never
/// followed; a 3xx answer arrives as an ordinary status.
struct HttpRequest
{
    /// "GET" sends no body; any other method sends `body` with its Content-Length.
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    /// When set, the connection goes to this address ("192.0.2.1", "2001:db8::1",
    /// as HttpClient::resolveHost answers) instead of to an address the URL's
    /// host resolves to; the Host header and the TLS check still name the URL's
    /// host. Anything but an IP address is refused as InvalidRequest.
    QString connectAddress;
    /// The name the server's TLS certificate must carry; empty: the URL's host.
    QString peerVerifyName;
    /// Connects straight to the server, past any proxy of the application or
    /// the system.
    bool noProxy = false;
    /// Certificates (PEM) trusted for this request besides the system's; for
    /// tests, whose servers carry certificates of their own.
    QByteArray extraCaCertificates;

    /// From the start until the request is on the wire (name lookup, TCP, TLS).
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    /// From the request being written until the response head has arrived.
    std::chrono::milliseconds headTimeout{std::chrono::seconds(40)};
    /// Longest silence while the request or the answer is transferred.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
    /// From the start until the response head has arrived, connecting and
    /// waiting together (a HeadTimeout); zero means no such limit.
    std::chrono::milliseconds startToHeadTimeout{0};
    /// Whole exchange from start to the end of the body; zero means no limit.
    std::chrono::milliseconds overallTimeout{0};
};

} // namespace talvane
