#include "chat/message_copy.h"

#include "chat/markdown_tree.h"

#include <QRegularExpression>
#include <QStringView>

#include <cmark-gfm.h>

namespace talvane {

namespace {

bool inTightList(cmark_node *paragraph)
{
    cmark_node *item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
        return false;
    cmark_node *list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
}

bool endsWithLineBreak(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
        return !inTightList(node);
    case CMARK_NODE_ITEM:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_HEADING:
        return true;
    default: {
        const QLatin1StringView name = MarkdownTree::typeName(node);
        return name == QLatin1StringView("table_row") || name == QLatin1StringView("table_header");
    }
    }
}

} // namespace

QString readableMarkdown(const QString &text)
{
    const MarkdownTree tree(text);
    QString out;
    cmark_iter *iter = cmark_iter_new(tree.root());
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_DOCUMENT)
            continue;
        if (event == CMARK_EVENT_ENTER) {
            switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE:
                out += MarkdownTree::literal(node);
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                out += u'\n';
                break;
            case CMARK_NODE_ITEM:
                out += u"• ";
                break;
            default:
                break;
            }
        }
        const bool leaf = type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK
            || type == CMARK_NODE_THEMATIC_BREAK;
        if (event == CMARK_EVENT_EXIT || leaf) {
            if (MarkdownTree::typeName(node) == QLatin1StringView("table_cell"))
                out += u'\t';
            if (endsWithLineBreak(node))
                out += u'\n';
            if (cmark_node_get_type(cmark_node_parent(node)) == CMARK_NODE_DOCUMENT)
                out += u'\n';
        }
    }
    cmark_iter_free(iter);
    static const QRegularExpression blankRuns(QStringLiteral("\n{3,}"));
    out.replace(blankRuns, QStringLiteral("\n\n"));
    return out.trimmed();
}

qsizetype visibleCharacterCount(const QString &text)
{
    qsizetype count = 0;
    for (const char32_t codePoint : QStringView(text).toUcs4()) {
        if (codePoint > 0xFFFF || (!QChar::isSpace(codePoint) && codePoint != 0xFEFF))
            ++count;
    }
    return count;
}

} // namespace talvane
