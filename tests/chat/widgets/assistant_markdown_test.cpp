/*
 * Feeds Markdown to MarkdownDocument and inspects the QTextDocument it builds: frames, tables,
 * lists, character formats, layout positions and painted pixels. show() takes the whole reply so
 * far, so streaming is imitated by calling it again with ever longer prefixes of one text. Layout
 * happens in heightForWidth(), which therefore runs before anything that depends on positions,
 * such as drawing, block coordinates or changedTop(). Two tests at the end use the
 * AssistantMarkdown widget instead, for clicks and for the pacing of updates.
 */
#include "chat/widgets/assistant_markdown.h"
#include "chat/widgets/markdown_document.h"

#include "test_main.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <cstring>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Each MarkdownDocument built here gets this same style, so the formats of two documents can be
// compared directly and text can be measured with the font it was laid out in.
MarkdownStyle testStyle()
{
    return AssistantMarkdown::style(QFont());
}

// What contentsOf() finds in a document. The table and frame pointers belong to the document and
// are of use only until it is destroyed or rebuilds those parts. hrefs has one entry per format
// range, so a link whose text has several formats appears more than once.
struct Contents
{
    QList<QTextTable *> tables;
    QList<QTextFrame *> codeFrames;
    QStringList hrefs;
    QStringList imageNames;
    int checked = 0;
    int unchecked = 0;
    int listItems = 0;
    bool strikeOut = false;
    bool bold = false;
};

Contents contentsOf(QTextDocument &document)
{
    Contents contents;
    // Only frames directly under the root are visited, and one that is not a table is taken for a
    // code block. Frames nested deeper are not collected.
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            contents.tables << table;
        else
            contents.codeFrames << frame;
    }
    // This walk covers the blocks inside tables and code frames too, so links, images and bold
    // text in them are counted as well.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const auto marker = block.blockFormat().marker();
        // The comparison adds 1 when true and 0 when false.
        contents.checked += marker == QTextBlockFormat::MarkerType::Checked;
        contents.unchecked += marker == QTextBlockFormat::MarkerType::Unchecked;
        contents.listItems += block.textList() != nullptr;
        for (const QTextLayout::FormatRange &range : block.textFormats()) {
            if (range.format.isAnchor())
                contents.hrefs << range.format.anchorHref();
            if (range.format.isImageFormat())
                contents.imageNames << range.format.toImageFormat().name();
            contents.strikeOut |= range.format.fontStrikeOut();
            // Bold in headings is left out, since it can come from the heading style. Otherwise a
            // title alone could set the flag without any ** in the text.
            contents.bold |= range.format.fontWeight() >= QFont::Bold
                             && !block.blockFormat().hasProperty(QTextFormat::HeadingLevel);
        }
    }
    return contents;
}

// Encodes a plain red image as PNG in memory and wraps it in a data URL, so image tests need
// neither files nor a network.
QString pngDataUrl(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

QString tableText(QTextTable *table, int row, int column)
{
    // Selects from the first to the last cursor position of the cell, which leaves out the
    // neighbouring cells.
    QTextCursor cursor = table->cellAt(row, column).firstCursorPosition();
    cursor.setPosition(table->cellAt(row, column).lastCursorPosition().position(),
                       QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// Lays out and paints the document offscreen to prove that both steps finish. The pixels are never
// read, so the canvas is not cleared. The painter is declared after the canvas and so is destroyed
// first, as QPainter requires of its device.
void render(MarkdownDocument &document)
{
    document.heightForWidth(600);
    QImage canvas(600, 800, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    document.draw(&painter, QRectF(0, 0, 600, 800), Qt::black);
}

} // namespace

class AssistantMarkdownTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Tables, fenced code, task lists, links and strike-through become their document elements.
    void elementKinds()
    {
        MarkdownDocument document(testStyle());
        document.show(
            u"# Title\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\n```cpp\nint x = 1;\nreturn "
            u"x;\n```\n\n"
            "- [x] done\n- [ ] open\n\n1. first\n2. second\n\n"
            "See [the docs](https://example.com/docs) and https://auto.example ~~old~~ **new**.\n\n---\n\n> quoted"_s);
        const Contents contents = contentsOf(document);
        QCOMPARE(contents.tables.size(), 1);
        QTextTable *table = contents.tables.front();
        // The header counts as a row: one header and two body rows make 3, and row 2 is the one
        // starting with "3".
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 2);
        QCOMPARE(tableText(table, 0, 1), u"b"_s);
        QCOMPARE(tableText(table, 2, 0), u"3"_s);
        // The `:-:` column is centred. The mask removes the vertical alignment bits, which would
        // otherwise take part in the comparison.
        QCOMPARE(table->cellAt(1, 1).firstCursorPosition().blockFormat().alignment()
                     & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QCOMPARE(contents.codeFrames.size(), 1);
        QTextCursor code(contents.codeFrames.front());
        code.setPosition(contents.codeFrames.front()->firstPosition());
        code.setPosition(contents.codeFrames.front()->lastPosition(), QTextCursor::KeepAnchor);
        // Each code line is a block of its own, so selectedText() separates them with U+2029. The
        // newline before the closing fence adds no empty block at the end.
        QCOMPARE(code.selectedText(), u"int x = 1;\u2029return x;"_s);
        QCOMPARE(contents.checked, 1);
        QCOMPARE(contents.unchecked, 1);
        // Only the two numbered items belong to a QTextList. The task items carry a block marker
        // and have their box as a character in the text instead, which the next checks look for.
        QCOMPARE(contents.listItems, 2);
        QVERIFY(document.toPlainText().contains(u"\u2611 done"_s));
        QVERIFY(document.toPlainText().contains(u"\u2610 open"_s));
        QVERIFY(contents.hrefs.contains(u"https://example.com/docs"_s));
        QVERIFY(contents.hrefs.contains(u"https://auto.example"_s));
        QVERIFY(contents.strikeOut);
        QVERIFY(contents.bold);
        QVERIFY(document.toPlainText().contains(u"quoted"_s));
        render(document);
    }

    // Web and file images are never fetched: they show as linked text; small data images are shown.
    void images()
    {
        MarkdownDocument document(testStyle());
        const QString small = pngDataUrl({8, 8});
        // Only the width is over the limit, by one pixel, so the image is refused for its side and
        // not for its amount of data.
        const QString huge = pngDataUrl({MarkdownDocument::maxDataImageSide + 1, 2});
        // The second image has no alternative text, so its address has to serve as the visible
        // text.
        document.show(u"![leak](http://127.0.0.1:9/x.png?q=secret) ![](file:///etc/passwd) ![dot]("_s
                      + small + u") ![big]("_s + huge + u")"_s);
        // Painting comes before the checks, so an image requested during layout or drawing would
        // already have left its traces.
        render(document);
        const Contents contents = contentsOf(document);
        // Only "dot" becomes an image. The oversized one falls back to its alternative text "big".
        QCOMPARE(contents.imageNames.size(), 1);
        QVERIFY(contents.imageNames.front().startsWith(u"talvane-image:"_s));
        QVERIFY(contents.hrefs.contains(u"http://127.0.0.1:9/x.png?q=secret"_s));
        QVERIFY(contents.hrefs.contains(u"file:///etc/passwd"_s));
        const QString text = document.toPlainText();
        QVERIFY(text.contains(u"leak"_s));
        QVERIFY(text.contains(u"file:///etc/passwd"_s));
        QVERIFY(text.contains(u"big"_s));
        QVERIFY(!document.resource(QTextDocument::ImageResource, QUrl(u"http://127.0.0.1:9/x.png"_s))
                     .isValid());
        QVERIFY(
            !document.resource(QTextDocument::ImageResource, QUrl(u"file:///etc/passwd"_s)).isValid());
    }

    // Raw HTML, block or inline, is shown as its text and never interpreted.
    void rawHtmlStaysText()
    {
        MarkdownDocument document(testStyle());
        document.show(
            u"<div><b>bold?</b></div>\n\ninline <i>x</i> <img src=\"http://127.0.0.1:9/a.png\"> "
            "<a href=\"https://evil.example\">y</a>"_s);
        const QString text = document.toPlainText();
        QVERIFY(text.contains(u"<div><b>bold?</b></div>"_s));
        QVERIFY(text.contains(u"<i>x</i>"_s));
        QVERIFY(text.contains(u"<img src=\"http://127.0.0.1:9/a.png\">"_s));
        const Contents contents = contentsOf(document);
        // Had a tag been interpreted, it would show up here as a link, an image or bold text. The
        // address inside the href attribute must not turn into a link of its own either.
        QVERIFY(contents.hrefs.isEmpty());
        QVERIFY(contents.imageNames.isEmpty());
        QVERIFY(!contents.bold);
    }

    // Streaming a reply in pieces ends with the same document as showing it at once.
    void streamingMatchesWhole_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("mixed")
            << u"Intro paragraph\nwith two lines.\n\n## Steps\n\n1. one\n2. two\n\n   more of two\n\n"
               "```python\nprint('x')\n\n\nprint('y')\n```\n\nText before table\n| h1 | h2 "
               "|\n|----|----|\n"
               "| a | b |\n| c | d |\n\n> quote\ncontinued lazily\n\n- [ ] task\n- item\n\n    indented "
               "code\n\n"
               "    more code\n\nSetext\n======\n\nend"_s;
        // Until its delimiter row arrives, `| a | b |` is an ordinary paragraph, so a later piece
        // has to turn a block already shown into a table.
        QTest::newRow("table rows")
            << u"x\n\n| a | b |\n|---|---|\n| 1 | 2 |\n|3|4|\n\ny\n| c |\n|---|\n| 5 |\n"_s;
        // While the closing fence arrives one character at a time, its first two backticks are
        // still code. The third one makes them a fence, and the document has to take them back out
        // of the block.
        QTest::newRow("growing code")
            << u"```cpp\nint a = 1;\n\n    int b = 2; // a comment\nint c;\n``\n```\n\nafter\n\n    indented\n    code"_s;
        // Some pieces end between \r and \n, so half a line ending must not leave an extra line
        // behind.
        QTest::newRow("crlf") << u"a\r\n\r\n- b\r\n- c\r\n\r\n```\r\nd\r\n```\r\n"_s;
        // An emoji is two UTF-16 units, so with a step of 1 some pieces end on half a character.
        QTest::newRow("unicode") << u"你好 😀 **粗体**\n\n| 列 | 😀 |\n|---|---|\n| é | ü |\n"_s;
    }
    void streamingMatchesWhole()
    {
        QFETCH(QString, markdown);
        MarkdownDocument whole(testStyle());
        whole.show(markdown);
        for (int step : {1, 3, 7, 40}) {
            MarkdownDocument streamed(testStyle());
            // The bound lies one step past the end so that the last piece is the full text: with
            // 10 characters and a step of 7, end takes the values 7 and 14, and left(14) gives all
            // 10.
            for (qsizetype end = step; end < markdown.size() + step; end += step)
                streamed.show(markdown.left(end));
            QCOMPARE(streamed.toPlainText(), whole.toPlainText());
            QCOMPARE(streamed.blockCount(), whole.blockCount());
            // The block counts were just found equal, so b cannot run out before a.
            for (QTextBlock a = streamed.begin(), b = whole.begin(); a.isValid();
                 a = a.next(), b = b.next())
                QCOMPARE(a.textFormats(), b.textFormats());
            QCOMPARE(contentsOf(streamed).tables.size(), contentsOf(whole).tables.size());
            QCOMPARE(contentsOf(streamed).listItems, contentsOf(whole).listItems);
        }
    }

    // Above the top of what a streamed piece changed, the reply is drawn
    // exactly as before the piece.
    void changedTopKeepsWhatIsDrawnAbove_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("mixed")
            << u"Intro with **bold** and `code`\nthat goes on.\n\n1. one\n2. two\n- [x] done\n\n"
               "```cpp\nint a = 1;\nint b = 2;\nint c = 3;\n```\n\n| h1 | h2 |\n|---|--:|\n"
               "| a | 1 |\n| bb | 22 |\n| ccc | 333 |\n\n> quoted\n> more\n\nSetext\n---\nend"_s;
        // The long line takes several lines at a width of 300, so positions cannot be worked out
        // from the number of newlines.
        QTest::newRow("code")
            << u"```\nint a = 1;\n\nint b = 2; // a longer line that wraps at the width of the test\n"
               "``\n```\nafter\n\n- item\n\n    indented\n    code\n"_s;
        QTest::newRow("table header from paragraph")
            << u"text\n| a | b |\n|:-:|---|\n| 1 | 2 |\n| 3 | 4 |\n"_s;
    }
    void changedTopKeepsWhatIsDrawnAbove()
    {
        QFETCH(QString, markdown);
        // The canvas has a fixed size whatever the document's height, so any two images have
        // matching lines. It is filled with white because a new QImage holds undefined pixels.
        auto image = [](MarkdownDocument &document) {
            const qreal height = document.heightForWidth(300);
            QImage canvas(300, 900, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            document.draw(&painter, QRectF(0, 0, 300, height), Qt::black);
            return canvas;
        };
        MarkdownDocument document(testStyle());
        QImage before = image(document);
        for (qsizetype end = 3; end < markdown.size() + 3; end += 3) {
            document.show(markdown.left(end));
            const QImage after = image(document);
            const int same = int(document.changedTop());
            for (int y = 0; y < same; ++y) {
                // Compares one full line of pixels at a time; at 4 bytes per pixel that is 1200
                // bytes.
                if (std::memcmp(before.constScanLine(y), after.constScanLine(y),
                                std::size_t(before.bytesPerLine()))
                    != 0)
                    QFAIL(qPrintable(
                        u"line %1 changed above %2 at length %3"_s.arg(y).arg(same).arg(end)));
            }
            // Each step is compared with the one just before it, because changedTop() describes
            // the latest show() and not the sum of all of them.
            before = after;
        }
    }

    // A code block or table growing at the end of a reply changes only below
    // its lines or rows shown before.
    void growingBlockChangesOnlyItsEnd_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("more");
        QTest::newRow("code") << u"```\nline 1\nline 2\nline 3\n"_s << u"line 4\n"_s;
        QTest::newRow("table") << u"| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n"_s << u"| 5 | 6 |\n"_s;
    }
    void growingBlockChangesOnlyItsEnd()
    {
        QFETCH(QString, start);
        QFETCH(QString, more);
        MarkdownDocument document(testStyle());
        document.show(start);
        // Taken before the block grows, as the bound below refers to the height of what was shown
        // first.
        const qreal height = document.heightForWidth(300);
        document.show(start + more);
        // The grown text has to be laid out before changedTop() is read.
        document.heightForWidth(300);
        // A loose bound that still tells the two cases apart: a block rebuilt from its first line
        // would report a top near 0, while one that was extended reports a top near its old end.
        QVERIFY(document.changedTop() > height / 2);
    }

    // Lines streaming into a code block are added to it, not built anew.
    void growingCodeBlockKeepsItsFrame()
    {
        auto whole = [](const QString &markdown) {
            MarkdownDocument document(testStyle());
            document.show(markdown);
            return document.toPlainText();
        };
        MarkdownDocument document(testStyle());
        // The piece stops inside the second line, so the next one must both finish a line and add
        // another.
        document.show(u"```\nfirst line\nsec"_s);
        QCOMPARE(document.rootFrame()->childFrames().size(), 1);
        QTextFrame *frame = document.rootFrame()->childFrames().first();
        const QString grown = u"```\nfirst line\nsecond line\nthird"_s;
        document.show(grown);
        // The same pointer shows that the existing frame was extended. The text check after it
        // makes sure that the extended frame reads like one built in a single go.
        QCOMPARE(document.rootFrame()->childFrames(), QList<QTextFrame *>{frame});
        QCOMPARE(document.toPlainText(), whole(grown));
        const QString closed = grown + u"\n```\n\nafter"_s;
        // Once the fence is closed only the text has to match; whether the frame is kept is left
        // open.
        document.show(closed);
        QCOMPARE(document.toPlainText(), whole(closed));
    }

    // Hostile replies are built, laid out and painted without hanging or crashing.
    void hostileInputFinishes_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("deep quotes") << u">"_s.repeated(10000) + u" deep"_s;
        QTest::newRow("deep quotes spaced")
            << u"> "_s.repeated(10000) + u"deep\n"_s + u"> "_s.repeated(10000) + u"more"_s;
        // Each "- " opens another list inside the item before it, so this single line asks for
        // 10000 levels.
        QTest::newRow("deep bullet lists") << u"- "_s.repeated(10000) + u"deep"_s;
        QTest::newRow("deep ordered lists") << u"1. "_s.repeated(10000) + u"deep"_s;
        QString indented;
        // Every line is indented two spaces more than the one above, which makes it a child of
        // that item: 300 levels spread over 300 lines.
        for (int level = 0; level < 300; ++level)
            indented += QString(level * 2, u' ') + u"- level\n"_s;
        QTest::newRow("indented lists") << indented;
        QString rows = u"| a | b | c |\n|---|---|---|\n"_s;
        for (int row = 0; row < 10000; ++row)
            rows += u"| %1 | **x** | `y` |\n"_s.arg(row);
        QTest::newRow("10000-row table") << rows;
        // One line has 24 characters with its newline, so 44000 of them make 1,056,000.
        QTest::newRow("1 MB code block")
            << u"```\n"_s + u"int x = 1; // code line\n"_s.repeated(44000) + u"```\n"_s;
        // 1,048,576 characters without a space, so the layout finds no word boundary to wrap at.
        QTest::newRow("1 MB line") << u"x"_s.repeated(1 << 20);
        QTest::newRow("1 MB code line") << u"```\n"_s + u"y"_s.repeated(1 << 20) + u"\n```"_s;
        // Holds bytes that UTF-8 never uses and sequences cut off after one or two bytes, which
        // fromUtf8() replaces. The lone surrogate is appended separately because decoding would
        // not produce one.
        QTest::newRow("invalid utf-8")
            << QString::fromUtf8(QByteArray("a\xff\xfe b \xc3(\xe2\x82 **c\xf0\x9f"))
                   + QString(QChar(0xD800)) + u"x"_s;
        // Openers that are never closed, which make a parser search ahead for a partner again and
        // again.
        QTest::newRow("brackets and stars")
            << u"["_s.repeated(10000) + u"*"_s.repeated(10000) + u"<"_s.repeated(10000);
        // The parser pads every row to the header's columns.
        const auto wide = [](int columns, int rows) {
            return u"|a"_s.repeated(columns) + u"|\n"_s + u"|-"_s.repeated(columns) + u"|\n"_s
                   + u"x\n"_s.repeated(rows);
        };
        QTest::newRow("100 columns of short rows") << wide(100, 100);
        QTest::newRow("2000 columns of short rows") << wide(2000, 500);
        // About 32,000 characters of source stand for 3000 × 10000 cells, so the cost has to be
        // limited by the size of the table and not by the length of the text.
        QTest::newRow("rows padded to 30 million cells") << wide(3000, 10000);
        QTest::newRow("20000 list items") << u"- a\n"_s.repeated(20000);
        QTest::newRow("20000 ordered items") << u"1. a\n"_s.repeated(20000);
    }

    // A long list shows its first items and "…" beneath them, at every depth.
    void longListsAreCut_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("cut");
        const int most = MarkdownDocument::maxListItems;
        QTest::newRow("within") << u"- a\n"_s.repeated(most) << most << false;
        QTest::newRow("long") << u"- a\n"_s.repeated(most + 100) + u"\nafter"_s << most << true;
        // The outer item is counted as well: 1 plus the limit for the inner list, whose one
        // surplus item is replaced by "…". The limit therefore applies to each list separately.
        QTest::newRow("long nested")
            << u"- top\n"_s + u"  1. a\n"_s.repeated(most + 1) << most + 1 << true;
    }
    void longListsAreCut()
    {
        QFETCH(QString, markdown);
        QFETCH(int, items);
        QFETCH(bool, cut);
        MarkdownDocument document(testStyle());
        document.show(markdown);
        int listed = 0;
        int ellipses = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            listed += block.textList() ? 1 : 0;
            // The "…" is a block of its own outside the list, so it does not add to the item
            // count, and one stands for all the dropped items.
            ellipses += block.text() == QString(QChar(0x2026)) ? 1 : 0;
        }
        QCOMPARE(listed, items);
        QCOMPARE(ellipses, cut ? 1 : 0);
    }

    // A numbered list's numbers, drawn before its items' text, stay within the
    // document however many items the list has.
    void listNumbersFit_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("9 items") << u"1. item\n"_s.repeated(9);
        QTest::newRow("100 items") << u"1. item\n"_s.repeated(100);
        QTest::newRow("600 items, cut at 500") << u"1. item\n"_s.repeated(600);
        // The inner list belongs to the twentieth outer item, so numbers of up to three digits
        // have to fit behind an indent that already holds two-digit ones.
        QTest::newRow("nested in numbered items")
            << u"1. top\n"_s.repeated(20) + u"   1. inner\n"_s.repeated(120);
    }
    void listNumbersFit()
    {
        QFETCH(QString, markdown);
        MarkdownDocument document(testStyle());
        document.show(markdown);
        // Without this layout pass the block positions read below would not be set.
        document.heightForWidth(600);
        const QFontMetricsF metrics(testStyle().font);
        int numbered = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (!block.textList())
                continue;
            ++numbered;
            const QString number = block.textList()->itemText(block);
            const qreal textStart = block.layout()->position().x() + block.layout()->lineAt(0).x();
            // The number ends one space width before the text, so its left edge is the text start
            // less the space and the number's width. With text at 40, a space of 4 and a number 25
            // wide, it starts at 11; with text at 20 it would start at -9, outside the document.
            QVERIFY2(textStart - metrics.horizontalAdvance(u' ') - metrics.horizontalAdvance(number)
                         >= 0,
                     qPrintable(number));
        }
        // Guards against a loop that passed only because it met no list items; 9 is the smallest
        // number of items in the rows.
        QVERIFY(numbered >= 9);
    }

    // Tables are cut to what can be laid out at once: the columns and rows
    // beyond it become one of "…" each.
    void largeTablesAreCut_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("shownColumns");
        QTest::addColumn<int>("shownRows");
        // 124 body rows and the header give 125 rows. These 16 × 125 = 2000 cells are shown in
        // full.
        QTest::newRow("within") << 16 << 124 << 16 << 125;
        QTest::newRow("wide") << 100 << 3 << MarkdownDocument::maxTableColumns + 1 << 4;
        QTest::newRow("long") << 3 << 1000 << 3 << MarkdownDocument::maxTableRows + 1;
        // Neither the 10 columns nor the row limit decides here but the number of cells: the limit
        // divided by 10 columns gives the rows kept, and the "…" row comes on top.
        QTest::newRow("many cells") << 10 << 1000 << 10 << MarkdownDocument::maxTableCells / 10 + 1;
    }
    void largeTablesAreCut()
    {
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(int, shownColumns);
        QFETCH(int, shownRows);
        QString markdown = u"| h "_s.repeated(columns) + u"|\n"_s + u"|---"_s.repeated(columns)
                           + u"|\n"_s;
        for (int row = 0; row < rows; ++row)
            markdown += u"| c "_s.repeated(columns) + u"|\n"_s;
        MarkdownDocument document(testStyle());
        document.show(markdown);
        QTextTable *table = nullptr;
        for (QTextFrame *frame : document.rootFrame()->childFrames()) {
            // The cast gives null for other frames, so table is still null after the loop if there
            // is no table at all.
            if ((table = qobject_cast<QTextTable *>(frame)))
                break;
        }
        QVERIFY(table);
        QCOMPARE(table->columns(), shownColumns);
        QCOMPARE(table->rows(), shownRows);
        const QString ellipsis(QChar(0x2026));
        if (shownColumns < columns)
            QCOMPARE(table->cellAt(0, shownColumns - 1).firstCursorPosition().block().text(), ellipsis);
        // The header is part of shownRows but not of rows, hence the + 1.
        if (shownRows < rows + 1)
            QCOMPARE(table->cellAt(shownRows - 1, 0).firstCursorPosition().block().text(), ellipsis);
    }
    void hostileInputFinishes()
    {
        QFETCH(QString, markdown);
        QElapsedTimer timer;
        timer.start();
        MarkdownDocument document(testStyle());
        document.show(markdown);
        render(document);
        QVERIFY(document.heightForWidth(600) > 0);
        // The time is only logged, not checked, so a slow machine cannot fail the test. A hang
        // shows as a run that does not end.
        qDebug() << "built and painted in" << timer.elapsed() << "ms";
    }

    // A click on a link hands its address to the handler and opens nothing itself.
    void linkClickGoesToHandler()
    {
        AssistantMarkdown view;
        QString opened;
        view.setLinkHandler([&](const QString &href) { opened = href; });
        view.resize(400, 100);
        view.setMarkdown(u"[open](https://example.com/page) then text"_s);
        view.show();
        // Clicks are sent to the window only once it is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // This point lies within the first word, which is the link.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(4, 6));
        QCOMPARE(opened, u"https://example.com/page"_s);
        opened.clear();
        // Right of the short text but still inside the 400 pixel wide view, so the click hits the
        // widget and no link. The string was cleared first, or the earlier address would hide a
        // wrong call.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(390, 6));
        QVERIFY(opened.isEmpty());
    }

    // Pieces arriving faster than a frame are applied together at the next frame.
    void updatesAtMostOncePerFrame()
    {
        AssistantMarkdown view;
        view.resize(400, 100);
        view.setMarkdown(u"one"_s);
        // The first text is applied at once, so a new view does not start out empty.
        QCOMPARE(view.document()->markdown(), u"one"_s);
        view.setMarkdown(u"one two"_s);
        view.setMarkdown(u"one two three"_s);
        // No events have been processed since the last two calls, so the document still holds the
        // first text.
        QCOMPARE(view.document()->markdown(), u"one"_s);
        // QTRY_COMPARE runs the event loop, which lets the pending update take place with the
        // latest text.
        QTRY_COMPARE(view.document()->markdown(), u"one two three"_s);
        QVERIFY(view.heightForWidth(400) > 0);
    }
};

// Showing a view and clicking in it needs a widget application, so this test does not use the
// GUI-less main.
TALVANE_TEST_MAIN(AssistantMarkdownTest)
#include "assistant_markdown_test.moc"
