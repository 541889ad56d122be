/*
 * Reads HTTP requests off local sockets, records them and writes back scripted answers, all on the
 * event loop. Incoming bytes gather in a buffer per connection until takeRequest can cut a whole
 * request from its front; onReadyRead then picks a response and hands it to answer, which writes
 * the head and passes on to writeChunk, writeFiller and endAnswer. The connection's busy flag ties
 * both halves together: while it is set no further request is parsed, so answers go out one at a
 * time and in order. Steps put off by a timer or signal carry their own copy of the response.
 */
#include "fake_http_server.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace talvane::test {

// An empty result can also mean that the header was sent without a value.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// QUrl drops the query and decodes percent escapes: "/a%20b?x=1" gives "/a b".
QString RecordedRequest::path() const
{
    return QUrl(QString::fromLatin1(target)).path();
}

FakeResponse FakeResponse::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

FakeResponse FakeResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.chunks = {body};
    return r;
}

FakeResponse FakeResponse::eventStream(const QList<QByteArray> &pieces, int delayMs)
{
    FakeResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    r.chunks = pieces;
    r.framing = Framing::Chunked;
    r.chunkDelayMs = delayMs;
    return r;
}

// With no chunks and the default framing the answer carries "Content-Length: 0", so the client
// knows it is complete and can reuse the connection.
FakeResponse FakeResponse::redirect(int status, const QByteArray &location)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Location"), location));
    return r;
}

FakeResponse FakeResponse::drop()
{
    FakeResponse r;
    r.action = Action::Drop;
    return r;
}

FakeResponse FakeResponse::stall()
{
    FakeResponse r;
    r.action = Action::Stall;
    return r;
}

// Ten bytes at size 4 give pieces of 4, 4 and 2; empty input gives none. `size` must be above
// zero, as it is the loop's step.
QList<QByteArray> FakeResponse::pieces(const QByteArray &bytes, int size)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < bytes.size(); i += size)
        out.append(bytes.mid(i, size));
    return out;
}

// Owned by m_connections and freed only in the server's destructor, so timers and slots can keep a
// plain pointer to it after the socket is gone; `socket` then reads null.
struct FakeHttpServer::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool busy = false; // an answer is being written
};

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    closeConnections();
    // Comes after closeConnections, which still walks these entries.
    qDeleteAll(m_connections);
}

bool FakeHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

// Of use only once `listen` has succeeded, because the port is 0 until then.
QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl FakeHttpServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

void FakeHttpServer::enqueue(const FakeResponse &response)
{
    m_queue.append(response);
}

void FakeHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

// `count` covers all requests since the server was made, not just those that arrive during the
// call. Each round waits for the next request or for the time left: 1200 ms into 5000, at most
// 3800. The lower bound of 1 covers time running out between the loop's test and the subtraction.
bool FakeHttpServer::waitForRequests(int count, int timeoutMs)
{
    QSignalSpy spy(this, &FakeHttpServer::requestReceived);
    QElapsedTimer timer;
    timer.start();
    while (m_requests.size() < count && timer.elapsed() < timeoutMs)
        spy.wait(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
    return m_requests.size() >= count;
}

void FakeHttpServer::closeConnections()
{
    for (Connection *c : std::as_const(m_connections)) {
        if (c->socket)
            c->socket->abort();
    }
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        auto *connection = new Connection{socket, {}, false};
        m_connections.append(connection);
        socket->setParent(this);
        // Sends small writes at once instead of letting the system merge them, so that scripted
        // pieces keep their timing.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
        // Counts closes from either side, including those the server starts for dropped, cut or
        // close-delimited answers.
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            ++m_closedConnectionCount;
            Q_EMIT connectionClosed();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

namespace {

// Parses one complete request off the front of `buffer`; false when more bytes are needed.
bool takeRequest(QByteArray &buffer, RecordedRequest &request)
{
    // The buffer stays untouched until the request is complete, so each call parses again from its
    // start. After false, `request` may be half filled and must not be used.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.headers.clear();
    // Stays 0 without a Content-Length header, so a plain GET is complete at its blank line.
    qsizetype contentLength = 0;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0
            && value.toLower().contains("chunked"))
            chunked = true;
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (!chunked) {
        if (buffer.size() < bodyStart + contentLength)
            return false;
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);
        return true;
    }
    // Example with offsets from bodyStart: in "5\r\nhello\r\n0\r\n\r\n" the first size line ends
    // at 1, the data starts at 3 and `pos` moves to 1 + 2 + 5 + 2 = 10. The size line there ends
    // at 11 and reads 0, so all 15 bytes are taken and the body is "hello".
    QByteArray body;
    qsizetype pos = bodyStart;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        const qsizetype size =
            buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok)
            return false;
        if (buffer.size() < lineEnd + 2 + size + 2)
            return false;
        if (size == 0) {
            buffer.remove(0, lineEnd + 4);
            request.body = body;
            return true;
        }
        body += buffer.mid(lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

void FakeHttpServer::onReadyRead(Connection *connection)
{
    if (!connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    // One read can hold several requests. Those that arrive during an answer stay in the buffer
    // until endAnswer comes back here.
    while (!connection->busy) {
        RecordedRequest request;
        if (!takeRequest(connection->buffer, request))
            return;
        m_requests.append(request);
        FakeResponse response;
        // A queued response is used once and goes before the handler, so a test can script the
        // first answers and leave the rest to the handler.
        if (!m_queue.isEmpty())
            response = m_queue.takeFirst();
        else if (m_handler)
            response = m_handler(request);
        else
            response = FakeResponse::text(500, "no scripted response");
        Q_EMIT requestReceived();
        answer(connection, response);
    }
}

void FakeHttpServer::answer(Connection *connection, const FakeResponse &response)
{
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    switch (response.action) {
    case FakeResponse::Action::Drop:
        socket->disconnectFromHost();
        return;
    case FakeResponse::Action::Stall:
        // Nothing clears the flag after this, so later requests on this connection are neither
        // parsed nor recorded.
        connection->busy = true;
        return;
    case FakeResponse::Action::Respond:
        break;
    }
    connection->busy = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    switch (response.framing) {
    case FakeResponse::Framing::ContentLength: {
        // The length announces the whole body even if stopAfterChunks will cut it: chunks of 3 and
        // 4 bytes plus 10 of filler give 17, and a client that gets only the first chunk sees a
        // body cut short.
        qsizetype total = 0;
        for (const QByteArray &chunk : response.chunks)
            total += chunk.size();
        head += "Content-Length: " + QByteArray::number(total + response.fillerSize) + "\r\n";
        break;
    }
    case FakeResponse::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case FakeResponse::Framing::CloseDelimited:
        head += "Connection: close\r\n";
        break;
    case FakeResponse::Framing::Verbatim:
        break;
    }
    // `interim` goes out as it is, so it must bring its own closing blank line.
    head = response.interim + head + "\r\n";
    // The socket may be deleted during the first-byte delay; the guard then turns the late start
    // into nothing.
    QPointer<QTcpSocket> guard(socket);
    auto start = [this, connection, guard, head, response] {
        if (!guard)
            return;
        guard->write(head);
        writeChunk(connection, response, 0);
    };
    if (response.firstByteDelayMs > 0)
        QTimer::singleShot(response.firstByteDelayMs, this, start);
    else
        start();
}

void FakeHttpServer::writeChunk(Connection *connection, const FakeResponse &response, int index)
{
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    for (;; ++index) {
        // Tested before the end of the list, so a limit equal to the number of chunks sends them
        // all but leaves out filler and ending. A limit of 0 sends the head alone. When not
        // closing, busy stays set and the connection hangs silently.
        if (response.stopAfterChunks >= 0 && index >= response.stopAfterChunks) {
            if (response.closeInsteadOfStall) {
                socket->flush();
                socket->disconnectFromHost();
            }
            return;
        }
        if (index >= response.chunks.size()) {
            writeFiller(connection, response, response.fillerSize);
            return;
        }
        const QByteArray &chunk = response.chunks.at(index);
        // Sizes are in hexadecimal, so 26 bytes start with "1a". An empty chunk is skipped because
        // a size of 0 would end the body.
        if (response.framing == FakeResponse::Framing::Chunked) {
            if (!chunk.isEmpty())
                socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        } else {
            socket->write(chunk);
        }
        // The pause also follows the last chunk, so the answer ends one delay after it.
        if (response.chunkDelayMs > 0) {
            socket->flush();
            QTimer::singleShot(response.chunkDelayMs, this, [this, connection, response, index] {
                writeChunk(connection, response, index + 1);
            });
            return;
        }
    }
}

void FakeHttpServer::writeFiller(Connection *connection, const FakeResponse &response, qint64 left)
{
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    constexpr qint64 window = 1024 * 1024;
    // Stops once 1 MiB waits in the socket, which keeps huge bodies out of memory. A rest of
    // 100000 bytes goes out as 65536 and 34464.
    while (left > 0 && socket->bytesToWrite() < window) {
        const qint64 n = std::min<qint64>(left, 64 * 1024);
        socket->write(QByteArray(n, 'x'));
        left -= n;
    }
    if (left > 0) {
        // The slot needs its own connection handle to run just once; left connected, it would
        // write the same remainder again at each later signal.
        auto wait = std::make_shared<QMetaObject::Connection>();
        *wait = connect(socket, &QTcpSocket::bytesWritten, this,
                        [this, connection, response, left, wait] {
                            disconnect(*wait);
                            writeFiller(connection, response, left);
                        });
        return;
    }
    endAnswer(connection, response);
}

void FakeHttpServer::endAnswer(Connection *connection, const FakeResponse &response)
{
    QTcpSocket *socket = connection->socket;
    if (response.framing == FakeResponse::Framing::Chunked)
        socket->write("0\r\n\r\n");
    // The close marks the end of the body. Busy stays set, so nothing more is answered here.
    if (response.framing == FakeResponse::Framing::CloseDelimited) {
        socket->disconnectFromHost();
        return;
    }
    connection->busy = false;
    // Bytes already moved to the buffer cause no new readyRead, so the next request is started
    // from here, on a later turn of the event loop rather than by recursion.
    if (!connection->buffer.isEmpty())
        QTimer::singleShot(0, this, [this, connection] { onReadyRead(connection); });
}

} // namespace talvane::test
