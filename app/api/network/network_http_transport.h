#pragma once

#include "api/http_network.h"
#include "api/http_transport.h"

#include <QList>
#include <QPointer>

#include <memory>

class QNetworkAccessManager;

namespace talvane {

/// HttpTransport over a QNetworkAccessManager, released with deleteLater()
/// once neither the transport nor any reply it started holds it. GUI thread only.
class NetworkHttpTransport final : public HttpTransport
{
public:
    explicit NetworkHttpTransport(HttpNetwork::Redact redact);
    ~NetworkHttpTransport() override;

    [[nodiscard]] std::unique_ptr<HttpReply> start(const HttpRequest &request) override;
    void close() override;

private:
    HttpNetwork::Redact m_redact;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    QList<QPointer<HttpReply>> m_replies;
};

} // namespace talvane
