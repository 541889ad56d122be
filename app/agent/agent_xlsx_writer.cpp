/*
 * Turns CSV text into the bytes of an Excel workbook with a single sheet. _xlsx parses the text
 * and enforces the size limits, then _workbook writes the sheet's XML row by row through
 * appendCell and passes the package parts to _zip. The first row is treated as the header: it is
 * styled differently, frozen and given the filter. Cells refer to their format by position in the
 * list that styles() writes, so the two must change together.
 */
#include "agent/agent_document.h"

#include "core/errors.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talvane::artifact_detail {

namespace {

const QString kMain = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;
const QString kRelationships = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
const QString kRelationshipTypes =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;

/// The shortest text that reads back as `value`, with ".0" on a whole value.
QString shortestDecimal(double value)
{
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_ASSERT(ec == std::errc());
    QString text = QString::fromLatin1(buffer, end - buffer);
    // 12 becomes "12.0", while 1e+30 already shows by its exponent that it is a real number. The
    // value must be finite, since an infinity would come out as "inf.0".
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

/// Column 0 is "A", 25 "Z", 26 "AA" (bijective base 26).
QString columnLetters(qsizetype column)
{
    QString letters;
    // Each round takes the last letter and drops it. For column 26, n is 27: 26 % 26 gives "A", n
    // becomes 1, which gives a second "A", and n becomes 0.
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return letters;
}

/// The numeric text of a field that is a number, or nothing.
std::optional<QString> numericValue(const QString &field)
{
    // Leading zeros, a plus sign and thousands separators do not match, so a code such as "007"
    // stays text and keeps its zeros.
    static const QRegularExpression number(u"^-?(?:0|[1-9][0-9]*)(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$"_s);
    if (!number.match(field).hasMatch())
        return std::nullopt;
    // Excel keeps 15 significant digits, so a longer account or order number would be rounded if
    // it were stored as a number. The digits of the exponent count too.
    if (std::count_if(field.begin(), field.end(), [](QChar c) { return c.isDigit(); }) > 15)
        return std::nullopt;
    const QByteArray latin = field.toLatin1();
    // With at most 15 digits the value fits a long long, so the conversion needs no overflow
    // check. "-0" becomes "0".
    if (!field.contains(u'.') && !field.contains(u'e') && !field.contains(u'E')) {
        long long integer = 0;
        std::from_chars(latin.constData(), latin.constData() + latin.size(), integer);
        return QString::number(integer);
    }
    double real = 0;
    const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), real);
    // "1e999" has the form of a number but exceeds a double, so it stays text. "1.50" passes and
    // is written as "1.5", and "1e3" as "1000.0".
    if (ec != std::errc() || !std::isfinite(real))
        return std::nullopt;
    return shortestDecimal(real);
}

// Appends one cell to the sheet. A header cell skips the number test, so a column titled "2024"
// keeps a text heading.
void appendCell(QString &xml, const QString &field, const QString &reference, bool header)
{
    if (!header) {
        if (const auto value = numericValue(field)) {
            // Without a type attribute a cell holds a number, which lets Excel sort and sum it.
            xml += u"<c r=\""_s + reference + u"\" s=\"1\"><v>"_s + *value + u"</v></c>"_s;
            return;
        }
    }
    // Inline strings keep the text in the sheet itself, so the package needs no shared string
    // table. The space attribute preserves leading and trailing blanks.
    xml += u"<c r=\""_s + reference + (header ? u"\" s=\"2\""_s : u"\" s=\"1\""_s)
           + u" t=\"inlineStr\"><is><t xml:space=\"preserve\">"_s + _x(field) + u"</t></is></c>"_s;
}

QString styles()
{
    // Positions matter here. In cellXfs, 0 is the default, 1 the bordered body cell and 2 the
    // bold, filled header cell. Excel reserves the first two fills for "none" and "gray125", so
    // the header's colour has to be the third, fillId 2. The count attributes must follow when an
    // entry is added.
    return u"<styleSheet xmlns=\""_s + kMain
           + u"\"><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Microsoft YaHei\"/></font>"
             "<font><b/><sz val=\"11\"/><name val=\"Microsoft YaHei\"/><color rgb=\"FF000000\"/>"
             "</font></fonts><fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill "
             "patternType=\"solid\"><fgColor rgb=\"FFDCEAF7\"/><bgColor indexed=\"64\"/>"
             "</patternFill></fill></fills><borders count=\"2\"><border/><border>"
             "<left style=\"thin\"><color rgb=\"FFD9D9D9\"/></left>"
             "<right style=\"thin\"><color rgb=\"FFD9D9D9\"/></right>"
             "<top style=\"thin\"><color rgb=\"FFD9D9D9\"/></top>"
             "<bottom style=\"thin\"><color rgb=\"FFD9D9D9\"/></bottom></border></borders>"
             "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs count=\"3\"><xf/>"
             "<xf fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyAlignment=\"1\">"
             "<alignment vertical=\"center\" wrapText=\"1\"/></xf>"
             "<xf fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
             "applyFill=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\" wrapText=\"1\"/>"
             "</xf></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
             "builtinId=\"0\"/></cellStyles></styleSheet>"_s;
}

} // namespace

// Needs at least one row, which _xlsx ensures, and a nonzero width for each column of the longest
// row, since the widths are indexed by column and divided by. Throws FormatError when a row would
// become too tall.
QByteArray _workbook(const AgentCsvRows &rows)
{
    const QList<double> widths = _widths(rows);
    // The sheet is built in place, as it may run to tens of megabytes.
    QString sheet = u"<worksheet xmlns=\""_s + kMain
                    + u"\"><sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" "
                      "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                      "</sheetView></sheetViews><cols>"_s;
    for (qsizetype c = 0; c < widths.size(); ++c) {
        const QString index = QString::number(c + 1);
        // A measured width of 10 gives 10 * 1.3 + 3 = 16. A width of 5 gives 9.5 and is raised to
        // 12, and one of 60 gives 81 and is cut to 55.
        sheet += u"<col min=\""_s + index + u"\" max=\""_s + index + u"\" width=\""_s
                 + shortestDecimal(std::clamp(widths[c] * 1.3 + 3, 12.0, 55.0))
                 + u"\" customWidth=\"1\"/>"_s;
    }
    sheet += u"</cols><sheetData>"_s;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        // The row is as tall as its tallest cell; a row of empty fields counts as one line.
        qsizetype lines = 1;
        for (qsizetype j = 0; j < row.size(); ++j) {
            const QString &field = row[j];
            if (field.isEmpty())
                continue;
            // Counting code points makes an emoji stored as a surrogate pair count once, not
            // twice.
            const auto points = double(QStringView(field).toUcs4().size());
            // 45 characters in a column of width 20 take ceil(2.25) = 3 lines, and one line break
            // in the text makes it 4.
            const auto estimate = qsizetype(std::ceil(points / widths[j])) + field.count(u'\n');
            lines = std::max(lines, estimate);
        }
        if (lines > 24)
            throw FormatError(u"Spreadsheet cell too tall; split into rows"_s);
        const QString number = QString::number(i + 1);
        // One line gives a height of 26 points and the permitted 24 lines give 394, which stays
        // below Excel's limit of 409.
        const qsizetype height = std::min<qsizetype>(409, std::max<qsizetype>(24, 16 * lines + 10));
        sheet += u"<row r=\""_s + number + u"\" ht=\""_s + QString::number(height)
                 + u"\" customHeight=\"1\">"_s;
        // Empty fields are written too, so that they get the border; a row shorter than the others
        // simply ends early.
        for (qsizetype k = 0; k < row.size(); ++k)
            appendCell(sheet, row[k], columnLetters(k) + number, i == 0);
        sheet += u"</row>"_s;
    }
    // Three columns and ten rows give the range A1:C10. The lower bound of 1 keeps a column letter
    // in the range even when there are no widths. The filter has to follow the sheet data, as the
    // format fixes the order of these elements.
    sheet += u"</sheetData><autoFilter ref=\"A1:"_s
             + columnLetters(std::max<qsizetype>(widths.size(), 1) - 1) + QString::number(rows.size())
             + u"\"/></worksheet>"_s;

    // The parts find each other by path and id: the root relationships lead to the workbook, whose
    // rId1 is resolved by its own relationships to the sheet. Renaming a part means changing its
    // path here, in the content types and in the relationship that targets it.
    return _zip({
        {u"[Content_Types].xml"_s,
         u"<?xml version=\"1.0\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"_s},
        {u"_rels/.rels"_s, u"<Relationships xmlns=\""_s + kRelationships
                               + u"\"><Relationship Id=\"rId1\" Type=\""_s + kRelationshipTypes
                               + u"/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"_s},
        {u"xl/workbook.xml"_s,
         u"<workbook xmlns=\""_s + kMain + u"\" xmlns:r=\""_s + kRelationshipTypes
             + u"\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"_s},
        {u"xl/_rels/workbook.xml.rels"_s,
         u"<Relationships xmlns=\""_s + kRelationships + u"\"><Relationship Id=\"rId1\" Type=\""_s
             + kRelationshipTypes
             + u"/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\""_s
             + kRelationshipTypes + u"/styles\" Target=\"styles.xml\"/></Relationships>"_s},
        {u"xl/styles.xml"_s, styles()},
        {u"xl/worksheets/sheet1.xml"_s, std::move(sheet)},
    });
}

// Checks the limits before any XML is built: 1 to 2000 rows including the header, 50 fields in a
// row and 32,000 UTF-16 units in a field. The last is just below the 32,767 characters that an
// Excel cell can hold. Exceeding one throws FormatError.
QByteArray _xlsx(const QString &content)
{
    const AgentCsvRows rows = parseAgentCsv(content);
    if (rows.isEmpty() || rows.size() > 2000)
        throw FormatError(u"Spreadsheet size"_s);
    for (const QStringList &row : rows) {
        if (row.size() > 50)
            throw FormatError(u"Spreadsheet size"_s);
        for (const QString &field : row) {
            if (field.size() > 32'000)
                throw FormatError(u"Spreadsheet size"_s);
        }
    }
    return _workbook(rows);
}

} // namespace talvane::artifact_detail
