#pragma once

#include "core/history_match.h"

#include <QList>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvane {

/// The history search of the topic list, run on a worker thread over a
/// read-only connection of its own to the chat database, so that typing stays
/// responsive while a search scans the messages.
///
/// One search runs at a time; starting a search interrupts the one still
/// running, whose task then completes with `interrupted` set. Create and use
/// on the GUI thread. The destructor interrupts the running search and waits
/// for the worker.
class HistorySearch final
{
public:
    struct Result
    {
        QList<HistoryMatch> matches;
        /// A newer search (or the destructor) stopped this one.
        bool interrupted = false;
    };

    /// Searches the database file at `databasePath`, which must already exist
    /// at the current schema (the store opens it first).
    explicit HistorySearch(QString databasePath);
    ~HistorySearch();
    HistorySearch(const HistorySearch &) = delete;
    HistorySearch &operator=(const HistorySearch &) = delete;

    /// ProjectStore::searchHistory on the worker's connection. Throws
    /// DatabaseError (at the co_await) when the search fails.
    [[nodiscard]] QCoro::Task<Result> search(QString query, std::optional<qint64> projectId,
                                             bool ungroupedOnly);

private:
    struct Worker;

    std::shared_ptr<Worker> m_worker;
    QThreadPool m_pool;
};

} // namespace talvane
