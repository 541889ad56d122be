// The entry point through which App reaches this module once it has loaded it
// (see api/http_network.h).
#include "api/http_network.h"
#include "api/network/network_http_transport.h"

#include <QHostAddress>
#include <QHostInfo>

#include <QCoro/QCoroSignal>

namespace talvane {

namespace {

// Receives the answer of one host lookup; Qt drops the answer when the
// receiver is gone, so a lookup whose waiter was destroyed delivers nothing.
class HostLookup final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void found(const QHostInfo &info);
};

class Network final : public HttpNetwork
{
public:
    std::unique_ptr<HttpTransport> open(Redact redact) override
    {
        return std::make_unique<NetworkHttpTransport>(std::move(redact));
    }

    QCoro::Task<QStringList> resolveHost(QString name) override
    {
        HostLookup lookup;
        QHostInfo::lookupHost(name, &lookup, &HostLookup::found);
        const QHostInfo info = co_await qCoro(&lookup, &HostLookup::found);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            throw HttpException(HttpFailure::ConnectionFailed,
                                QStringLiteral("No address for the host: %1").arg(info.errorString()),
                                false, HttpConnectError::HostNotFound);
        QStringList addresses;
        for (const QHostAddress &address : info.addresses())
            addresses.append(address.toString());
        co_return addresses;
    }
};

} // namespace

} // namespace talvane

extern "C" Q_DECL_EXPORT talvane::HttpNetwork *talvane_http_network()
{
    static talvane::Network network;
    return &network;
}

#include "network_module.moc"
