/*
 * Compares the cell estimate made from raw Markdown bytes with the number of table cells in the
 * parsed tree. One test walks small documents and holds the estimate between the real count and a
 * loose ceiling. The other generates tables whose short rows the parser pads, once under the cell
 * limit and once far over it, and looks at the tree that results.
 */
#include "chat/markdown_tree.h"
#include "core/markdown_tables.h"

#include "test_main.h"

#include <cmark-gfm.h>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// The table cells the parser built, counted over the whole tree.
qsizetype cellsOf(const MarkdownTree &tree)
{
    qsizetype cells = 0;
    cmark_iter *iter = cmark_iter_new(tree.root());
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        // The iterator reports container nodes on entry and again on exit, so counting entries
        // alone counts a cell once.
        if (event == CMARK_EVENT_ENTER
            && MarkdownTree::typeName(cmark_iter_get_node(iter)) == QLatin1StringView("table_cell"))
            ++cells;
    }
    cmark_iter_free(iter);
    return cells;
}

} // namespace

class MarkdownTreeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The bound is never below what the parser builds, and close to it for
    // ordinary tables.
    void tableCellBound_data()
    {
        QTest::addColumn<QByteArray>("markdown");
        QTest::addColumn<qsizetype>("cells");
        QTest::newRow("no table") << "# Title\n\ntext\n---\n\n- a\n- b\n"_ba << qsizetype(0);
        QTest::newRow("plain") << "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nafter\n"_ba
                               << qsizetype(6);
        // The one-cell rows x and y are padded to the header's three columns: 3 + 3 + 3 = 9.
        QTest::newRow("short rows padded") << "|a|b|c|\n|-|-|-|\nx\ny\n"_ba << qsizetype(9);
        QTest::newRow("without outer pipes") << "a | b\n--|--\n1 | 2\n"_ba << qsizetype(4);
        QTest::newRow("in a quote") << "> | a | b |\n> |---|---|\n> | 1 | 2 |\n"_ba << qsizetype(4);
        QTest::newRow("in a list item")
            << "1. | a | b |\n   |---|---|\n   | 1 | 2 |\n"_ba << qsizetype(4);
        QTest::newRow("two tables") << "|a|\n|-|\n|1|\n\n|b|c|\n|-|-|\n|2|3|\n"_ba << qsizetype(6);
        QTest::newRow("ended by a heading")
            << "|a|b|\n|-|-|\n|1|2|\n# heading\ntext\n"_ba << qsizetype(4);
    }
    void tableCellBound()
    {
        QFETCH(QByteArray, markdown);
        QFETCH(qsizetype, cells);
        QCOMPARE(cellsOf(MarkdownTree(markdown)), cells);
        const qsizetype bound = markdownTableCellBound(markdown);
        QVERIFY2(bound >= cells, qPrintable(u"bound %1"_s.arg(bound)));
        // The constant 8 leaves slack for texts with few or no cells: with 0 cells the bound may
        // reach 8, with 9 cells 26.
        QVERIFY2(bound <= 2 * cells + 8, qPrintable(u"bound %1"_s.arg(bound)));
    }

    // A text whose rows would be padded to millions of cells is read without
    // tables; below the limit its tables stay.
    void paddedTablesReadAsText()
    {
        // Body rows hold a single cell, so the text stays short while the tree grows by columns
        // times rows. The header adds one row: 100 columns and 100 rows give 100 * 101 cells.
        const auto wide = [](int columns, int rows) {
            return ("|a"_ba).repeated(columns) + "|\n" + ("|-"_ba).repeated(columns) + "|\n"
                   + ("x\n"_ba).repeated(rows);
        };
        QCOMPARE(cellsOf(MarkdownTree(wide(100, 100))), qsizetype(100 * 101));
        // Padding would make 3000 * 10001 cells, about 30 million, from some 32 KB of text.
        const QByteArray huge = wide(3000, 10000);
        QVERIFY(markdownTableCellBound(huge) > MarkdownTree::maxTableCells);
        const MarkdownTree tree(huge);
        QCOMPARE(cellsOf(tree), qsizetype(0));
        QCOMPARE(MarkdownTree::typeName(cmark_node_first_child(tree.root())), "paragraph"_L1);
    }
};

TALVANE_TEST_GUILESS_MAIN(MarkdownTreeTest)
#include "markdown_tree_test.moc"
