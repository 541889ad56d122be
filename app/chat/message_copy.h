#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

class BinaryMessenger;

/// How a message is copied: its text as written, or readable plain text
/// together with HTML for rich editors.
enum class MessageCopyFormat { markdown, formatted };

/// Puts plain text on the system clipboard.
using PlainClipboardWriter = std::function<void(const QString &text)>;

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

/// The HTML of a Markdown reply for a rich copy, made safe like the reply's
/// view: raw HTML is written as escaped text, and images other than `data:`
/// ones become links with their alternative text, so that pasting it loads
/// nothing. Ends with "\n".
[[nodiscard]] QString safeMarkdownHtml(const QString &text);

/// Copies a message. `markdown`: the text as plain text. `formatted`: the
/// readable text (of a Markdown reply, else the text) with its HTML, sent
/// through "setHtml" on "quenmoor/clipboard" of `messenger`; when nobody
/// serves that channel or the launcher reports an error, the plain half goes
/// to `writePlain` instead (by default the system clipboard). Other failures
/// pass on.
QCoro::Task<> copyMessage(QString text, MessageCopyFormat format, bool isMarkdown,
                          BinaryMessenger &messenger, PlainClipboardWriter writePlain = {});

} // namespace talvane
