/*
 * Starts a thread on a different core from its creator's, then lifts that restriction from inside
 * the thread. The object itself is the thread's argument, so it must stay in place until the join.
 */
#include "side_thread.h"

#include <system_error>

namespace talvane {

namespace {

/// Attributes that keep a new thread off the calling thread's core, or none
/// when `cores` holds no other core.
bool excludeCurrentCore(const cpu_set_t &cores, pthread_attr_t &attributes)
{
    const int current = sched_getcpu();
    if (current < 0 || !CPU_ISSET(current, &cores))
        return false;
    cpu_set_t others = cores;
    CPU_CLR(current, &others);
    return CPU_COUNT(&others) > 0
           && pthread_attr_setaffinity_np(&attributes, sizeof others, &others) == 0;
}

} // namespace

SideThread::SideThread(std::function<void()> work) : m_work(std::move(work))
{
    // Read before any thread starts, since run uses both fields.
    m_hasCores = sched_getaffinity(0, sizeof m_cores, &m_cores) == 0;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        if (m_hasCores && excludeCurrentCore(m_cores, attributes))
            m_joinable = pthread_create(&m_thread, &attributes, &SideThread::run, this) == 0;
        pthread_attr_destroy(&attributes);
    }
    // A failed or skipped restricted start falls through to an ordinary one, and only a failure
    // there throws.
    if (m_joinable)
        return;
    if (const int error = pthread_create(&m_thread, nullptr, &SideThread::run, this))
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    m_joinable = true;
}

SideThread::~SideThread()
{
    join();
}

void SideThread::join()
{
    // The flag makes a repeated join, including the destructor's, return at once.
    if (!m_joinable)
        return;
    pthread_join(m_thread, nullptr);
    m_joinable = false;
}

void *SideThread::run(void *self)
{
    auto *thread = static_cast<SideThread *>(self);
    // Widening the mask comes before the work, which would otherwise stay barred from the
    // creator's core.
    if (thread->m_hasCores)
        pthread_setaffinity_np(pthread_self(), sizeof thread->m_cores, &thread->m_cores);
    thread->m_work();
    return nullptr;
}

} // namespace talvane
