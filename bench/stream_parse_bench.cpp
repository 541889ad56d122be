// A 20 MB streamed reply (about 200,000 chat-completion events) read over
// loopback: the client's CPU time to parse it and deliver every piece, against
// reading the same bytes through the same HTTP layer without parsing. The
// server is a forked child process, so its work is not in this process's CPU
// time.
#include "api/http_client.h"
#include "api/model_api_client.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace talvane;

namespace {

// Also the number of pieces main() expects from each parsed reply; the closing [DONE] event
// carries no text and is not counted.
constexpr int events = 200000;
constexpr int runs = 11;

QByteArray eventStreamBody()
{
    QByteArray body;
    body.reserve(21 * 1024 * 1024);
    // The text runs from "tok0 " to "tok999 " and then repeats. It is never empty, so each event
    // yields a piece to deliver.
    for (int i = 0; i < events; ++i) {
        body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok";
        body += QByteArray::number(i % 1000);
        body += " \"},\"finish_reason\":null}],\"created\":1700000000}\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

// Chunked framing in 16 KiB chunks, as providers stream.
QByteArray httpResponse(const QByteArray &body)
{
    QByteArray out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is its size in hexadecimal, a line break, the data and another line break: 16,384
    // bytes are announced as "4000". The cuts ignore event boundaries, so an event may be split
    // across two chunks. The zero-size chunk ends the body.
    for (qsizetype i = 0; i < body.size(); i += 16384) {
        const QByteArray chunk = body.mid(i, 16384);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Serves `response` to every connection until killed.
[[noreturn]] void serve(int listener, const QByteArray &response)
{
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // The request's path is never looked at, so the raw and the parsed reads receive identical
        // bytes.
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n") || request.size() < request.indexOf("\r\n\r\n") + 4) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        // The search runs on a lower-case copy because header names may come in any case; 15 is
        // the length of "content-length:". From "Content-Length: 2" this yields 2.
        const qsizetype length = request.mid(request.toLower().indexOf("content-length:") + 15)
                                     .split('\r')
                                     .value(0)
                                     .trimmed()
                                     .toLongLong();
        // Part of the body may have arrived together with the headers; the 4 skips the blank
        // line's own bytes.
        qsizetype have = request.size() - request.indexOf("\r\n\r\n") - 4;
        // The request body is drained before replying, since closing a socket with unread input
        // can reset the connection and cost the client the end of the response.
        while (have < length) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            have += n;
        }
        // A write may accept only part of the data, so each pass continues from what was already
        // sent.
        for (qsizetype sent = 0; sent < response.size();) {
            const ssize_t n = write(fd, response.constData() + sent, size_t(response.size() - sent));
            if (n <= 0)
                break;
            sent += n;
        }
        close(fd);
    }
}

// Counts all threads of this process and leaves out time spent waiting for the socket.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Writing 5 to this file makes Linux lower the recorded peak resident size to the current one. If
// the file cannot be opened, the earlier peak stays.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Drives a coroutine to its end from ordinary code: the runner stores the result, then quits the
// event loop. It refers to locals of this function, which stay alive because the function returns
// only after the loop has ended.
template<typename T>
T run(QCoro::Task<T> task)
{
    bool done = false;
    std::optional<T> value;
    auto runner = [&]() -> QCoro::Task<> {
        value = co_await std::move(task);
        done = true;
        QCoreApplication::quit();
    };
    auto running = runner();
    // A task that finishes without suspending has already called quit() before any loop was
    // running, which has no effect; entering exec() then would never return.
    if (!done)
        QCoreApplication::exec();
    return *value;
}

QCoro::Task<qint64> readRaw(QString url)
{
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.headers = {{"content-type", "application/json"}};
    request.body = "{}";
    auto reply = client.start(request);
    co_await reply->head();
    qint64 total = 0;
    for (;;) {
        const QByteArray chunk = co_await reply->next();
        // An empty chunk marks the end of the stream.
        if (chunk.isEmpty())
            break;
        total += chunk.size();
    }
    co_return total;
}

QCoro::Task<qint64> readReply(QString baseUrl)
{
    ProviderConfig config;
    config.baseUrl = baseUrl;
    config.protocol = ApiProtocol::openAi;
    ModelApiClient client(config, QStringLiteral("k"));
    ChatMessage question;
    question.role = QStringLiteral("user");
    question.content = QStringLiteral("Hi");
    QString text;
    qint64 pieces = 0;
    StreamReplyOptions options;
    options.requireComplete = true;
    // The handler refers to locals in the coroutine's frame, which outlive the awaited call.
    const ReplyPieceHandler deliver = [&](const QString &piece) {
        text += piece;
        ++pieces;
        return true;
    };
    QList<ChatMessage> messages{question};
    co_await client.streamReply(messages, QStringLiteral("m"), QString(), options, deliver);
    co_return pieces;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; of 11
// values, index 5 is the middle one.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 8) != 0)
        return 1;
    // The port was left at 0, so the system picked a free one; it is read back here for the
    // client's URL.
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // The fork comes before the application object, so the child inherits no Qt state. The socket
    // already listens, so early connections queue while the child builds its response, whose
    // memory never counts towards the parent's peak.
    const pid_t server = fork();
    if (server == 0)
        serve(listener, httpResponse(eventStreamBody()));
    close(listener);

    QCoreApplication app(argc, argv);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port));

    std::vector<double> raw;
    std::vector<double> parsed;
    double peakMb = 0;
    // Raw and parsed reads alternate, so a slow drift of the machine affects both medians alike.
    for (int i = 0; i < runs; ++i) {
        double start = processCpuMs();
        const qint64 bytes = run(readRaw(base + QStringLiteral("/raw")));
        raw.push_back(processCpuMs() - start);
        if (bytes <= 0)
            return 1;

        // Reset directly before the parsed read, so that the peak excludes the raw one.
        resetPeakResident();
        start = processCpuMs();
        const qint64 pieces = run(readReply(base));
        parsed.push_back(processCpuMs() - start);
        peakMb = std::max(peakMb, bench::peakResidentMb());
        if (pieces != events)
            return 1;
    }
    // The child loops forever, so it has to be killed; waitpid then collects it.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    bench::report("stream_parse", median(parsed), "ms", median(raw));
    bench::report("stream_peak_mb", peakMb, "MiB");
    return 0;
}
