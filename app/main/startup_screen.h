#pragma once

#include "main/app_launch_artwork.h"
#include "main/startup_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace talvane {

/// The start-up screen: the launch artwork over the home. It runs the load
/// step, builds the home beneath the artwork once the step has ended (also
/// after a failure) and the artwork has painted its first frame, so that frame
/// never waits for the home's data (a screen that is not on view builds the
/// home without waiting), keeps input away from the home until the home has called
/// its ready callback and 900 ms have passed, then fades the artwork out over
/// 240 ms and removes it.
class StartupScreen final : public QWidget
{
    Q_OBJECT

public:
    /// Builds the home; the home calls `ready` once after its first data
    /// load, whether that load succeeded or failed.
    using HomeBuilder = std::function<QWidget *(std::function<void()> ready)>;

    StartupScreen(StartupState::LoadStep load, HomeBuilder buildHome,
                  StartupState::Schedule schedule = {}, QWidget *parent = nullptr);
    ~StartupScreen() override;

    [[nodiscard]] const StartupState &state() const { return m_state; }
    /// Null until the load step has ended and the first frame was painted.
    [[nodiscard]] QWidget *home() const { return m_home; }
    /// Null once the artwork was removed.
    [[nodiscard]] AppLaunchArtwork *artwork() const { return m_artwork; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void homeDue();
    void buildHome();
    void startFade();
    void removeArtwork();

    StartupState m_state;
    HomeBuilder m_buildHome;
    QPointer<QWidget> m_home;
    QPointer<AppLaunchArtwork> m_artwork;
    bool m_loadEnded = false;
    bool m_framePainted = false;
};

} // namespace talvane
