/*
 * Parses a text with cmark-gfm into a tree the object owns, leaving out the table extension when
 * the tables could grow too large, and reads node names and literals.
 */
#include "chat/markdown_tree.h"

#include "core/markdown_tables.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <string_view>

namespace talvane {

namespace {

constexpr const char *extensionNames[] = {"table", "strikethrough", "tasklist", "autolink"};

} // namespace

MarkdownTree::MarkdownTree(const QByteArray &utf8)
{
    // Extensions are looked up by name below, which finds nothing until they are registered.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_VALIDATE_UTF8);
    const bool tables = markdownTableCellBound(utf8) <= maxTableCells;
    for (const char *name : extensionNames) {
        if (!tables && std::string_view(name) == "table")
            continue;
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    // The finished tree belongs to the caller, so freeing the parser next leaves it intact.
    m_root.reset(cmark_parser_finish(parser));
    cmark_parser_free(parser);
}

void MarkdownTree::Free::operator()(cmark_node *node) const
{
    cmark_node_free(node);
}

QLatin1StringView MarkdownTree::typeName(cmark_node *node)
{
    return QLatin1StringView(cmark_node_get_type_string(node));
}

QString MarkdownTree::literal(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    // Nodes that carry no literal, such as paragraphs, give a null string.
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace talvane
