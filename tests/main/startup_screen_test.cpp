/*
 * Drives a StartupScreen through its launch on a fake clock, from the artwork alone, through a
 * home built beneath it, to the fade and the removal of the artwork. A test gives the screen a
 * load step, a home builder and the clock's scheduler, then moves time forward and checks which
 * widgets exist and what takes clicks. The Home helper keeps the ready callback that the screen
 * hands to its builder, so the test decides when the home reports itself ready. The last test
 * needs no screen and checks the artwork's tagline against the loaded message tables.
 */
#include "core/completion.h"
#include "fake_clock.h"
#include "i18n/i18n.h"
#include "main/app_launch_artwork.h"
#include "main/startup_screen.h"
#include "test_main.h"

#include <QPushButton>

using namespace talvane;
using namespace std::chrono_literals;

/// Notes whether the screen held its home when the artwork painted first.
class FirstPaintWatch final : public QObject
{
public:
    explicit FirstPaintWatch(const StartupScreen &screen) : m_screen(screen)
    {
        screen.artwork()->installEventFilter(this);
    }

    std::optional<bool> homeAtFirstPaint;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only the first paint is recorded: once the optional is set, later paints, when a home
        // may exist, cannot overwrite the answer.
        if (event->type() == QEvent::Paint && !homeAtFirstPaint)
            homeAtFirstPaint = m_screen.home() != nullptr;
        return false;
    }

private:
    const StartupScreen &m_screen;
};

class StartupScreenTest : public QObject
{
    Q_OBJECT

private:
    // A home with one button that counts its clicks.
    struct Home
    {
        QPointer<QPushButton> button;
        std::function<void()> ready;
        int clicks = 0;
        int builds = 0;

        StartupScreen::HomeBuilder builder()
        {
            // The lambda keeps a pointer to this Home, so the Home has to outlive the screen; the
            // tests declare it first for that reason.
            return [this](std::function<void()> readyCallback) {
                ++builds;
                ready = std::move(readyCallback);
                auto *page = new QWidget;
                button = new QPushButton(QStringLiteral("Send"), page);
                button->setGeometry(100, 100, 120, 40);
                QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
                return page;
            };
        }
    };

private Q_SLOTS:
    // The home comes beneath the artwork once loaded; it takes clicks only after the fade began.
    void inputReachesHomeOnlyWhenReady()
    {
        test::FakeClock clock;
        Home home;
        const Completion<bool> load;
        clock.at(100ms, [load] { load.complete(true); });
        StartupScreen screen([load]() -> QCoro::Task<> { co_await load; }, home.builder(),
                             clock.scheduler());
        screen.resize(800, 600);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(!screen.home());
        QVERIFY(screen.artwork());

        clock.advanceTo(100ms);
        QVERIFY(screen.home());
        QCOMPARE(home.builds, 1);
        clock.at(300ms, [&home] { home.ready(); });
        clock.advanceTo(500ms);
        QTest::mouseClick(home.button, Qt::LeftButton);
        QTest::keyClick(home.button, Qt::Key_Space);
        // The home reported ready at 300 ms, yet at 500 ms neither mouse nor keyboard gets
        // through, as the fade has not begun.
        QCOMPARE(home.clicks, 0);

        clock.advanceTo(900ms);
        QVERIFY(screen.state().fadeStarted());
        QVERIFY(screen.artwork());
        QVERIFY(screen.artwork()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTest::mouseClick(home.button, Qt::LeftButton);
        QCOMPARE(home.clicks, 1);

        // The fade began at 900 ms and takes 240 ms, so the artwork is gone at 1140 ms.
        clock.advanceTo(1140ms);
        QVERIFY(!screen.artwork());
        QCOMPARE(home.builds, 1);
    }

    // A load step that ends before the first frame leaves the home for after that frame.
    void homeAfterFirstFrame()
    {
        test::FakeClock clock;
        Home home;
        StartupScreen screen([]() -> QCoro::Task<> { co_return; }, home.builder(), clock.scheduler());
        QVERIFY(screen.state().loaded());
        // The watch must be in place before show(), or the first paint would go unseen and the
        // optional would stay empty.
        FirstPaintWatch watch(screen);
        screen.resize(800, 600);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(screen.home());
        QCOMPARE(watch.homeAtFirstPaint, std::optional(false));
        QCOMPARE(home.builds, 1);
    }

    // A failing load step still builds the home.
    void failedLoadBuildsHome()
    {
        test::FakeClock clock;
        Home home;
        StartupScreen screen(
            []() -> QCoro::Task<> {
                throw std::runtime_error("no database");
                // Never reached, but it makes the lambda a coroutine, so the exception ends up in
                // the task instead of leaving the call itself.
                co_return;
            },
            home.builder(), clock.scheduler());
        clock.advanceTo(10ms);
        QVERIFY(screen.home());
    }

    // The tagline shows only when a message table is loaded.
    void taglineNeedsTables()
    {
        I18n::resetForTesting(QStringLiteral("/nonexistent"));
        {
            // The inner block ends this artwork before the tables are loaded, so the second one is
            // built with them present.
            AppLaunchArtwork artwork;
            QVERIFY(!artwork.taglineShown());
        }
        I18n::resetForTesting(QStringLiteral(":/assets/i18n"));
        I18n::load(AppLanguage::en);
        AppLaunchArtwork artwork;
        QVERIFY(artwork.taglineShown());
    }
};

TALVANE_TEST_MAIN(StartupScreenTest)
#include "startup_screen_test.moc"
