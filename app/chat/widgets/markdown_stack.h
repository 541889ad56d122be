#pragma once

#include "chat/widgets/markdown_document.h"
#include "chat/widgets/text_column.h"

#include <memory>
#include <vector>

namespace talvane {

/// A reply's Markdown shown as a column of MarkdownDocuments. While a reply
/// streams in, every `blocksPerDocument` settled top-level blocks are closed
/// into a document of their own, so that an appended piece re-parses and
/// re-lays only the last, short document, whatever the length of the reply.
/// A text shown at once (a stored reply), or one that defines link
/// references, stays one document.
///
/// Each document keeps its layout for the last width asked. GUI thread only.
class MarkdownStack final
{
public:
    static constexpr int blocksPerDocument = 50;
    /// The space between two documents of the column.
    static constexpr int documentGap = 8;

    explicit MarkdownStack(MarkdownStyle style);
    ~MarkdownStack();

    /// Shows `text`; a text that extends the one shown before re-parses only
    /// the end of the last document. Line breaks "\r\n" and "\r" read as "\n".
    void show(const QString &text);
    /// The text shown, with its line breaks as read.
    [[nodiscard]] const QString &markdown() const { return m_markdown; }
    /// Rebuilds every document in another look.
    void setStyle(const MarkdownStyle &style);

    /// Lays the column out at `width` and returns its height.
    qreal heightForWidth(qreal width);
    /// The width, at most `maxWidth`, that the column's widest line needs when
    /// laid out at `maxWidth`: laid out at this width it breaks its lines as at
    /// `maxWidth`, and what spans the whole width (rules, right-to-left lines)
    /// spans only this. Each document is measured again only when it changed.
    qreal fittedWidth(qreal maxWidth);
    /// Paints the column laid out at its current width with its top left at
    /// the painter's origin, within `clip` (column coordinates), with the
    /// text between the column positions of `selection` (either order) painted
    /// in `selected`.
    void draw(QPainter *painter, const QRectF &clip, const QColor &textColor,
              std::pair<int, int> selection = {}, const QTextCharFormat &selected = {}) const;
    /// The documents as one text, laid out at the current width.
    [[nodiscard]] TextColumn column() const;
    /// The address of the link at `point` (column coordinates), or empty.
    [[nodiscard]] QString linkAt(QPointF point) const;
    /// The top (column coordinates, after `heightForWidth`) of the first
    /// document that the last `show` changed; what lies above it is as before.
    [[nodiscard]] qreal changedTop() const;
    [[nodiscard]] int documentCount() const { return int(m_documents.size()); }
    [[nodiscard]] const MarkdownDocument &document(int index) const
    {
        return *m_documents[std::size_t(index)].document;
    }

private:
    struct Part
    {
        std::unique_ptr<MarkdownDocument> document;
        /// Where the document's text starts in the whole markdown.
        qsizetype start = 0;
        qreal top = 0;
        /// The widest line's width when laid out at `measuredAt` (-1: not measured).
        qreal widest = 0;
        qreal measuredAt = -1;
    };

    void reset();

    MarkdownStyle m_style;
    QString m_markdown;
    std::vector<Part> m_documents;
    qreal m_width = -1;
    std::size_t m_firstChanged = 0;
};

} // namespace talvane
