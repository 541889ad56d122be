/*
 * Shows one Markdown text as a column of documents stacked from top to bottom, so that a growing
 * text mostly costs work in the last one. Showing a text feeds the last document and splits off
 * its settled blocks once there are enough of them. Asking for the height then lays the documents
 * out and sets their tops, which drawing, link lookup and the changed position read, so it has to
 * come after each new text or style and before those.
 */
#include "chat/widgets/markdown_stack.h"

#include <QPainter>

#include <cmath>

namespace talvane {

MarkdownStack::MarkdownStack(MarkdownStyle style) : m_style(std::move(style))
{
    reset();
}

MarkdownStack::~MarkdownStack() = default;

void MarkdownStack::reset()
{
    // Leaves one empty document starting at offset 0, since the other methods take the last
    // document without checking that there is one.
    m_firstChanged = 0;
    m_documents.clear();
    m_documents.push_back(Part{std::make_unique<MarkdownDocument>(m_style), 0, 0});
    m_width = -1;
}

void MarkdownStack::show(const QString &text)
{
    // Line breaks as the documents read them, so that their settled lengths
    // are offsets into this text.
    QString markdown = text;
    // The pair goes first: replacing a lone "\r" before it would turn each "\r\n" into two line
    // breaks.
    markdown.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n")).replace(u'\r', u'\n');
    if (markdown == m_markdown)
        return;
    // The same text without its trailing white space (a stored reply) looks the same.
    if (m_markdown.startsWith(markdown)
        && QStringView(m_markdown).mid(markdown.size()).trimmed().isEmpty() && !markdown.isEmpty()) {
        m_markdown = markdown;
        return;
    }
    const bool extends = !m_markdown.isEmpty() && markdown.startsWith(m_markdown);
    if (!extends && m_documents.size() > 1)
        reset();
    m_markdown = markdown;
    m_width = -1;
    // Taken before any split below, so it names the document that held the old end of the text;
    // documents split off later come after it.
    m_firstChanged = extends ? m_documents.size() - 1 : 0;
    m_documents.back().measuredAt = -1;
    m_documents.back().document->show(markdown.mid(m_documents.back().start));
    if (!extends)
        return;
    // Documents parsed apart would not see a link reference defined in
    // another: a text that defines one goes back into a single document.
    if (m_documents.size() > 1 && m_documents.back().document->definesReferences()) {
        reset();
        m_documents.back().document->show(markdown);
        return;
    }
    // Streaming: close the settled blocks of the last document into a
    // document of their own and continue in a new one.
    while (m_documents.back().document->stableBlocks() >= blocksPerDocument) {
        // With a last document starting at 1000 and 400 settled units, it is cut to those 400 and
        // the next one starts at 1400 with the rest. The loop goes on while that rest has enough
        // settled blocks itself.
        Part &last = m_documents.back();
        const qsizetype settled = last.document->stableLength();
        if (settled <= 0)
            break;
        last.document->dropUnsettled();
        last.measuredAt = -1;
        Part next{std::make_unique<MarkdownDocument>(m_style), last.start + settled, 0};
        next.document->show(markdown.mid(next.start));
        m_documents.push_back(std::move(next));
    }
}

void MarkdownStack::setStyle(const MarkdownStyle &style)
{
    m_style = style;
    for (Part &part : m_documents) {
        part.document->setStyle(style);
        part.measuredAt = -1;
    }
    m_width = -1;
}

qreal MarkdownStack::heightForWidth(qreal width)
{
    // At an unchanged width the stored tops still hold, so only the last document is asked.
    if (qFuzzyCompare(m_width, width) && m_width >= 0) {
        const Part &last = m_documents.back();
        return last.top + last.document->heightForWidth(width);
    }
    m_width = width;
    qreal top = 0;
    for (Part &part : m_documents) {
        part.top = top;
        top += part.document->heightForWidth(width) + documentGap;
    }
    // The loop adds a gap after every document; the one below the last is taken off again.
    return top - documentGap;
}

qreal MarkdownStack::changedTop() const
{
    const Part &part = m_documents[std::min(m_firstChanged, m_documents.size() - 1)];
    return part.top + part.document->changedTop();
}

qreal MarkdownStack::fittedWidth(qreal maxWidth)
{
    qreal widest = 0;
    for (Part &part : m_documents) {
        if (!qFuzzyCompare(part.measuredAt, maxWidth)) {
            part.document->heightForWidth(maxWidth);
            part.widest = part.document->idealWidth();
            part.measuredAt = maxWidth;
            // Measuring has laid this document out at `maxWidth`, so the next height request must
            // lay out at its own width again.
            m_width = -1;
        }
        widest = qMax(widest, part.widest);
    }
    // A widest line of 120.3 gives 122, unless `maxWidth` is smaller.
    return qMin(maxWidth, std::ceil(widest) + 1);
}

void MarkdownStack::draw(QPainter *painter, const QRectF &clip, const QColor &textColor,
                         std::pair<int, int> selection, const QTextCharFormat &selected) const
{
    const TextColumn text = selection.first != selection.second ? column() : TextColumn();
    for (std::size_t i = 0; i < m_documents.size(); ++i) {
        const Part &part = m_documents[i];
        const qreal height = part.document->size().height();
        // Tops grow with the index, so no later document can reach the clip either.
        if (part.top > clip.bottom())
            break;
        if (part.top + height < clip.top())
            continue;
        painter->save();
        painter->translate(0, part.top);
        part.document->draw(painter, clip.translated(0, -part.top), textColor,
                            text.selectionsIn(int(i), selection.first, selection.second, selected));
        painter->restore();
    }
}

TextColumn MarkdownStack::column() const
{
    TextColumn text;
    for (const Part &part : m_documents)
        text.add(part.document.get(), part.top);
    return text;
}

QString MarkdownStack::linkAt(QPointF point) const
{
    for (const Part &part : m_documents) {
        // A point in the gap between two documents matches neither and gives an empty address.
        if (point.y() >= part.top && point.y() < part.top + part.document->size().height())
            return part.document->linkAt(point - QPointF(0, part.top));
    }
    return {};
}

} // namespace talvane
