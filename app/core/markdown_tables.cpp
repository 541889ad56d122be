#include "core/markdown_tables.h"

namespace talvane {

namespace {

bool isBlank(QByteArrayView line)
{
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// The columns of a line that may be a table's delimiter row ("| --- | :-: |"),
// after the markers of the quotes and list items around it; 0 when it cannot be.
qsizetype delimiterColumns(QByteArrayView line)
{
    qsizetype at = 0;
    while (at < line.size() && QByteArrayView(" \t>*+0123456789.)").contains(line[at]))
        ++at;
    qsizetype pipes = 0;
    bool dash = false;
    // Pipes at the row's ends only frame it.
    char first = 0;
    char last = 0;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c != ' ' && c != '\t' && c != '\r') {
            first = first ? first : c;
            last = c;
        }
        switch (c) {
        case '|':
            ++pipes;
            break;
        case '-':
            dash = true;
            break;
        case ':':
        case ' ':
        case '\t':
        case '\r':
            break;
        default:
            return 0;
        }
    }
    if (!dash)
        return 0;
    return qMax(qsizetype(1), pipes + 1 - (first == '|' ? 1 : 0) - (last == '|' && pipes > 1 ? 1 : 0));
}

} // namespace

qsizetype markdownTableCellBound(QByteArrayView utf8)
{
    qsizetype cells = 0;
    qsizetype columns = 0;
    bool afterText = false;
    while (!utf8.isEmpty()) {
        const qsizetype lineFeed = utf8.indexOf('\n');
        const QByteArrayView line = lineFeed < 0 ? utf8 : utf8.first(lineFeed);
        utf8 = lineFeed < 0 ? QByteArrayView() : utf8.sliced(lineFeed + 1);
        if (isBlank(line)) {
            columns = 0;
            afterText = false;
            continue;
        }
        if (columns > 0) {
            cells += columns;
        } else if (afterText) {
            // The header and the delimiter row.
            columns = delimiterColumns(line);
            cells += 2 * columns;
        }
        afterText = true;
    }
    return cells;
}

} // namespace talvane
