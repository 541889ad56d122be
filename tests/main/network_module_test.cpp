/*
 * Checks which shared libraries the process has mapped after start-up and after its first HTTP
 * request, read from Linux's /proc. The order of the tests matters: the start is examined first,
 * because a library loaded by the request could stay mapped and spoil that check. The request goes
 * to a small server on plain sockets running in its own thread, while the client runs in the
 * test's event loop.
 */
#include "api/http_client.h"
#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "main/app_main.h"
#include "main/model_chat_app.h"
#include "memory_secret_store.h"

#include "await_task.h"
#include "test_main.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <elf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Looks for the text anywhere in the mapped paths, so part of a file name or of a folder will do.
// It also returns false when the list cannot be opened.
bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// The libraries this test program itself names as needed in its ELF file:
// sanitizer builds link every library given to the linker, used or not.
QList<QByteArray> neededByTestProgram()
{
    QFile program(QStringLiteral("/proc/self/exe"));
    // The mapping lasts only while `program` exists, so the names found below are copied into byte
    // arrays.
    const uchar *file = program.open(QIODevice::ReadOnly) ? program.map(0, program.size()) : nullptr;
    if (!file)
        return {};
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(file);
    // The section table starts e_shoff bytes into the file and has e_shnum entries; the program is
    // read as 64-bit ELF.
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(file + header->e_shoff);
    QList<QByteArray> needed;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC)
            continue;
        // For a dynamic section, sh_link is the index of the section holding its strings, and a
        // needed entry's d_val is an offset into those strings.
        const auto *strings = reinterpret_cast<const char *>(file
                                                             + sections[sections[i].sh_link].sh_offset);
        const auto *entries = reinterpret_cast<const Elf64_Dyn *>(file + sections[i].sh_offset);
        // The section gives its size in bytes: at 16 bytes an entry, 512 bytes hold 32 entries.
        for (size_t j = 0; j < sections[i].sh_size / sizeof(Elf64_Dyn); ++j) {
            if (entries[j].d_tag == DT_NEEDED)
                needed.append(QByteArray(strings + entries[j].d_un.d_val));
        }
    }
    return needed;
}

// A one-answer HTTP server on 127.0.0.1 written on plain sockets, so that the
// test itself maps no Qt Network. Answers the first request with 200 "ok".
class PlainServer
{
public:
    PlainServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port in the address is still zero, so the system picks a free one and getsockname()
        // reads it back. If a step fails, port() stays 0 and no thread is started.
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_socket, 1) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int connection = ::accept(m_socket, nullptr, nullptr);
            if (connection < 0)
                return;
            QByteArray request;
            char buffer[4096];
            // A request can arrive in pieces, so reading goes on until the empty line that ends
            // its header; a body is not awaited.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                // Zero means that the client has closed the connection, a negative value that
                // reading failed.
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            const QByteArray answer =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::send(connection, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    ~PlainServer()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        // The shutdown above wakes a thread still waiting in accept(), so join() returns even if
        // no client ever came. The socket is closed only afterwards, when the thread no longer
        // uses it.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_socket);
    }

    [[nodiscard]] quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// The URL is taken by value because a coroutine may still run after the caller's argument is gone.
// The client lives in the coroutine's frame until the body is read; a status other than 200 gives
// an empty array.
QCoro::Task<QByteArray> fetch(QUrl url)
{
    HttpClient client;
    HttpRequest request;
    request.url = url;
    auto reply = client.start(request);
    if (co_await reply->head() != 200)
        co_return QByteArray();
    co_return co_await reply->readAll(1024);
}

} // namespace

class NetworkModuleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Start-up maps neither the network module nor Qt Network, nor the audio module with the sound
    // system.
    void startMapsNoNetwork()
    {
        QTemporaryDir dir;
        ChatStore::resetInstanceForTesting(dir.filePath(u"data"_s),
                                           std::make_unique<test::MemorySecretStore>());
        BinaryMessenger messenger;
        QWidget host;
        host.resize(800, 600);
        appMain(host, messenger);
        host.show();
        auto *root = host.findChild<ModelChatApp *>();
        QVERIFY(root);
        // Libraries are looked at only after the home is ready, so what start-up loads until then
        // is included.
        QTRY_VERIFY(root->startupScreen()->state().homeReady());
        // Cleared before the checks, because a failed QVERIFY or the QSKIP leaves the function at
        // once.
        BinaryMessenger::setHost(nullptr);
        QVERIFY(!mapped("libAppVoiceAudio"));
        QVERIFY(!mapped("libQt6Multimedia"));
        QVERIFY(!mapped("libAppNetwork"));
        // A library the program itself needs is mapped before main() runs and says nothing about
        // start-up. Only the last check is skipped for it; those above have already run.
        if (neededByTestProgram().contains("libQt6Network.so.6"))
            QSKIP("this build links Qt Network into the test program itself");
        QVERIFY(!mapped("libQt6Network"));
    }

    // The first request loads the network module and Qt Network with it; a
    // plain-HTTP one (a model server on this computer) loads no TLS.
    void firstRequestLoadsNetwork()
    {
        // Makes sure that the module found after the request was not there before it.
        QVERIFY(!mapped("libAppNetwork"));
        PlainServer server;
        QVERIFY(server.port() != 0);
        // await() keeps the event loop running while the server thread answers; the exact body
        // shows that the whole exchange worked.
        QCOMPARE(await(fetch(QUrl(u"http://127.0.0.1:%1/"_s.arg(server.port())))), "ok"_ba);
        QVERIFY(mapped("libAppNetwork"));
        QVERIFY(mapped("libQt6Network"));
        // Qt keeps its TLS backends as plugins in a folder of this name, so a loaded one would
        // show in the mapped paths.
        QVERIFY(!mapped("/plugins/tls/"));
    }
};

TALVANE_TEST_MAIN(NetworkModuleTest)
#include "network_module_test.moc"
