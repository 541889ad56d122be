/*
 * Checks the timing rules of StartupState without any widgets, on a fake clock that moves only
 * when a test advances it. Each test starts the state with a load step that waits on a Completion,
 * so the test decides when loading ends and whether it fails. Calls to ready() stand for the home
 * reporting itself, and the state's signals and flags show when the fade begins and the artwork
 * goes. The test and the load step hold copies of one Completion and rely on those copies sharing
 * a single result.
 */
#include "core/completion.h"
#include "core/errors.h"
#include "fake_clock.h"
#include "main/startup_state.h"
#include "test_main.h"

using namespace talvane;
using namespace std::chrono_literals;

namespace {

// A load step that ends when the test completes `done`, or fails.
StartupState::LoadStep loadUntil(Completion<bool> done)
{
    return [done]() -> QCoro::Task<> {
        if (!co_await done)
            throw StateError(QStringLiteral("database cannot be opened"));
    };
}

} // namespace

class StartupStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fade starts once the home is ready and 900 ms have passed; the artwork goes 240 ms later.
    void timeline_data()
    {
        QTest::addColumn<int>("loadEnds");
        QTest::addColumn<int>("readyAt");
        QTest::addColumn<int>("fadeAt");
        // The expected fade time is the later of readyAt and 900: here max(300, 900) = 900, in the
        // next row max(2000, 900) = 2000, and in the last max(1600, 900) = 1600.
        QTest::newRow("ready early") << 100 << 300 << 900;
        QTest::newRow("ready late") << 100 << 2000 << 2000;
        QTest::newRow("slow load") << 1500 << 1600 << 1600;
    }
    void timeline()
    {
        QFETCH(int, loadEnds);
        QFETCH(int, readyAt);
        QFETCH(int, fadeAt);
        test::FakeClock clock;
        StartupState state(clock.scheduler());
        const Completion<bool> load;
        clock.at(std::chrono::milliseconds(loadEnds), [load] { load.complete(true); });
        clock.at(std::chrono::milliseconds(readyAt), [&state] { state.ready(); });
        // Minus one marks a signal that has not come, which zero could not do because it is a
        // valid time on the clock.
        std::chrono::milliseconds loadedAt{-1};
        std::chrono::milliseconds fadeBegan{-1};
        std::chrono::milliseconds removedAt{-1};
        connect(&state, &StartupState::loadedChanged, this, [&] { loadedAt = clock.now(); });
        connect(&state, &StartupState::fadeBegan, this, [&] { fadeBegan = clock.now(); });
        connect(&state, &StartupState::artworkRemoved, this, [&] { removedAt = clock.now(); });
        state.start(loadUntil(load));
        QVERIFY(!state.loaded());

        // Stopping 1 ms early pins the exact moment: for a fade at 900 the clock stands at 899,
        // with loading done but input still closed.
        clock.advanceTo(std::chrono::milliseconds(fadeAt) - 1ms);
        QCOMPARE(loadedAt, std::chrono::milliseconds(loadEnds));
        QVERIFY(!state.inputOpen());
        QVERIFY(!state.fadeStarted());

        clock.advanceTo(std::chrono::milliseconds(fadeAt));
        QCOMPARE(fadeBegan, std::chrono::milliseconds(fadeAt));
        QVERIFY(state.inputOpen());
        QVERIFY(!state.artworkGone());

        clock.advanceTo(std::chrono::milliseconds(fadeAt) + 239ms);
        QVERIFY(!state.artworkGone());
        clock.advanceTo(std::chrono::milliseconds(fadeAt) + 240ms);
        QCOMPARE(removedAt, std::chrono::milliseconds(fadeAt) + 240ms);
        QVERIFY(state.artworkGone());
    }

    // A load step that fails still leads to the home being built.
    void failedLoad()
    {
        test::FakeClock clock;
        StartupState state(clock.scheduler());
        const Completion<bool> load;
        // Completing with false makes the load step throw after its wait, so the failure comes out
        // of a task that was already suspended.
        clock.at(50ms, [load] { load.complete(false); });
        state.start(loadUntil(load));
        clock.advanceTo(60ms);
        QVERIFY(state.loaded());
    }

    // A second ready call changes nothing: one fade, one removal.
    void readyTwice()
    {
        test::FakeClock clock;
        StartupState state(clock.scheduler());
        int fades = 0;
        int removals = 0;
        connect(&state, &StartupState::fadeBegan, this, [&fades] { ++fades; });
        connect(&state, &StartupState::artworkRemoved, this, [&removals] { ++removals; });
        const Completion<bool> load;
        load.complete(true);
        state.start(loadUntil(load));
        // At 1000 ms the 900 ms minimum is over, so the first ready() can start the fade at once.
        // The third call, at 1100 ms, falls inside that fade, which ends at 1240 ms. Running on to
        // 3000 ms leaves time for a wrong second removal to be counted.
        clock.advanceTo(1000ms);
        state.ready();
        state.ready();
        clock.advanceTo(1100ms);
        state.ready();
        clock.advanceTo(3000ms);
        QCOMPARE(fades, 1);
        QCOMPARE(removals, 1);
    }

    // Without a ready call the artwork stays and input never opens.
    void neverReady()
    {
        test::FakeClock clock;
        StartupState state(clock.scheduler());
        const Completion<bool> load;
        load.complete(true);
        state.start(loadUntil(load));
        clock.advanceTo(60000ms);
        QVERIFY(state.loaded());
        QVERIFY(state.minimumElapsed());
        QVERIFY(!state.inputOpen());
        QVERIFY(!state.artworkGone());
    }

    // Destroying the state cancels its timers and drops a late load result.
    void destroyedEarly()
    {
        test::FakeClock clock;
        const Completion<bool> load;
        {
            StartupState state(clock.scheduler());
            state.start(loadUntil(load));
        }
        // The state is already gone here. Nothing is compared: the test passes if neither the
        // resumed load step nor a leftover timer touches the destroyed object.
        load.complete(true);
        clock.advanceTo(5000ms);
    }
};

TALVANE_TEST_GUILESS_MAIN(StartupStateTest)
#include "startup_state_test.moc"
