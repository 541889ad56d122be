#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace talvane {

/// The logic of the start-up screen. It moves only forward:
/// loading (artwork only) -> loaded (home built beneath the artwork, input
/// blocked) -> ready (the home called `ready` and at least 900 ms passed: the
/// artwork fades over 240 ms and input reaches the home) -> finished (artwork
/// removed). A failing load step still leads to `loaded`. Timers are asked
/// for through the scheduler, so tests can run on a clock of their own.
/// GUI thread only.
class StartupState final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds minimumDuration{900};
    static constexpr std::chrono::milliseconds fadeDuration{240};

    /// Runs `action` after `delay`, unless `context` is destroyed first.
    using Schedule = std::function<void(std::chrono::milliseconds delay, QObject *context,
                                        std::function<void()> action)>;
    using LoadStep = std::function<QCoro::Task<>()>;

    /// Without a scheduler, Qt's single-shot timers are used.
    explicit StartupState(Schedule schedule = {}, QObject *parent = nullptr);

    /// Starts the minimum time and runs `load`; call once.
    void start(LoadStep load);
    /// The home's first-load callback; later calls change nothing.
    void ready();

    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool minimumElapsed() const { return m_minimumElapsed; }
    [[nodiscard]] bool homeReady() const { return m_homeReady; }
    /// The home ready and the minimum time passed: the fade runs and input reaches the home.
    [[nodiscard]] bool inputOpen() const { return m_homeReady && m_minimumElapsed; }
    [[nodiscard]] bool fadeStarted() const { return m_fadeStarted; }
    [[nodiscard]] bool artworkGone() const { return m_artworkGone; }

Q_SIGNALS:
    void loadedChanged();
    void fadeBegan();
    void artworkRemoved();

private:
    QCoro::Task<> runLoad(LoadStep load);
    void finish();

    Schedule m_schedule;
    bool m_loaded = false;
    bool m_minimumElapsed = false;
    bool m_homeReady = false;
    bool m_fadeStarted = false;
    bool m_artworkGone = false;
};

} // namespace talvane
