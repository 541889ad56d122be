/*
 * Checks that a QVariant is read as a qint64 only when it holds an integer type whose value fits,
 * and that two readers of stored data follow that rule. integers() tests the conversion alone, one
 * row per type or limit. readersAgree() then passes the same kinds of value through a database row
 * and a watch turn, which treat an unreadable integer differently: one throws, the other falls
 * back for an optional field.
 */
#include "core/database_row.h"
#include "core/errors.h"
#include "core/variant_integer.h"
#include "core/watch_turn.h"

#include "test_main.h"

#include <limits>

using namespace talvane;
using namespace Qt::StringLiterals;

class VariantIntegerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void integers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<qint64>>("integer");
        QTest::newRow("int") << QVariant(-7) << std::optional<qint64>(-7);
        QTest::newRow("uint") << QVariant(7u) << std::optional<qint64>(7);
        // fromValue() stores the value under its own type, so this row and the ushort, long and
        // ulong rows really test those widths instead of int.
        QTest::newRow("short") << QVariant::fromValue(short(-5)) << std::optional<qint64>(-5);
        QTest::newRow("ushort") << QVariant::fromValue(ushort(5)) << std::optional<qint64>(5);
        QTest::newRow("long") << QVariant::fromValue(long(-9)) << std::optional<qint64>(-9);
        QTest::newRow("ulong") << QVariant::fromValue(ulong(9)) << std::optional<qint64>(9);
        QTest::newRow("long long min") << QVariant(std::numeric_limits<qint64>::min())
                                       << std::optional(std::numeric_limits<qint64>::min());
        // The largest unsigned value that still fits, 2^63 - 1; together with the next row it pins
        // the upper limit from both sides.
        QTest::newRow("unsigned at qint64 max") << QVariant(quint64(std::numeric_limits<qint64>::max()))
                                                << std::optional(std::numeric_limits<qint64>::max());
        QTest::newRow("unsigned beyond qint64")
            << QVariant(std::numeric_limits<quint64>::max()) << std::optional<qint64>();
        // This row needs a 64-bit ulong: its maximum, 2^64 - 1, then lies beyond qint64.
        QTest::newRow("ulong beyond qint64")
            << QVariant::fromValue(std::numeric_limits<ulong>::max()) << std::optional<qint64>();
        // The type decides, not the value: 3.0 is whole, yet it is refused, as are the text "3"
        // and a bool.
        QTest::newRow("whole double") << QVariant(3.0) << std::optional<qint64>();
        QTest::newRow("digits as text") << QVariant(u"3"_s) << std::optional<qint64>();
        QTest::newRow("bool") << QVariant(true) << std::optional<qint64>();
        QTest::newRow("invalid") << QVariant() << std::optional<qint64>();
    }
    // Every integer width reads, unsigned values only within qint64, and no
    // other type passes as an integer.
    void integers()
    {
        QFETCH(QVariant, value);
        QFETCH(std::optional<qint64>, integer);
        QCOMPARE(variantInteger(value), integer);
    }

    // The database row and the watch turn read integers alike: short and long
    // columns (once refused by the row readers) read as integers in both.
    void readersAgree()
    {
        const DatabaseRow row{{u"short"_s, QVariant::fromValue(short(4))},
                              {u"ulong"_s, QVariant::fromValue(ulong(6))},
                              {u"huge"_s, QVariant(std::numeric_limits<quint64>::max())}};
        QCOMPARE(rowInteger(row, u"short"_s), 4);
        QCOMPARE(rowOptionalInteger(row, u"ulong"_s), std::optional<qint64>(6));
        // A required integer that does not fit in qint64 raises an error; it is neither wrapped to
        // a negative number nor replaced by a default.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)rowInteger(row, u"huge"_s));

        // The ids and texts are filled in so that the turn is accepted and only its integer fields
        // are in question.
        const QVariantMap turn{{u"id"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s},
                               {u"conversationId"_s, u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s},
                               {u"sequence"_s, QVariant::fromValue(short(4))},
                               {u"transcript"_s, u"q"_s},
                               {u"answer"_s, u"a"_s},
                               {u"model"_s, u"m"_s},
                               {u"providerName"_s, u"P"_s},
                               {u"providerId"_s, QVariant::fromValue(ulong(6))},
                               {u"createdAt"_s, QVariant(std::numeric_limits<quint64>::max())}};
        const WatchTurn read = WatchTurn::fromMap(turn, 99);
        QCOMPARE(read.sequence, 4);
        QCOMPARE(read.providerId, std::optional<qint64>(6));
        // The oversized creation time does not refuse the turn; the fallback passed to fromMap(),
        // 99, takes its place.
        QCOMPARE(read.createdAt, 99);
    }
};

TALVANE_TEST_GUILESS_MAIN(VariantIntegerTest)
#include "variant_integer_test.moc"
