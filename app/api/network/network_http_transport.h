#pragma once

#include "api/http_network.h"
#include "api/http_transport.h"

#include <QList>
#include <QPointer>

#include <memory>

class QNetworkAccessManager;

namespace talvane {

/// HttpTransport over a QNetworkAccessManager (and a second one, without any
/// proxy, for requests that ask for none), each released with deleteLater()
/// once neither the transport nor any reply it started holds it. GUI thread only.
class NetworkHttpTransport final : public HttpTransport
{
public:
    explicit NetworkHttpTransport(HttpNetwork::Redact redact);
    ~NetworkHttpTransport() override;

    [[nodiscard]] std::unique_ptr<HttpReply> start(const HttpRequest &request) override;
    void close() override;

private:
    /// The pool of requests that go past every proxy, made when first needed.
    [[nodiscard]] std::shared_ptr<QNetworkAccessManager> directManager();

    HttpNetwork::Redact m_redact;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<QNetworkAccessManager> m_directManager;
    QList<QPointer<HttpReply>> m_replies;
};

} // namespace talvane
