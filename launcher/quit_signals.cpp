#include "quit_signals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace talvane {

namespace {

constexpr std::array quitSignals{SIGTERM, SIGINT, SIGHUP};

/// The handler writes to the first socket; the event loop reads the second.
int sockets[2] = {-1, -1};

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : m_quit(std::move(quit))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
        qWarning("Signals to end the program end it at once: %s", std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(sockets[1], &byte, 1) > 0) {
        }
        m_quit();
    });
    struct sigaction action = {};
    action.sa_handler = &QuitSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals)
        sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (const int signal : quitSignals)
        std::signal(signal, SIG_DFL);
    delete m_notifier;
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

void QuitSignals::handle(int signal)
{
    // Only what is safe in a signal handler: the next such signal ends the
    // program, and one byte wakes the event loop.
    std::signal(signal, SIG_DFL);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(sockets[0], &byte, 1);
}

} // namespace talvane
