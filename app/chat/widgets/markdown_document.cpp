/*
 * Turns Markdown that may grow at its end into a rich-text document, parsing and laying out again
 * as little as it can. show() normalises the text and hands it to buildTail(), which parses the
 * part behind the settled mark, removes the old blocks of that part and has a Builder append the
 * new ones. It then moves the mark past blocks that later text can no longer change. The m_stable
 * fields describe that one mark in bytes, blocks, position and format, and have to move together.
 * changedTop() compares blocks recorded before the edit with those after it.
 */
#include "chat/widgets/markdown_document.h"

#include "chat/markdown_tree.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace talvane {

namespace {

// Carries a block's quote depth from startBlock() to draw(), which paints the bars; the text
// layout itself takes no notice of user properties.
constexpr int quoteDepthProperty = QTextFormat::UserProperty + 1;
constexpr qreal quoteStep = 14;
constexpr qreal listIndentWidth = 22;
constexpr qreal blockGap = 8;
constexpr qreal itemGap = 2;
constexpr int maxImageWidth = 480;

/// A line that may define a link reference ("[label]: destination"), also
/// inside quotes and list items. It matches more than the parser takes as a
/// definition (a line of code, say); that only costs settling. Each marker is
/// followed by a run of characters that no marker begins with, so a line that
/// fails is given up in time linear in its length.
const QRegularExpression &referenceDefinition()
{
    static const QRegularExpression line(
        QStringLiteral(R"(^[ \t>]*(?:(?:[-+*]|\d{1,9}[.)])[ \t>]+)*\[(?:[^\]\\\n]|\\.)+\]:)"),
        QRegularExpression::MultilineOption);
    return line;
}

// A format without height, for blocks that Qt requires but that should take no room: the first
// block of the document and the block after a code frame or table.
QTextBlockFormat placeholderFormat()
{
    QTextBlockFormat format;
    format.setLineHeight(0, QTextBlockFormat::FixedHeight);
    return format;
}

/// Sets the font size of `format` to `scale` times the base font's, which
/// may be given in points or in pixels.
void scaleFont(QTextCharFormat &format, const QFont &base, qreal scale)
{
    if (base.pointSizeF() > 0)
        format.setFontPointSize(base.pointSizeF() * scale);
    else
        format.setProperty(QTextFormat::FontPixelSize, qRound(base.pixelSize() * scale));
}

QString cutLongLines(const QString &text)
{
    if (text.size() <= MarkdownDocument::maxShownLineLength)
        return text;
    QString shown;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (!shown.isEmpty())
            shown += u'\n';
        if (line.size() > MarkdownDocument::maxShownLineLength) {
            shown += line.left(MarkdownDocument::maxShownLineLength);
            shown += QChar(0x2026);
        } else {
            shown += line;
        }
    }
    return shown;
}

// Decodes the picture held in a base64 data URL and returns a null image for anything else, which
// image() then shows as text. The checks run from cheap to costly: URL length, header, decoded
// size, picture dimensions, and the pixels last.
QImage dataImage(const QString &url)
{
    static const QLatin1StringView prefix("data:image/");
    // Base64 spends 4 characters on 3 bytes, so the URL may have 4/3 of the byte limit plus 256
    // for its header; a longer one is turned down before it is decoded.
    if (!url.startsWith(prefix, Qt::CaseInsensitive)
        || url.size() > MarkdownDocument::maxDataImageBytes * 4 / 3 + 256)
        return {};
    const qsizetype comma = url.indexOf(u',');
    if (comma < 0 || !url.left(comma).endsWith(QLatin1StringView(";base64"), Qt::CaseInsensitive))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(url.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > MarkdownDocument::maxDataImageBytes)
        return {};
    QBuffer buffer;
    buffer.setData(decoded.decoded);
    QImageReader reader(&buffer);
    // The size is asked for before the pixels are read, so a picture with huge dimensions is
    // refused before memory for them is taken. A format that cannot tell its size beforehand is
    // refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MarkdownDocument::maxDataImageSide
        || size.height() > MarkdownDocument::maxDataImageSide)
        return {};
    return reader.read();
}

QTextCharFormat codeFormat(const MarkdownStyle &style)
{
    QTextCharFormat format;
    format.setFontFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    scaleFont(format, style.font, 0.92);
    return format;
}

/// A code block's text as shown: long lines and many lines cut, without
/// the last line break.
QString shownCode(const QString &code)
{
    // With a limit of two lines, "a\nb\nc\n" has its line ends found at 1 and 3, is cut to its
    // first 4 characters and gets an ellipsis as third line, while "a\nb\n" has nothing after its
    // second end and just loses the last break.
    QString text = cutLongLines(code);
    qsizetype lineEnd = -1;
    for (int line = 0; line < MarkdownDocument::maxCodeLines && lineEnd < text.size(); ++line) {
        lineEnd = text.indexOf(u'\n', lineEnd + 1);
        if (lineEnd < 0)
            lineEnd = text.size();
    }
    if (lineEnd + 1 < text.size()) {
        text.truncate(lineEnd + 1);
        text += QChar(0x2026);
    }
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

/// Appends the blocks of Markdown nodes at the end of a document.
class Builder
{
public:
    // The cursor starts at the end of the document, so blocks that are to be replaced must be gone
    // before a Builder is made. The first entry of m_formats is the plain text format and stays
    // there; pushes and pops happen above it.
    Builder(QTextDocument &document, const MarkdownStyle &style, int &imageCount)
        : m_document(document), m_style(style), m_imageCount(imageCount), m_cursor(&document)
    {
        m_cursor.movePosition(QTextCursor::End);
        m_formats.emplace_back();
    }

    /// The frame of the last code block built.
    [[nodiscard]] QTextFrame *lastCodeFrame() const { return m_lastCodeFrame; }

    // Walks the tree below `node` without recursion: a node that can have children is met on
    // entering and on leaving, a leaf on entering alone. exit() closes what enter() opened, so the
    // stacks of formats and lists are level again at the end.
    void build(cmark_node *node)
    {
        cmark_iter *iter = cmark_iter_new(node);
        for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            cmark_node *current = cmark_iter_get_node(iter);
            if (event == CMARK_EVENT_ENTER)
                enter(current);
            else
                exit(current);
        }
        cmark_iter_free(iter);
    }

private:
    struct ListLevel
    {
        QTextListFormat format;
        QTextList *list = nullptr;
        bool tight = true;
        bool cut = false;
        /// The room added before the list's items where its widest number
        /// ("500.") does not fit in one indent step.
        qreal numberRoom = 0;
    };

    void enter(cmark_node *node)
    {
        // Skipped content is passed over in enter() and exit() alike, or the stacks would get
        // pushes without pops. Skipping an item ends at the exit of that same node, skipping a
        // cell at the next exit of a table cell.
        if (m_skippedItem)
            return;
        const QLatin1StringView name = MarkdownTree::typeName(node);
        if (m_skippedCell && name != QLatin1StringView("table_cell"))
            return;
        // Inside an image nothing is drawn: the literal text below it is gathered as the
        // alternative text. The depth counts images within images, so that just the exit of the
        // outermost one calls image().
        if (m_imageDepth > 0) {
            if (cmark_node_get_type(node) == CMARK_NODE_IMAGE)
                ++m_imageDepth;
            else
                m_imageAlt += MarkdownTree::literal(node);
            return;
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            startBlock({});
            return;
        case CMARK_NODE_HEADING: {
            QTextBlockFormat block;
            const int level = cmark_node_get_heading_level(node);
            block.setHeadingLevel(level);
            startBlock(block);
            QTextCharFormat format = m_formats.back();
            format.setFontWeight(QFont::Bold);
            static constexpr qreal scales[] = {1.45, 1.3, 1.15, 1.05, 1.0, 1.0};
            scaleFont(format, m_style.font, scales[qBound(1, level, 6) - 1]);
            m_formats.push_back(format);
            return;
        }
        case CMARK_NODE_BLOCK_QUOTE:
            ++m_quoteDepth;
            return;
        case CMARK_NODE_LIST:
            enterList(node);
            return;
        case CMARK_NODE_ITEM:
            if (listIsFull()) {
                cutList(node);
                return;
            }
            // The item draws nothing yet. Its first block takes the bullet, number or box in
            // startBlock(), which clears m_itemStart so that later paragraphs of the item are
            // merely indented.
            m_itemStart = true;
            m_itemMarker = QTextBlockFormat::MarkerType::NoMarker;
            if (name == QLatin1StringView("tasklist"))
                m_itemMarker = cmark_gfm_extensions_get_tasklist_item_checked(node)
                                   ? QTextBlockFormat::MarkerType::Checked
                                   : QTextBlockFormat::MarkerType::Unchecked;
            return;
        case CMARK_NODE_CODE_BLOCK:
            codeBlock(MarkdownTree::literal(node));
            return;
        case CMARK_NODE_HTML_BLOCK: {
            startBlock({});
            QString text = MarkdownTree::literal(node);
            while (text.endsWith(u'\n'))
                text.chop(1);
            m_cursor.insertText(cutLongLines(text), m_formats.back());
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK: {
            QTextBlockFormat block;
            block.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                              QTextLength(QTextLength::PercentageLength, 100));
            startBlock(block);
            return;
        }
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            m_cursor.insertText(cutLongLines(MarkdownTree::literal(node)), m_formats.back());
            return;
        case CMARK_NODE_CODE: {
            QTextCharFormat format = m_formats.back();
            format.setFontFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
            format.setBackground(m_style.codeBackground);
            m_cursor.insertText(cutLongLines(MarkdownTree::literal(node)), format);
            return;
        }
        case CMARK_NODE_SOFTBREAK:
            m_cursor.insertText(QStringLiteral(" "), m_formats.back());
            return;
        case CMARK_NODE_LINEBREAK:
            // A line separator breaks the line within the same block. A line feed would begin a
            // new block, with its own margins, and upset the one block per cell that enterCell()
            // counts on.
            m_cursor.insertText(QString(QChar::LineSeparator), m_formats.back());
            return;
        case CMARK_NODE_EMPH:
            pushFormat([](QTextCharFormat &format) { format.setFontItalic(true); });
            return;
        case CMARK_NODE_STRONG:
            pushFormat([](QTextCharFormat &format) { format.setFontWeight(QFont::Bold); });
            return;
        case CMARK_NODE_LINK: {
            const QString url = QString::fromUtf8(cmark_node_get_url(node));
            pushFormat([&](QTextCharFormat &format) { linkFormat(format, url); });
            return;
        }
        case CMARK_NODE_IMAGE:
            m_imageDepth = 1;
            m_imageAlt.clear();
            m_imageUrl = QString::fromUtf8(cmark_node_get_url(node));
            return;
        default:
            break;
        }
        // Nodes of cmark-gfm's extensions get their type values at run time, so they cannot be
        // case labels and are told apart by name.
        if (name == QLatin1StringView("strikethrough"))
            pushFormat([](QTextCharFormat &format) { format.setFontStrikeOut(true); });
        else if (name == QLatin1StringView("table"))
            enterTable(node);
        else if (name == QLatin1StringView("table_row") || name == QLatin1StringView("table_header"))
            enterRow(name == QLatin1StringView("table_header"));
        else if (name == QLatin1StringView("table_cell"))
            enterCell();
    }

    void exit(cmark_node *node)
    {
        if (m_skippedItem) {
            if (node == m_skippedItem)
                m_skippedItem = nullptr;
            return;
        }
        if (m_skippedCell) {
            m_skippedCell = MarkdownTree::typeName(node) != QLatin1StringView("table_cell");
            return;
        }
        if (m_imageDepth > 0) {
            if (cmark_node_get_type(node) == CMARK_NODE_IMAGE && --m_imageDepth == 0)
                image();
            return;
        }
        const QLatin1StringView name = MarkdownTree::typeName(node);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
        case CMARK_NODE_LINK:
            m_formats.pop_back();
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            --m_quoteDepth;
            return;
        case CMARK_NODE_LIST:
            m_lists.pop_back();
            return;
        case CMARK_NODE_ITEM:
            // An item in which no block took the marker still gets an empty block here, so that
            // its bullet, number or box shows.
            if (m_itemStart)
                startBlock({});
            m_itemStart = false;
            return;
        default:
            break;
        }
        if (name == QLatin1StringView("strikethrough")) {
            m_formats.pop_back();
        } else if (name == QLatin1StringView("table")) {
            // Hidden rows and columns are told by the extra row and column that enterTable()
            // reserved: an ellipsis in each cell of the last row, and one in the header cell of
            // the last column.
            if (m_hiddenRows > 0) {
                for (int column = 0; column < m_table->columns(); ++column)
                    m_table->cellAt(m_table->rows() - 1, column)
                        .firstCursorPosition()
                        .insertText(QString(QChar(0x2026)));
            }
            if (m_shownColumns < m_columns)
                m_table->cellAt(0, m_shownColumns)
                    .firstCursorPosition()
                    .insertText(QString(QChar(0x2026)));
            m_table = nullptr;
            m_cursor = QTextCursor(&m_document);
            endAfterFrame();
        } else if (name == QLatin1StringView("table_header")) {
            m_formats.pop_back();
        }
    }

    template<typename Change>
    void pushFormat(Change change)
    {
        QTextCharFormat format = m_formats.back();
        change(format);
        m_formats.push_back(format);
    }

    void linkFormat(QTextCharFormat &format, const QString &url) const
    {
        format.setAnchor(true);
        format.setAnchorHref(url);
        format.setForeground(m_style.link);
    }

    [[nodiscard]] int listIndent() const { return m_lists.empty() ? 0 : m_lists.back().format.indent(); }

    [[nodiscard]] qreal numberRoom() const
    {
        qreal room = 0;
        for (const ListLevel &level : m_lists)
            room += level.numberRoom;
        return room;
    }

    [[nodiscard]] qreal leftIndent() const
    {
        // Frames and tables belong to no list, so their whole indent goes into the margin. One
        // quote level and a list indent of 2 give 14 + 2 * 22 = 58, before any room for wide
        // numbers.
        return qMin(m_quoteDepth, MarkdownDocument::maxIndentDepth) * quoteStep
               + listIndent() * listIndentWidth + numberRoom();
    }

    // Begins a block at the cursor and settles what depends on where it stands: margins, quote
    // colour, list membership and marker. `format` brings what the caller's kind of block needs,
    // and the rest is added to it. A block that opens an item uses up m_itemStart here.
    void startBlock(QTextBlockFormat format)
    {
        const int quotes = qMin(m_quoteDepth, MarkdownDocument::maxIndentDepth);
        format.setLeftMargin(quotes * quoteStep + numberRoom());
        if (m_quoteDepth > 0)
            format.setProperty(quoteDepthProperty, quotes);
        const bool tightItem = !m_lists.empty() && m_lists.back().tight;
        // An empty document counts 1 character, so the first block gets no gap above it.
        format.setTopMargin(m_document.characterCount() <= 1 ? 0 : tightItem ? itemGap : blockGap);
        // A task item shows its box as a glyph in place of the list's bullet
        // (the layout's own check box shows no tick on every platform).
        const bool taskItem = m_itemStart && m_itemMarker != QTextBlockFormat::MarkerType::NoMarker;
        if (taskItem) {
            // The box is text inside the block, so the block moves one step out and a third of a
            // step in: outside quotes, at list indent 1, the box starts at 22 / 3, about 7.3.
            format.setIndent(listIndent() - 1);
            format.setLeftMargin(format.leftMargin() + listIndentWidth / 3);
        } else if (!m_lists.empty() && !m_itemStart) {
            format.setIndent(listIndent());
        }
        if (m_itemStart)
            format.setMarker(m_itemMarker);
        QTextCharFormat blockText;
        if (m_quoteDepth > 0)
            blockText.setForeground(m_style.secondary);
        // The format given here replaces that of the block before, list membership included, so a
        // paragraph after a list does not become another item.
        m_cursor.insertBlock(format, blockText);
        // Text inserted with the base format takes its colour from here: the secondary colour in a
        // quote, none of its own once the quote is left.
        if (m_quoteDepth > 0 && m_formats.size() == 1)
            m_formats.front().setForeground(m_style.secondary);
        else if (m_quoteDepth == 0 && m_formats.size() == 1)
            m_formats.front().clearForeground();
        // A task item joins no QTextList, so it is neither numbered nor counted towards the list's
        // limit.
        if (taskItem) {
            const bool checked = m_itemMarker == QTextBlockFormat::MarkerType::Checked;
            QTextCharFormat box = m_formats.back();
            box.setForeground(checked ? m_style.link : m_style.secondary);
            m_cursor.insertText(checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "), box);
            m_itemStart = false;
        } else if (m_itemStart) {
            ListLevel &level = m_lists.back();
            if (level.list)
                level.list->add(m_cursor.block());
            else
                level.list = m_cursor.createList(level.format);
            ++m_listItems[level.list];
            m_itemStart = false;
        }
    }

    // Every item added to a list renumbers all of its items: a list is cut
    // where it becomes too costly to grow.
    [[nodiscard]] bool listIsFull() const
    {
        return !m_lists.empty() && m_lists.back().list
               && m_listItems.value(m_lists.back().list) >= MarkdownDocument::maxListItems;
    }

    // Skips the item `node` of a full list; its first skipped item is shown
    // as "…" beneath the list.
    void cutList(cmark_node *node)
    {
        ListLevel &level = m_lists.back();
        if (!level.cut) {
            level.cut = true;
            startBlock({});
            m_cursor.insertText(QString(QChar(0x2026)), m_formats.back());
        }
        // The iterator still walks through the item's children; enter() and exit() pass over them
        // until this very node is left.
        m_skippedItem = node;
    }

    void enterList(cmark_node *node)
    {
        ListLevel level;
        level.tight = cmark_node_get_list_tight(node);
        const int depth = qMin(int(m_lists.size()) + 1, MarkdownDocument::maxIndentDepth);
        // Past the deepest indent a list takes over the format and the QTextList of the list
        // around it, so its items go on in that one. Its numberRoom stays 0, as the outer level
        // has already added its own.
        if (int(m_lists.size()) >= MarkdownDocument::maxIndentDepth) {
            level.format = m_lists.back().format;
            level.list = m_lists.back().list;
        } else if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
            level.format.setStyle(QTextListFormat::ListDecimal);
            // The layout draws a number, then a space, in the indent step
            // before the item's text; the shown items are numbered from 1.
            int items = 0;
            for (cmark_node *item = cmark_node_first_child(node);
                 item && items < MarkdownDocument::maxListItems; item = cmark_node_next(item))
                ++items;
            const QFontMetricsF metrics(m_style.font);
            const qreal number = metrics.horizontalAdvance(QString::number(items) + u'.')
                                 + metrics.horizontalAdvance(u' ');
            // If the widest number and its space measure 30.4, the list gets ceil(30.4 - 22) = 9
            // of extra room; a pair that fits in 22 gets none.
            level.numberRoom = std::max<qreal>(0, std::ceil(number - listIndentWidth));
        } else {
            static constexpr QTextListFormat::Style bullets[] = {
                QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
            level.format.setStyle(bullets[(depth - 1) % 3]);
        }
        level.format.setIndent(depth);
        m_lists.push_back(level);
    }

    void codeBlock(const QString &code)
    {
        QTextFrameFormat frame;
        frame.setBackground(m_style.codeBackground);
        frame.setPadding(8);
        frame.setBorder(0);
        frame.setTopMargin(m_document.characterCount() <= 1 ? 0 : blockGap);
        frame.setLeftMargin(leftIndent());
        m_cursor.movePosition(QTextCursor::End);
        m_lastCodeFrame = m_cursor.insertFrame(frame);
        m_cursor.insertText(shownCode(code), codeFormat(m_style));
        endAfterFrame();
    }

    void endAfterFrame()
    {
        m_cursor.movePosition(QTextCursor::End);
        // Qt keeps a block after a frame. It is given no height, so it adds no blank line, and the
        // next block is inserted after it.
        m_cursor.setBlockFormat(placeholderFormat());
    }

    void enterTable(cmark_node *node)
    {
        int rows = 0;
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row))
            ++rows;
        m_columns = qMax(1, int(cmark_gfm_extensions_get_table_columns(node)));
        // Columns and rows beyond what is shown become one of "…" each.
        m_shownColumns = qMin(m_columns, MarkdownDocument::maxTableColumns);
        const int tableColumns = m_shownColumns + (m_shownColumns < m_columns ? 1 : 0);
        // The cell limit is shared out over the columns, the extra one counted in, but does not by
        // itself press the table below two rows: the header and one more.
        m_shownRows = qMin(MarkdownDocument::maxTableRows,
                           qMax(2, MarkdownDocument::maxTableCells / tableColumns));
        // The array belongs to the table node, so it is good for as long as the tree that
        // buildTail() parsed.
        m_alignments = cmark_gfm_extensions_get_table_alignments(node);
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderBrush(m_style.separator);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(5);
        format.setCellSpacing(0);
        format.setHeaderRowCount(1);
        format.setTopMargin(m_document.characterCount() <= 1 ? 0 : blockGap);
        format.setLeftMargin(leftIndent());
        if (rows > 200)
            format.setColumnWidthConstraints(QList<QTextLength>(
                tableColumns, QTextLength(QTextLength::PercentageLength, 100.0 / tableColumns)));
        m_cursor.movePosition(QTextCursor::End);
        // If 100 of 500 rows are shown, 400 are hidden and the table gets 500 - 400 + 1 = 101
        // rows, the last for the ellipsis.
        m_hiddenRows = qMax(0, rows - m_shownRows);
        m_table = m_cursor.insertTable(qMax(1, rows - m_hiddenRows + (m_hiddenRows > 0 ? 1 : 0)),
                                       tableColumns, format);
        m_row = -1;
        m_cell = -1;
    }

    void enterRow(bool header)
    {
        ++m_row;
        m_column = -1;
        if (header)
            pushFormat([](QTextCharFormat &format) { format.setFontWeight(QFont::Bold); });
    }

    // Cells are filled in document order by moving from block to block:
    // looking a cell up by row and column rebuilds the table's grid after
    // every change.
    void enterCell()
    {
        ++m_column;
        if (!m_table || m_row >= m_shownRows || m_column >= m_shownColumns) {
            m_skippedCell = true;
            return;
        }
        // Cells are counted row by row, the ellipsis column included: in a table of 3 columns, row
        // 2 and column 1 give 2 * 3 + 1 = 7. The walk holds good while a cell is a single block.
        const int target = m_row * m_table->columns() + m_column;
        if (m_cell < 0) {
            m_cursor = m_table->cellAt(0, 0).firstCursorPosition();
            m_cell = 0;
        }
        for (; m_cell < target; ++m_cell)
            m_cursor.movePosition(QTextCursor::NextBlock);
        QTextBlockFormat block;
        switch (m_alignments ? m_alignments[m_column] : 0) {
        case 'c':
            block.setAlignment(Qt::AlignHCenter);
            break;
        case 'r':
            block.setAlignment(Qt::AlignRight);
            break;
        default:
            block.setAlignment(Qt::AlignLeft);
        }
        m_cursor.setBlockFormat(block);
    }

    void image()
    {
        const QImage picture = dataImage(m_imageUrl);
        if (!picture.isNull()) {
            // The counter belongs to the document and runs on over rebuilds, so a new picture does
            // not take the name of one in a settled block.
            const QUrl name(QStringLiteral("talvane-image:%1").arg(++m_imageCount));
            m_document.addResource(QTextDocument::ImageResource, name, picture);
            QTextImageFormat format;
            format.setName(name.toString());
            if (picture.width() > maxImageWidth) {
                // A picture of 960 by 600 is shown 480 wide and 600 * 480 / 960 = 300 high; one no
                // wider than 480 keeps its own size.
                format.setWidth(maxImageWidth);
                format.setHeight(qreal(picture.height()) * maxImageWidth / picture.width());
            }
            m_cursor.insertImage(format);
            return;
        }
        QTextCharFormat format = m_formats.back();
        if (!m_imageUrl.isEmpty())
            linkFormat(format, m_imageUrl);
        const QString shown = m_imageAlt.isEmpty() ? m_imageUrl : m_imageAlt;
        m_cursor.insertText(cutLongLines(shown), format);
    }

    QTextDocument &m_document;
    const MarkdownStyle &m_style;
    int &m_imageCount;
    QTextCursor m_cursor;
    std::vector<QTextCharFormat> m_formats;
    std::vector<ListLevel> m_lists;
    int m_quoteDepth = 0;
    bool m_itemStart = false;
    QTextBlockFormat::MarkerType m_itemMarker = QTextBlockFormat::MarkerType::NoMarker;
    int m_imageDepth = 0;
    QString m_imageAlt;
    QString m_imageUrl;
    QTextTable *m_table = nullptr;
    QTextFrame *m_lastCodeFrame = nullptr;
    int m_columns = 0;
    int m_shownColumns = 0;
    int m_shownRows = 0;
    uint8_t *m_alignments = nullptr;
    int m_row = -1;
    int m_column = -1;
    int m_cell = -1;
    int m_hiddenRows = 0;
    bool m_skippedCell = false;
    cmark_node *m_skippedItem = nullptr;
    // Counted by QTextList and not by level, because levels past the deepest indent can share one
    // list and its limit.
    QHash<QTextList *, int> m_listItems;
};

qsizetype lineOffset(const QByteArray &text, int line)
{
    qsizetype offset = 0;
    for (int i = 1; i < line; ++i) {
        const qsizetype next = text.indexOf('\n', offset);
        if (next < 0)
            return text.size();
        offset = next + 1;
    }
    return offset;
}

} // namespace

/// What decides how a laid-out block is drawn.
struct MarkdownDocument::BlockLook
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QTextBlockFormat format;
    QTextCharFormat charFormat;
    QTextFormat list;
    int item = -1;
    /// The enclosing frame (a table or code block) other than the root's:
    /// its format and its top edge and width (it may grow downwards).
    QTextFormat frame;
    QRectF frameEdge;
    QRectF rect;
    int lines = 0;

    // The rectangle counts too, so a block that merely moved down is different and gets drawn
    // again.
    bool operator==(const BlockLook &) const = default;
};

MarkdownDocument::MarkdownDocument(MarkdownStyle style, QObject *parent)
    : QTextDocument(parent), m_style(std::move(style))
{
    setUndoRedoEnabled(false);
    resetDocument();
}

MarkdownDocument::~MarkdownDocument() = default;

MarkdownDocument::BlockLook MarkdownDocument::look(const QTextBlock &block) const
{
    // Rebuilt lists, tables and frames are new objects: their indexes differ
    // even where they look the same.
    auto withoutObject = [](QTextFormat format) {
        format.clearProperty(QTextFormat::ObjectIndex);
        return format;
    };
    BlockLook look;
    look.text = block.text();
    look.formats = block.textFormats();
    look.format = withoutObject(block.blockFormat()).toBlockFormat();
    look.charFormat = withoutObject(block.charFormat()).toCharFormat();
    if (QTextList *list = block.textList()) {
        look.list = withoutObject(list->format());
        look.item = list->itemNumber(block);
    }
    if (QTextFrame *frame = frameAt(block.position()); frame && frame != rootFrame()) {
        look.frame = withoutObject(frame->format());
        // The layout's box of a frame may start inside its border and padding.
        const QRectF box = documentLayout()->frameBoundingRect(frame);
        const QTextFrameFormat format = frame->frameFormat();
        const qreal above = format.topMargin() + format.border() + format.padding()
                            + format.toTableFormat().cellPadding() + 1;
        // The top is moved up over margin, border and padding: by 8 + 0 + 8 + 0 + 1 = 17 for a
        // code block below other content, by 8 + 1 + 0 + 5 + 1 = 15 for such a table. The height
        // is left at 0, so that growing downwards is no difference.
        look.frameEdge = QRectF(box.left(), box.top() - above, box.width(), 0);
    }
    look.rect = documentLayout()->blockBoundingRect(block);
    look.lines = block.layout() ? block.layout()->lineCount() : 0;
    return look;
}

// Goes back to one empty block without height, with the settled mark at the very start. m_markdown
// is left as it is: show() sets it right after, and setStyle() clears it before.
void MarkdownDocument::resetDocument()
{
    clear();
    setDefaultFont(m_style.font);
    setDocumentMargin(0);
    setIndentWidth(listIndentWidth);
    QTextOption option = defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setDefaultTextOption(option);
    m_stableBlockFormat = placeholderFormat();
    QTextCursor(this).setBlockFormat(m_stableBlockFormat);
    m_utf8.clear();
    m_stableBytes = 0;
    m_stableBlocks = 0;
    m_stablePosition = 0;
    m_rebuiltFrom = 0;
    m_replaced.clear();
    m_replacedKnown = false;
    m_openCode.reset();
}

// Gives the y from which the last change may have altered the drawing; what lies above it can
// stay. With recorded blocks it walks old and new ones in step until they part; without them it
// falls back on where the rebuilt part begins.
qreal MarkdownDocument::changedTop() const
{
    QTextBlock block = findBlock(m_replacedKnown ? m_replacedFrom : m_rebuiltFrom);
    if (!block.isValid())
        return 0;
    if (!m_replacedKnown) {
        if (m_rebuiltFrom <= 0)
            return 0;
        // The rebuilt block's top margin and the block before it may be drawn anew too.
        return qMax(0.0, documentLayout()->blockBoundingRect(block.previous()).top());
    }
    // What changed starts at the first block that looks different, new or
    // old, and below the last one that looks the same. Table cells of one row
    // share a top, so the first different cell's top is taken too. A frame
    // that moved or changed width, or a block that did within it (a table's
    // column), is drawn anew from the frame's top; a frame that only grew
    // downwards is not.
    constexpr qreal none = std::numeric_limits<qreal>::max();
    qreal top = none;
    std::optional<BlockLook> lastSame;
    auto frameChanged = [&](const BlockLook &now, const BlockLook *before) {
        const BlockLook *reference = lastSame ? &*lastSame : before;
        return now.frame.isValid()
               && (!reference || reference->frame != now.frame || reference->frameEdge != now.frameEdge);
    };
    auto sameEdges = [](const QRectF &a, const QRectF &b) {
        return qFuzzyCompare(a.left(), b.left()) && qFuzzyCompare(a.width(), b.width());
    };
    for (const BlockLook &before : m_replaced) {
        if (!block.isValid()) {
            top = std::min(top, before.rect.top());
            break;
        }
        BlockLook now = look(block);
        if (!(now == before)) {
            // If the last equal block ended at 48 and both versions of this one start at 56,
            // min(48, 56, 56) keeps 48, so the gap between them is drawn anew too.
            top = std::min({top, before.rect.top(), now.rect.top()});
            if (before.frame.isValid()
                && (before.frame != now.frame || before.frameEdge != now.frameEdge
                    || !sameEdges(before.rect, now.rect))) {
                top = std::min(top, before.frameEdge.top());
                if (now.frame.isValid())
                    top = std::min(top, now.frameEdge.top());
            }
            if (frameChanged(now, &before))
                top = std::min(top, now.frameEdge.top());
            block = QTextBlock();
            break;
        }
        top = now.rect.bottom();
        lastSame = std::move(now);
        block = block.next();
    }
    // The old blocks are used up and new ones follow: the first of these is where the change
    // starts, or the top of its frame when that frame was not there before.
    if (block.isValid()) {
        const BlockLook now = look(block);
        top = std::min(top, now.rect.top());
        if (frameChanged(now, nullptr))
            top = std::min(top, now.frameEdge.top());
    }
    return qMax(0.0, top == std::numeric_limits<qreal>::max() ? size().height() : top);
}

qsizetype MarkdownDocument::stableLength() const
{
    // Counts UTF-16 units, not bytes: "é\n" is 3 bytes in UTF-8 but 2 units. The mark lies at the
    // start of a line, so it splits no character.
    return QString::fromUtf8(m_utf8.constData(), m_stableBytes).size();
}

void MarkdownDocument::setStyle(MarkdownStyle style)
{
    m_style = std::move(style);
    const QString text = m_markdown;
    // Cleared so that show() does not take the unchanged text for one already shown and return.
    m_markdown.clear();
    resetDocument();
    show(text);
}

void MarkdownDocument::show(const QString &markdown)
{
    QString text = markdown;
    // The pair goes first, or it would become two line feeds. A text that ends in the middle of a
    // pair reads the same before and after its second half arrives: "a\r" and "a\r\n" both give
    // "a\n".
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n")).replace(u'\r', u'\n');
    if (text == m_markdown)
        return;
    bool extends = text.startsWith(m_markdown);
    if (!extends) {
        m_referencesScanned = 0;
        m_definesReferences = false;
    }
    // Only the lines added since the last look are searched. A definition
    // that arrives serves the blocks settled before it: they are built again.
    if (!m_definesReferences) {
        m_definesReferences = referenceDefinition().match(text, m_referencesScanned).hasMatch();
        // The open last line is searched again next time: after "ab\n[x" the next search starts at
        // 3.
        m_referencesScanned = text.lastIndexOf(u'\n') + 1;
        extends = extends && !m_definesReferences;
    }
    // Once a definition is known, buildTail() settles nothing, so the mark stays at 0 and a later
    // extension rebuilds the whole document without a reset.
    if (!extends)
        resetDocument();
    m_markdown = text;
    m_utf8 = text.toUtf8();
    buildTail(extends);
}

void MarkdownDocument::buildTail(bool extends)
{
    const QByteArray tail = m_utf8.mid(m_stableBytes);
    const MarkdownTree tree(tail);
    cmark_node *node = cmark_node_first_child(tree.root());
    // A code block that was all of the tail and only grew gets its new text
    // at its end, so that only its last lines are laid out again.
    const bool startsWithCode = node && cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK;
    const QString code = startsWithCode ? shownCode(MarkdownTree::literal(node)) : QString();
    const bool growsCode = m_openCode && startsWithCode && code.startsWith(m_openCode->shown);
    // Only a layout that was drawn can be compared with the new one; lines
    // of a growing code block before its last stay as they were.
    m_replaced.clear();
    m_replacedKnown = extends && textWidth() > 0;
    m_replacedFrom = growsCode ? m_openCode->frame->lastCursorPosition().block().position()
                               : m_stablePosition;
    if (m_replacedKnown) {
        for (QTextBlock block = findBlock(m_replacedFrom); block.isValid(); block = block.next())
            m_replaced.push_back(look(block));
    }
    // One edit block: the layout hears of the whole change once, not of every
    // insertion (each notice walks every frame of the document).
    QTextCursor removal(this);
    removal.beginEditBlock();
    m_rebuiltFrom = m_stablePosition;
    std::vector<std::pair<cmark_node *, int>> built;
    if (growsCode) {
        QTextCursor end = m_openCode->frame->lastCursorPosition();
        // If "a\nb" was shown and the code is now "a\nbc\nd", just "c\nd" is inserted. Shown texts
        // are compared, so once the line limit is passed both end in the same ellipsis and nothing
        // is added.
        end.insertText(code.mid(m_openCode->shown.size()), codeFormat(m_style));
        built.emplace_back(node, m_stablePosition);
        node = cmark_node_next(node);
    } else {
        m_openCode.reset();
        // The mark is the end of the last settled block, so the selection starts with the break
        // after it, and the Builder's first block puts a new break there.
        removal.setPosition(m_stablePosition);
        removal.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        removal.removeSelectedText();
        // Removing the break before the tail can leave the block before it
        // with the format of the first removed block (a list item's, say).
        removal.setBlockFormat(m_stableBlockFormat);
    }

    Builder builder(*this, m_style, m_imageCount);
    for (; node; node = cmark_node_next(node)) {
        // The position is where the document ends before the node is built. In an empty document
        // the paragraphs "ab" and "cd" get 0 and 3, and 3 is the end of "ab" behind the
        // placeholder's break.
        built.emplace_back(node, characterCount() - 1);
        builder.build(node);
    }
    // A code block that makes up the whole tail can be extended in place next time, since there is
    // nothing after it to remove.
    if (built.size() == 1 && startsWithCode) {
        QTextFrame *frame = m_openCode ? m_openCode->frame : builder.lastCodeFrame();
        m_openCode = OpenCode{code, frame};
    } else {
        m_openCode.reset();
    }
    // The last top-level block may still grow, and a line not yet ended may
    // still join the block before it (a table row begun with "|"), so blocks
    // that begin on that line do not count. A table may also have taken its
    // header line from the paragraph before it (whose line numbers cmark-gfm
    // then leaves unset), so both are rebuilt. The rebuild starts on the line
    // after the block before them.
    removal.endEditBlock();
    // A link reference serves every block, those before its definition too.
    if (m_definesReferences)
        return;
    qsizetype last = qsizetype(built.size()) - 1;
    // In the tail "A\n\nB" the open line is 3 and B begins on it, so last falls from 1 to 0 and
    // nothing settles. With a line feed after B, last stays 1 and A settles.
    if (!tail.endsWith('\n')) {
        const int openLine = int(tail.count('\n')) + 1;
        while (last >= 1 && cmark_node_get_start_line(built[last].first) >= openLine)
            --last;
    }
    if (last >= 1 && MarkdownTree::typeName(built[last].first) == QLatin1StringView("table")
        && cmark_node_get_type(built[last - 1].first) == CMARK_NODE_PARAGRAPH)
        --last;
    if (last < 1)
        return;
    // Without an end line there is no telling where the next tail would start, so the mark stays
    // and the same tail is parsed again with the next text.
    const int previousEnd = cmark_node_get_end_line(built[last - 1].first);
    if (previousEnd <= 0)
        return;
    m_stableBlocks += int(last);
    m_stablePosition = built[last].second;
    m_stableBlockFormat = findBlock(m_stablePosition).blockFormat();
    m_stableBytes += lineOffset(tail, previousEnd + 1);
}

// Cuts the document and both copies of the text back to the settled mark, so that a later show()
// can extend the text from there. Does nothing when the mark is already at the end.
void MarkdownDocument::dropUnsettled()
{
    if (m_stableBytes >= m_utf8.size())
        return;
    QTextCursor removal(this);
    removal.beginEditBlock();
    m_rebuiltFrom = m_stablePosition;
    m_replaced.clear();
    m_replacedKnown = false;
    m_openCode.reset();
    removal.setPosition(m_stablePosition);
    removal.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    removal.removeSelectedText();
    removal.setBlockFormat(m_stableBlockFormat);
    removal.endEditBlock();
    m_markdown.truncate(stableLength());
    m_utf8.truncate(m_stableBytes);
}

qreal MarkdownDocument::heightForWidth(qreal width)
{
    // Setting the width lays the document out again, so an equal width is left alone.
    if (!qFuzzyCompare(textWidth(), width))
        setTextWidth(width);
    return size().height();
}

void MarkdownDocument::draw(QPainter *painter, const QRectF &clip, const QColor &textColor,
                            const QList<QAbstractTextDocumentLayout::Selection> &selections) const
{
    QColor bar = m_style.secondary;
    bar.setAlphaF(0.45);
    const int first = documentLayout()->hitTest(clip.topLeft(), Qt::FuzzyHit);
    for (QTextBlock block = findBlock(qMax(0, first)); block.isValid(); block = block.next()) {
        const QRectF rect = documentLayout()->blockBoundingRect(block);
        if (rect.top() > clip.bottom())
            break;
        const int depth = block.blockFormat().intProperty(quoteDepthProperty);
        if (depth <= 0 || !rect.intersects(clip))
            continue;
        // With depth 2 the bars cover 1 to 4 and 15 to 18, left of the text, whose margin is at
        // least 28.
        for (int i = 0; i < depth; ++i)
            painter->fillRect(QRectF(i * quoteStep + 1, rect.top(), 3, rect.height()), bar);
    }
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, textColor);
    context.selections = selections;
    documentLayout()->draw(painter, context);
}

QString MarkdownDocument::linkAt(QPointF point) const
{
    return documentLayout()->anchorAt(point);
}

QVariant MarkdownDocument::loadResource(int, const QUrl &)
{
    // Nothing is read from files or the network: pictures come in through addResource(), and a
    // name not added there finds no data.
    return {};
}

} // namespace talvane
