/*
 * Turns Markdown text into the bytes of a Word package. The tree from _markdown is walked block by
 * block, each block appending its WordprocessingML to one growing string, with rows and column
 * widths taken from _table and _widths. The walk also gathers state that outlives a block: whether
 * a heading was seen, how many table cells there were and whether a table asked for landscape. The
 * page settings depend on that last flag, so they are written after the blocks, and _zip then
 * packs the document with the fixed parts.
 */
#include "agent/agent_document.h"

#include "core/errors.h"

#include <cmath>
#include <numeric>

using namespace Qt::StringLiterals;

namespace talvane::artifact_detail {

namespace {

const QString kMain = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main"_s;
const QString kPackageRelationships = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
const QString kRelationshipTypes =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"_s;

// Relationship files are typed by extension, the document and the styles by exact part name. A
// part of another kind added to the package in _docx needs an entry here as well.
QString contentTypes()
{
    return u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
           "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
           "</Types>"_s;
}

QString relationships(const QString &type, const QString &target)
{
    return u"<Relationships xmlns=\""_s + kPackageRelationships
           + u"\"><Relationship Id=\"rId1\" Type=\""_s + kRelationshipTypes + type + u"\" Target=\""_s
           + target + u"\"/></Relationships>"_s;
}

// Properties are written in the element order of the WordprocessingML schema
// (colour before size), which Word insists on.
QString styles()
{
    QString xml = u"<w:styles xmlns:w=\""_s + kMain + u"\">"_s;
    // Font sizes are in half-points and spacing in twentieths of a point: 22 is 11 pt and 140 is 7
    // pt. With the auto rule the line value counts 240ths of a line, so 300 is 1.25 lines.
    xml += u"<w:docDefaults><w:rPrDefault><w:rPr>"
           "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:eastAsia=\"Microsoft YaHei\"/>"
           "<w:color w:val=\"000000\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
           "<w:pPrDefault><w:pPr><w:spacing w:after=\"140\" w:line=\"300\" w:lineRule=\"auto\"/>"
           "</w:pPr></w:pPrDefault></w:docDefaults>"
           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
           "<w:name w:val=\"Normal\"/></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/></w:pPr>"
           "<w:rPr><w:b/><w:color w:val=\"000000\"/><w:sz w:val=\"40\"/></w:rPr></w:style>"_s;
    // The ids must match what DocxBody::style returns. Outline levels count from zero, and the
    // size has a floor of 24: levels 1 to 3 get 33, 30 and 27 half-points, levels 4 to 6 get 24.
    for (int n = 1; n <= 6; ++n) {
        const QString level = QString::number(n);
        xml += u"<w:style w:type=\"paragraph\" w:styleId=\"Heading"_s + level
               + u"\"><w:name w:val=\"heading "_s + level
               + u"\"/><w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/>"
                 "<w:spacing w:before=\"220\" w:after=\"120\"/><w:outlineLvl w:val=\""_s
               + QString::number(n - 1)
               + u"\"/></w:pPr><w:rPr><w:b/><w:color w:val=\"000000\"/><w:sz w:val=\""_s
               + QString::number(std::max(24, 36 - 3 * n)) + u"\"/></w:rPr></w:style>"_s;
    }
    xml += u"<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"Consolas\" "
           "w:hAnsi=\"Consolas\"/><w:sz w:val=\"19\"/></w:rPr></w:style></w:styles>"_s;
    return xml;
}

/// The body of one document; the flags live as long as one `_docx` call.
class DocxBody
{
public:
    QString xml;
    bool firstHeading = true;
    // Set by a table of six or more columns and never cleared, so one wide table turns the whole
    // document.
    bool landscape = false;
    qsizetype cells = 0;

    void block(const MdNode &node)
    {
        if (!node.isElement()) {
            xml += u"<w:p>"_s;
            runs(node, false, false);
            xml += u"</w:p>"_s;
        } else if (node.tag == u"table") {
            table(node);
        } else if (node.tag == u"ul" || node.tag == u"ol") {
            int number = 0;
            for (const MdNode &item : node.children) {
                if (!item.isElement())
                    continue;
                ++number;
                paragraph(item, node.tag == u"ul" ? u"•"_s : QString::number(number) + u'.');
            }
        } else if (node.tag == u"blockquote") {
            for (const MdNode &child : node.children)
                block(child);
        } else {
            paragraph(node, QString());
        }
    }

private:
    QString style(const QString &tag)
    {
        if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') {
            // A level 1 heading becomes the Title when no heading of any level came before it.
            // After an opening h2, a later h1 gets Heading1.
            const bool title = tag[1] == u'1' && firstHeading;
            firstHeading = false;
            return title ? u"Title"_s : u"Heading"_s + tag[1];
        }
        return tag == u"pre" ? u"Code"_s : u"Normal"_s;
    }

    void paragraph(const MdNode &element, const QString &prefix)
    {
        xml += u"<w:p><w:pPr><w:pStyle w:val=\""_s + style(element.tag) + u"\"/>"_s;
        if (!prefix.isEmpty())
            xml += u"<w:ind w:left=\"360\" w:hanging=\"240\"/>"_s;
        xml += u"</w:pPr>"_s;
        // The marker is ordinary text, so no numbering part is needed. With a left indent of 360
        // and a hanging indent of 240, the first line starts at 120 and the following ones at 360.
        if (!prefix.isEmpty())
            xml += u"<w:r><w:t xml:space=\"preserve\">"_s + _x(prefix) + u" </w:t></w:r>"_s;
        for (const MdNode &child : element.children)
            runs(child, false, false);
        xml += u"</w:p>"_s;
    }

    void textRun(const QString &text, bool bold, bool italic)
    {
        xml += u"<w:r><w:rPr>"_s;
        if (bold)
            xml += u"<w:b/>"_s;
        if (italic)
            xml += u"<w:i/>"_s;
        xml += u"</w:rPr><w:t xml:space=\"preserve\">"_s;
        // Escaping comes first, as the tags put in for line feeds would otherwise be escaped too.
        QString escaped = _x(text);
        escaped.replace(u'\n', u"</w:t><w:br/><w:t xml:space=\"preserve\">"_s);
        xml += escaped + u"</w:t></w:r>"_s;
    }

    void runs(const MdNode &node, bool bold, bool italic)
    {
        if (!node.isElement()) {
            textRun(node.text, bold, italic);
            return;
        }
        if (node.tag == u"br") {
            xml += u"<w:r><w:br/></w:r>"_s;
            return;
        }
        const bool strong = bold || node.tag == u"strong";
        const bool em = italic || node.tag == u"em";
        for (const MdNode &child : node.children)
            runs(child, strong, em);
        // The target follows in a run without properties, so it stays plain even inside bold or
        // italic text.
        if (node.tag == u"a" && node.attributes.contains(u"href"_s)) {
            xml += u"<w:r><w:t xml:space=\"preserve\"> ("_s + _x(node.attributes.value(u"href"_s))
                   + u")</w:t></w:r>"_s;
        }
    }

    void table(const MdNode &element)
    {
        const AgentCsvRows rows = _table(element);
        const QList<double> widths = _widths(rows);
        const qsizetype n = widths.size();
        // The count runs across all tables, this one included, and is checked before any XML of
        // the table is built. 20,000 rows of 5 columns make 100,000 cells and still pass; one more
        // row throws. A table without rows has no widths and is refused too, so the sum below is
        // never zero.
        cells += rows.size() * n;
        if (n < 1 || n > 12 || cells > maxTableCells)
            throw FormatError(u"Document table size"_s);
        if (n >= 6)
            landscape = true;
        // Both totals fit between the page margins of 1134: 11906 − 2268 leaves 9638 in portrait,
        // 16838 − 2268 leaves 14570 in landscape. In a two-column table, widths of 8 and 40 become
        // 1600 and 8000.
        const double total = n <= 5 ? 9600.0 : 14400.0;
        const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
        QStringList columns;
        for (const double width : widths)
            columns.append(QString::number(std::lround(total * width / sum)));

        xml += u"<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>"_s;
        for (const char16_t *side : {u"top", u"left", u"bottom", u"right", u"insideH", u"insideV"}) {
            xml += u"<w:"_s + QString::fromUtf16(side)
                   + u" w:val=\"single\" w:sz=\"4\" w:color=\"D9D9D9\"/>"_s;
        }
        xml += u"</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar>"
               "<w:top w:w=\"100\" w:type=\"dxa\"/><w:left w:w=\"120\" w:type=\"dxa\"/>"
               "<w:bottom w:w=\"100\" w:type=\"dxa\"/><w:right w:w=\"120\" w:type=\"dxa\"/>"
               "</w:tblCellMar></w:tblPr><w:tblGrid>"_s;
        for (const QString &column : columns)
            xml += u"<w:gridCol w:w=\""_s + column + u"\"/>"_s;
        xml += u"</w:tblGrid>"_s;
        for (qsizetype r = 0; r < rows.size(); ++r) {
            const bool header = r == 0;
            xml += header ? u"<w:tr><w:trPr><w:tblHeader/></w:trPr>"_s : u"<w:tr>"_s;
            // Running to n rather than to the row's own size gives a short row empty cells, so
            // that it still matches the grid.
            for (qsizetype k = 0; k < n; ++k) {
                xml += u"<w:tc><w:tcPr><w:tcW w:w=\""_s + columns[k] + u"\" w:type=\"dxa\"/>"_s;
                if (header)
                    xml += u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"DCEAF7\"/>"_s;
                xml += u"<w:vAlign w:val=\"center\"/></w:tcPr><w:p>"_s;
                textRun(k < rows[r].size() ? rows[r][k] : QString(), header, false);
                xml += u"</w:p></w:tc>"_s;
            }
            xml += u"</w:tr>"_s;
        }
        // The empty paragraph keeps Word from joining two tables that follow each other directly.
        xml += u"</w:tbl><w:p/>"_s;
    }
};

} // namespace

QByteArray _docx(const QString &content)
{
    // The document part is built in place, as it may run to tens of megabytes.
    DocxBody body;
    body.xml = u"<w:document xmlns:w=\""_s + kMain + u"\"><w:body>"_s;
    for (const MdNode &node : _markdown(content))
        body.block(node);
    body.xml += body.landscape
                    ? u"<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"_s
                    : u"<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"_s;
    body.xml += u"<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\"/>"
                "</w:sectPr></w:body></w:document>"_s;
    QString document = std::move(body.xml);
    return _zip({
        {u"[Content_Types].xml"_s, contentTypes()},
        {u"_rels/.rels"_s, relationships(u"officeDocument"_s, u"word/document.xml"_s)},
        {u"word/_rels/document.xml.rels"_s, relationships(u"styles"_s, u"styles.xml"_s)},
        {u"word/styles.xml"_s, styles()},
        {u"word/document.xml"_s, std::move(document)},
    });
}

} // namespace talvane::artifact_detail
