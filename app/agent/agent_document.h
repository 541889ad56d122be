#pragma once

// Shared pieces of the agent's document writers. Internal to app/agent: only
// the writers, the encoder and their tests include this header.

#include "agent/agent_artifact_encoding.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace talvane::artifact_detail {

/// The font of every PDF: WenQuanYi Micro Hei from Debian's fonts-wqy-microhei,
/// a TrueType (glyf) face covering Latin and Chinese, so that Qt embeds a
/// subset of it. Read from the system at run time rather than compiled into
/// the application.
inline constexpr char kPdfFontPath[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

/// One node of a Markdown document tree. An element carries the tag name of the
/// usual HTML rendering ("p", "h1", "ul", "li", "table", "tr", "td", "a", ...);
/// a node with an empty tag is a text node holding `text`.
struct MdNode
{
    QString tag;
    QString text;
    QMap<QString, QString> attributes;
    std::vector<MdNode> children;

    [[nodiscard]] bool isElement() const { return !tag.isEmpty(); }
};

/// How deep Markdown elements may nest in a document: the trees are walked
/// recursively, and real documents stay far below.
inline constexpr int maxMarkdownDepth = 100;

/// How many table cells a document may hold, over all its tables: every row
/// counts the header's columns, however few of them the Markdown row wrote.
/// Room for a table of 10,000 rows of eight columns.
inline constexpr qsizetype maxTableCells = 100000;

/// The most table cells a Markdown text may ask the parser for (by
/// markdownTableCellBound, which counts high): far more than any writer takes.
inline constexpr qsizetype maxParsedTableCells = 500000;

/// The top-level nodes of a Markdown text read as CommonMark with the GitHub
/// extensions (tables, task lists, footnotes, strikethrough, autolinks). Raw
/// HTML, inline or as a block, is a text node holding the markup; a soft line
/// break is a line feed in the text. Throws FormatError "Document nesting"
/// when elements nest deeper than maxMarkdownDepth, and "Document table size"
/// before parsing a text whose tables could hold more than
/// maxParsedTableCells cells. Any thread.
[[nodiscard]] std::vector<MdNode> _markdown(const QString &text);

/// The plain text of a node: text as is, "br" a line feed, "img" its alt text,
/// any other element its children's text run together, a link followed by
/// " (" + href + ")".
[[nodiscard]] QString _plain(const MdNode &node);

/// The rows of a table element: one per "tr", each the text content of the
/// row's child nodes (no link targets, no image texts).
[[nodiscard]] AgentCsvRows _table(const MdNode &element);

/// One width per column of the longest row: the most code points of a field of
/// that column, clamped to 8..40.
[[nodiscard]] QList<double> _widths(const AgentCsvRows &rows);

/// `text` made safe as XML character data and attribute values: "&", "<", and
/// both quotes become entities, "]]>" becomes "]]&gt;", C1 controls become
/// character references, and code points that XML 1.0 does not allow are
/// dropped.
[[nodiscard]] QString _x(QStringView text);

/// Packs named XML texts, in order, as a ZIP archive of Deflate entries
/// (UTF-8 names, mode 0644, the current time). Throws Error when the zip
/// library fails.
[[nodiscard]] QByteArray _zip(const QList<std::pair<QString, QString>> &parts);

/// The .docx package of a Markdown text. Throws FormatError "Document table
/// size" for a table of no or more than 12 columns or for more than
/// maxTableCells cells, and the errors of `_markdown`.
[[nodiscard]] QByteArray _docx(const QString &content);

/// The .xlsx package of a CSV text: the CSV errors, FormatError
/// "Spreadsheet size" or "Spreadsheet cell too tall; split into rows".
[[nodiscard]] QByteArray _xlsx(const QString &content);

/// The .xlsx package of rows that passed the size limits of `_xlsx`. Throws
/// FormatError "Spreadsheet cell too tall; split into rows".
[[nodiscard]] QByteArray _workbook(const AgentCsvRows &rows);

/// The PDF of a Markdown text set in the registered font `family`. Throws
/// FormatError "PDF table size" for a table row of more than 12 cells or for
/// more than maxTableCells cells, and the errors of `_markdown`. Needs a
/// QGuiApplication; any thread.
[[nodiscard]] QByteArray _pdf(const QString &content, const QString &family);

/// Runs `job` in a worker thread and delivers its bytes, or its exception, on
/// the awaiting thread.
[[nodiscard]] QCoro::Task<QByteArray> _inWorker(std::function<QByteArray()> job);

} // namespace talvane::artifact_detail
