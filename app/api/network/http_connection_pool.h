#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QAbstractSocket;

namespace talvane {

/// The kept-alive connections of one HttpTransport, each idle between two
/// answers and filed under the key of what it reaches (scheme, host, port,
/// address, proxy, TLS settings). A connection that the server closes, that
/// receives anything while idle, or that stays idle for kIdleLimit is
/// dropped. Destroying the pool closes every connection it holds. GUI thread
/// only.
class HttpConnectionPool final : public QObject
{
    Q_OBJECT

public:
    /// Longest time a connection waits in the pool.
    static constexpr int kIdleLimitMs = 30'000;
    /// Most idle connections kept for one key.
    static constexpr int kMaxIdlePerKey = 4;

    HttpConnectionPool();
    ~HttpConnectionPool() override;

    /// An idle, still open connection filed under `key`, now the caller's
    /// (without parent), or nullptr.
    [[nodiscard]] QAbstractSocket *take(const QString &key);
    /// Keeps `socket` (open, nothing unread, nothing unwritten, no signal
    /// connections of the caller's) for the next request under `key`.
    void put(const QString &key, QAbstractSocket *socket);

private:
    struct Idle
    {
        QString key;
        QAbstractSocket *socket = nullptr;
        QDeadlineTimer expiry;
    };

    void drop(QAbstractSocket *socket);
    void sweep();

    QList<Idle> m_idle;
    QTimer m_sweep;
};

} // namespace talvane
