#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct cmark_node;

namespace talvane {

/// One text parsed as GitHub-flavoured Markdown by cmark-gfm: tables, fenced
/// code, strike-through, task lists and autolinks; raw HTML is kept as
/// literal nodes, never rendered. Invalid UTF-8 is replaced while parsing.
/// A text whose tables could hold more than `maxTableCells` cells (by
/// markdownTableCellBound; the parser pads every row) is read without tables:
/// they show as their text. The tree is freed with the object. Any thread;
/// one object per thread.
class MarkdownTree final
{
public:
    static constexpr qsizetype maxTableCells = 200000;

    explicit MarkdownTree(const QByteArray &utf8);
    explicit MarkdownTree(const QString &text) : MarkdownTree(text.toUtf8()) {}

    /// The document node; never null.
    [[nodiscard]] cmark_node *root() const { return m_root.get(); }

    /// The extension name of a node ("table", "table_row", "table_cell",
    /// "strikethrough", "tasklist"), or the core name ("paragraph", …).
    [[nodiscard]] static QLatin1StringView typeName(cmark_node *node);

    /// The node's literal text (text, code, raw HTML) as UTF-16.
    [[nodiscard]] static QString literal(cmark_node *node);

private:
    struct Free
    {
        void operator()(cmark_node *node) const;
    };
    std::unique_ptr<cmark_node, Free> m_root;
};

} // namespace talvane
