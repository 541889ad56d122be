#pragma once

#include <QAbstractTextDocumentLayout>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTextCursor>

#include <optional>

#include <utility>
#include <vector>

class QTextDocument;

namespace talvane {

/// Laid-out text documents stacked in a column, read as one text for
/// selecting with the mouse: character positions run through the documents
/// in order, the first position of a document following the last of the one
/// before (its closing paragraph end included). Holds no document; the
/// documents must outlive it and keep their layout while it is used.
class TextColumn final
{
public:
    /// A document and the top of its box in column coordinates.
    void add(QTextDocument *document, qreal top);
    [[nodiscard]] bool isEmpty() const { return m_entries.empty(); }

    /// The position nearest to `point` (column coordinates): the start above
    /// the column, the end below it, the next document's start between two.
    [[nodiscard]] int positionAt(QPointF point) const;
    /// The start and the end of the word at `position`.
    [[nodiscard]] std::pair<int, int> wordAt(int position) const;
    /// The text between two positions (in either order) as plain text, a
    /// line break between paragraphs, table cells and documents, none at its
    /// ends.
    [[nodiscard]] QString textBetween(int from, int to) const;
    /// The selection that paints the part of [from, to) that falls in
    /// document `index`, in `format`; none when nothing of it does.
    [[nodiscard]] QList<QAbstractTextDocumentLayout::Selection> selectionsIn(
        int index, int from, int to, const QTextCharFormat &format) const;

private:
    struct Entry
    {
        QTextDocument *document;
        qreal top;
        /// The column position of the document's first character.
        int start;
    };

    [[nodiscard]] int length(const Entry &entry) const;
    /// A cursor over the part of [from, to) (either order) in `entry`; none
    /// when nothing of it falls there.
    [[nodiscard]] std::optional<QTextCursor> cursorIn(const Entry &entry, int from, int to) const;

    std::vector<Entry> m_entries;
};

} // namespace talvane
