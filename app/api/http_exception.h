#pragma once

#include "core/errors.h"

namespace talvane {

/// Why an HTTP exchange failed below the level of HTTP statuses. Every abort
/// has its own value, so each can be told to the user in its own words.
enum class HttpFailure {
    Cancelled,             ///< the owner aborted the request or closed the client
    ConnectTimeout,        ///< the request was not on the wire in time
    HeadTimeout,           ///< the response head did not come in time
    IdleTimeout,           ///< the transfer stalled for longer than allowed
    OverallTimeout,        ///< the whole exchange took longer than allowed
    TooLarge,              ///< the body exceeded the reader's limit
    ConnectionFailed,      ///< no connection (refused, unknown host, proxy, network down)
    ConnectionInterrupted, ///< the connection broke or the server broke HTTP
    Tls,                   ///< the TLS handshake or certificate check failed
    InvalidRequest,        ///< a header held a line break or another control character
};

/// The kinds of failure to connect that callers tell apart.
enum class HttpConnectError {
    None,         ///< no failure to connect, or one of no kind listed here
    Refused,      ///< the host answered that nothing accepts connections on the port
    HostNotFound, ///< the host name has no address
};

/// A failed HTTP exchange. The message is a technical English detail with every
/// secret of the client redacted; clients turn the failure into their own texts.
class HttpException final : public Error
{
public:
    HttpException(HttpFailure failure, const QString &detail, bool requestSent,
                  HttpConnectError connectError = HttpConnectError::None)
        : Error(detail), m_failure(failure), m_requestSent(requestSent), m_connectError(connectError)
    {
    }

    [[nodiscard]] HttpFailure failure() const noexcept { return m_failure; }
    /// Whether any byte of the request body (or the whole request) was written;
    /// while false the server cannot have acted on the request.
    [[nodiscard]] bool requestSent() const noexcept { return m_requestSent; }
    /// What kind of failure to connect this was; None for every other failure.
    [[nodiscard]] HttpConnectError connectError() const noexcept { return m_connectError; }

private:
    HttpFailure m_failure;
    bool m_requestSent;
    HttpConnectError m_connectError;
};

} // namespace talvane
