/*
 * Encodes Markdown samples and a CSV table with encodeAgentArtifact and has outside programs read
 * the results back. samples() supplies both the inputs and the strings that must come out again.
 * The slots share one temporary directory and depend on their declaration order, which Qt Test
 * follows: the first two write the Word files, the PDFs and the workbook, and libreOfficeConverts
 * then reads the Word files and the workbook from there. Run on its own, that last slot has no
 * inputs, because it encodes nothing itself.
 */
#include "agent/agent_artifact_encoding.h"

#include "document_tools.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

struct Sample
{
    // Serves as the test row's tag and as the base name of the files, so it must be unique and
    // valid in a file name.
    QString name;
    QString markdown;
    QStringList words; // text every reader of the document must find
};

/// Markdown inputs of every kind the agent writes, the last a 10,000-row table.
QList<Sample> samples()
{
    QString longTable = u"| n | v |\n|---|---|\n"_s;
    // Both cells stay one digit wide: row 4321 becomes |1|4|.
    for (int row = 0; row < 10'000; ++row)
        longTable += u'|' + QString::number(row % 10) + u'|' + QString::number(row / 1000) + u"|\n"_s;
    // The leading line feed leaves a blank line that ends the table. Without it this text would be
    // parsed as one more row.
    longTable += u"\nEnd of 表格"_s;
    // The long table must stay last: libreOfficeConverts picks it out with all.last().
    return {
        {u"headings"_s,
         u"# Annual report\n\n## Summary\n\n###### Fine print\n"_s,
         {u"Annual report"_s, u"Summary"_s, u"Fine print"_s}},
        {u"lists"_s,
         u"- apples\n- pears\n  - green\n\n1. first\n2. second\n\n- [x] shipped\n"_s,
         {u"apples"_s, u"pears"_s, u"first"_s, u"second"_s, u"shipped"_s}},
        {u"table"_s,
         u"| City | 城市 | Pop |\n|---|---|---|\n| Beijing | 北京 | 21.5 |\n| Paris & Co | 巴黎 | 2.1 |\n"_s,
         {u"City"_s, u"城市"_s, u"Beijing"_s, u"北京"_s, u"Paris & Co"_s}},
        {u"code"_s,
         u"```cpp\nint main() { return a < b && c > d; }\n```\n\nInline `x<y` code.\n"_s,
         {u"int main()"_s, u"Inline"_s}},
        {u"links"_s,
         u"Read [the guide](https://example.com/a?b=1&c=2) or www.example.org now.\n"_s,
         {u"the guide"_s, u"https://example.com/a?b=1&c=2"_s, u"www.example.org"_s}},
        {u"cjk"_s,
         u"# 季度总结\n\n本季度收入增长了百分之十二，客户满意度保持稳定。\n\n> 引用：繁體中文也可以。\n"_s,
         {u"季度总结"_s, u"本季度收入增长了百分之十二"_s, u"繁體中文也可以"_s}},
        {u"emoji"_s,
         u"Launch 🚀 done ✅ and smiles 😀 with text after.\n"_s,
         {u"Launch"_s, u"with text after."_s}},
        {u"table_10000_rows"_s, longTable, {u"End of"_s, u"表格"_s}},
    };
}

} // namespace

class AgentDocumentsOpenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every sample becomes a Word file that unzip and xmllint accept and a PDF
    // whose text pdftotext recovers, set in the embedded font.
    void writtenDocuments_data()
    {
        // The row carries only an index, and the test slot builds samples() again to look the
        // sample up.
        QTest::addColumn<int>("index");
        const QList<Sample> all = samples();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(qPrintable(all[i].name)) << i;
    }
    void writtenDocuments()
    {
        QFETCH(int, index);
        const Sample sample = samples().at(index);
        const QString word = writeFile(
            m_dir.filePath(sample.name + u".docx"_s),
            await(encodeAgentArtifact(AgentArtifactFormat::word, sample.markdown)));
        // An empty answer means the package passed; otherwise the text is shown as the reason for
        // the failure.
        const QString failure = checkOfficePackage(word);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QString pdf = writeFile(
            m_dir.filePath(sample.name + u".pdf"_s),
            await(encodeAgentArtifact(AgentArtifactFormat::pdf, sample.markdown)));
        const QString text = pdfText(pdf);
        for (const QString &expected : sample.words)
            QVERIFY2(text.contains(expected), qPrintable(expected));
        const QString fonts = runTool(u"pdffonts"_s, {pdf}).text();
        // pdffonts prints name, type and encoding and then whether the font is embedded, so the
        // closing "yes" is what proves the embedding.
        QVERIFY2(QRegularExpression(u"WenQuanYi\\S*\\s+CID TrueType\\s+Identity-H\\s+yes"_s)
                     .match(fonts)
                     .hasMatch(),
                 qPrintable(fonts));
    }

    // A workbook of a CSV table passes unzip and xmllint.
    void writtenWorkbook()
    {
        QString csv = u"Name,名称,Value,Formula\n"_s;
        // With the header this makes 2000 rows, the largest count that the "2000 rows" and "2001
        // rows" cases of the office writers test accept. The first arg() fills all three %1 marks,
        // so row 1 reads "item 1,项目 1,1.5,=A1".
        for (int row = 0; row < 2000 - 1; ++row)
            csv += u"item %1,项目 %1,%2,=A%1\n"_s.arg(row).arg(row * 1.5);
        const QString excel = writeFile(m_dir.filePath(u"workbook.xlsx"_s),
                                        await(encodeAgentArtifact(AgentArtifactFormat::excel, csv)));
        const QString failure = checkOfficePackage(excel);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // LibreOffice opens every Word file and the workbook and prints them to PDF,
    // and the printed text holds each sample's words. The 10,000-row table is
    // read into plain text instead: printing it takes LibreOffice minutes.
    void libreOfficeConverts()
    {
        QStringList documents;
        const QList<Sample> all = samples();
        // The loops below recognise the long table by its address in this list, so they must
        // iterate by reference; a copied element would never match.
        const Sample &longest = all.last();
        for (const Sample &sample : all) {
            if (&sample != &longest)
                documents.append(m_dir.filePath(sample.name + u".docx"_s));
        }
        documents.append(m_dir.filePath(u"workbook.xlsx"_s));
        // The profile directory keeps LibreOffice apart from the user's own settings and from an
        // instance already running. Both conversions below use the same pair of directories.
        QTemporaryDir out, profile;
        const ToolRun run = convertWithLibreOffice(documents, out.path(), profile.path());
        QVERIFY2(run.ok(), run.err.constData());
        for (const Sample &sample : all) {
            if (&sample == &longest)
                continue;
            // A converted file keeps the base name of its source and changes only the extension.
            const QString pdf = out.filePath(sample.name + u".pdf"_s);
            QVERIFY2(QFile::exists(pdf), qPrintable(pdf));
            const QString text = pdfText(pdf);
            for (const QString &expected : sample.words)
                QVERIFY2(text.contains(expected), qPrintable(sample.name + u": "_s + expected));
        }
        const QString sheet = pdfText(out.filePath(u"workbook.pdf"_s));
        QVERIFY(sheet.contains(u"项目 1"_s));
        // The formula-like cell has to print as typed. Evaluated as a formula, it would show the
        // content of A1, which is "Name".
        QVERIFY(sheet.contains(u"=A1"_s));

        const ToolRun text = convertWithLibreOffice({m_dir.filePath(longest.name + u".docx"_s)},
                                                    out.path(), profile.path(), u"txt:Text"_s);
        QVERIFY2(text.ok(), text.err.constData());
        QFile converted(out.filePath(longest.name + u".txt"_s));
        QVERIFY(converted.open(QIODevice::ReadOnly));
        const QString plain = QString::fromUtf8(converted.readAll());
        QVERIFY(plain.contains(u"End of 表格"_s));
        // The header and 10,000 rows of two cells make 20,002 cells, and the text export puts each
        // cell on a line of its own. A table that lost rows on the way would fall short of this
        // count.
        QVERIFY(plain.count(u'\n') > 20'000);
    }

private:
    // Lives as long as the test object, so files written by one slot are still there for the later
    // ones.
    QTemporaryDir m_dir;
};

TALVANE_TEST_GUI_MAIN(AgentDocumentsOpenTest)
#include "agent_documents_open_test.moc"
