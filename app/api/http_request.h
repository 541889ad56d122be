#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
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
