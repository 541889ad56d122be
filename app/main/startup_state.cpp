/*
 * Waits for two independent conditions, the minimum time and the home's ready call, and begins the
 * fade at the later one. Both paths end in finish, which lets the fade begin once. The end of the
 * load is merely announced; it is up to the listener to build the home that later calls ready.
 */
#include "main/startup_state.h"

#include <QPointer>
#include <QTimer>

namespace talvane {

StartupState::StartupState(Schedule schedule, QObject *parent)
    : QObject(parent), m_schedule(std::move(schedule))
{
    if (!m_schedule) {
        m_schedule = [](std::chrono::milliseconds delay, QObject *context,
                        std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
}

void StartupState::start(LoadStep load)
{
    // Scheduled before the load runs, so the 900 ms count from the start and not from the load's
    // end.
    m_schedule(minimumDuration, this, [this] {
        m_minimumElapsed = true;
        finish();
    });
    runLoad(std::move(load));
}

QCoro::Task<> StartupState::runLoad(LoadStep load)
{
    // This object may be destroyed while the load is suspended, so the guard is checked before any
    // member is touched.
    QPointer self(this);
    try {
        co_await load();
    } catch (...) {
        // The home is built all the same, on the defaults of what was not read.
    }
    if (!self)
        co_return;
    m_loaded = true;
    Q_EMIT loadedChanged();
}

void StartupState::ready()
{
    if (m_homeReady)
        return;
    m_homeReady = true;
    finish();
}

void StartupState::finish()
{
    // With ready at 300 ms the first call returns, the timer's call at 900 ms begins the fade, and
    // the artwork goes at 1140 ms. With ready at 1500 ms the fade begins at once.
    if (!inputOpen() || m_fadeStarted)
        return;
    m_fadeStarted = true;
    Q_EMIT fadeBegan();
    m_schedule(fadeDuration, this, [this] {
        m_artworkGone = true;
        Q_EMIT artworkRemoved();
    });
}

} // namespace talvane
