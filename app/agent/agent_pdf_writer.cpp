#include "agent/agent_document.h"

#include "core/errors.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>
#include <numeric>
#include <variant>

using namespace Qt::StringLiterals;

// Lengths in text formats are pixels of the toolkit's reference resolution,
// which the text layout scales to its paint device.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace talvane::artifact_detail {

namespace {

// The writer works at 720 dpi so that text metrics are not rounded to whole
// points.
constexpr int kResolution = 720;

constexpr double kMargin = 42;
constexpr double kGap = 10;
constexpr double kLineSpacing = 4;
constexpr double kFooterSize = 9;
constexpr double kDefaultSize = 12;
constexpr double kPadding = 6;
constexpr double kRule = 0.5;
const QColor kRuleColor(0xD9, 0xD9, 0xD9);
const QColor kHeaderColor(0xDC, 0xEA, 0xF7);

struct Paragraph
{
    QString text;
    double size;
    bool spaced; // line spacing of text blocks; off for raw text
};

struct Spacer
{
    double height;
};

struct Table
{
    AgentCsvRows rows;
    QList<double> widths;
    double bodySize;
};

using Block = std::variant<Paragraph, Spacer, Table>;

double sizeOf(const QString &tag)
{
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6')
        return 23 - 1.7 * (tag[1].unicode() - u'0');
    return tag == u"pre" ? 9 : 11;
}

void checkTables(const std::vector<MdNode> &nodes, qsizetype &cells)
{
    for (const MdNode &node : nodes) {
        if (node.tag == u"table") {
            for (const QStringList &row : _table(node)) {
                cells += row.size();
                if (row.size() > 12 || cells > maxTableCells)
                    throw FormatError(u"PDF table size"_s);
            }
        } else if (node.tag == u"blockquote") {
            checkTables(node.children, cells);
        }
    }
}

void blocks(const std::vector<MdNode> &nodes, QList<Block> &out)
{
    for (const MdNode &node : nodes) {
        if (!node.isElement()) {
            out.append(Paragraph{node.text, kDefaultSize, false});
            continue;
        }
        if (node.tag == u"table") {
            AgentCsvRows rows = _table(node);
            QList<double> widths = _widths(rows);
            const double bodySize = widths.size() < 6 ? 9 : 8;
            out.append(Table{std::move(rows), std::move(widths), bodySize});
        } else if (node.tag == u"ul" || node.tag == u"ol") {
            int number = 0;
            for (const MdNode &item : node.children) {
                const QString prefix = node.tag == u"ul" ? u"•"_s : QString::number(++number) + u'.';
                out.append(Paragraph{prefix + u' ' + _plain(item), 11, true});
            }
        } else if (node.tag == u"blockquote") {
            blocks(node.children, out);
        } else {
            out.append(Paragraph{_plain(node), sizeOf(node.tag), true});
        }
        out.append(Spacer{kGap});
    }
}

QTextCharFormat textFormat(const QString &family, double size)
{
    QFont font(family);
    font.setPointSizeF(size);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    QTextCharFormat format;
    format.setFont(font);
    return format;
}

/// Lays the blocks into a paginated text document: a fresh block (the first
/// one, or the one Qt leaves after a table) is filled before a new one is added.
class Composer
{
public:
    Composer(QTextDocument &document, QString family)
        : m_cursor(&document), m_family(std::move(family)), m_unit(qt_defaultDpiY() / 72.0)
    {
    }

    void add(const Block &block)
    {
        if (const auto *spacer = std::get_if<Spacer>(&block))
            addGap(spacer->height);
        else if (const auto *paragraph = std::get_if<Paragraph>(&block))
            addParagraph(*paragraph);
        else
            addTable(std::get<Table>(block));
    }

    void begin() { m_cursor.beginEditBlock(); }

    /// Collapses the empty block that may be left at the end and ends the
    /// edit block.
    void finish()
    {
        if (m_fresh) {
            QTextBlockFormat format;
            format.setLineHeight(0, QTextBlockFormat::FixedHeight);
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(textFormat(m_family, 1));
        }
        m_cursor.endEditBlock();
    }

private:
    /// A gap is the bottom margin of what came last.
    void addGap(double height)
    {
        if (m_lastTable) {
            QTextTableFormat format = m_lastTable->format();
            format.setBottomMargin(format.bottomMargin() + height * m_unit);
            m_lastTable->setFormat(format);
        } else if (!m_fresh) {
            QTextBlockFormat format = m_cursor.blockFormat();
            format.setBottomMargin(format.bottomMargin() + height * m_unit);
            m_cursor.setBlockFormat(format);
        }
    }

    void addParagraph(const Paragraph &paragraph)
    {
        QTextBlockFormat format;
        if (paragraph.spaced)
            format.setLineHeight(kLineSpacing * m_unit, QTextBlockFormat::LineDistanceHeight);
        const QTextCharFormat chars = textFormat(m_family, paragraph.size);
        if (m_fresh) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(chars);
        } else {
            m_cursor.insertBlock(format, chars);
        }
        QString text = paragraph.text;
        text.replace(u'\n', QChar::LineSeparator);
        m_cursor.insertText(text, chars);
        m_fresh = false;
        m_lastTable = nullptr;
    }

    void addTable(const Table &table)
    {
        if (m_fresh) {
            // A table cannot take the place of a block: shrink the one before it.
            QTextBlockFormat format;
            format.setLineHeight(0, QTextBlockFormat::FixedHeight);
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(textFormat(m_family, 1));
        }
        const auto columns = int(table.widths.size());
        const double sum = std::accumulate(table.widths.begin(), table.widths.end(), 0.0);
        QList<QTextLength> constraints;
        for (const double width : table.widths)
            constraints.append(QTextLength(QTextLength::PercentageLength, 100.0 * width / sum));

        QTextTableFormat format;
        if (!m_fresh) {
            // The layout drops a block's bottom margin above a table: the gap
            // moves to the table's top.
            QTextBlockFormat above = m_cursor.blockFormat();
            format.setTopMargin(above.bottomMargin());
            above.setBottomMargin(0);
            m_cursor.setBlockFormat(above);
        }
        // The rules are the table's background showing through the spacing
        // between opaque cells: one fill per cell instead of four border
        // strokes, which is what makes long tables affordable.
        format.setBorder(0);
        format.setBackground(kRuleColor);
        format.setCellSpacing(kRule * m_unit);
        format.setCellPadding(kPadding * m_unit);
        format.setHeaderRowCount(1);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setColumnWidthConstraints(constraints);
        format.setAlignment(Qt::AlignLeft);

        const auto rows = int(table.rows.size());
        QTextTable *grid = m_cursor.insertTable(rows, columns, format);

        const QTextCharFormat headerText = textFormat(m_family, 10);
        const QTextCharFormat bodyText = textFormat(m_family, table.bodySize);
        // A cell's format is also the character format of its first block.
        QTextTableCellFormat headerCell;
        headerCell.merge(headerText);
        headerCell.setBackground(kHeaderColor);
        headerCell.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        QTextTableCellFormat bodyCell;
        bodyCell.merge(bodyText);
        bodyCell.setVerticalAlignment(QTextCharFormat::AlignTop);
        bodyCell.setBackground(Qt::white);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);

        // Cells are filled from the last to the first, so that the positions
        // taken while the table is empty stay valid.
        QList<int> positions;
        positions.reserve(rows * columns);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                positions.append(grid->cellAt(r, c).firstPosition());
        }
        QTextCursor cell(m_cursor.document());
        for (int r = rows - 1; r >= 0; --r) {
            const bool header = r == 0;
            const QStringList &row = table.rows[r];
            for (int c = columns - 1; c >= 0; --c) {
                cell.setPosition(positions[r * columns + c]);
                if (header)
                    cell.setBlockFormat(centred);
                grid->cellAt(r, c).setFormat(header ? headerCell : bodyCell);
                if (c < row.size()) {
                    QString text = row[c];
                    text.replace(u'\n', QChar::LineSeparator);
                    cell.insertText(text, header ? headerText : bodyText);
                }
            }
        }
        m_cursor = grid->lastCursorPosition();
        m_cursor.movePosition(QTextCursor::NextBlock);
        m_fresh = true;
        m_lastTable = grid;
    }

    QTextCursor m_cursor;
    QString m_family;
    double m_unit; // format pixels per point
    QTextTable *m_lastTable = nullptr;
    bool m_fresh = true;
};

bool hasWideTable(const std::vector<MdNode> &nodes)
{
    for (const MdNode &node : nodes) {
        if (node.tag != u"table")
            continue;
        for (const QStringList &row : _table(node)) {
            if (row.size() > 5)
                return true;
        }
    }
    return false;
}

void collectTables(QTextFrame *frame, QList<QTextTable *> &tables)
{
    for (QTextFrame *child : frame->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            tables.append(table);
        collectTables(child, tables);
    }
}

/// A band of a page (document coordinates) where a table that continues on
/// the next page would show its background, which draws its rules, over
/// nothing; `rule` is the rule that ends the table above the band.
struct PageGap
{
    qreal top = 0;
    qreal height = 0;
    QRectF rule;
};

/// The gaps of the tables that continue on a next page: below the last row on
/// a page (whose cells the layout stretches down to the gap) and above the
/// repeated header on the next page. Nothing else lies in those bands. A
/// row's extent is read from its cells' text, which starts a padding below
/// the top of the top-aligned body rows; the tallest cell's text ends a
/// padding above the row's bottom. `scale` turns the formats' lengths into
/// the layout's.
QList<PageGap> tablePageGaps(QTextDocument &document, qreal pageHeight, qreal scale)
{
    QList<QTextTable *> tables;
    collectTables(document.rootFrame(), tables);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    QList<PageGap> gaps;
    for (QTextTable *table : tables) {
        const QTextTableFormat format = table->format();
        const qreal padding = format.cellPadding() * scale;
        const qreal spacing = format.cellSpacing() * scale;
        const auto textOf = [&](int row, int column) {
            return layout->blockBoundingRect(table->cellAt(row, column).firstCursorPosition().block());
        };
        const auto rowBottom = [&](int row) {
            qreal bottom = 0;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextBlock last = table->cellAt(row, column).lastCursorPosition().block();
                bottom = std::max(bottom, layout->blockBoundingRect(last).bottom()
                                              + last.blockFormat().bottomMargin() * scale);
            }
            return bottom + padding;
        };
        const auto pageOf = [pageHeight](qreal y) { return int(y / pageHeight); };
        for (int row = format.headerRowCount() + 1; row < table->rows(); ++row) {
            const int page = pageOf(textOf(row, 0).top() - padding);
            const qreal above = rowBottom(row - 1);
            if (page == pageOf(above))
                continue;
            const qreal left = textOf(row - 1, 0).left() - padding - spacing;
            const qreal right = textOf(row - 1, table->columns() - 1).right() + padding + spacing;
            // Past the page's edges, which clip the fill, so that no rounding
            // leaves a sliver of rule.
            gaps.append({above, (pageOf(above) + 1) * pageHeight + spacing - above,
                         QRectF(left, above, right - left, spacing)});
            gaps.append({page * pageHeight - spacing, format.topMargin() * scale + spacing, {}});
        }
    }
    return gaps;
}

} // namespace

QByteArray _pdf(const QString &content, const QString &family)
{
    const std::vector<MdNode> nodes = _markdown(content);
    qsizetype cells = 0;
    checkTables(nodes, cells);
    QList<Block> layout;
    blocks(nodes, layout);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kResolution);
    writer.setCreator(QString());
    const auto orientation = hasWideTable(nodes) ? QPageLayout::Landscape : QPageLayout::Portrait;
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation,
                                     QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Point));
    const QRect area = writer.pageLayout().paintRectPixels(kResolution);

    QFont footerFont(family);
    footerFont.setPointSizeF(kFooterSize);
    footerFont.setWeight(QFont::Normal);
    const QFontMetricsF footerMetrics(footerFont, &writer);
    // The footer takes its line and a gap of the same height from the text area.
    const double footerHeight = footerMetrics.height() * 2;

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    document.setUseDesignMetrics(true);
    document.setDocumentMargin(0);
    document.setDefaultFont(textFormat(family, kDefaultSize).font());
    const QSizeF page(area.width(), area.height() - footerHeight);
    document.setPageSize(page);
    document.setUndoRedoEnabled(false);
    {
        // One edit block: the layout runs once at its end instead of after
        // every change.
        Composer composer(document, family);
        composer.begin();
        for (const Block &block : layout)
            composer.add(block);
        composer.finish();
    }

    const QList<PageGap> gaps =
        tablePageGaps(document, page.height(), qreal(writer.logicalDpiY()) / qt_defaultDpiY());
    QPainter painter(&writer);
    const int pages = document.pageCount();
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            writer.newPage();
        painter.save();
        painter.translate(0, -index * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        // Black on the white page, whatever the application's appearance.
        context.palette.setColor(QPalette::Text, Qt::black);
        context.clip = QRectF(0, index * page.height(), page.width(), page.height());
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
        // Unclipped and a little past the page's text area: a fill that ends
        // on the clip's edge leaves a seam of the rules below it.
        painter.setClipping(false);
        const qreal seam = kRule * kResolution / 72;
        const QRectF reach = context.clip.adjusted(-seam, -seam, seam, seam);
        for (const PageGap &gap : gaps) {
            const QRectF band = QRectF(0, gap.top, page.width(), gap.height).intersected(reach);
            if (band.isEmpty())
                continue;
            painter.fillRect(band.adjusted(-seam, 0, seam, 0), Qt::white);
            if (gap.rule.intersects(context.clip))
                painter.fillRect(gap.rule, kRuleColor);
        }
        painter.restore();
        painter.setFont(footerFont);
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(0, area.height() - footerMetrics.height(), area.width(), footerMetrics.height()),
            Qt::AlignRight | Qt::AlignBottom, QString::number(index + 1));
    }
    painter.end();
    return buffer.data();
}

} // namespace talvane::artifact_detail
