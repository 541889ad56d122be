/*
 * Checks HistorySearch, which searches from a database path, against the result of
 * ProjectStore::searchHistory() on the same data. The fixture commits a large history first; the
 * tests then compare hits, order and excerpts, overlap two searches, provoke a database error and
 * destroy the searcher in mid-search. An interrupted search still completes its task, with
 * `interrupted` set, so the tests can await every search they start.
 */
#include "chat/history_search.h"

#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QTemporaryDir>
#include <QThread>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// Two projects and 300 topics with 20,000 messages, so that one search takes a while.
struct Fixture
{
    QTemporaryDir dir;
    // Declared after `dir`, so the store is destroyed before its folder is removed.
    std::unique_ptr<ChatStore> store = std::make_unique<ChatStore>(
        dir.path(), std::make_unique<MemorySecretStore>());

    Fixture()
    {
        Database &db = store->db();
        // One transaction covers all the inserts; otherwise each of the 20,300 rows would be
        // committed by itself. The commit has to come before a search, which is given just the
        // database path.
        Transaction transaction(db);
        db.execute("INSERT INTO projects(id, name) VALUES (1, 'A'), (2, 'B')");
        Statement topic = db.prepare("INSERT INTO topics(title, model, updated_at, project_id, "
                                     "pinned_at) VALUES (?1, 'm', ?2, ?3, ?4)");
        // Topics rotate through project 1, project 2 and no project, 100 each: topic 4 goes to
        // project 1, topic 6 to none. Every 50th topic is pinned, six in all.
        for (int t = 1; t <= 300; ++t) {
            topic.bindAll(u"Topic %1 needle"_s.arg(t), qint64(t),
                          t % 3 ? std::optional<qint64>(t % 3) : std::nullopt,
                          qint64(t % 50 == 0 ? t : 0));
            topic.run();
            topic.reset();
        }
        Statement message = db.prepare(
            "INSERT INTO messages(topic_id, role, content, created_at) VALUES (?1, 'user', ?2, 1)");
        const QString filler = QString(1500, u'x');
        for (int m = 0; m < 20000; ++m) {
            // Message 0 goes to topic 1, message 299 to topic 300 and message 300 to topic 1
            // again. Every seventh message says "50%" and the rest "50", so a search that took the
            // percent sign as a wildcard would bring in wrong hits.
            message.bindAll(qint64(1 + m % 300), filler + (m % 7 == 0 ? u" 50% off"_s : u" 50 off"_s));
            message.run();
            message.reset();
        }
        transaction.commit();
    }
};

// A hit without a message is shown as its negated topic id, so title hits and message hits cannot
// be confused in one ordered list.
QList<qint64> ids(const QList<HistoryMatch> &matches)
{
    QList<qint64> out;
    for (const HistoryMatch &match : matches)
        out.append(match.messageId.value_or(-match.topic.id));
    return out;
}

} // namespace

class HistorySearchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The worker's hits, excerpts and order are the store's own for every scope.
    void sameAsStore_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<qint64>>("projectId");
        QTest::addColumn<bool>("ungroupedOnly");
        QTest::newRow("all") << u"50%"_s << std::optional<qint64>() << false;
        QTest::newRow("project") << u"50%"_s << std::optional<qint64>(2) << false;
        QTest::newRow("ungrouped") << u"50%"_s << std::optional<qint64>() << true;
        // "needle" occurs in topic titles alone, so this row covers hits that have no message.
        QTest::newRow("titles") << u"needle"_s << std::optional<qint64>(1) << false;
        QTest::newRow("none") << u"zebra"_s << std::optional<qint64>() << false;
    }
    void sameAsStore()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<qint64>, projectId);
        QFETCH(bool, ungroupedOnly);
        Fixture f;
        HistorySearch search(f.store->databasePath());
        const HistorySearch::Result result = await(search.search(query, projectId, ungroupedOnly));
        const QList<HistoryMatch> expected = ProjectStore(*f.store).searchHistory(query, projectId,
                                                                                  ungroupedOnly);
        QVERIFY(!result.interrupted);
        // Equal id lists also mean equal lengths, which keeps the index into `result.matches`
        // below in range.
        QCOMPARE(ids(result.matches), ids(expected));
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(result.matches.at(i).excerpt, expected.at(i).excerpt);
    }

    // A newer search interrupts the one still running; the newer one completes in full, and a
    // failing search reports its error.
    void newerSearchInterrupts()
    {
        Fixture f;
        HistorySearch search(f.store->databasePath());
        // "zebra" occurs nowhere, so this search cannot finish early on hits and is still busy
        // when the next one starts.
        QCoro::Task<HistorySearch::Result> first = search.search(u"zebra"_s, std::nullopt, false);
        const HistorySearch::Result second = await(search.search(u"50%"_s, std::nullopt, false));
        QVERIFY(await(std::move(first)).interrupted);
        QVERIFY(!second.interrupted);
        // 2,858 messages contain "50%", so a complete result is a list capped at 100.
        QCOMPARE(second.matches.size(), 100);
        // Without the messages table the search's query fails, and the error has to reach the
        // caller through the awaited task.
        f.store->db().execute("ALTER TABLE messages RENAME TO gone");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(search.search(u"x"_s, std::nullopt, false)));
    }

    // Destroying the searcher while a search runs stops it without waiting for the whole scan.
    void destroyWhileRunning()
    {
        Fixture f;
        auto search = std::make_unique<HistorySearch>(f.store->databasePath());
        QCoro::Task<HistorySearch::Result> running = search->search(u"zebra"_s, std::nullopt, false);
        // Gives the search a moment to get going, so that the reset meets a running scan.
        QThread::msleep(5);
        search.reset();
        // The task outlives the searcher and must still finish, marked as interrupted.
        QVERIFY(await(std::move(running)).interrupted);
    }
};

TALVANE_TEST_GUILESS_MAIN(HistorySearchTest)
#include "history_search_test.moc"
