#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace talvane::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

/// One request as the fake server read it off the wire.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; ///< path and query as sent
    HeaderList headers;
    QByteArray body;

    /// The first header of that name (case-insensitive), or empty.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] QString path() const;
};

/// A scripted answer. The body is written as `chunks`, one after another, with
/// `chunkDelayMs` between them, so a test can stream slowly, cut the
/// connection mid-body or stall.
struct FakeResponse
{
    enum class Framing {
        ContentLength,
        Chunked,
        CloseDelimited,
        Verbatim, ///< chunks written as they are, no framing header added
    };
    enum class Action {
        Respond, ///< write the status line, headers and chunks
        Drop,    ///< read the request, then close without a byte of answer
        Stall,   ///< read the request, then keep the connection open silently
    };

    Action action = Action::Respond;
    int status = 200;
    HeaderList headers;
    QList<QByteArray> chunks;
    Framing framing = Framing::ContentLength;
    int firstByteDelayMs = 0;
    int chunkDelayMs = 0;
    /// After this many chunks: close the connection (cutMidBody) or stop writing
    /// for good (stallMidBody). -1 writes everything.
    int stopAfterChunks = -1;
    bool closeInsteadOfStall = true;
    /// Written before the status line, e.g. an interim "100 Continue" answer.
    QByteArray interim;
    /// After the chunks, this many more body bytes ('x'), written only as fast
    /// as the client takes them: the server holds at most 1 MiB of them.
    qint64 fillerSize = 0;

    [[nodiscard]] static FakeResponse json(int status, const QByteArray &body);
    [[nodiscard]] static FakeResponse text(int status, const QByteArray &body,
                                           const QByteArray &contentType = "text/plain");
    /// A text/event-stream body written in the given pieces with chunked framing.
    [[nodiscard]] static FakeResponse eventStream(const QList<QByteArray> &pieces, int delayMs = 0);
    [[nodiscard]] static FakeResponse redirect(int status, const QByteArray &location);
    [[nodiscard]] static FakeResponse drop();
    [[nodiscard]] static FakeResponse stall();

    /// Splits `bytes` into pieces of `size` bytes (the last may be shorter).
    [[nodiscard]] static QList<QByteArray> pieces(const QByteArray &bytes, int size);
};

/// An HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for network
/// tests. Answers come from the queue given to `enqueue`, else from the handler,
/// else 500 "no scripted response". Records every request. Keeps connections
/// alive unless the response closes them. GUI thread only.
class FakeHttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    /// Starts listening; false when no port could be had.
    bool listen();
    [[nodiscard]] quint16 port() const;
    /// "http://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const;
    [[nodiscard]] QString baseUrl() const;

    void enqueue(const FakeResponse &response);
    void setHandler(Handler handler);

    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    [[nodiscard]] int connectionCount() const { return m_connectionCount; }
    /// Connections that the client (or `closeConnections`) has closed so far.
    [[nodiscard]] int closedConnectionCount() const { return m_closedConnectionCount; }
    /// Waits (running the event loop) until `count` requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000);
    /// Closes every open connection.
    void closeConnections();

Q_SIGNALS:
    void requestReceived();
    void connectionClosed();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection *connection);
    void answer(Connection *connection, const FakeResponse &response);
    void writeChunk(Connection *connection, const FakeResponse &response, int index);
    void writeFiller(Connection *connection, const FakeResponse &response, qint64 left);
    void endAnswer(Connection *connection, const FakeResponse &response);

    QTcpServer m_server;
    QList<FakeResponse> m_queue;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QList<Connection *> m_connections;
    int m_connectionCount = 0;
    int m_closedConnectionCount = 0;
};

} // namespace talvane::test
