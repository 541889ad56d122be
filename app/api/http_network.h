#pragma once

#include "api/http_transport.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace talvane {

/// The entry of the network module, libAppNetwork.so: the one part of the
/// application that links Qt Network (and, behind it, the TLS, proxy and
/// Kerberos libraries). HttpClient loads the module beside App the first time
/// it is needed, so start-up maps none of it.
///
/// The module links no App library: it uses only what the api headers define
/// inline, so it serves any process that holds the application's code. Its
/// one exported function, "talvane_http_network", answers this object, which
/// lives as long as the process. GUI thread only.
class HttpNetwork
{
public:
    /// The module's entry, loading the module beside App on the first call.
    /// Throws HttpException(ConnectionFailed) when the module cannot be loaded,
    /// then and on every later call.
    [[nodiscard]] static HttpNetwork &instance();

    /// A redaction applied to every error text the module reports.
    using Redact = std::function<QString(const QString &text)>;

    /// A new connection pool whose error texts pass through `redact`.
    [[nodiscard]] virtual std::unique_ptr<HttpTransport> open(Redact redact) = 0;
    /// See HttpClient::resolveHost.
    [[nodiscard]] virtual QCoro::Task<QStringList> resolveHost(QString name) = 0;

protected:
    ~HttpNetwork() = default;
};

} // namespace talvane
