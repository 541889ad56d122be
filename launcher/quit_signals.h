#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace talvane {

/// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal,
/// the terminal closing) into `quit`, called on the event loop, so that the
/// program ends as by its Quit command: a reply being received is stored, the
/// window's frame is saved. A second such signal ends the program at once, as
/// it would have without this. One at a time per process. GUI thread only.
class QuitSignals final : public QObject
{
public:
    /// Installs the handlers; where the program cannot be told of a signal (no
    /// socket pair), it says so and leaves the signals' default handling.
    explicit QuitSignals(std::function<void()> quit);
    /// Restores the signals' default handling.
    ~QuitSignals() override;

    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

private:
    static void handle(int signal);

    std::function<void()> m_quit;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace talvane
