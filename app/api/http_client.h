#pragma once

#include "api/http_network.h"
#include "api/http_reply.h"
#include "api/http_request.h"
#include "api/secret_redactor.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace talvane {

/// The one HTTP transport of the model, search and speech clients: one
/// connection pool for one piece of work.
///
/// Every request: redirects are never followed, HTTP/1.1 only, no cookies and
/// no cache, the owner's time-outs (see HttpRequest). A request body is sent
/// from a one-shot source, so the transport never re-sends a request whose
/// body was already read for sending: a connection lost after the body went out
/// fails with HttpFailure::ConnectionInterrupted instead of a second POST.
///
/// The requests run in the network module (see HttpNetwork), which is loaded
/// the first time any client starts a request; when it cannot be loaded, every
/// start fails with HttpFailure::ConnectionFailed.
///
/// Error texts pass through the client's SecretRedactor. GUI thread only. The
/// pool lives as long as the client or any reply it started, whichever is
/// longer.
class HttpClient final
{
public:
    explicit HttpClient(SecretRedactor redactor = {}) : m_redactor(std::move(redactor)) {}
    ~HttpClient() { close(); }
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    /// Starts `request`. Throws HttpException: Cancelled once the client is
    /// closed, InvalidRequest when a header name or value holds a control
    /// character, ConnectionFailed when the network module cannot be loaded.
    /// All network failures surface on the reply.
    [[nodiscard]] std::unique_ptr<HttpReply> start(const HttpRequest &request)
    {
        if (m_closed)
            throw HttpException(HttpFailure::Cancelled, QStringLiteral("The client is closed"), false);
        if (!m_transport)
            m_transport = HttpNetwork::instance().open(
                [redactor = m_redactor](const QString &text) { return redactor.redact(text); });
        return m_transport->start(request);
    }

    /// Force-closes the client for good: aborts every running reply with the
    /// cause Cancelled and lets the pool go, closing kept-alive connections.
    /// Later starts fail with Cancelled. Safe to call at any time, repeatedly.
    /// Touches nothing of this object after the aborts, so an owner resumed by
    /// them may destroy the client.
    void close()
    {
        m_closed = true;
        if (m_transport)
            m_transport->close();
    }
    [[nodiscard]] bool isClosed() const noexcept { return m_closed; }

    [[nodiscard]] const SecretRedactor &redactor() const noexcept { return m_redactor; }

    /// The addresses of host `name` as texts ("192.0.2.1", "2001:db8::1"), in
    /// the resolver's order; an address literal answers itself. Throws
    /// HttpException(ConnectionFailed): with HttpConnectError::HostNotFound
    /// when the name has no address, without when the module cannot be loaded.
    /// The lookup goes through the system's resolver, never through a proxy.
    [[nodiscard]] static QCoro::Task<QStringList> resolveHost(QString name)
    {
        co_return co_await HttpNetwork::instance().resolveHost(std::move(name));
    }

private:
    SecretRedactor m_redactor;
    std::unique_ptr<HttpTransport> m_transport;
    bool m_closed = false;
};

} // namespace talvane
