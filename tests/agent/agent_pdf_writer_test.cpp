#include "agent/agent_artifact_encoding.h"
#include "core/errors.h"

#include "document_tools.h"

#include <QImage>
#include <QPalette>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

QString table(int columns, int rows, const QString &prefix = {})
{
    QStringList header, rule;
    for (int c = 0; c < columns; ++c) {
        header.append(u"Head"_s + QString::number(c));
        rule.append(u"---"_s);
    }
    QString markdown = prefix + u'|' + header.join(u'|') + u"|\n"_s + prefix + u'|' + rule.join(u'|')
                       + u"|\n"_s;
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells.append(u"r%1c%2"_s.arg(r).arg(c));
        markdown += prefix + u'|' + cells.join(u'|') + u"|\n"_s;
    }
    return markdown;
}

/// Heights of the words of a PDF, by pdftotext's bounding boxes.
QHash<QString, double> wordHeights(const QString &pdf)
{
    QHash<QString, double> heights;
    const QString html = runTool(u"pdftotext"_s, {u"-bbox"_s, pdf, u"-"_s}).text();
    static const QRegularExpression word(
        u"<word xMin=\"[^\"]+\" yMin=\"([^\"]+)\" xMax=\"[^\"]+\" yMax=\"([^\"]+)\">([^<]*)</word>"_s);
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        heights.insert(match.captured(3), match.captured(2).toDouble() - match.captured(1).toDouble());
    }
    return heights;
}

} // namespace

class AgentPdfWriterTest : public QObject
{
    Q_OBJECT

private:
    QString write(const QString &markdown, const QString &name)
    {
        return writeFile(m_dir.filePath(name + u".pdf"_s),
                         await(encodeAgentArtifact(AgentArtifactFormat::pdf, markdown)));
    }

private Q_SLOTS:
    // A top-level table of more than five cells turns the pages; one inside a
    // quote does not; more than twelve cells refuse the document.
    void orientation_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("pageSize");
        QTest::newRow("five columns") << table(5, 3) << u"595 x 842 pts (A4)"_s;
        QTest::newRow("six columns") << u"Intro\n\n"_s + table(6, 3) << u"842 x 595 pts (A4)"_s;
        QTest::newRow("six columns in a quote") << table(6, 3, u"> "_s) << u"595 x 842 pts (A4)"_s;
        QTest::newRow("thirteen cells") << table(13, 1) << QString();
        QTest::newRow("thirteen cells in a quote") << table(13, 1, u"> "_s) << QString();
    }
    void orientation()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, pageSize);
        if (pageSize.isEmpty()) {
            const auto error = failureOf<FormatError>(
                encodeAgentArtifact(AgentArtifactFormat::pdf, markdown));
            QVERIFY(error);
            QCOMPARE(error->message(), u"PDF table size"_s);
            return;
        }
        const QString pdf = write(markdown, u"o"_s);
        QCOMPARE(pdfInfo(pdf, u"Page size"_s), pageSize);
        QVERIFY(pdfText(pdf).contains(u"r2c4"_s));
    }

    // Elements nested past the writers' depth and tables of too many cells
    // (a short row counts every column of its table) refuse the document.
    void refusesCostlyDocuments_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("error");
        QTest::newRow("quotes 20000 deep")
            << u"> "_s.repeated(20000) + u"x\n"_s << u"Document nesting"_s;
        QTest::newRow("lists 20000 deep") << u"- "_s.repeated(20000) + u"x\n"_s << u"Document nesting"_s;
        QTest::newRow("short rows of a wide table")
            << table(12, 0) + u"x\n"_s.repeated(8400) << u"PDF table size"_s;
        const QString shortRows = table(10, 0) + u"x\n"_s.repeated(5000);
        QTest::newRow("two tables together too large")
            << shortRows + u"\n"_s + shortRows << u"PDF table size"_s;
    }
    void refusesCostlyDocuments()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, error);
        const auto failure = failureOf<FormatError>(
            encodeAgentArtifact(AgentArtifactFormat::pdf, markdown));
        QVERIFY(failure);
        QCOMPARE(failure->message(), error);
    }

    // A long table continues over pages with its header row on each, and each
    // page's footer is its number, the last one the page count. Where a page
    // breaks the table, no band of its rule colour fills the rest of the page
    // or the top of the next: only the thin rules remain.
    void longTable()
    {
        const QString pdf = write(u"# 报告\n\nAbove the table.\n\n"_s + table(3, 200), u"long"_s);
        const int pages = pdfInfo(pdf, u"Pages"_s).toInt();
        QVERIFY(pages >= 3);
        for (int page = 1; page <= pages; ++page) {
            const QStringList lines = pdfText(pdf, page, page).split(u'\n', Qt::SkipEmptyParts);
            QVERIFY2(lines.contains(u"Head1"_s), qPrintable(u"page "_s + QString::number(page)));
            const QStringList words = lines.filter(QRegularExpression(u"^\\d+$"_s));
            QCOMPARE(words.value(words.size() - 1), QString::number(page));
        }
        QVERIFY(pdfText(pdf).contains(u"r199c2"_s));

        const QString prefix = m_dir.filePath(u"long-page"_s);
        QVERIFY(runTool(u"pdftoppm"_s, {u"-r"_s, u"100"_s, pdf, prefix}).ok());
        for (int page = 1; page <= pages; ++page) {
            const QImage image(u"%1-%2.ppm"_s.arg(prefix).arg(page));
            QVERIFY(!image.isNull());
            int run = 0;
            int longest = 0;
            for (int y = 0; y < image.height(); ++y) {
                int ruled = 0;
                for (int x = 0; x < image.width(); ++x) {
                    // The rules' grey, not the header's blue.
                    const QColor pixel = image.pixelColor(x, y);
                    ruled += pixel.red() > 190 && pixel.red() < 245
                             && qAbs(pixel.red() - pixel.blue()) < 6;
                }
                run = ruled > image.width() / 2 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            QVERIFY2(longest < 3, qPrintable(u"page %1: %2 rows of rule colour"_s.arg(page).arg(longest)));
        }
    }

    // Blocks read as plain text: lists renumbered, sub-lists run on, links with
    // their targets, Chinese and Latin text in the embedded font.
    void blocksAsText()
    {
        const QString pdf = write(u"3. three\n4. four\n\n- parent\n  - child\n\n"
                                  "See [the site](https://e.x/p) now.\n\n中文内容，English text.\n"_s,
                                  u"b"_s);
        const QString text = pdfText(pdf);
        QVERIFY2(text.contains(u"1. three"_s) && text.contains(u"2. four"_s), qPrintable(text));
        QVERIFY(text.contains(u"• parentchild"_s));
        QVERIFY(text.contains(u"See the site (https://e.x/p) now."_s));
        QVERIFY(text.contains(u"中文内容，English text."_s));
        const QString fonts = runTool(u"pdffonts"_s, {pdf}).text();
        QVERIFY2(QRegularExpression(u"WenQuanYi\\S*\\s+CID TrueType\\s+Identity-H\\s+yes"_s)
                     .match(fonts)
                     .hasMatch(),
                 qPrintable(fonts));
    }

    // The text is dark on the white page also while the application shows a dark appearance,
    // whose palette draws text light.
    void darkTextInAnyAppearance()
    {
        const QPalette before = QGuiApplication::palette();
        QPalette night = before;
        night.setColor(QPalette::Text, QColor(0xF5, 0xF5, 0xF7));
        night.setColor(QPalette::WindowText, QColor(0xF5, 0xF5, 0xF7));
        QGuiApplication::setPalette(night);
        const QString pdf = write(u"# Title\n\nSome words in the body.\n\n"_s + table(2, 2), u"dark"_s);
        QGuiApplication::setPalette(before);
        const QString image = m_dir.filePath(u"dark-page"_s);
        QVERIFY(runTool(u"pdftoppm"_s, {u"-r"_s, u"40"_s, u"-singlefile"_s, u"-gray"_s, pdf, image}).ok());
        QImage page(image + u".pgm"_s);
        QVERIFY(!page.isNull());
        int dark = 0;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x)
                dark += qGray(page.pixel(x, y)) < 100;
        }
        QVERIFY2(dark > 50, qPrintable(u"%1 dark pixels"_s.arg(dark)));
    }

    // Headings shrink by level: a level-1 heading is 21.3 points, level 6 12.8.
    void headingSizes()
    {
        const QString pdf = write(u"# Alpha\n\n###### Omega\n\nBody"_s, u"h"_s);
        const auto heights = wordHeights(pdf);
        QVERIFY(heights.contains(u"Alpha"_s) && heights.contains(u"Omega"_s));
        QVERIFY(qAbs(heights[u"Alpha"_s] / heights[u"Omega"_s] - 21.3 / 12.8) < 0.03);
        QVERIFY(qAbs(heights[u"Body"_s] / heights[u"Omega"_s] - 11 / 12.8) < 0.03);
    }

private:
    QTemporaryDir m_dir;
};

TALVANE_TEST_GUI_MAIN(AgentPdfWriterTest)
#include "agent_pdf_writer_test.moc"
