#pragma once

#include <QByteArrayView>

namespace talvane {

/// An upper bound of the table cells cmark-gfm builds for the Markdown text
/// `utf8`. Its table extension pads every row to the columns of its header,
/// and any line up to the next blank one may be a row, so a few kilobytes can
/// ask for millions of cells (and a parse of gigabytes). A linear scan that
/// counts, for each delimiter row after a line of text, its columns times the
/// lines up to the next blank line; tables inside quotes and list items count
/// too.
[[nodiscard]] qsizetype markdownTableCellBound(QByteArrayView utf8);

} // namespace talvane
