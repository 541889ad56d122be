/*
 * Exercises the SQLite wrapper against real database files: binding and reading values, short
 * queries, transactions and savepoints, errors, GLOB escaping and opening. freshDatabase gives
 * each caller an empty table t in a file of its own, so tests and data rows do not see each
 * other's writes. Several failures are provoked through the table's primary key, which rejects a
 * repeated k, and are checked by the codes and text that DatabaseError carries.
 */
#include "core/database.h"

#include "test_main.h"

#include <QTemporaryDir>

#include <sqlite3.h>

using namespace talvane;
using namespace Qt::StringLiterals;

class DatabaseTest : public QObject
{
    Q_OBJECT

private:
    // Owns the folder of the database files and removes it when the test object is destroyed.
    QTemporaryDir m_dir;
    // Counts up with each call so that the file names differ: db1.sqlite, db2.sqlite and so on.
    int m_fileCount = 0;

    // The key column gives the tests a constraint to break, and the other columns give integers,
    // reals and blobs one place each and may hold NULL.
    Database freshDatabase()
    {
        Database db = Database::open(m_dir.filePath(u"db%1.sqlite"_s.arg(++m_fileCount)));
        db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, i INTEGER, r REAL, b BLOB)");
        return db;
    }

private Q_SLOTS:
    // Each bound type comes back as SQLite stored it; NULL and "" stay apart.
    void bindAndRead_data()
    {
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("column");
        QTest::newRow("text") << QVariant(u"naïve 漢字 😀"_s) << 0;
        QTest::newRow("empty text") << QVariant(u""_s) << 0;
        // An invalid QVariant matches none of the typed cases below and takes the default branch,
        // which binds an empty optional.
        QTest::newRow("null") << QVariant() << 1;
        // 2 to the power of 40 does not fit in 32 bits, so a narrowing on the way in or out would
        // show.
        QTest::newRow("integer") << QVariant::fromValue(qint64(1) << 40) << 1;
        QTest::newRow("real") << QVariant(2.5) << 2;
        // The explicit length keeps the leading zero byte, at which a C string would end; all
        // three bytes must come back.
        QTest::newRow("blob") << QVariant(QByteArray("\0\x01\xff", 3)) << 3;
    }
    void bindAndRead()
    {
        QFETCH(QVariant, expected);
        QFETCH(int, column);
        Database db = freshDatabase();
        Statement insert = db.prepare("INSERT INTO t(k, i, r, b) VALUES(?1, ?2, ?3, ?4)");
        // Parameters count from 1, columns from 0. Each parameter gets a value first, then the one
        // under test is bound again and the later binding replaces the earlier.
        insert.bind(1, u"key"_s).bind(2, nullptr).bind(3, nullptr).bind(4, nullptr);
        switch (expected.typeId()) {
        case QMetaType::QString:
            insert.bind(1, expected.toString());
            break;
        case QMetaType::LongLong:
            insert.bind(2, expected.toLongLong());
            break;
        case QMetaType::Double:
            insert.bind(3, expected.toDouble());
            break;
        case QMetaType::QByteArray:
            insert.bind(4, expected.toByteArray());
            break;
        default:
            insert.bind(2, std::optional<qint64>());
            break;
        }
        insert.run();
        Statement select = db.prepare("SELECT k, i, r, b FROM t");
        QVERIFY(select.step());
        QCOMPARE(select.value(column), expected);
        // row() must give the same value under the column's name as value() gives by position.
        QCOMPARE(select.row().value(select.columnName(column)), expected);
        QVERIFY(!select.step());
    }

    // queryText distinguishes a missing row, a NULL value and an empty text.
    void queryHelpers()
    {
        Database db = freshDatabase();
        // run returns the number of rows changed. The second row has an empty key and a NULL i,
        // which the checks below tell apart.
        QCOMPARE(db.run("INSERT INTO t(k, i) VALUES(?1, ?2), (?3, NULL)", u"a"_s, 7, u""_s), 2);
        QCOMPARE(db.queryText("SELECT k FROM t WHERE i = ?1", 7), u"a"_s);
        QCOMPARE(db.queryText("SELECT k FROM t WHERE i IS NULL"), u""_s);
        // A NULL value and a missing row both read as nullopt, while the empty key above is a text
        // that is present.
        QVERIFY(db.queryText("SELECT i FROM t WHERE k = ?1", u""_s) == std::nullopt);
        QVERIFY(db.queryText("SELECT k FROM t WHERE i = 99") == std::nullopt);
        QCOMPARE(db.queryInt("SELECT count(*) FROM t"), 2);
        // An optional that holds a value binds like the value itself.
        QCOMPARE(db.queryInt("SELECT i FROM t WHERE k = ?1", std::optional<QString>(u"a"_s)), 7);
    }

    // A bound value is data, never SQL: quotes and statement breaks are stored as text.
    void boundValuesAreNotSql()
    {
        Database db = freshDatabase();
        const QString hostile = u"x'); DROP TABLE t; --"_s;
        db.run("INSERT INTO t(k) VALUES(?1)", hostile);
        // Reading the row back also shows that the table still exists.
        QCOMPARE(db.queryText("SELECT k FROM t"), hostile);
    }

    // The destructor rolls back what was not committed; commit keeps it.
    void transactionRollsBackUnlessCommitted()
    {
        Database db = freshDatabase();
        {
            Transaction transaction(db);
            db.run("INSERT INTO t(k) VALUES('dropped')");
            QVERIFY(db.inTransaction());
        }
        // The scope ended without a commit, so the destructor has already rolled back and the
        // count below does not include 'dropped'.
        QVERIFY(!db.inTransaction());
        {
            Transaction transaction(db, Transaction::Mode::Exclusive);
            db.run("INSERT INTO t(k) VALUES('kept')");
            transaction.commit();
        }
        QCOMPARE(db.queryInt("SELECT count(*) FROM t"), 1);
        QCOMPARE(db.queryText("SELECT k FROM t"), u"kept"_s);
    }

    // An exception inside a transaction leaves nothing of its writes behind.
    void transactionRollsBackOnThrow()
    {
        Database db = freshDatabase();
        try {
            Transaction transaction(db);
            db.run("INSERT INTO t(k) VALUES('a')");
            // On a constraint error SQLite undoes just the failing statement and leaves the
            // transaction open with the first row in it. That row is removed by the Transaction's
            // destructor, which runs as the exception leaves the try block, before the handler.
            db.run("INSERT INTO t(k) VALUES('a')");
            transaction.commit();
            QFAIL("the duplicate key must fail");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), SQLITE_CONSTRAINT);
            // The primary code gives the class of error, the extended one the kind of constraint,
            // so a duplicate key can be told from a NOT NULL failure.
            QCOMPARE(error.extendedCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
        }
        QCOMPARE(db.queryInt("SELECT count(*) FROM t"), 0);
        QVERIFY(!db.inTransaction());
    }

    // A transaction opened inside another is a savepoint: its rollback keeps the
    // outer writes, and the outer rollback drops the inner commit.
    void nestedTransactions()
    {
        Database db = freshDatabase();
        {
            Transaction outer(db);
            db.run("INSERT INTO t(k) VALUES('outer')");
            {
                Transaction inner(db);
                // Undone at the closing brace by going back to the savepoint, while 'outer' stays
                // pending.
                db.run("INSERT INTO t(k) VALUES('inner dropped')");
            }
            {
                Transaction inner(db);
                db.run("INSERT INTO t(k) VALUES('inner kept')");
                inner.commit();
            }
            outer.commit();
        }
        // The two rows are 'outer' and 'inner kept'.
        QCOMPARE(db.queryInt("SELECT count(*) FROM t"), 2);
        {
            Transaction outer(db);
            Transaction inner(db);
            db.run("INSERT INTO t(k) VALUES('gone')");
            // This commit only releases the savepoint. The outer transaction ends without a
            // commit, so 'gone' is dropped and the count stays at 2.
            inner.commit();
        }
        QCOMPARE(db.queryInt("SELECT count(*) FROM t"), 2);
    }

    // Errors carry SQLite's code and text, and no bound value.
    void errorsNameNoValues()
    {
        Database db = freshDatabase();
        db.run("INSERT INTO t(k) VALUES(?1)", u"secret-value-123"_s);
        try {
            // Repeating the value breaks the key; SQLite's message names the table and column, not
            // the content.
            db.run("INSERT INTO t(k) VALUES(?1)", u"secret-value-123"_s);
            QFAIL("the duplicate key must fail");
        } catch (const DatabaseError &error) {
            QVERIFY(error.message().contains(u"UNIQUE constraint failed"_s));
            QVERIFY(!error.message().contains(u"secret-value-123"_s));
        }
        // An unknown table and a syntax error are both found while SQLite compiles the statement,
        // before anything runs.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute("SELECT * FROM missing"));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, (void)db.prepare("NOT SQL"));
    }

    // A GLOB literal matches its own text only, whatever pattern characters it holds.
    void globLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("other");
        QTest::newRow("star") << u"a*"_s << u"ab"_s;
        QTest::newRow("question") << u"a?c"_s << u"abc"_s;
        // As a raw pattern this would match a single a or b and not its own text.
        QTest::newRow("bracket") << u"[ab]"_s << u"a"_s;
        QTest::newRow("plain") << u"task-1"_s << u"task-2"_s;
    }
    void globLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, other);
        Database db = freshDatabase();
        // The added star is the only wildcard meant to work. Unescaped, a*:* would match ab:x as
        // well; with the literal escaped it matches a*:x and not ab:x.
        const QString pattern = Database::globLiteral(text) + u":*"_s;
        QCOMPARE(db.queryInt("SELECT ?1 GLOB ?2", text + u":x"_s, pattern), 1);
        QCOMPARE(db.queryInt("SELECT ?1 GLOB ?2", other + u":x"_s, pattern), 0);
    }

    // user_version round-trips through the PRAGMA.
    void userVersion()
    {
        Database db = freshDatabase();
        // A new SQLite file starts at version 0.
        QCOMPARE(db.userVersion(), 0);
        db.setUserVersion(7);
        QCOMPARE(db.userVersion(), 7);
    }

    // Opening a path in a missing folder fails with SQLite's code.
    void openFailure()
    {
        // SQLite creates a missing file but not the folders above it.
        try {
            (void)Database::open(m_dir.filePath(u"missing/folder/db"_s));
            QFAIL("the open must fail");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), SQLITE_CANTOPEN);
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(DatabaseTest)
#include "database_test.moc"
