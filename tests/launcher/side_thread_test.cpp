/*
 * Checks on which thread and cores a SideThread runs its work, and that both join() and the
 * destructor wait for it. Affinity belongs to the calling thread, so a guard restores it after a
 * test narrows it.
 */
#include "side_thread.h"

#include "test_main.h"

#include <atomic>
#include <optional>

using namespace talvane;

namespace {

/// The calling thread's cores, restored when the scope ends.
class CoresGuard
{
public:
    // A pid of 0 means the calling thread. Create the guard before changing the cores, since it
    // restores what it finds here.
    CoresGuard() { sched_getaffinity(0, sizeof m_saved, &m_saved); }
    ~CoresGuard() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    [[nodiscard]] const cpu_set_t &saved() const { return m_saved; }

private:
    cpu_set_t m_saved{};
};

cpu_set_t currentCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    return cores;
}

} // namespace

class SideThreadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsBesideOnTheCreatorsCores_data()
    {
        QTest::addColumn<bool>("oneCore");
        QTest::newRow("every core") << false;
        QTest::newRow("one core only") << true;
    }

    void runsBesideOnTheCreatorsCores()
    {
        QFETCH(bool, oneCore);
        const CoresGuard guard;
        if (oneCore) {
            cpu_set_t single;
            CPU_ZERO(&single);
            // Picks the core the thread is running on at this moment, which is one it is allowed
            // to use.
            CPU_SET(sched_getcpu(), &single);
            QCOMPARE(sched_setaffinity(0, sizeof single, &single), 0);
        }
        // Read after the narrowing, so in the "one core only" row the work is expected to see that
        // single core too.
        const cpu_set_t creator = currentCores();
        const pthread_t caller = pthread_self();

        std::atomic<bool> ranBeside = false;
        std::optional<cpu_set_t> seen;
        SideThread thread([&] {
            ranBeside = !pthread_equal(pthread_self(), caller);
            seen = currentCores();
        });
        thread.join();
        // A second join() must return without harm. The first already makes it valid to read
        // "seen", which is not atomic.
        thread.join();

        QVERIFY(ranBeside);
        QVERIFY(seen);
        // Not left away from the creator's core: the work may run on all of them.
        QVERIFY(CPU_EQUAL(&*seen, &creator));
    }

    void destructorWaitsForTheWork()
    {
        std::atomic<bool> done = false;
        {
            SideThread thread([&done] {
                // The pause makes the work outlast the scope, so "done" would still be false if
                // the destructor did not wait.
                QThread::msleep(20);
                done = true;
            });
        }
        QVERIFY(done);
    }
};

TALVANE_TEST_GUILESS_MAIN(SideThreadTest)
#include "side_thread_test.moc"
