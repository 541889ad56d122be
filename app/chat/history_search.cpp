/*
 * Runs history searches one after another on a single pool thread and hands the result back to the
 * awaiting coroutine. Each search takes a ticket from a shared counter; one whose ticket is no
 * longer the latest reports itself interrupted, whether it was still queued, running or just done
 * with its query. The worker state is shared with the queued searches and holds the connection,
 * which stays open between them.
 */
#include "chat/history_search.h"

#include "core/database.h"
#include "core/project_store.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sqlite3.h>

#include <atomic>
#include <exception>

namespace talvane {

/// The connection, opened on first use; only the pool's one thread uses it,
/// except for sqlite3_interrupt, which SQLite allows from any thread while
/// the connection is open (the mutex keeps it open meanwhile).
struct HistorySearch::Worker
{
    QString path;
    std::optional<Database> db;
    QMutex handleLock;
    sqlite3 *handle = nullptr;
    std::atomic<quint64> latest = 0;

    void interrupt()
    {
        QMutexLocker locker(&handleLock);
        if (handle)
            sqlite3_interrupt(handle);
    }
};

namespace {

struct Outcome
{
    HistorySearch::Result result;
    std::exception_ptr error;
};

} // namespace

HistorySearch::HistorySearch(QString databasePath) : m_worker(std::make_shared<Worker>())
{
    m_worker->path = std::move(databasePath);
    m_pool.setMaxThreadCount(1);
}

HistorySearch::~HistorySearch()
{
    // Raising the counter first makes queued searches return before they reach the database; the
    // running one is interrupted, and the connection is closed only after the wait.
    m_worker->latest.fetch_add(1);
    m_worker->interrupt();
    m_pool.waitForDone();
    QMutexLocker locker(&m_worker->handleLock);
    // Cleared under the lock before the connection closes, so interrupt never uses a closed
    // handle.
    m_worker->handle = nullptr;
    m_worker->db.reset();
}

QCoro::Task<HistorySearch::Result> HistorySearch::search(QString query, std::optional<qint64> projectId,
                                                         bool ungroupedOnly)
{
    // fetch_add returns the old value, so a counter at 4 gives ticket 5 and leaves 5 as the
    // latest.
    const quint64 ticket = m_worker->latest.fetch_add(1) + 1;
    m_worker->interrupt();
    std::shared_ptr<Worker> worker = m_worker;
    QFuture<Outcome> future = QtConcurrent::run(
        &m_pool, [worker, ticket, query, projectId, ungroupedOnly] {
            Outcome outcome;
            if (worker->latest.load() != ticket) {
                outcome.result.interrupted = true;
                return outcome;
            }
            try {
                if (!worker->db) {
                    Database db = Database::open(worker->path);
                    db.execute("PRAGMA query_only = 1");
                    QMutexLocker locker(&worker->handleLock);
                    worker->db.emplace(std::move(db));
                    worker->handle = worker->db->handle();
                }
                outcome.result.matches = ProjectStore::searchHistoryIn(*worker->db, query, projectId,
                                                                       ungroupedOnly);
            } catch (const DatabaseError &error) {
                if (error.code() == SQLITE_INTERRUPT)
                    outcome.result.interrupted = true;
                else
                    outcome.error = std::current_exception();
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // An interrupt that comes before the query starts has no effect in SQLite, so the
            // ticket is checked again and late matches or errors are dropped.
            if (worker->latest.load() != ticket) {
                outcome.result.interrupted = true;
                outcome.result.matches.clear();
                outcome.error = nullptr;
            }
            return outcome;
        });
    Outcome outcome = co_await std::move(future);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.result);
}

} // namespace talvane
