#pragma once

#include <QString>

namespace talvane {

/// The readable text of a Markdown reply without its syntax: links keep their
/// text, images their alternative text, list items begin with "• ", table
/// cells end with a tab and rows with a line break, code blocks keep their
/// lines, raw HTML stays as written. Runs of blank lines collapse to one and
/// the ends are trimmed. Never fails; malformed Markdown is read as text.
[[nodiscard]] QString readableMarkdown(const QString &text);

/// The number of code points of `text` that are not white space (Unicode
/// white space and the byte-order mark), as shown in a message's character
/// count.
[[nodiscard]] qsizetype visibleCharacterCount(const QString &text);

} // namespace talvane
