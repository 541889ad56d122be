/*
 * Joins several text documents, stacked vertically, into one range of positions, so that a
 * selection can run across them. add() gives each document a start after the previous one's end;
 * the other methods turn a shared position into a local one by subtracting that start. Documents
 * must be added from top to bottom, and their length must not change afterwards, because the
 * starts are computed once.
 */
#include "chat/widgets/text_column.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

namespace talvane {

void TextColumn::add(QTextDocument *document, qreal top)
{
    // "Hello" counts 6 characters with its paragraph end, so it takes 0 to 5 and the next document
    // starts at 6.
    const int start = m_entries.empty() ? 0 : m_entries.back().start + length(m_entries.back());
    m_entries.push_back({document, top, start});
}

int TextColumn::length(const Entry &entry) const
{
    return entry.document->characterCount();
}

// Cuts the range to one document, in local positions. With "Hello" at 0 and "World" at 6, the
// range 3 to 8 gives 3 to 5 ("lo") and 0 to 2 ("Wo"). The ends may come in either order; an empty
// overlap gives nullopt.
std::optional<QTextCursor> TextColumn::cursorIn(const Entry &entry, int from, int to) const
{
    if (from > to)
        std::swap(from, to);
    const int first = std::max(from, entry.start) - entry.start;
    const int last = std::min(to, entry.start + length(entry) - 1) - entry.start;
    if (first >= last)
        return std::nullopt;
    QTextCursor cursor(entry.document);
    cursor.setPosition(first);
    cursor.setPosition(last, QTextCursor::KeepAnchor);
    return cursor;
}

int TextColumn::positionAt(QPointF point) const
{
    if (m_entries.empty())
        return 0;
    for (const Entry &entry : m_entries) {
        // A point above a document, including the gap before it, maps to that document's start; a
        // point below the last one maps to its final position.
        if (point.y() < entry.top)
            return entry.start;
        const qreal height = entry.document->size().height();
        if (point.y() < entry.top + height) {
            const int at = entry.document->documentLayout()->hitTest(point - QPointF(0, entry.top),
                                                                     Qt::FuzzyHit);
            // Clamping keeps a miss, reported as -1, inside this document.
            return entry.start + std::clamp(at, 0, length(entry) - 1);
        }
    }
    const Entry &last = m_entries.back();
    return last.start + length(last) - 1;
}

std::pair<int, int> TextColumn::wordAt(int position) const
{
    for (const Entry &entry : m_entries) {
        if (position < entry.start || position >= entry.start + length(entry))
            continue;
        QTextCursor cursor(entry.document);
        cursor.setPosition(position - entry.start);
        cursor.select(QTextCursor::WordUnderCursor);
        return {entry.start + cursor.selectionStart(), entry.start + cursor.selectionEnd()};
    }
    // A position outside the documents gives an empty range.
    return {position, position};
}

QString TextColumn::textBetween(int from, int to) const
{
    // Line breaks at the ends of a document's part come from its empty first
    // block and its closing paragraph end, not from text the user meant to
    // take; documents follow each other as paragraphs do.
    const auto trimmed = [](const QString &text) {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && text.at(begin) == u'\n')
            ++begin;
        while (end > begin && text.at(end - 1) == u'\n')
            --end;
        return text.mid(begin, end - begin);
    };
    QStringList parts;
    for (const Entry &entry : m_entries) {
        const std::optional<QTextCursor> cursor = cursorIn(entry, from, to);
        if (!cursor)
            continue;
        // Empty parts are dropped, so the join adds no blank lines between documents.
        if (const QString part = trimmed(cursor->selection().toPlainText()); !part.isEmpty())
            parts.append(part);
    }
    return parts.join(u'\n');
}

// Gives a document's painter its share of the selection, or an empty list if the index is out of
// range or the selection misses it.
QList<QAbstractTextDocumentLayout::Selection> TextColumn::selectionsIn(
    int index, int from, int to, const QTextCharFormat &format) const
{
    if (index < 0 || index >= int(m_entries.size()))
        return {};
    if (const std::optional<QTextCursor> cursor = cursorIn(m_entries[std::size_t(index)], from, to))
        return {QAbstractTextDocumentLayout::Selection{*cursor, format}};
    return {};
}

} // namespace talvane
