#include "api/http_client.h"
#include "api/model_api_client.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "model_test_fixtures.h"
#include "test_main.h"

#include <QFile>
#include <QRegularExpression>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes; -1 when unreadable.
qint64 statusBytes(const char *field)
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QString::fromLatin1(field) + u":\\s*(\\d+) kB"_s);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

// Starts a new peak-memory measurement; false where the system offers none
// or where the address sanitizer's quarantine keeps freed memory resident.
bool resetPeakMemory()
{
#ifdef __SANITIZE_ADDRESS__
    return false;
#else
    QFile file(u"/proc/self/clear_refs"_s);
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
#endif
}

} // namespace

class LargeErrorBodyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // An error answer counts as soon as its head is in, whatever its status and
    // body: a 64 MiB 401 or 407 body is neither waited for nor held, and one
    // that stalls still gives the status's error, not a time-out.
    void errorHeadComesFirst_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<ApiErrorKind>("kind");
        QTest::newRow("401") << 401 << false << ApiErrorKind::auth;
        QTest::newRow("407") << 407 << false << ApiErrorKind::other;
        QTest::newRow("500") << 500 << false << ApiErrorKind::other;
        QTest::newRow("401 stalled") << 401 << true << ApiErrorKind::auth;
        QTest::newRow("407 stalled") << 407 << true << ApiErrorKind::other;
    }
    void errorHeadComesFirst()
    {
        QFETCH(int, status);
        QFETCH(bool, stalls);
        QFETCH(ApiErrorKind, kind);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse response = FakeResponse::json(status, "{\"error\":{\"message\":\"no\"}}");
        response.headers.append(
            qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"x\"")));
        response.headers.append(
            qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"x\"")));
        if (stalls) {
            response.chunks += {QByteArray(1024 * 1024, ' '), " "};
            response.stopAfterChunks = 2;
            response.closeInsteadOfStall = false;
        } else {
            response.fillerSize = 64 * 1024 * 1024;
        }
        server.enqueue(response);
        ModelApiClient client(testProvider(server.baseUrl() + u"/v1"_s), u"sk-a"_s);
        ModelApiClient::Timeouts timeouts;
        timeouts.head = 5s;
        timeouts.idle = 5s;
        client.setTimeouts(timeouts);

        const bool measured = resetPeakMemory();
        const qint64 before = statusBytes("VmRSS");
        const auto failure = failureOf<ApiException>(
            client.streamReply(question(), u"m"_s, u"S"_s, {}, [](const QString &) { return true; }));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), kind);
        QVERIFY2(failure->message().contains(QString::number(status)), qPrintable(failure->message()));
        if (!measured || before < 0)
            QSKIP("Peak memory is not measured here");
        const qint64 growth = statusBytes("VmHWM") - before;
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(u"peak memory grew by %1 bytes"_s.arg(growth)));
    }

    // A reader that pauses leaves the body with the server: a 64 MiB 401 body
    // read late and piece by piece arrives whole while little of it is held.
    void pausedReaderHoldsLittle()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse response = FakeResponse::json(401, "{}");
        response.fillerSize = 64 * 1024 * 1024;
        server.enqueue(response);
        HttpClient client;
        HttpRequest request;
        request.url = server.url();
        const bool measured = resetPeakMemory();
        const qint64 before = statusBytes("VmRSS");
        auto reply = client.start(request);
        QCOMPARE(await(reply->head()), 401);
        QTest::qWait(300);
        auto count = [&reply]() -> QCoro::Task<qint64> {
            qint64 total = 0;
            for (;;) {
                const QByteArray piece = co_await reply->next();
                if (piece.isEmpty())
                    co_return total;
                total += piece.size();
            }
        };
        QCOMPARE(await(count()), 2 + response.fillerSize);
        if (!measured || before < 0)
            QSKIP("Peak memory is not measured here");
        const qint64 growth = statusBytes("VmHWM") - before;
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(u"peak memory grew by %1 bytes"_s.arg(growth)));
    }
};

TALVANE_TEST_GUILESS_MAIN(LargeErrorBodyTest)
#include "large_error_body_test.moc"
