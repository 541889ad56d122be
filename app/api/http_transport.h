#pragma once

#include "api/http_reply.h"
#include "api/http_request.h"

#include <memory>

namespace talvane {

/// One connection pool of the network module: what HttpClient hands its
/// requests to once the module is loaded (see HttpClient for the rules every
/// request follows). GUI thread only.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    /// Starts `request`. Throws HttpException(InvalidRequest) when a header
    /// name or value holds a control character; network failures surface on
    /// the reply.
    [[nodiscard]] virtual std::unique_ptr<HttpReply> start(const HttpRequest &request) = 0;

    /// Aborts every running reply with the cause Cancelled and lets the pool
    /// go. Touches nothing of this object after the aborts.
    virtual void close() = 0;
};

} // namespace talvane
