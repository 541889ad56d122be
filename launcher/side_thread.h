#pragma once

#include <sched.h>

#include <functional>
#include <pthread.h>

namespace talvane {

/// A thread for start-up work that runs beside the main thread's own.
///
/// Linux queues a new thread on its creator's core. While the creator keeps
/// that core busy, as the main thread does all through start-up, the new
/// thread waits there until the scheduler's load balancer moves it: about
/// 2 ms on a desktop, which is much of the work that was to run beside it. So
/// the thread starts on any other core the process may use, and from its
/// first step on may run on every one of them again. With a single usable
/// core it starts as any thread does.
///
/// Not copyable or movable. The destructor joins.
class SideThread final
{
public:
    /// Starts `work`. Throws std::system_error where no thread can be started,
    /// as std::thread does.
    explicit SideThread(std::function<void()> work);
    ~SideThread();

    SideThread(const SideThread &) = delete;
    SideThread &operator=(const SideThread &) = delete;

    /// Waits until the work has returned. Any thread but this one; safe to
    /// call again.
    void join();

private:
    static void *run(void *self);

    std::function<void()> m_work;
    /// The cores the process may use, restored on the thread once it runs.
    cpu_set_t m_cores{};
    bool m_hasCores = false;
    pthread_t m_thread{};
    bool m_joinable = false;
};

} // namespace talvane
