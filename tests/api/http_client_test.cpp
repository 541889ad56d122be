/*
 * Drives HttpClient over real sockets on loopback and compares what the peer saw with what the
 * caller got back. A test queues or computes answers on a fake server, builds a request with
 * post() or get(), and runs it through fetch() or drain(), which turn a reply into a status and
 * bytes or into an HttpException. Two local helpers stand in for peers that need more than plain
 * HTTP: a TLS endpoint and a CONNECT tunnel. Tests that install an application-wide proxy must
 * remove it before their first check, because a failing check returns at once. The last tests
 * cover multipart encoding, key redaction and UTF-8 decoding, mostly without a network.
 */
#include "api/http_client.h"
#include "api/multipart_body.h"
#include "api/secret_redactor.h"
#include "core/utf8.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "test_main.h"

#include <QNetworkProxy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
};

// The request is taken by value so that it lives in the coroutine frame, while the client is only
// referenced and must outlive the task. Because start() runs inside the coroutine, an exception it
// throws is kept in the task and appears when the task is awaited, just like a failure while
// reading. The default limit is 1 MiB.
QCoro::Task<Answer> fetch(HttpClient &client, HttpRequest request, qint64 limit = 1 << 20)
{
    auto reply = client.start(request);
    Answer answer;
    answer.status = co_await reply->head();
    answer.body = co_await reply->readAll(limit);
    co_return answer;
}

// Reads every piece it can, keeping what arrived before a failure.
QCoro::Task<> drain(std::unique_ptr<HttpReply> reply, QByteArray *received)
{
    // A failure before the head is complete leaves here, with the caller's buffer untouched.
    co_await reply->head();
    // An empty chunk marks the regular end of the body, whereas a failure leaves the loop as an
    // exception. Bytes go straight into the caller's buffer instead of a return value, since a
    // return value would be lost with the exception. That buffer must therefore outlive the task.
    // The reply is owned by this coroutine and destroyed along with it.
    for (;;) {
        const QByteArray chunk = co_await reply->next();
        if (chunk.isEmpty())
            co_return;
        *received += chunk;
    }
}

// Tests append further headers after the content type set here, so it stays first in the caller's
// list. Those that need another method overwrite it afterwards and keep the headers and the body.
HttpRequest post(const QUrl &url, const QByteArray &body = "{\"a\":1}")
{
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {{"content-type", "application/json"}};
    r.body = body;
    return r;
}

HttpRequest get(const QUrl &url)
{
    HttpRequest r;
    r.url = url;
    return r;
}

// A missing or unreadable file yields an empty array and no error, so a test that expects a
// rejection has to check the fixture first.
QByteArray readFixture(const QString &name)
{
    // The macro has to expand to a string literal: it is merged with the literal that follows it
    // into a single UTF-16 path at compile time.
    QFile file(TALVANE_SOURCE_DIR u"/tests/support/tls/"_s + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An HTTPS server on 127.0.0.1 with the certificate of "talvane.test" that
// answers every request with 200 and records the Host header it was sent.
class TlsServer final : public QObject
{
public:
    TlsServer()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(readFixture(u"talvane_test_cert.pem"_s)));
        // The algorithm is stated explicitly because QSslKey does not detect it. A fixture key of
        // another kind would load as a null key and no handshake could succeed.
        tls.setPrivateKey(QSslKey(readFixture(u"talvane_test_key.pem"_s), QSsl::Ec));
        m_server.setSslConfiguration(tls);
        // QSslServer makes a connection pending only after its handshake has succeeded, unlike
        // newConnection, which reports the bare TCP connection. A client that rejects the
        // certificate therefore never gets as far as the handler below, and m_host stays empty.
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The buffer belongs to the server and not to a connection, which fits tests
                    // that send a single request to it.
                    m_received += socket->readAll();
                    // A request head may arrive in several reads, so nothing is answered until the
                    // blank line that ends it is there.
                    if (!m_received.contains("\r\n\r\n"))
                        return;
                    // Splitting at the line feed leaves a carriage return on the line, which
                    // trimmed() removes along with the space after the colon. "Host:
                    // talvane.test:4433\r" becomes "talvane.test:4433".
                    for (const QByteArray &line : m_received.split('\n')) {
                        if (line.toLower().startsWith("host:"))
                            m_host = line.mid(5).trimmed();
                    }
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    // Closing waits until the pending bytes are written, so the answer is not cut
                    // off.
                    socket->disconnectFromHost();
                });
            }
        });
    }

    // Port 0 lets the system pick a free port, so parallel runs do not collide. port() is
    // meaningful only after this has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] const QByteArray &host() const { return m_host; }

private:
    QSslServer m_server;
    QByteArray m_received;
    QByteArray m_host;
};

// An HTTP proxy on 127.0.0.1 that serves CONNECT only: it records the request
// line and tunnels every connection to `target` on 127.0.0.1.
class ConnectProxy final : public QObject
{
public:
    // The target is a port only. Whatever host a CONNECT names, the tunnel ends on loopback, so
    // test names need not resolve.
    explicit ConnectProxy(quint16 target) : m_target(target)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                tunnel(client);
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] const QList<QByteArray> &requestLines() const { return m_requestLines; }

private:
    void tunnel(QTcpSocket *client)
    {
        // As a child of the client socket, the upstream socket is destroyed with it and needs no
        // cleanup of its own.
        auto *upstream = new QTcpSocket(client);
        // The handler runs once per read, so the partly received head must survive between calls.
        // The lambda's copy of the shared pointer keeps it alive as long as the connection does.
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            // The upstream state tells the two phases apart: once it is connected, bytes are
            // tunnel payload and pass through unread; until then they belong to the CONNECT head.
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(client->readAll());
                return;
            }
            *head += client->readAll();
            if (!head->contains("\r\n\r\n"))
                return;
            // Keeps just the first line, such as "CONNECT talvane.test:4433 HTTP/1.1", which shows
            // the name the client asked for.
            m_requestLines.append(head->left(head->indexOf("\r\n")));
            // The 200 is held back until the upstream connection stands. A client that waits for
            // it before starting TLS thus sends its first handshake bytes when the branch above
            // already forwards them.
            connect(upstream, &QTcpSocket::connected, client,
                    [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            // Dialling comes last so that the handlers for its outcome are in place.
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer m_server;
    quint16 m_target;
    QList<QByteArray> m_requestLines;
};

} // namespace

// Qt Test stores table columns as QVariant, so these types need a metatype before addColumn() and
// QFETCH can use them. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(talvane::HttpFailure)
Q_DECLARE_METATYPE(talvane::test::FakeResponse)
Q_DECLARE_METATYPE(talvane::test::FakeResponse::Framing)

class HttpClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. It fixes the language, so that texts looked up later, such
    // as the redaction mark, do not depend on the machine's locale.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Headers go out in the given order with the given names, and the body once.
    void sendsHeadersAndBody()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::json(200, "{\"ok\":true}"));
        HttpClient client;
        // The three escaped bytes are one UTF-8 character, so the body has 9 characters but 11
        // bytes. Content-Length has to be 11, and a client that counted characters would cut the
        // body short.
        HttpRequest request = post(server.url(u"/v1/chat"_s), "{\"x\":\"\xe4\xbd\xa0\"}");
        request.headers.append(qMakePair(QByteArray("authorization"), QByteArray("Bearer K")));
        const Answer answer = await(fetch(client, request));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, "{\"ok\":true}"_ba);
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest &seen = server.requests().first();
        QCOMPARE(seen.method, "POST"_ba);
        QCOMPARE(seen.path(), u"/v1/chat"_s);
        QCOMPARE(seen.header("authorization"), "Bearer K"_ba);
        QCOMPARE(seen.header("content-type"), "application/json"_ba);
        QCOMPARE(seen.header("content-length"), QByteArray::number(request.body.size()));
        QCOMPARE(seen.body, request.body);
        // The client must not add a cookie of its own, nor offer compression the caller did not
        // ask for.
        QVERIFY(seen.header("cookie").isEmpty());
        QVERIFY(seen.header("accept-encoding").isEmpty());
        QCOMPARE(seen.header("host"), "127.0.0.1:"_ba + QByteArray::number(server.port()));
        // Host is written ahead of the caller's headers, which then follow in list order:
        // content-type from post() at index 1, the appended authorization at index 2.
        QCOMPARE(seen.headers.first().first, "Host"_ba);
        QCOMPARE(seen.headers.at(1), qMakePair("content-type"_ba, "application/json"_ba));
        QCOMPARE(seen.headers.at(2), qMakePair("authorization"_ba, "Bearer K"_ba));
    }

    // A redirect is handed back as a status; the address it points at is never asked.
    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::newRow("GET") << "GET"_ba << 302;
        QTest::newRow("POST") << "POST"_ba << 302;
        QTest::newRow("GET 307") << "GET"_ba << 307;
        QTest::newRow("POST 307") << "POST"_ba << 307;
        QTest::newRow("POST 308") << "POST"_ba << 308;
    }
    void redirectsAreNotFollowed()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        FakeHttpServer target;
        QVERIFY(target.listen());
        // The target would answer 200, so a client that followed the redirect would show up in the
        // status as well as in the target's counters.
        target.setHandler([](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::redirect(status, target.url(u"/elsewhere"_s).toEncoded()));
        HttpClient client;
        HttpRequest request = post(server.url(u"/a"_s));
        request.method = method;
        const Answer answer = await(fetch(client, request));
        QCOMPARE(answer.status, status);
        QCOMPARE(target.requests().size(), 0);
        // Stricter than counting requests: not even an unused connection to the target may be
        // opened.
        QCOMPARE(target.connectionCount(), 0);
    }

    // Error statuses are answers with readable bodies, with or without an auth challenge.
    void errorStatusesKeepTheirBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("challenge");
        QTest::newRow("400") << 400 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("401 challenge") << 401 << true;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("429") << 429 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
    }
    void errorStatusesKeepTheirBody()
    {
        QFETCH(int, status);
        QFETCH(bool, challenge);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse response = FakeResponse::json(status, "{\"error\":{\"message\":\"no\"}}");
        // Some HTTP stacks react to a challenge by looking for credentials or by failing. Here the
        // 401 has to come through with its body just as it does without the header.
        if (challenge)
            response.headers.append(
                qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"x\"")));
        server.enqueue(response);
        HttpClient client;
        const Answer answer = await(fetch(client, post(server.url())));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, "{\"error\":{\"message\":\"no\"}}"_ba);
    }

    // A server that drops the connection after reading the body sees the POST once.
    void postIsNeverSentTwice()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // A handler answers any number of requests, so a resend would be dropped and counted too,
        // and the request count below would reveal it.
        server.setHandler([](const RecordedRequest &) { return FakeResponse::drop(); });
        HttpClient client;
        const auto failure = failureOf<HttpException>(fetch(client, post(server.url())));
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::ConnectionInterrupted);
        // Tells the caller that the server may have acted on the request, which matters when
        // deciding whether to repeat a POST.
        QVERIFY(failure->requestSent());
        QCOMPARE(server.requests().size(), 1);
    }

    // Nothing listening: a failure to connect, before anything was sent.
    void refusedConnection()
    {
        // Binding and closing a probe yields a port that was free a moment ago, so a connection to
        // it is refused instead of reaching some other service.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        HttpClient client;
        const auto failure = failureOf<HttpException>(
            fetch(client, post(QUrl(u"http://127.0.0.1:%1/"_s.arg(port)))));
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::ConnectionFailed);
        QVERIFY(!failure->requestSent());
        QCOMPARE(failure->connectError(), HttpConnectError::Refused);
    }

    // A checked address is asked with the URL's host (or the caller's own) in the
    // Host header; an address that is really a name is refused before any lookup.
    void connectAddress_data()
    {
        // The server's port is not known while the table is built, so "%1" marks its place in the
        // expected header. An empty expectedHost marks the row whose request has to be refused.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("ownHost");
        QTest::addColumn<QByteArray>("expectedHost");
        QTest::newRow("address") << u"127.0.0.1"_s << QByteArray() << "talvane.test:%1"_ba;
        QTest::newRow("own host header") << u"127.0.0.1"_s << "other.test"_ba
                                         << "other.test"_ba;
        QTest::newRow("name") << u"localhost"_s << QByteArray() << QByteArray();
    }
    void connectAddress()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, ownHost);
        QFETCH(QByteArray, expectedHost);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        HttpClient client;
        HttpRequest request = get(QUrl(u"http://talvane.test:%1/page"_s.arg(server.port())));
        // The connection goes to this address and the URL's name is not looked up, which is why a
        // made-up host works here.
        request.connectAddress = address;
        request.noProxy = true;
        if (!ownHost.isEmpty())
            request.headers.append(qMakePair(QByteArray("Host"), ownHost));
        if (expectedHost.isEmpty()) {
            // start() itself throws, before a reply exists. The connection count confirms that the
            // refusal came ahead of network activity.
            QVERIFY_THROWS_EXCEPTION(HttpException, (void)client.start(request));
            QCOMPARE(server.connectionCount(), 0);
            return;
        }
        QCOMPARE(await(fetch(client, request)).status, 200);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().path(), u"/page"_s);
        // With port 41000 the first row expects "talvane.test:41000". The caller's own Host has no
        // placeholder and must arrive as given, without a port added.
        QCOMPARE(server.requests().first().header("host"),
                 expectedHost.replace("%1", QByteArray::number(server.port())));
    }

    // Over TLS to a checked address the certificate must name the URL's host (or
    // the name given); certificates trusted for the request count besides the system's.
    void tlsToCheckedAddress_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("peerVerifyName");
        QTest::addColumn<bool>("accepted");
        // The rows separate the two conditions for acceptance. "untrusted" has the right name but
        // no trust anchor, "other name" has the anchor but a name the certificate does not carry,
        // and both must fail. An empty peerVerifyName means the URL's host is used.
        QTest::newRow("trusted") << true << QString() << true;
        QTest::newRow("untrusted") << false << QString() << false;
        QTest::newRow("name given") << true << u"talvane.test"_s << true;
        QTest::newRow("other name") << true << u"other.test"_s << false;
    }
    void tlsToCheckedAddress()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, peerVerifyName);
        QFETCH(bool, accepted);
        // Without this check a missing fixture would break the handshake, and the rows that expect
        // a rejection would pass for the wrong reason.
        QVERIFY(!readFixture(u"talvane_test_cert.pem"_s).isEmpty());
        TlsServer server;
        QVERIFY(server.listen());
        HttpClient client;
        HttpRequest request = get(QUrl(u"https://talvane.test:%1/"_s.arg(server.port())));
        request.connectAddress = u"127.0.0.1"_s;
        request.peerVerifyName = peerVerifyName;
        request.noProxy = true;
        // The server's certificate is handed over as its own trust anchor, so no separate
        // authority is needed.
        if (trusted)
            request.extraCaCertificates = readFixture(u"talvane_test_cert.pem"_s);
        if (!accepted) {
            const auto failure = failureOf<HttpException>(fetch(client, request));
            QVERIFY(failure);
            QCOMPARE(failure->failure(), HttpFailure::Tls);
            // The failure has to come during the handshake: no request head, and so no header with
            // credentials, may have been sent to an unverified peer.
            QVERIFY(server.host().isEmpty());
            return;
        }
        const Answer answer = await(fetch(client, request));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, "ok"_ba);
        // Although an address was dialled, the Host header carries the URL's name and port.
        QCOMPARE(server.host(), "talvane.test:"_ba + QByteArray::number(server.port()));
    }

    // Names resolve to address texts and an address answers itself; no name, no address.
    void resolveHost()
    {
        QCOMPARE(await(HttpClient::resolveHost(u"127.0.0.1"_s)), QStringList{u"127.0.0.1"_s});
        const QStringList local = await(HttpClient::resolveHost(u"localhost"_s));
        // Depending on the system, localhost resolves to IPv4, IPv6 or both, so either loopback
        // address will do.
        QVERIFY(local.contains(u"127.0.0.1"_s) || local.contains(u"::1"_s));
        const auto failure = failureOf<HttpException>(HttpClient::resolveHost(QString()));
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::ConnectionFailed);
        QCOMPARE(failure->connectError(), HttpConnectError::HostNotFound);
    }

    // Each time limit aborts with its own cause; bytes that came first are kept.
    void timeLimits_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<int>("headMs");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("overallMs");
        QTest::addColumn<HttpFailure>("expected");
        QTest::addColumn<QByteArray>("received");
        // Sends one event and then keeps the connection open and silent. If it closed instead, the
        // failure would be an interruption and the idle limit would not be tested.
        FakeResponse stalledBody = FakeResponse::eventStream({"data: a\n\n", "data: b\n\n"});
        stalledBody.stopAfterChunks = 1;
        stalledBody.closeInsteadOfStall = false;
        // Ten single bytes, 150 ms apart, take about 1.5 s. The gaps stay far below the idle limit
        // of 5000 ms, so only the overall limit of 400 ms can end the transfer, somewhere in the
        // middle.
        FakeResponse slow = FakeResponse::eventStream(FakeResponse::pieces("0123456789", 1), 150);
        // In each row the limit under test is short and the other active ones are 5000 ms, which
        // leaves no doubt about which fired. An overall limit of 0 has to mean none, or the first
        // two rows would fail with the wrong cause.
        QTest::newRow("no head") << FakeResponse::stall() << 200 << 5000 << 0 << HttpFailure::HeadTimeout
                                 << QByteArray();
        QTest::newRow("stalled body")
            << stalledBody << 5000 << 300 << 0 << HttpFailure::IdleTimeout << "data: a\n\n"_ba;
        // How many bytes arrive within 400 ms depends on timing, so the empty last column means
        // that they are not compared.
        QTest::newRow("overall") << slow << 5000 << 5000 << 400 << HttpFailure::OverallTimeout
                                 << QByteArray();
    }
    void timeLimits()
    {
        QFETCH(FakeResponse, response);
        QFETCH(int, headMs);
        QFETCH(int, idleMs);
        QFETCH(int, overallMs);
        QFETCH(HttpFailure, expected);
        QFETCH(QByteArray, received);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(response);
        HttpClient client;
        HttpRequest request = post(server.url());
        request.headTimeout = std::chrono::milliseconds(headMs);
        request.idleTimeout = std::chrono::milliseconds(idleMs);
        request.overallTimeout = std::chrono::milliseconds(overallMs);
        QByteArray got;
        // start() runs before drain() is entered, so an exception thrown by it would escape
        // failureOf() and end the test. Only failures of the running reply are caught here.
        const auto failure = failureOf<HttpException>(drain(client.start(request), &got));
        QVERIFY(failure);
        QCOMPARE(failure->failure(), expected);
        // Even when no head arrives, the request had been sent by the time the limit struck, so
        // the caller cannot assume that it had no effect.
        QVERIFY(failure->requestSent());
        if (!received.isEmpty())
            QCOMPARE(got, received);
    }

    // A connection that never gets going hits the connect limit. The stand-in is a
    // SOCKS proxy on loopback that never answers (Qt bypasses proxies for loopback
    // targets, so the target is a name that only the proxy would resolve).
    void connectTimeout()
    {
        // Listening is enough for the TCP connection to the proxy to succeed. The SOCKS greeting
        // then gets no reply, so the connection to the target never completes.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, u"127.0.0.1"_s, silent.serverPort()));
        HttpClient client;
        HttpRequest request = post(QUrl(u"http://talvane.invalid/"_s));
        request.connectTimeout = 200ms;
        const auto failure = failureOf<HttpException>(fetch(client, request));
        // The proxy is global to the process. A failing QVERIFY returns from the function, so the
        // reset has to come before the checks or later tests would run through the dead proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::ConnectTimeout);
        QVERIFY(!failure->requestSent());
    }

    // Closing the client aborts a request that is still being opened, and later starts.
    void closeWhileOpening()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, u"127.0.0.1"_s, silent.serverPort()));
        HttpClient client;
        // Context object for the timer. It is declared after the client and so destroyed before
        // it, which cancels the callback if the test ends early; otherwise the timer could fire on
        // a client that is gone.
        QObject scope;
        QTimer::singleShot(100, &scope, [&client] { client.close(); });
        const auto failure = failureOf<HttpException>(
            fetch(client, post(QUrl(u"http://talvane.invalid/"_s))));
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::Cancelled);
        QVERIFY(client.isClosed());
        // The closed state is permanent and checked in start() itself, so the exception comes from
        // the call and not from a task.
        QVERIFY_THROWS_EXCEPTION(HttpException, (void)client.start(get(QUrl(u"http://127.0.0.1:9/"_s))));
    }

    // Closing mid-stream hands out what came and then fails as cancelled.
    void closeMidStream()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse response = FakeResponse::eventStream({"data: a\n\n", "data: b\n\n"});
        response.stopAfterChunks = 1;
        response.closeInsteadOfStall = false;
        server.enqueue(response);
        HttpClient client;
        auto reply = client.start(post(server.url()));
        // Taken before the reply is moved away, so the test can still tell whether the object
        // exists.
        QPointer<HttpReply> watched = reply.get();
        QByteArray got;
        // The captures live in the lambda object, not in the coroutine frame, so the lambda needs
        // a name and must outlive its task. The other coroutine lambdas in these tests are named
        // for the same reason. Moving the reply into drain() makes the reader its sole owner.
        auto reading = [&]() -> QCoro::Task<> { co_await drain(std::move(reply), &got); };
        QObject scope;
        // The 200 ms give the first event time to arrive, so that the close really falls in the
        // middle of the stream.
        QTimer::singleShot(200, &scope, [&client] { client.close(); });
        const auto failure = failureOf<HttpException>(reading());
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::Cancelled);
        QCOMPARE(got, "data: a\n\n"_ba);
        QVERIFY(!watched); // released by the reader
    }

    // A connection cut mid-body is an interruption after what arrived.
    void cutMidBody_data()
    {
        // The two framings notice the cut differently: chunked by the missing zero-size chunk,
        // Content-Length by fewer bytes than announced. The caller must see the same failure for
        // both.
        QTest::addColumn<FakeResponse::Framing>("framing");
        QTest::newRow("chunked") << FakeResponse::Framing::Chunked;
        QTest::newRow("content-length") << FakeResponse::Framing::ContentLength;
    }
    void cutMidBody()
    {
        QFETCH(FakeResponse::Framing, framing);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse response = FakeResponse::eventStream({"data: a\n\n", "data: b\n\n"}, 50);
        response.framing = framing;
        response.stopAfterChunks = 1;
        server.enqueue(response);
        HttpClient client;
        QByteArray got;
        const auto failure = failureOf<HttpException>(drain(client.start(post(server.url())), &got));
        QVERIFY(failure);
        QCOMPARE(failure->failure(), HttpFailure::ConnectionInterrupted);
        QCOMPARE(got, "data: a\n\n"_ba);
    }

    // Size caps: readAll refuses past its limit, readPrefix stops reading at its limit.
    void sizeCaps()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // 10 MiB in pieces of 256 KiB makes 40 pieces with 5 ms between them, so the answer is far
        // from complete when either limit is reached.
        const QByteArray big(10 * 1024 * 1024, 'x');
        server.setHandler([&](const RecordedRequest &) {
            // A 500 is used because error bodies must respect the caps as well.
            FakeResponse r = FakeResponse::text(500, {});
            r.chunks = FakeResponse::pieces(big, 256 * 1024);
            r.chunkDelayMs = 5;
            return r;
        });
        HttpClient client;
        // The limit of 1024 bytes is exceeded by the first piece. The result is an error and not a
        // shortened body, so a caller cannot mistake a fragment for the whole.
        const auto tooLarge = failureOf<HttpException>(fetch(client, post(server.url()), 1024));
        QVERIFY(tooLarge);
        QCOMPARE(tooLarge->failure(), HttpFailure::TooLarge);

        auto prefix = [&]() -> QCoro::Task<QByteArray> {
            auto reply = client.start(post(server.url()));
            co_await reply->head();
            // Here reaching the limit is success: exactly 16384 bytes come back and the rest is
            // abandoned with the reply when the coroutine ends.
            co_return co_await reply->readPrefix(16384);
        };
        QCOMPARE(await(prefix()).size(), 16384);
    }

    // Answers are taken apart whatever the pieces they arrive in; broken framing
    // and oversized heads fail as interruptions, interim answers are skipped.
    void framing_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("headerA");
        QTest::addColumn<bool>("ok");
        // Verbatim framing sends the pieces as they are, so the rows write the chunk sizes
        // themselves and can get them wrong on purpose. The delay makes it likely that each piece
        // is read separately.
        const auto chunked = [](const QList<QByteArray> &wire) {
            FakeResponse r = FakeResponse::text(200, {});
            r.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
            r.framing = FakeResponse::Framing::Verbatim;
            r.chunks = wire;
            r.chunkDelayMs = 10;
            return r;
        };
        // Chunk sizes are hexadecimal: "10" announces 16 bytes, then 5 more follow, 21 in total.
        // The text after the semicolon is a chunk extension, and the line after the zero chunk is
        // a trailer; neither may turn up in the body.
        const QByteArray wire =
            "10\r\n0123456789abcdef\r\n5;name=value\r\nhello\r\n0\r\nTrailer: x\r\n\r\n";
        // The first cut falls inside the size "10", so a parser that did not wait for the end of
        // the line would read a chunk of one byte. The second falls between carriage return and
        // line feed.
        QTest::newRow("chunk size split")
            << chunked({"1", "0\r\n0123456789abcdef\r", "\n5;name=value\r\nhel",
                        "lo\r\n0\r\nTrailer: x\r\n", "\r\n"})
            << "0123456789abcdefhello"_ba << QByteArray() << true;
        QTest::newRow("byte by byte") << chunked(FakeResponse::pieces(wire, 1))
                                      << "0123456789abcdefhello"_ba << QByteArray() << true;
        QTest::newRow("bare line feeds")
            << chunked({"5\nhello\n0\n\n"}) << "hello"_ba << QByteArray() << true;
        // "zz" is not hexadecimal, so nothing can be delivered before the failure.
        QTest::newRow("bad chunk size")
            << chunked({"zz\r\nhello\r\n0\r\n\r\n"}) << QByteArray() << QByteArray() << false;
        // After the announced five bytes a line break is due, but an "X" follows. The five bytes
        // were valid and have been handed out, so they are kept.
        QTest::newRow("chunk overrun")
            << chunked({"5\r\nhelloX\r\n0\r\n\r\n"}) << "hello"_ba << QByteArray() << false;
        // The chunk is complete but the zero-size one is missing. Accepting this as the end would
        // hide a truncated answer.
        FakeResponse cut = chunked({"5\r\nhello\r\n"});
        cut.stopAfterChunks = 1;
        QTest::newRow("cut before last chunk") << cut << "hello"_ba << QByteArray() << false;
        FakeResponse interim = FakeResponse::json(200, "{}");
        interim.interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
        QTest::newRow("interim answers") << interim << "{}"_ba << QByteArray() << true;
        // Header names match regardless of case and repeated values are joined with a comma. The
        // continuation line folds into a single space, so "1" and "2\r\n\tand 3" give "1, 2 and
        // 3".
        FakeResponse repeated = FakeResponse::json(200, "{}");
        repeated.headers.append(qMakePair(QByteArray("X-A"), QByteArray("1")));
        repeated.headers.append(qMakePair(QByteArray("x-a"), QByteArray("2\r\n\tand 3")));
        QTest::newRow("repeated and folded header") << repeated << "{}"_ba
                                                    << "1, 2 and 3"_ba << true;
        // The cap on the head lies between these two rows: 60 KiB in a single header pass, while 8
        // KiB more from a second one fail. Changing the cap means keeping it within that range or
        // adapting the rows.
        FakeResponse bigHead = FakeResponse::json(200, "{}");
        bigHead.headers.append(qMakePair(QByteArray("X-A"), QByteArray(60 * 1024, 'a')));
        QTest::newRow("head under the cap") << bigHead << "{}"_ba << QByteArray(60 * 1024, 'a') << true;
        bigHead.headers.append(qMakePair(QByteArray("X-B"), QByteArray(8 * 1024, 'b')));
        QTest::newRow("head over the cap") << bigHead << QByteArray() << QByteArray() << false;
        // With neither a length nor chunks, the close of the connection is the regular end of the
        // body and not an interruption.
        FakeResponse closeDelimited = FakeResponse::text(200, "until close");
        closeDelimited.framing = FakeResponse::Framing::CloseDelimited;
        QTest::newRow("until close") << closeDelimited << "until close"_ba << QByteArray() << true;
    }
    void framing()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, headerA);
        QFETCH(bool, ok);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(response);
        HttpClient client;
        QByteArray got;
        const auto failure = failureOf<HttpException>(drain(client.start(post(server.url())), &got));
        // Compared before the outcome, since the bytes delivered ahead of a failure are part of
        // the expectation too.
        QCOMPARE(got, body);
        if (ok) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->failure(), HttpFailure::ConnectionInterrupted);
        }
        // drain() hands back only the body, so the header needs a second request, and the answer
        // is queued again because the first one was used up. Asking for "X-a" matches neither
        // spelling on the wire and so proves that lookup ignores case.
        if (ok && !headerA.isEmpty()) {
            auto headerOf = [&]() -> QCoro::Task<QByteArray> {
                server.enqueue(response);
                auto again = client.start(post(server.url()));
                co_await again->head();
                co_return again->header("X-a");
            };
            QCOMPARE(await(headerOf()), headerA);
        }
    }

    // A connection whose answer was read to its end carries the next request;
    // one closed by the server, or left mid-body, is not used again.
    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<bool>("wholeBody");
        QTest::addColumn<int>("connections");
        FakeResponse closing = FakeResponse::json(200, "{}");
        closing.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
        FakeResponse untilClose = FakeResponse::text(200, "x");
        untilClose.framing = FakeResponse::Framing::CloseDelimited;
        // An answer to HEAD announces the length a GET would have had but sends no body. Waiting
        // for those 5 bytes would hang, so the reply has to end with its head.
        FakeResponse headOnly = FakeResponse::text(200, {});
        headOnly.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("5")));
        headOnly.framing = FakeResponse::Framing::Verbatim;
        // A 204 has no body by definition, so it ends at the head although no length is given.
        FakeResponse noContent = FakeResponse::text(204, {});
        noContent.framing = FakeResponse::Framing::Verbatim;
        // The last column counts connections over two equal requests: 1 means that the second
        // reused the first one's, 2 that a new one was opened.
        QTest::newRow("GET") << "GET"_ba << FakeResponse::json(200, "{}") << true << 1;
        QTest::newRow("POST") << "POST"_ba << FakeResponse::json(200, "{}") << true << 1;
        QTest::newRow("chunked") << "POST"_ba << FakeResponse::eventStream({"data: a\n\n"}) << true << 1;
        QTest::newRow("HEAD") << "HEAD"_ba << headOnly << true << 1;
        QTest::newRow("204") << "POST"_ba << noContent << true << 1;
        QTest::newRow("connection close") << "GET"_ba << closing << true << 2;
        QTest::newRow("until close") << "GET"_ba << untilClose << true << 2;
        // Only 10 bytes of 300 KiB are read. Reusing that connection would take the leftover body
        // for the start of the next answer.
        QTest::newRow("left mid-body")
            << "GET"_ba << FakeResponse::text(200, QByteArray(300 * 1024, 'x')) << false << 2;
    }
    void keepAlive()
    {
        QFETCH(QByteArray, method);
        QFETCH(FakeResponse, response);
        QFETCH(bool, wholeBody);
        QFETCH(int, connections);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(response);
        server.enqueue(response);
        HttpClient client;
        HttpRequest request = post(server.url());
        request.method = method;
        // The reply is a local of the coroutine and is gone when it finishes, so the first
        // exchange has been fully released before the second starts.
        auto once = [&]() -> QCoro::Task<int> {
            auto reply = client.start(request);
            const int status = co_await reply->head();
            if (wholeBody)
                co_await reply->readAll(1 << 20);
            else
                co_await reply->readPrefix(10);
            co_return status;
        };
        QCOMPARE(await(once()), response.status);
        QCOMPARE(await(once()), response.status);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.connectionCount(), connections);
    }

    // A kept-alive connection the server has given up is replaced once for a
    // request without a body; a POST whose body may have arrived is not resent.
    void stalePooledConnection_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("closedWhileIdle");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("connections");
        // The first request is answered on connection 1, the second is dropped there, and the
        // repeat goes out on connection 2: 3 requests, 2 connections.
        QTest::newRow("GET dropped") << "GET"_ba << false << true << 3 << 2;
        // The drop comes after the server has read the POST, so the client has to report it: 2
        // requests, 1 connection, no repeat.
        QTest::newRow("POST dropped") << "POST"_ba << false << false << 2 << 1;
        // When the close is noticed before sending, nothing of the request was lost. It simply
        // goes out on a new connection, which is why POST succeeds here as well.
        QTest::newRow("GET closed while idle") << "GET"_ba << true << true << 2 << 2;
        QTest::newRow("POST closed while idle") << "POST"_ba << true << true << 2 << 2;
    }
    void stalePooledConnection()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, closedWhileIdle);
        QFETCH(bool, ok);
        QFETCH(int, requests);
        QFETCH(int, connections);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::json(200, "{}"));
        // Queued between the two regular answers, the drop hits the first request that reuses the
        // connection.
        if (!closedWhileIdle)
            server.enqueue(FakeResponse::drop());
        server.enqueue(FakeResponse::json(200, "{\"second\":1}"));
        HttpClient client;
        HttpRequest request = post(server.url());
        request.method = method;
        QCOMPARE(await(fetch(client, request)).status, 200);
        if (closedWhileIdle) {
            server.closeConnections();
            // Waiting runs the event loop, which lets the client learn of the close before the
            // next request. Without it the outcome would depend on timing.
            QTest::qWait(50);
        }
        if (ok) {
            QCOMPARE(await(fetch(client, request)).body, "{\"second\":1}"_ba);
        } else {
            const auto failure = failureOf<HttpException>(fetch(client, request));
            QVERIFY(failure);
            QCOMPARE(failure->failure(), HttpFailure::ConnectionInterrupted);
            QVERIFY(failure->requestSent());
        }
        QCOMPARE(server.requests().size(), requests);
        QCOMPARE(server.connectionCount(), connections);
    }

    // Plain HTTP goes to an HTTP proxy with the whole address in the request line.
    void httpProxy()
    {
        FakeHttpServer proxy;
        QVERIFY(proxy.listen());
        proxy.enqueue(FakeResponse::json(200, "{}"));
        // A plain fake server can play the proxy, because an unencrypted proxy request is an
        // ordinary request with an absolute address as its target.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port(), u"u"_s, u"p"_s));
        HttpClient client;
        const Answer answer = await(
            fetch(client, get(QUrl(u"http://talvane.invalid:8080/a/b?q=1#f"_s))));
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QCOMPARE(answer.status, 200);
        QCOMPARE(proxy.requests().size(), 1);
        // The query is kept but the fragment "#f" is dropped, since fragments are not part of what
        // is sent to a server.
        QCOMPARE(proxy.requests().first().target, "http://talvane.invalid:8080/a/b?q=1"_ba);
        QCOMPARE(proxy.requests().first().header("host"), "talvane.invalid:8080"_ba);
        // Basic credentials are the Base64 form of "user:password", here "u:p", which gives
        // "dTpw".
        QCOMPARE(proxy.requests().first().header("proxy-authorization"), "Basic dTpw"_ba);
    }

    // HTTPS goes through an HTTP proxy by CONNECT, the certificate still checked
    // against the URL's host.
    void httpsThroughProxy()
    {
        TlsServer server;
        QVERIFY(server.listen());
        ConnectProxy proxy(server.port());
        QVERIFY(proxy.listen());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));
        HttpClient client;
        HttpRequest request = get(QUrl(u"https://talvane.test:%1/"_s.arg(server.port())));
        request.extraCaCertificates = readFixture(u"talvane_test_cert.pem"_s);
        // The exception is caught so that the proxy reset below runs whatever the outcome. A
        // failed fetch then shows up as an empty optional.
        const auto answer = [&]() -> std::optional<Answer> {
            try {
                return await(fetch(client, request));
            } catch (const HttpException &) {
                return std::nullopt;
            }
        }();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(answer);
        QCOMPARE(answer->body, "ok"_ba);
        // Exactly one tunnel is asked for, and by name, not by address: resolving the host is left
        // to the proxy.
        QCOMPARE(proxy.requestLines(),
                 QList<QByteArray>{"CONNECT talvane.test:"_ba + QByteArray::number(server.port())
                                   + " HTTP/1.1"});
        QCOMPARE(server.host(), "talvane.test:"_ba + QByteArray::number(server.port()));
    }

    // Header values with line breaks never reach the wire.
    void refusesControlCharactersInHeaders()
    {
        HttpClient client;
        // Nothing has to listen on this port, because start() must throw before it connects.
        HttpRequest request = post(QUrl(u"http://127.0.0.1:9/"_s));
        request.headers.append(
            qMakePair(QByteArray("authorization"), QByteArray("Bearer a\r\nX-Injected: 1")));
        // If the line break got through, the text after it would be read by the server as a header
        // of its own.
        try {
            (void)client.start(request);
            QFAIL("no exception");
        } catch (const HttpException &e) {
            QCOMPARE(e.failure(), HttpFailure::InvalidRequest);
        }
    }

    // A multipart body goes out whole with its boundary in the content type.
    void multipartBody()
    {
        // A fixed boundary makes the encoded bytes predictable enough to compare them in full.
        MultipartBody body("BOUNDARY");
        body.addField(u"model"_s, u"whisper-1"_s);
        // The quote would end the quoted file name early and is therefore sent as %22. The _ba
        // suffix keeps the literal's full length, so the zero byte and the one after it belong to
        // the content.
        body.addFile(u"file"_s, u"a\"b.wav"_s, "audio/wav", "RIFF\x00\x01"_ba);
        QCOMPARE(body.contentType(), "multipart/form-data; boundary=BOUNDARY"_ba);
        const QByteArray expected =
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
            "whisper-1\r\n"
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"a%22b.wav\"\r\nContent-Type: audio/wav\r\n\r\n"
            "RIFF\x00\x01\r\n--BOUNDARY--\r\n"_ba;
        QCOMPARE(body.toByteArray(), expected);
        // Without a given boundary two bodies must not share one.
        QVERIFY(MultipartBody().boundary() != MultipartBody().boundary());

        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::json(200, "{}"));
        HttpClient client;
        HttpRequest request = post(server.url(), body.toByteArray());
        request.headers = {{"content-type", body.contentType()}};
        QCOMPARE(await(fetch(client, request)).status, 200);
        QCOMPARE(server.requests().first().body, expected);
        QCOMPARE(server.requests().first().header("content-type"), body.contentType());
    }

    // Keys are redacted in every form a server may echo them in; nothing for an empty key.
    void redaction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The "+" of the key becomes "%2B" in percent encoding, and both forms within one text
        // have to be replaced.
        QTest::newRow("plain and encoded")
            << u"sk-a+b"_s << u"bad sk-a+b and sk-a%2Bb"_s << u"bad [redacted] and [redacted]"_s;
        QTest::newRow("kept characters") << u"k!*'()~"_s << u"x k!*'()~ y"_s << u"x [redacted] y"_s;
        // Percent encoding works on the UTF-8 bytes: the two characters give three escapes each.
        QTest::newRow("non-ascii") << u"密钥"_s << u"a %E5%AF%86%E9%92%A5 b"_s << u"a [redacted] b"_s;
        QTest::newRow("empty key") << QString() << u"nothing to hide"_s << u"nothing to hide"_s;
        QTest::newRow("small percent digits") << u"sk-a+b"_s << u"x sk-a%2bb y"_s << u"x [redacted] y"_s;
        // The key ends in characters whose Base64 form contains a "+". The base64url row below
        // uses the same key, where that "+" turns into "-".
        QTest::newRow("base64") << u"sk-a~~"_s << u"x c2stYX5+ y"_s << u"x [redacted] y"_s;
        QTest::newRow("base64 padded") << u"sk-a+b?"_s << u"x c2stYStiPw== y"_s << u"x [redacted] y"_s;
        QTest::newRow("base64url") << u"sk-a~~"_s << u"x c2stYX5- y"_s << u"x [redacted] y"_s;
        QTest::newRow("json slash") << u"sk/a+b"_s << u"x sk\\/a+b y"_s << u"x [redacted] y"_s;
        QTest::newRow("json unicode escape")
            << u"sk-a+b"_s << u"x sk-a\\u002bb y"_s << u"x [redacted] y"_s;
        QTest::newRow("json capital escape")
            << u"sk-a+b"_s << u"x sk\\u002Da\\u002Bb y"_s << u"x [redacted] y"_s;
        QTest::newRow("json escaped base64")
            << u"key>>>?"_s << u"x a2V5Pj4+Pw\\u003d\\u003d y"_s << u"x [redacted] y"_s;
        // The line break falls inside the key and has to be removed with it, so that no half of
        // the key stays behind.
        QTest::newRow("split by a line break")
            << u"sk-a+b"_s << u"x sk-a\r\n+b y"_s << u"x [redacted] y"_s;
        QTest::newRow("base64 split by a line break")
            << u"key>>>?"_s << u"x a2V5\nPj4+Pw== y"_s << u"x [redacted] y"_s;
    }
    void redaction()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const SecretRedactor redactor(key);
        QString want = expected;
        // The table uses a fixed mark, which is swapped for the translated text so that the
        // wording can change without touching the rows.
        want.replace(u"[redacted]"_s, T(u"i18n.redacted"_s));
        QCOMPARE(redactor.redact(text), want);
        // Every row with a key has it somewhere in its text, so detection is expected exactly when
        // the key is not empty.
        QCOMPARE(redactor.containsSecret(text), !key.isEmpty());
    }

    // Strict decoding refuses malformed input, lenient decoding replaces it.
    void utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << "abc"_ba << true;
        QTest::newRow("chinese") << "\xe4\xbd\xa0\xe5\xa5\xbd"_ba << true;
        QTest::newRow("emoji") << "\xf0\x9f\x98\x80"_ba << true;
        QTest::newRow("lone ff") << "a\xff"_ba << false;
        // The first two bytes of a three-byte character, as left behind when a stream is split in
        // the middle of one.
        QTest::newRow("truncated") << "\xe4\xbd"_ba << false;
        // A two-byte spelling of "/", which fits into one byte. UTF-8 allows only the shortest
        // form, because otherwise a check for a character could be bypassed.
        QTest::newRow("overlong") << "\xc0\xaf"_ba << false;
        // Would decode to U+D800, a UTF-16 surrogate, which is not a character in its own right.
        QTest::newRow("surrogate") << "\xed\xa0\x80"_ba << false;
    }
    void utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(Utf8::isValid(bytes), valid);
        if (valid) {
            QCOMPARE(Utf8::strict(bytes), QString::fromUtf8(bytes));
        } else {
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)Utf8::strict(bytes));
            // The lenient decoder never throws here, but it leaves U+FFFD as a visible trace where
            // bytes could not be decoded.
            QVERIFY(Utf8::lenient(bytes).contains(QChar::ReplacementCharacter));
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc file has to be included here, after the
// class has been declared.
TALVANE_TEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
