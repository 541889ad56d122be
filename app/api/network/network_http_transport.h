#pragma once

#include "api/http_network.h"
#include "api/http_transport.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace talvane {

class HttpConnectionPool;

/// HttpTransport speaking HTTP/1.1 itself over Qt's TCP and TLS sockets, with
/// one pool of kept-alive connections (see HttpConnectionPool). Requests go
/// through the application's (or the system's) proxy unless they ask for none:
/// plain HTTP to an HTTP proxy in absolute form, HTTPS through it by CONNECT,
/// and SOCKS5 by the socket. TLS errors are never ignored. GUI thread only.
class NetworkHttpTransport final : public HttpTransport
{
public:
    explicit NetworkHttpTransport(HttpNetwork::Redact redact);
    ~NetworkHttpTransport() override;

    [[nodiscard]] std::unique_ptr<HttpReply> start(const HttpRequest &request) override;
    void close() override;

private:
    HttpNetwork::Redact m_redact;
    std::shared_ptr<HttpConnectionPool> m_pool;
    QList<QPointer<HttpReply>> m_replies;
};

} // namespace talvane
