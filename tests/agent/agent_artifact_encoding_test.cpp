/*
 * Checks the artifact encoder and its helpers against fixed inputs and expected results: format
 * lookup, content limits, CSV reading and writing, column widths, XML escaping and the Markdown
 * tree. Most checks are tables of rows run through one short slot. Failures are compared by the
 * message of the FormatError they raise, so a changed message breaks these tests. The encoder is
 * awaited through test helpers, while the parsers are called directly.
 */
#include "agent/agent_artifact_encoding.h"
#include "agent/agent_document.h"
#include "core/errors.h"

#include "await_task.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::artifact_detail;
using namespace Qt::StringLiterals;

namespace {

// Runs the call and returns the message of its FormatError, or an empty string when nothing was
// thrown. Exceptions of other types pass through and fail the test.
QString failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const FormatError &error) {
        return error.message();
    }
    return {};
}

// The counterpart of failure() for the encoder, whose result has to be awaited. An empty result
// means that no FormatError came.
QString encodeFailure(AgentArtifactFormat format, const QString &content)
{
    const auto error = test::failureOf<FormatError>(encodeAgentArtifact(format, content));
    return error ? error->message() : QString();
}

// Searches depth first, testing a node before its children, and returns null when the tag is
// absent. The pointer refers into the given vector, so it is valid only while that vector lives
// unchanged.
const MdNode *find(const std::vector<MdNode> &nodes, const QString &tag)
{
    for (const MdNode &node : nodes) {
        if (node.tag == tag)
            return &node;
        if (const MdNode *inner = find(node.children, tag))
            return inner;
    }
    return nullptr;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, and runs it once per row
// with QFETCH reading the columns by name.
class AgentArtifactEncodingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A name maps to the first format whose extension ends it, in any case.
    void forName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::newRow("capital DOCX") << u"Report.DOCX"_s << int(AgentArtifactFormat::word);
        // Only the end of the name counts: ".tar" in the middle is passed over and ".CSV" decides.
        QTest::newRow("two extensions") << u"x.tar.CSV"_s << int(AgentArtifactFormat::csv);
        QTest::newRow("md") << u"a.md"_s << int(AgentArtifactFormat::markdown);
        QTest::newRow("xlsx") << u"t.xlsx"_s << int(AgentArtifactFormat::excel);
        QTest::newRow("pdf") << u"p.Pdf"_s << int(AgentArtifactFormat::pdf);
        // The Markdown format is known by "md" alone, so the longer spelling finds no format.
        QTest::newRow("markdown") << u"notes.markdown"_s << -1;
        QTest::newRow("no extension") << u"README"_s << -1;
        // The extension needs its dot; a name that merely equals it does not match.
        QTest::newRow("bare extension") << u"docx"_s << -1;
    }
    void forName()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        const auto found = AgentArtifactFormat::forName(name);
        // The value -1 stands for no format found, so one integer column can hold both outcomes.
        QCOMPARE(found ? int(*found) : -1, format);
    }

    // Each format names its extension, label and media type.
    void formatTable()
    {
        QCOMPARE(AgentArtifactFormat(AgentArtifactFormat::word).extension(), u"docx"_s);
        QCOMPARE(AgentArtifactFormat(AgentArtifactFormat::excel).label(), u"Excel"_s);
        QCOMPARE(AgentArtifactFormat(AgentArtifactFormat::markdown).mimeType(), u"text/markdown"_s);
        QCOMPARE(AgentArtifactFormat(AgentArtifactFormat::word).mimeType(),
                 u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s);
    }

    // Blank, oversized or non-XML content is refused before any format is made.
    void contentChecks_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("blank") << u"  \n\r\n \t"_s << false;
        // The limit is 120,000 bytes inclusive, and this row and the next sit on either side of
        // it.
        QTest::newRow("120000 bytes") << QString(120'000, u'a') << true;
        QTest::newRow("120001 bytes") << QString(120'001, u'a') << false;
        // The limit counts UTF-8 bytes, not characters: 40,000 characters of 3 bytes each make
        // exactly 120,000, and one more makes 120,003.
        QTest::newRow("120000 bytes of CJK") << QString(40'000, u'中') << true;
        QTest::newRow("120003 bytes of CJK") << QString(40'001, u'中') << false;
        QTest::newRow("NUL") << u"a\u0000b"_s << false;
        QTest::newRow("vertical tab") << u"a\u000Bb"_s << false;
        QTest::newRow("U+FFFE") << u"a\uFFFEb"_s << false;
        QTest::newRow("lone high surrogate") << u"a"_s + QChar(0xD800) + u"b"_s << false;
        QTest::newRow("lone low surrogate") << u"a"_s + QChar(0xDC00) << false;
        // Tab, CR and LF are the accepted control characters here, and U+0080 passes too, although
        // the XML escape below writes some characters of that range as references.
        QTest::newRow("tab CR U+0080") << u"a\tb\r\nc\u0080"_s << true;
        QTest::newRow("emoji pair") << u"ok 😀"_s << true;
    }
    void contentChecks()
    {
        QFETCH(QString, content);
        QFETCH(bool, accepted);
        // Both formats must refuse with the same message, which shows that the check does not
        // depend on the format.
        for (const AgentArtifactFormat format :
             {AgentArtifactFormat::markdown, AgentArtifactFormat::csv}) {
            QCOMPARE(encodeFailure(format, content).isEmpty(), accepted);
            if (!accepted)
                QCOMPARE(encodeFailure(format, content), u"Artifact content"_s);
        }
    }

    // Markdown is written byte for byte; CSV through the safe writer, without BOM.
    void markdownAndCsvBytes()
    {
        // The leading break, the indent and the trailing breaks are there to show that nothing is
        // trimmed.
        const QString markdown = u"\n  # Title 中文\n\n"_s;
        QCOMPARE(test::await(encodeAgentArtifact(AgentArtifactFormat::markdown, markdown)),
                 markdown.toUtf8());
        // The field "=b" gains an apostrophe, rows are joined by CRLF, and the final line break of
        // the input leaves no break at the end of the output.
        QCOMPARE(test::await(encodeAgentArtifact(AgentArtifactFormat::csv, u"a,=b\n1,2\n"_s)),
                 QByteArray("\"a\",\"'=b\"\r\n\"1\",\"2\""));
    }

    // The strict CSV reader: quoting, line ends, short rows and its three errors.
    void parseCsv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AgentCsvRows>("rows");
        QTest::addColumn<QString>("error");
        QTest::newRow("doubled quote")
            << u"\"a\"\"b\",c"_s << AgentCsvRows{{u"a\"b"_s, u"c"_s}} << QString();
        // The break inside the quotes stays CRLF as data, while the LF after the closing quote
        // ends the row.
        QTest::newRow("comma and break in quotes")
            << u"\"x,y\",\"1\r\n2\"\n"_s << AgentCsvRows{{u"x,y"_s, u"1\r\n2"_s}} << QString();
        QTest::newRow("final CRLF") << u"a,b\r\nc,d\r\n"_s
                                    << AgentCsvRows{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}} << QString();
        // A blank line is kept as a row of its own, giving three rows in all.
        QTest::newRow("blank line between")
            << u"a\n\nb"_s << AgentCsvRows{{u"a"_s}, {u""_s}, {u"b"_s}} << QString();
        // The second row keeps its single field; the reader does not pad it to three.
        QTest::newRow("short row") << u"a,b,c\nd"_s << AgentCsvRows{{u"a"_s, u"b"_s, u"c"_s}, {u"d"_s}}
                                   << QString();
        // A CR without LF ends a row as well.
        QTest::newRow("bare CR rows") << u"a\rb"_s << AgentCsvRows{{u"a"_s}, {u"b"_s}} << QString();
        QTest::newRow("spaces kept") << u" a , b"_s << AgentCsvRows{{u" a "_s, u" b"_s}} << QString();
        QTest::newRow("trailing comma") << u"a,"_s << AgentCsvRows{{u"a"_s, u""_s}} << QString();
        QTest::newRow("empty quoted at end") << u"\"\""_s << AgentCsvRows{{u""_s}} << QString();
        QTest::newRow("empty text") << u""_s << AgentCsvRows{} << QString();
        // A quote may only open a field; one met after other text is an error.
        QTest::newRow("quote inside field") << u"a\"b"_s << AgentCsvRows{} << u"CSV quote"_s;
        QTest::newRow("text after closing") << u"\"a\"b"_s << AgentCsvRows{} << u"CSV trailing text"_s;
        // After a closing quote only a comma, a line break or the end of the text may follow. The
        // space is already the fault, and the next row shows that it is not skipped before a comma
        // either.
        QTest::newRow("quote right after close")
            << u"\"a\" \"b\""_s << AgentCsvRows{} << u"CSV trailing text"_s;
        QTest::newRow("space after closing")
            << u"\"a\" ,b"_s << AgentCsvRows{} << u"CSV trailing text"_s;
        QTest::newRow("unclosed") << u"\"a"_s << AgentCsvRows{} << u"CSV unclosed quote"_s;
    }
    void parseCsv()
    {
        QFETCH(QString, text);
        QFETCH(AgentCsvRows, rows);
        QFETCH(QString, error);
        // For a failing input only the message is compared; the rows column is an unused
        // placeholder.
        if (!error.isEmpty()) {
            QCOMPARE(failure([&] { (void)parseAgentCsv(text); }), error);
            return;
        }
        QCOMPARE(parseAgentCsv(text), rows);
    }

    // Fields a spreadsheet would run as formulas get an apostrophe; all are quoted.
    void safeCsv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safe");
        // Leading spaces do not hide a formula: "  +2" is still caught, and the apostrophe goes
        // before the spaces, which are kept. A leading tab is enough by itself, even before a
        // plain "x".
        QTest::newRow("formula prefixes")
            << u"=1+1,  +2,-3,\tx,@a\r\n"_s << u"\"'=1+1\",\"'  +2\",\"'-3\",\"'\tx\",\"'@a\""_s;
        // Fields are decoded and quoted again, so a doubled quote comes out doubled once, not
        // twice, and the LF between rows becomes CRLF.
        QTest::newRow("plain and quoted")
            << u"a,\"b\"\"c\"\n1,2"_s << u"\"a\",\"b\"\"c\"\r\n\"1\",\"2\""_s;
        // Only the start of a field matters, so a minus or an equals sign further in gets no
        // apostrophe.
        QTest::newRow("inner minus untouched") << u"a-b,x=1"_s << u"\"a-b\",\"x=1\""_s;
        // A break within a field stays LF, unlike the break between rows.
        QTest::newRow("line break inside") << u"\"a\nb\""_s << u"\"a\nb\""_s;
    }
    void safeCsv()
    {
        QFETCH(QString, text);
        QFETCH(QString, safe);
        QCOMPARE(safeAgentCsv(text), safe);
    }

    // Column widths count code points and stay within 8..40.
    void widths()
    {
        // The four columns test the lower bound, the upper bound and two lengths between them. The
        // 11 emoji take 22 UTF-16 units, so a width of 11 proves that code points are counted. The
        // second row has only one field, so rows of unequal length must be handled.
        const AgentCsvRows rows{{u""_s, QString(300, u'x'), u"中文中文中文中文中文"_s, u"😀😀😀😀😀😀😀😀😀😀😀"_s},
                                {u""_s}};
        QCOMPARE(_widths(rows), (QList<double>{8.0, 40.0, 10.0, 11.0}));
        QVERIFY(_widths({}).isEmpty());
    }

    // The XML escape: entities for markup and quotes, references for C1
    // controls, and characters XML 1.0 forbids dropped.
    void xmlEscape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        // A lone ">" is left as it stands; only "<" and "&" need an entity here.
        QTest::newRow("markup") << u"a & b < c > d"_s << u"a &amp; b &lt; c > d"_s;
        // The ">" is escaped only where it would complete "]]>", so the later "]>" is unchanged.
        QTest::newRow("cdata end") << u"x]]>y]>"_s << u"x]]&gt;y]>"_s;
        QTest::newRow("quotes") << u"\"q\" 'a'"_s << u"&quot;q&quot; &apos;a&apos;"_s;
        // U+0085 is the exception among these three and is written as itself.
        QTest::newRow("C1 controls") << u"a\u007F\u0085\u0086"_s << u"a&#x7F;\u0085&#x86;"_s;
        // Tab and LF survive, while the other three control characters vanish without a
        // replacement.
        QTest::newRow("C0 dropped") << u"a\u0001\u000B\u001Fb\tc\n"_s << u"ab\tc\n"_s;
        QTest::newRow("nonchars dropped") << u"a\uFFFE\uFFFFb"_s << u"ab"_s;
        // The escape drops a lone surrogate silently, whereas the encoder's content check above
        // refuses the whole text.
        QTest::newRow("lone surrogate dropped") << u"a"_s + QChar(0xD800) + u"b"_s << u"ab"_s;
        QTest::newRow("pair kept") << u"😀中"_s << u"😀中"_s;
    }
    void xmlEscape()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(_x(text), escaped);
    }

    // The Markdown tree carries HTML tag names; plain text and table rows read it.
    void markdownTree()
    {
        // One document covers every construct, and the checks below address its top-level nodes by
        // index, so a block added in the middle shifts all later indexes.
        const auto nodes = _markdown(
            u"# T\n\nA [link](https://e.x/) and ![pic](p.png) ~~gone~~ <b>raw</b>  \nnext\n\n"
            "- [x] done\n- item\n  - sub\n\n3. three\n\n> quote\n\n```\ncode\n```\n\n---\n\n"
            "| h1 | h2 |\n|---|---|\n| [a](https://a.x) | `b` |\n| c |\n\nwww.example.com note[^1]\n\n"
            "[^1]: The note.\n"_s);
        QStringList tags;
        // Text nodes have no tag of their own; naming them here would make stray text between
        // blocks show up in the comparison.
        for (const MdNode &node : nodes)
            tags.append(node.isElement() ? node.tag : u"#text"_s);
        QCOMPARE(tags, (QStringList{u"h1"_s, u"p"_s, u"ul"_s, u"ol"_s, u"blockquote"_s, u"pre"_s,
                                    u"hr"_s, u"table"_s, u"p"_s, u"section"_s}));
        // A link keeps its address in brackets, an image leaves only its alternative text, raw
        // HTML stays literal, and the two trailing spaces become a line break.
        QCOMPARE(_plain(nodes[1]), u"A link (https://e.x/) and pic gone <b>raw</b>\nnext"_s);
        QVERIFY(find(nodes, u"br"_s));
        QVERIFY(find(nodes, u"del"_s));
        // The input element comes from the "[x]" of the task item.
        QVERIFY(find(nodes, u"input"_s));
        // Items are joined without any separator, nested ones included.
        QCOMPARE(_plain(nodes[2]), u"doneitemsub"_s);
        QCOMPARE(nodes[3].children.size(), size_t(1));
        QCOMPARE(_plain(nodes[5]), u"code\n"_s);
        // The row with only "c" is padded to the header's two columns, unlike a short row in the
        // CSV reader. The link in a cell gives just its text, without the address that plain text
        // adds.
        QCOMPARE(_table(nodes[7]),
                 (AgentCsvRows{{u"h1"_s, u"h2"_s}, {u"a"_s, u"b"_s}, {u"c"_s, u""_s}}));
        QCOMPARE(_plain(nodes[8]), u"www.example.com (http://www.example.com) note1"_s);
        // The note's text moves from its place in the source into the closing section.
        QCOMPARE(_plain(nodes[9]), u"The note."_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(AgentArtifactEncodingTest)
#include "agent_artifact_encoding_test.moc"
