/*
 * Checks the Word and Excel output of encodeAgentArtifact down to the XML inside the package. Most
 * slots go through encodeTo, which writes the encoded bytes to a shared temporary directory or
 * answers the format error; the slot then lists the package's entries or unpacks one part and
 * looks for exact substrings. Because the comparison is textual, a change in attribute order or in
 * the way runs are split fails these tests even if the document would look the same. The slot on
 * the zip library has to stay first, since a library mapped by an earlier encoding would spoil its
 * starting condition.
 */
#include "agent/agent_artifact_encoding.h"
#include "core/errors.h"

#include "document_tools.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// The outcome of one encoding: `path` is set on success and `error` on a format error, and the
// other one stays empty.
struct Written
{
    QString path;
    QString error;
};

/// Encodes `content` and writes the file into `dir`, or answers the format error.
Written encodeTo(const QTemporaryDir &dir, AgentArtifactFormat format, const QString &content,
                 const QString &name)
{
    // Only FormatError becomes a result. Any other exception leaves this function and is not
    // mistaken for a refusal of the content.
    try {
        const QByteArray bytes = await(encodeAgentArtifact(format, content));
        // The extension comes from the format, so a Word file and a workbook may share a `name`.
        // Two encodings with the same format and name share one path.
        return {writeFile(dir.filePath(name + u'.' + format.extension()), bytes), {}};
    } catch (const FormatError &error) {
        return {{}, error.message()};
    }
}

// Collects the column widths in document order and across all tables, so the caller's document
// should hold a single table if the widths are to be summed.
QList<int> gridColumns(const QString &documentXml)
{
    QList<int> widths;
    static const QRegularExpression column(u"<w:gridCol w:w=\"(\\d+)\"/>"_s);
    for (auto it = column.globalMatch(documentXml); it.hasNext();)
        widths.append(it.next().captured(1).toInt());
    return widths;
}

// Looks for the library among the files mapped into this process, which Linux lists in
// /proc/self/maps. It also answers false if that list can't be opened, so only a true result is
// firm evidence.
bool zipLibraryMapped()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libzip.so");
}

// Joins the rows without a closing line feed, so the text has exactly `rows` lines and the row
// limit can be tested to the line.
QString csvRows(int rows, const QString &row)
{
    QStringList lines;
    for (int i = 0; i < rows; ++i)
        lines.append(row);
    return lines.join(u'\n');
}

} // namespace

class AgentOfficeWritersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The zip library is loaded with the first package, not with the program.
    void zipLibraryLoadedWithFirstPackage()
    {
        // Without this check the later one would prove nothing, as the library might have been
        // mapped from the start.
        QVERIFY(!zipLibraryMapped());
        const Written word = encodeTo(m_dir, AgentArtifactFormat::word, u"# Hi"_s, u"first"_s);
        QVERIFY(word.error.isEmpty());
        QVERIFY(zipLibraryMapped());
        QVERIFY(zipEntries(word.path).contains(u"word/document.xml"_s));
    }

    // The Word body follows the Markdown: styles, list prefixes, runs, tables,
    // page orientation and the escape of text.
    void wordDocument_data()
    {
        // Both lists hold substrings of word/document.xml: those in `present` must occur and those
        // in `absent` must not.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Only a level-1 heading that comes first gets the Title style. The second one falls back
        // to Heading1, and level 2 stays Heading2 rather than moving up.
        QTest::newRow("first h1 is the title")
            << u"# One\n\ntext\n\n# Two\n\n## Sub"_s
            << QStringList{u"<w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">One"_s,
                           u"<w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">Two"_s,
                           u"<w:pStyle w:val=\"Heading2\"/>"_s}
            << QStringList{};
        // With a level-2 heading in front, the later level-1 heading is an ordinary Heading1.
        QTest::newRow("h2 first: no title")
            << u"## A\n\n# B"_s << QStringList{u"Heading2"_s, u"Heading1"_s}
            << QStringList{u"w:val=\"Title\""_s};
        // The bullet is plain text in a run of its own, set off by a hanging indent. Word's own
        // list numbering (w:numPr) must not appear, and the package has no numbering part it could
        // refer to.
        QTest::newRow("bullets")
            << u"- a\n- b\n- c"_s
            << QStringList{u"<w:ind w:left=\"360\" w:hanging=\"240\"/></w:pPr><w:r><w:t xml:space=\"preserve\">• </w:t></w:r>"_s}
            << QStringList{u"w:numPr"_s};
        // The start number in the Markdown is dropped: 5, 6, 7 come out as 1, 2, 3.
        QTest::newRow("numbered from 5 counts from 1")
            << u"5. a\n6. b\n7. c"_s << QStringList{u">1. </w:t>"_s, u">2. </w:t>"_s, u">3. </w:t>"_s}
            << QStringList{u">5. </w:t>"_s};
        // In a paragraph the target follows the link text in brackets, while a table cell keeps
        // the text alone.
        QTest::newRow("link in paragraph and cell")
            << u"See [site](https://e.x/a)\n\n| h |\n|---|\n| [cell](https://c.x/) |"_s
            << QStringList{u">site</w:t></w:r><w:r><w:t xml:space=\"preserve\"> (https://e.x/a)</w:t></w:r>"_s,
                           u">cell</w:t>"_s}
            << QStringList{u"https://c.x/"_s};
        // The inner run carries both properties, with w:b before w:i as the schema's order
        // requires. The two spaces at the line end make a hard break, which gets its own run.
        QTest::newRow("bold inside italic and a line break")
            << u"*it **both***  \nnext"_s
            << QStringList{u"<w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">it </w:t>"_s,
                           u"<w:rPr><w:b/><w:i/></w:rPr><w:t xml:space=\"preserve\">both</w:t>"_s,
                           u"<w:r><w:br/></w:r>"_s}
            << QStringList{};
        // Unlike the hard break above, a plain line feed stays within the run: the text element is
        // closed, w:br is written and a new text element opens.
        QTest::newRow("soft break inside the run")
            << u"one\ntwo"_s
            << QStringList{u"<w:t xml:space=\"preserve\"></w:t><w:br/><w:t xml:space=\"preserve\"></w:t></w:r>"_s}
            << QStringList{};
        // A ">" may stand unescaped in XML text, so it is expected as it is.
        QTest::newRow("escaped text")
            << u"a & b < c > d \"q\""_s << QStringList{u"a &amp; b &lt; c > d &quot;q&quot;"_s}
            << QStringList{};
        // The empty cell still gets a text element. The other two strings belong to the header
        // row: w:tblHeader repeats it on each page the table reaches, and w:shd gives it its fill.
        QTest::newRow("empty cell and short row")
            << u"| a | b |\n|---|---|\n| | x |\n| y |"_s
            << QStringList{u"<w:t xml:space=\"preserve\"></w:t>"_s, u"<w:tblHeader/>"_s,
                           u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"DCEAF7\"/>"_s}
            << QStringList{};
        QTest::newRow("code block and rule")
            << u"```\nx < 1\n```\n\n---"_s << QStringList{u"<w:pStyle w:val=\"Code\"/>"_s, u"x &lt; 1"_s}
            << QStringList{};
        // The tag has to show up as text for the reader; a literal <div> element would be foreign
        // to the Word body.
        QTest::newRow("raw html stays text")
            << u"<div>raw</div>"_s << QStringList{u"&lt;div>raw&lt;/div>"_s} << QStringList{u"<div>"_s};
    }
    void wordDocument()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const Written word = encodeTo(m_dir, AgentArtifactFormat::word, markdown, u"w"_s);
        QVERIFY2(word.error.isEmpty(), qPrintable(word.error));
        // The package is checked before its content, so a broken file is reported as such and not
        // as a missing string.
        const QString failure = checkOfficePackage(word.path);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString document = zipPart(word.path, u"word/document.xml"_s);
        for (const QString &text : present)
            QVERIFY2(document.contains(text), qPrintable(text + u"\n in \n"_s + document));
        for (const QString &text : absent)
            QVERIFY2(!document.contains(text), qPrintable(text));
    }

    // Tables set the page: up to five columns portrait on a 9600 grid, six or
    // more landscape on 14400; 13 columns refuse the whole document.
    void wordTables_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("inQuote");
        // The expected sum of the column widths; 0 stands for a document that is refused.
        QTest::addColumn<int>("grid");
        QTest::newRow("5 columns") << 5 << false << 9600;
        QTest::newRow("6 columns") << 6 << false << 14400;
        // The quote makes no difference to Word's page orientation. In the PDF test the same kind
        // of table leaves the page upright.
        QTest::newRow("6 columns in a quote") << 6 << true << 14400;
        QTest::newRow("12 columns") << 12 << false << 14400;
        QTest::newRow("13 columns") << 13 << false << 0;
        QTest::newRow("13 columns in a quote") << 13 << true << 0;
    }
    void wordTables()
    {
        QFETCH(int, columns);
        QFETCH(bool, inQuote);
        QFETCH(int, grid);
        QStringList header, rule, body;
        for (int c = 0; c < columns; ++c) {
            header.append(u"head "_s + QString::number(c));
            rule.append(u"---"_s);
            // Cell lengths grow from 0 to 7 × (columns - 1) characters, so the columns differ in
            // content and the first one is empty.
            body.append(QString(c * 7, u'x'));
        }
        // Each table line needs the quote mark, while "Intro" stays outside the quote.
        const QString prefix = inQuote ? u"> "_s : QString();
        const QString markdown = u"Intro\n\n"_s + prefix + u'|' + header.join(u'|') + u"|\n"_s + prefix
                                 + u'|' + rule.join(u'|') + u"|\n"_s + prefix + u'|' + body.join(u'|')
                                 + u"|\n"_s;
        const Written word = encodeTo(m_dir, AgentArtifactFormat::word, markdown, u"t"_s);
        if (grid == 0) {
            QCOMPARE(word.error, u"Document table size"_s);
            return;
        }
        const QString document = zipPart(word.path, u"word/document.xml"_s);
        const QList<int> widths = gridColumns(document);
        QCOMPARE(widths.size(), columns);
        // Each column may be off by one unit from rounding, so five columns may add up to anything
        // from 9595 to 9605.
        QVERIFY(std::abs(std::accumulate(widths.begin(), widths.end(), 0) - grid) <= columns);
        QCOMPARE(document.contains(u"w:orient=\"landscape\""_s), columns >= 6);
    }

    // Elements nested past the writers' depth and tables of too many cells
    // (a short row counts every column of its table) refuse the document.
    void wordRefusesCostlyDocuments_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("error"); // empty: written
        // Header and delimiter line of a 12-column table. The "x" lines added below have no pipes,
        // yet they continue the table as rows with one filled cell.
        QString shortRows = u"|"_s + QStringList(12, u"h"_s).join(u'|') + u"|\n|"_s
                            + QStringList(12, u"-"_s).join(u'|') + u"|\n"_s;
        // Taken before shortRows grows. With the header this is 8334 rows × 12 columns = 100,008
        // cells, which is refused.
        const QString tooManyRows = shortRows + u"x\n"_s.repeated(8333);
        // One row fewer: 8333 × 12 = 99,996 cells, which is still written. The two cases enclose
        // the limit within a single row.
        shortRows += u"x\n"_s.repeated(8332);
        QTest::newRow("quotes 20000 deep")
            << u"> "_s.repeated(20000) + u"x\n"_s << u"Document nesting"_s;
        QTest::newRow("lists 20000 deep") << u"- "_s.repeated(20000) + u"x\n"_s << u"Document nesting"_s;
        // Each "*a " opens an emphasis inside the previous one and the tail closes them all, so
        // inline nesting is refused just like nested blocks.
        QTest::newRow("emphasis 15000 deep")
            << u"*a "_s.repeated(15000) + u'x' + u" a*"_s.repeated(15000) << u"Document nesting"_s;
        // The counterpart to the refused lists: 40 levels are still written.
        QTest::newRow("lists 40 deep") << u"- "_s.repeated(40) + u"x\n"_s << QString();
        QTest::newRow("8333 rows of 12 columns") << shortRows << QString();
        QTest::newRow("8334 rows of 12 columns") << tooManyRows << u"Document table size"_s;
        // The most cells a document of real content can hold: one character a cell.
        QString compactRows = u"|"_s + QStringList(8, u"h"_s).join(u'|') + u"|\n|"_s
                              + QStringList(8, u"-"_s).join(u'|') + u"|\n"_s;
        // Together with the header this gives 6501 × 8 = 52,008 cells, far more text than the
        // sparse tables above but only about half as many cells.
        compactRows += (u"|"_s + QStringList(8, u"a"_s).join(u'|') + u"|\n"_s).repeated(6500);
        QTest::newRow("6500 compact rows of 8 columns") << compactRows << QString();
        // Rows the parser would pad to 30 million cells, refused before it runs.
        QTest::newRow("3000 columns of short rows")
            << u"|a"_s.repeated(3000) + u"|\n"_s + u"|-"_s.repeated(3000) + u"|\n"_s
                   + u"x\n"_s.repeated(10000)
            << u"Document table size"_s;
    }
    void wordRefusesCostlyDocuments()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, error);
        const Written word = encodeTo(m_dir, AgentArtifactFormat::word, markdown, u"c"_s);
        QCOMPARE(word.error, error);
        // A refusal must leave no file behind in the result, and a success must name one.
        QCOMPARE(word.path.isEmpty(), !error.isEmpty());
    }

    // The package lists its five parts in order, Deflate-compressed.
    void wordPackage()
    {
        const Written word = encodeTo(m_dir, AgentArtifactFormat::word, u"# Hi"_s, u"p"_s);
        // The comparison covers the order as well as the names, so a part that is added, missing
        // or moved fails here.
        QCOMPARE(zipEntries(word.path), (QStringList{u"[Content_Types].xml"_s, u"_rels/.rels"_s,
                                                     u"word/_rels/document.xml.rels"_s,
                                                     u"word/styles.xml"_s, u"word/document.xml"_s}));
        const QString verbose = runTool(u"unzip"_s, {u"-v"_s, word.path}).text();
        // unzip -v prints "Defl:N" for an entry packed with normal Deflate. Five matches for five
        // parts mean that none was merely stored, not even the smallest.
        QCOMPARE(verbose.count(u"Defl:N"_s), 5);
        // XML without a declaration is read as UTF-8, so the part is complete without one.
        QVERIFY(!zipPart(word.path, u"word/styles.xml"_s).startsWith(u"<?xml"_s));
        // w:sz counts half points, so 33 is a size of 16.5 points.
        QVERIFY(zipPart(word.path, u"word/styles.xml"_s).contains(u"<w:sz w:val=\"33\"/>"_s));
    }

    // The sheet follows the CSV: numbers, text, heights, widths, the frozen
    // header and the filter; limits refuse the whole workbook.
    void excelSheet_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("error");
        // A single row is header and whole table at once: the pane freezes it although nothing
        // follows, and the filter covers just A1:C1. Style 2 marks header cells.
        QTest::newRow("header only")
            << u"a,b,c"_s
            << QStringList{u"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"_s,
                           u"<autoFilter ref=\"A1:C1\"/>"_s,
                           u"<c r=\"A1\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a</t></is></c>"_s}
            << QString();
        // A field becomes a number only where nothing is lost: 1e3 and 2.50 turn into 1000.0 and
        // 2.5, but 007 would lose its zeros and the 16-digit value exceeds Excel's 15 digits, so
        // both stay text. The header's 42 is text as well. The filter reaches F2 because the
        // second row is wider than the header.
        QTest::newRow("numbers")
            << u"42,-3.5,1e3,007\n42,-3.5,1e3,007,1234567890123456,2.50"_s
            << QStringList{u"<c r=\"A2\" s=\"1\"><v>42</v></c>"_s,
                           u"<c r=\"B2\" s=\"1\"><v>-3.5</v></c>"_s,
                           u"<c r=\"C2\" s=\"1\"><v>1000.0</v></c>"_s,
                           u"<c r=\"D2\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">007</t>"_s,
                           u"<c r=\"E2\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">1234567890123456</t>"_s,
                           u"<c r=\"F2\" s=\"1\"><v>2.5</v></c>"_s,
                           u"<c r=\"A1\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">42</t>"_s,
                           u"<autoFilter ref=\"A1:F2\"/>"_s}
            << QString();
        // The column is narrower than its 90 characters, so the text wraps and the row's height
        // has to make room for it.
        QTest::newRow("90 characters: 3 lines")
            << u"h\n"_s + QString(90, u'x')
            << QStringList{u"<row r=\"2\" ht=\"58\" customHeight=\"1\">"_s,
                           u"<col min=\"1\" max=\"1\" width=\"55.0\" customWidth=\"1\"/>"_s}
            << QString();
        // The tall cell has just ten characters, so its three lines come from the line feeds.
        // Column 2 holds only "h" and "x", which makes 13.4 the width of a column with
        // one-character cells.
        QTest::newRow("line feeds count")
            << QString(40, u'w') + u",h\n\"ab\ncd\nefgh\",x"_s
            << QStringList{u"<row r=\"2\" ht=\"58\" customHeight=\"1\">"_s,
                           u"<col min=\"2\" max=\"2\" width=\"13.4\" customWidth=\"1\"/>"_s}
            << QString();
        QStringList lines23(23, u"a"_s), lines24(24, u"a"_s);
        // The cases with one and three lines have heights of 26 and 58, that is 16 a line plus 10.
        // On that scale 394 stands for 24 lines, one more than the cell's 23.
        QTest::newRow("23 lines pass")
            << u"h,"_s + QString(40, u'w') + u"\n\"x\",\""_s + lines23.join(u'\n') + u'"'
            << QStringList{u"<row r=\"2\" ht=\"394\" customHeight=\"1\">"_s} << QString();
        // One line more on the same scale would be 410, past the 409 points that Excel allows for
        // a row. The whole workbook is refused; the cell is not cut.
        QTest::newRow("24 lines fail")
            << u"h,"_s + QString(40, u'w') + u"\n\"x\",\""_s + lines24.join(u'\n') + u'"'
            << QStringList{} << u"Spreadsheet cell too tall; split into rows"_s;
        // The filter spans the widest row, A1:D3, while a short row gets no cells for the columns
        // it lacks.
        QTest::newRow("ragged rows")
            << u"a,b,c,d\n1\n2,3"_s
            << QStringList{u"<autoFilter ref=\"A1:D3\"/>"_s,
                           u"<row r=\"2\" ht=\"26\" customHeight=\"1\"><c r=\"A2\" s=\"1\"><v>1</v></c></row>"_s}
            << QString();
        // The formula-like field is written as an inline string, so Excel shows it and doesn't
        // calculate it.
        QTest::newRow("escaped and formula-like text")
            << u"h\n\"a & b < c\"\n=SUM(A1)"_s
            << QStringList{u">a &amp; b &lt; c</t>"_s, u">=SUM(A1)</t></is>"_s} << QString();
        QTest::newRow("2000 rows") << csvRows(2000, u"1"_s)
                                   << QStringList{u"<autoFilter ref=\"A1:A2000\"/>"_s} << QString();
        // The header counts towards the limit: 2000 lines in all pass and 2001 don't.
        QTest::newRow("2001 rows") << csvRows(2001, u"1"_s) << QStringList{} << u"Spreadsheet size"_s;
        // Column 50 is AX: the single letters cover 26 columns, and X is the 24th letter after the
        // A of the second round.
        QTest::newRow("50 fields") << QStringList(50, u"1"_s).join(u',')
                                   << QStringList{u"<autoFilter ref=\"A1:AX1\"/>"_s} << QString();
        QTest::newRow("51 fields") << QStringList(51, u"1"_s).join(u',') << QStringList{}
                                   << u"Spreadsheet size"_s;
        // A quote in the middle of an unquoted field is a CSV error, and it is reported in the
        // parser's words.
        QTest::newRow("CSV error first") << u"a\"b"_s << QStringList{} << u"CSV quote"_s;
    }
    void excelSheet()
    {
        QFETCH(QString, csv);
        QFETCH(QStringList, present);
        QFETCH(QString, error);
        const Written excel = encodeTo(m_dir, AgentArtifactFormat::excel, csv, u"x"_s);
        QCOMPARE(excel.error, error);
        // A refused workbook has no path, so there is no package to look into.
        if (!error.isEmpty())
            return;
        const QString failure = checkOfficePackage(excel.path);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString sheet = zipPart(excel.path, u"xl/worksheets/sheet1.xml"_s);
        for (const QString &text : present)
            QVERIFY2(sheet.contains(text), qPrintable(text + u"\n in \n"_s + sheet.left(3000)));
    }

    // The workbook package: six parts in order, only the first declared as XML.
    void excelPackage()
    {
        const Written excel = encodeTo(m_dir, AgentArtifactFormat::excel, u"a\n1"_s, u"p"_s);
        const QStringList entries = zipEntries(excel.path);
        // Comparing the list first also guards the indexing below, since a failed QCOMPARE leaves
        // the slot.
        QCOMPARE(entries, (QStringList{u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"xl/workbook.xml"_s,
                                       u"xl/_rels/workbook.xml.rels"_s, u"xl/styles.xml"_s,
                                       u"xl/worksheets/sheet1.xml"_s}));
        QVERIFY(zipPart(excel.path, entries[0]).startsWith(u"<?xml version=\"1.0\"?>"_s));
        for (qsizetype i = 1; i < entries.size(); ++i)
            QVERIFY(!zipPart(excel.path, entries[i]).startsWith(u"<?xml"_s));
    }

    // Several documents encoded at once each come out whole.
    void concurrentEncodings()
    {
        // A QCoro task starts when its function is called, so the eight encodings are begun before
        // the first one is awaited. Awaiting inside this loop would run them one after another and
        // test nothing about concurrency.
        std::vector<QCoro::Task<QByteArray>> tasks;
        for (int i = 0; i < 4; ++i) {
            tasks.push_back(
                encodeAgentArtifact(AgentArtifactFormat::word, u"# Doc "_s + QString::number(i)));
            tasks.push_back(
                encodeAgentArtifact(AgentArtifactFormat::excel, u"n\n"_s + QString::number(i)));
        }
        for (int i = 0; i < int(tasks.size()); ++i) {
            // Tasks can only be moved, and each is awaited once. The name follows the index, so no
            // two packages share a file.
            const QString path = writeFile(m_dir.filePath(u"c%1.zip"_s.arg(i)),
                                           await(std::move(tasks[i])));
            const QString failure = checkOfficePackage(path);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // Word and Excel tasks alternate, so even indexes are Word and i / 2 is the number put
            // into the content. Index 5 is the workbook made from "n\n2" and must contain
            // <v>2</v>; a number from another task would show that results were mixed up.
            const QString part = i % 2 == 0 ? u"word/document.xml"_s : u"xl/worksheets/sheet1.xml"_s;
            QVERIFY(zipPart(path, part)
                        .contains(i % 2 == 0 ? u"Doc %1"_s.arg(i / 2) : u"<v>%1</v>"_s.arg(i / 2)));
        }
    }

private:
    QTemporaryDir m_dir;
};

TALVANE_TEST_GUILESS_MAIN(AgentOfficeWritersTest)
#include "agent_office_writers_test.moc"
