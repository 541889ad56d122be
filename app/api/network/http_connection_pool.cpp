/*
 * Stores idle sockets in one list, oldest first, each with its own deadline. While a socket is
 * listed the pool is its parent and listens to its signals; take undoes both before handing it
 * out, and put sets them up. The sweep timer starts with the first entry and stops at the first
 * tick that finds the list empty.
 */
#include "api/network/http_connection_pool.h"

#include <QAbstractSocket>

#include <algorithm>

namespace talvane {

namespace {

void release(QAbstractSocket *socket)
{
    // Signals are cut before abort, which can emit disconnected at once and so re-enter drop.
    // Deletion is deferred because drop runs inside a signal of this very socket.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

} // namespace

HttpConnectionPool::HttpConnectionPool()
{
    // A tick every 7.5 seconds means an idle connection may outlive its 30 seconds by about one
    // tick.
    m_sweep.setInterval(kIdleLimitMs / 4);
    connect(&m_sweep, &QTimer::timeout, this, &HttpConnectionPool::sweep);
}

HttpConnectionPool::~HttpConnectionPool()
{
    for (const Idle &idle : std::as_const(m_idle))
        release(idle.socket);
}

QAbstractSocket *HttpConnectionPool::take(const QString &key)
{
    // The newest connection first: it is the least likely to have been closed.
    for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
        if (m_idle.at(i).key != key)
            continue;
        QAbstractSocket *socket = m_idle.takeAt(i).socket;
        socket->disconnect(this);
        socket->setParent(nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        release(socket);
    }
    return nullptr;
}

void HttpConnectionPool::put(const QString &key, QAbstractSocket *socket)
{
    const auto sameKey = [&key](const Idle &idle) { return idle.key == key; };
    // When the key is full the newcomer is closed and the older entries stay.
    if (std::count_if(m_idle.cbegin(), m_idle.cend(), sameKey) >= kMaxIdlePerKey) {
        release(socket);
        return;
    }
    socket->setParent(this);
    // Anything a server sends between answers, a close included, makes the
    // connection unfit for another request.
    connect(socket, &QAbstractSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { drop(socket); });
    m_idle.append({key, socket, QDeadlineTimer(kIdleLimitMs)});
    if (!m_sweep.isActive())
        m_sweep.start();
}

void HttpConnectionPool::drop(QAbstractSocket *socket)
{
    const auto it = std::find_if(m_idle.begin(), m_idle.end(),
                                 [socket](const Idle &idle) { return idle.socket == socket; });
    if (it == m_idle.end())
        return;
    m_idle.erase(it);
    release(socket);
}

void HttpConnectionPool::sweep()
{
    // Walking backwards keeps the indexes still to be visited valid after takeAt.
    for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
        if (m_idle.at(i).expiry.hasExpired())
            release(m_idle.takeAt(i).socket);
    }
    if (m_idle.isEmpty())
        m_sweep.stop();
}

} // namespace talvane
