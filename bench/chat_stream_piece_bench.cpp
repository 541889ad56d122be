// CPU time per streamed piece of a long reply, received through the chat
// screen's state into a topic that already holds 5,000 messages, early in the
// reply and late in it. A reply that re-walks its text or reloads the topic per
// piece shows as a late/early ratio well above 1.

#include "bench_support.h"

#include "chat/chat_home_state.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/provider_config.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "memory_secret_store.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>
#include <vector>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr int pieceCount = 50000;
constexpr int messageCount = 5000;
// Pieces in each measured stretch: the early one covers pieces 1 to 1,000, the late one 49,001 to
// 50,000.
constexpr int window = 1000;
constexpr int runs = 5;

// CPU time of the calling thread alone, in microseconds. Time spent asleep waiting for data and
// the work of the server thread do not count.
double threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

/// A provider on 127.0.0.1 in a thread of its own, so that its writing costs
/// the measured thread nothing: each connection reads one request and gets
/// the whole streamed reply, closed at its end.
class StreamServer
{
public:
    StreamServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the system choose a free one at bind; getsockname then
        // reads back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        QByteArray body;
        // One event per piece, 60 bytes each, so the body is about 3 MB. It is built once here,
        // which leaves the server thread only writing to do.
        for (int i = 0; i < pieceCount; ++i)
            body += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok \"}}]}\n\n";
        body += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":50000}}\n\n"
                "data: [DONE]\n\n";
        m_response = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n"
                     "Content-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // Started last: the thread reads m_listener and m_response without a lock, which works
        // because both are complete by now and m_response never changes afterwards. The socket is
        // already listening, so a client may connect as soon as the constructor returns.
        m_thread = std::thread([this] { serve(); });
    }

    // The shutdown wakes the thread from its blocking accept, which then fails and ends serve().
    // Only after that can join return, so it has to come last.
    ~StreamServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }

    [[nodiscard]] int port() const { return m_port; }

private:
    // Handles connections one after another until accept fails, which is how the destructor ends
    // it.
    void serve()
    {
        for (;;) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            QByteArray request;
            char buffer[65536];
            // Total length of the request, -1 until the blank line after the headers has arrived.
            // With 200 bytes of headers and a Content-Length of 500 it becomes 200 + 4 + 500 =
            // 704, and reading goes on until that many bytes are in.
            qsizetype needed = -1;
            while (needed < 0 || request.size() < needed) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, got);
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end >= 0 && needed < 0) {
                    // Header names may come in any case, so they are compared in lower case. The
                    // 15 below is the length of "content-length:".
                    const QByteArray head = request.left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype lineEnd = head.indexOf("\r\n", at);
                    needed =
                        end + 4
                        + head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
                }
            }
            qsizetype sent = 0;
            // A single write may take only part of so large a reply, so each one continues where
            // the last stopped.
            while (sent < m_response.size()) {
                const ssize_t wrote = ::write(connection, m_response.constData() + sent,
                                              size_t(m_response.size() - sent));
                if (wrote <= 0)
                    break;
                sent += wrote;
            }
            ::close(connection);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    QByteArray m_response;
    std::thread m_thread;
};

// Takes a copy because nth_element reorders its input. `values` must not be empty; with five runs
// the result is the third smallest.
double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // Makes QStandardPaths answer with separate test locations, so that the run stays away from
    // the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ChatStore &store = ChatStore::resetInstanceForTesting(dir.path(),
                                                          std::make_unique<test::MemorySecretStore>());
    StreamServer server;

    ProviderConfig provider;
    provider.name = u"Loopback"_s;
    provider.baseUrl = u"http://127.0.0.1:%1/v1"_s.arg(server.port());
    provider.model = u"m"_s;
    provider.id = test::await(store.saveProvider(provider, u"sk-bench"_s));
    const qint64 topicId = store.createTopicWithMessage(provider, u"m"_s, u"Start"_s);
    {
        Database &db = store.db();
        Transaction transaction(db);
        Statement insert = db.prepare(
            "INSERT INTO messages(topic_id, role, content, created_at, provider_id, "
            "provider_name, model_id) VALUES(?1, ?2, ?3, ?4, ?5, 'Loopback', 'm')");
        // Starts at 1 because createTopicWithMessage has stored the first message; the size check
        // below relies on that sum.
        for (int i = 1; i < messageCount; ++i) {
            insert.bindAll(topicId, i % 2 ? u"assistant"_s : u"user"_s,
                           u"Earlier message %1 of a long topic"_s.arg(i), qint64(1700000000000) + i,
                           provider.id);
            insert.run();
            insert.reset();
        }
        transaction.commit();
    }

    ChatHomeState state(store, {});
    state.start();
    // WaitForMoreEvents sleeps until something happens, so waiting does not burn CPU time.
    while (state.initialLoad() || !state.draftReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    test::await(state.selectTopic(topicId));
    if (state.messages().size() != messageCount) {
        std::fprintf(stderr, "the topic holds %lld messages\n", qlonglong(state.messages().size()));
        return 1;
    }

    std::vector<double> early;
    std::vector<double> late;
    for (int run = 0; run < runs; ++run) {
        int pieces = 0;
        double marks[4] = {};
        const auto connection = QObject::connect(&state, &ChatHomeState::streamingTextChanged, [&] {
            // The signal also fires when the text is cleared, and that is not a piece.
            if (state.streamingText().isEmpty())
                return;
            ++pieces;
            // Only four readings per reply, so that measuring adds next to nothing to the cost of
            // a piece.
            if (pieces == 1)
                marks[0] = threadCpuUs();
            else if (pieces == window)
                marks[1] = threadCpuUs();
            else if (pieces == pieceCount - window + 1)
                marks[2] = threadCpuUs();
            else if (pieces == pieceCount)
                marks[3] = threadCpuUs();
        });
        state.setComposerText(u"Write a very long answer"_s);
        state.send();
        while (state.sending() || state.replying())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The lambda refers to `pieces` and `marks` of this pass, so it must be gone before they
        // are.
        QObject::disconnect(connection);
        // The marks sit at fixed piece numbers. If pieces were merged or lost, they would fall in
        // the wrong place or stay 0, so the run ends without a figure.
        if (pieces != pieceCount || state.errorText()) {
            std::fprintf(stderr, "run %d: %d pieces, %s\n", run, pieces,
                         qPrintable(state.errorText().value_or(u"no error"_s)));
            return 1;
        }
        // Between the marks at pieces 1 and 1,000 lie 999 pieces, hence window - 1.
        early.push_back((marks[1] - marks[0]) / (window - 1));
        late.push_back((marks[3] - marks[2]) / (window - 1));
    }
    const double earlyUs = median(early);
    const double lateUs = median(late);
    std::fprintf(stderr, "early %.3f us, late %.3f us per piece\n", earlyUs, lateUs);
    // The early cost serves as the baseline: 12 us late against 10 us early prints a ratio of
    // 1.200.
    bench::report("chat_stream_piece", lateUs, "us", earlyUs);
    state.dispose();
    return 0;
}
