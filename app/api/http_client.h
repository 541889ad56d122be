#pragma once

#include "api/http_reply.h"
#include "api/http_request.h"
#include "api/secret_redactor.h"

#include <QList>
#include <QPointer>

#include <memory>

class QNetworkAccessManager;

namespace talvane {

/// The one HTTP transport of the model, search and speech clients: one
/// connection pool (a QNetworkAccessManager) for one piece of work.
///
/// Every request: redirects are never followed, HTTP/1.1 only, no cookies and
/// no cache, the owner's time-outs (see HttpRequest). A request body is handed
/// to Qt as a one-shot device, so the transport never re-sends a request whose
/// body was already read for sending: a connection lost after the body went out
/// fails with HttpFailure::ConnectionInterrupted instead of a second POST.
///
/// Error texts pass through the client's SecretRedactor. GUI thread only. The
/// pool lives as long as the client or any reply it started, whichever is
/// longer, and is released with deleteLater().
class HttpClient final
{
public:
    explicit HttpClient(SecretRedactor redactor = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    /// Starts `request`. Throws HttpException: Cancelled once the client is
    /// closed, InvalidRequest when a header name or value holds a control
    /// character. All network failures surface on the reply.
    [[nodiscard]] std::unique_ptr<HttpReply> start(const HttpRequest &request);

    /// Force-closes the client for good: aborts every running reply with the
    /// cause Cancelled and lets the pool go, closing kept-alive connections.
    /// Later starts fail with Cancelled. Safe to call at any time, repeatedly.
    /// Touches nothing of this object after the aborts, so an owner resumed by
    /// them may destroy the client.
    void close();
    [[nodiscard]] bool isClosed() const noexcept { return m_closed; }

    [[nodiscard]] const SecretRedactor &redactor() const noexcept { return m_redactor; }

private:
    SecretRedactor m_redactor;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    QList<QPointer<HttpReply>> m_replies;
    bool m_closed = false;
};

} // namespace talvane
