// How long a write on the GUI thread's connection (storing a reply) takes while
// a history search reads the same file on its worker connection: the store's
// write-ahead-log mode against the rollback journal, over 100,000 messages.
#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"

#include "bench_support.h"
#include "chat_database_fixture.h"
#include "memory_secret_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 9;

/// The median time of one message insert made 20 ms after a search without
/// hits (which reads every message) began on another connection.
double writeDuringSearchMs(Database &writer, const QString &path)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        std::atomic<bool> reading = false;
        std::thread search([&] {
            Database reader = Database::open(path);
            reader.execute("PRAGMA query_only = 1");
            reading = true;
            (void)ProjectStore::searchHistoryIn(reader, u"zebra"_s, std::nullopt, false);
        });
        while (!reading)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QElapsedTimer timer;
        timer.start();
        Transaction transaction(writer);
        writer.run("INSERT INTO messages(topic_id, role, content, created_at) VALUES (1, 'assistant', "
                   "?1, 1800000000000)",
                   u"A stored reply."_s);
        transaction.commit();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        search.join();
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[size_t(runs / 2)];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString rollbackPath = dir.filePath(u"rollback.db"_s);
    bench::populateChatDatabase(rollbackPath);
    ChatStore store(dir.path(), std::make_unique<test::MemorySecretStore>());
    if (!QFile::copy(rollbackPath, store.databasePath()))
        return 1;

    Database rollback = Database::open(rollbackPath);
    const double rollbackMs = writeDuringSearchMs(rollback, rollbackPath);
    bench::report("store_write_during_search_rollback_journal", rollbackMs, "ms");
    bench::report("store_write_during_search", writeDuringSearchMs(store.db(), store.databasePath()),
                  "ms", rollbackMs);
    return 0;
}
