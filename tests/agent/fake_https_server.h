/*
 * Plays a scripted HTTPS server over real TLS on the loopback address and records what clients
 * send. A test sets `handler`, calls start() and points its client at the chosen port. Each
 * accepted connection becomes a QSslSocket that gathers bytes until a request head is complete,
 * adds the head to `requests` and writes out what the handler returned. Handshakes that break off
 * are counted in `handshakeFailures` instead of reaching the handler.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <functional>

namespace talvane::test {

/// The test CA (PEM) that signed the fake server's certificate (names page.test
/// and other.test); tests hand it to the page reader as a trusted CA.
inline QByteArray testCa()
{
    QFile file(QStringLiteral(TALVANE_SOURCE_DIR "/tests/agent/data/test_ca.pem"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// One request head as the fake HTTPS server read it.
struct HttpsRequest
{
    QByteArray requestLine;
    QByteArray head;

    // Names match without regard to case and the first match wins. Splitting at '\n' leaves a '\r'
    // that trimmed() removes, so "Host: page.test\r" gives "page.test" for "host". A missing
    // header and one with an empty value both give an empty array.
    [[nodiscard]] QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

/// A scripted answer: the head and body written at once, or the head alone
/// followed by silence (`stall`), or `repeat` copies of the body for an
/// endless page.
struct HttpsResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool stall = false;

    static HttpsResponse page(const QByteArray &body,
                              const QByteArray &type = "text/html; charset=utf-8")
    {
        return {200, {{"Content-Type", type}}, body, false};
    }
    static HttpsResponse redirect(const QByteArray &location, int status = 302)
    {
        return {status, {{"Location", location}}, {}, false};
    }
};

/// An HTTPS/1.1 server on 127.0.0.1 with the page.test certificate; one
/// request per connection, answered by `handler`. GUI thread only.
class FakeHttpsServer final : public QTcpServer
{
public:
    std::function<HttpsResponse(const HttpsRequest &)> handler;
    QList<HttpsRequest> requests;
    int handshakeFailures = 0;

    // Port 0 lets the system pick a free port; read it from serverPort() once this has returned
    // true.
    bool start() { return listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const QString data = QStringLiteral(TALVANE_SOURCE_DIR "/tests/agent/data/");
        socket->setLocalCertificate(
            QSslCertificate::fromPath(data + QStringLiteral("page_test.pem")).value(0));
        QFile keyFile(data + QStringLiteral("page_test.key"));
        keyFile.open(QIODevice::ReadOnly);
        socket->setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        auto *buffer = new QByteArray;
        // The lambdas share this buffer by raw pointer, so it is freed only when the socket itself
        // is destroyed.
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QSslSocket::errorOccurred, socket,
                [this, socket](QAbstractSocket::SocketError e) {
                    if (e == QAbstractSocket::SslHandshakeFailedError
                        || e == QAbstractSocket::RemoteHostClosedError) {
                        // A client that rejects the certificate may show up as a failed handshake
                        // or as a plain close, so both count while the socket is not yet
                        // encrypted. A close after encryption is the normal end of a connection.
                        if (!socket->isEncrypted())
                            ++handshakeFailures;
                    }
                    socket->deleteLater();
                });
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A head may arrive in several reads; nothing is answered until its closing blank line
            // is there. `request.head` leaves that blank line out.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || !handler)
                return;
            HttpsRequest request;
            request.head = buffer->left(end);
            request.requestLine = request.head.left(request.head.indexOf("\r\n"));
            buffer->clear();
            requests.append(request);
            const HttpsResponse response = handler(request);
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
            for (const auto &[name, value] : response.headers)
                out += name + ": " + value + "\r\n";
            // The announced length is one byte more than the body, so a 10-byte body claims 11 and
            // the client keeps waiting on an open connection.
            if (response.stall) {
                out += "Content-Length: " + QByteArray::number(response.body.size() + 1) + "\r\n\r\n"
                       + response.body;
                socket->write(out);
                return;
            }
            out += "Content-Length: " + QByteArray::number(response.body.size())
                   + "\r\nConnection: close\r\n\r\n";
            socket->write(out + response.body);
            // This fires after each encrypted chunk; the connection is closed only once the plain
            // and the encrypted buffers are both empty.
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, [socket](qint64) {
                if (socket->encryptedBytesToWrite() == 0 && socket->bytesToWrite() == 0)
                    socket->disconnectFromHost();
            });
        });
        socket->startServerEncryption();
    }
};

} // namespace talvane::test
