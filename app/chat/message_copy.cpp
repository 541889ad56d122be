/*
 * Turns a chat message into clipboard content: its source text, or a readable plain version paired
 * with HTML. For Markdown, each of the two conversions parses the text into its own MarkdownTree.
 * The plain one walks the nodes and gathers their text, while the HTML one first rewrites nodes in
 * place and then lets cmark render the tree. Both halves are built before the channel call, so the
 * plain one is at hand if that call reports no success.
 */
#include "chat/message_copy.h"

#include "chat/markdown_tree.h"
#include "core/binary_messenger.h"
#include "core/host_channels.h"
#include "core/method_channel.h"
#include "core/ordered_map.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringView>

#include <cmark-gfm.h>

#include <vector>

namespace talvane {

namespace {

// The tight flag sits on the list, not on the item or paragraph, so this looks two levels up.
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
    // Table nodes come from a cmark extension whose types are registered at run time and cannot be
    // case labels, so their names are compared.
    default: {
        const QLatin1StringView name = MarkdownTree::typeName(node);
        return name == QLatin1StringView("table_row") || name == QLatin1StringView("table_header");
    }
    }
}

cmark_node *textNode(const char *literal)
{
    cmark_node *text = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(text, literal);
    return text;
}

/// Turns raw HTML into text and images that would load something into links.
void makeSafe(cmark_node *root)
{
    // Nodes are collected first and changed after the walk, because replacing or freeing them
    // under a running iterator would break it.
    std::vector<cmark_node *> nodes;
    cmark_iter *iter = cmark_iter_new(root);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER
            && (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE
                || type == CMARK_NODE_IMAGE))
            nodes.push_back(node);
    }
    cmark_iter_free(iter);
    for (cmark_node *node : nodes) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HTML_INLINE:
            // The new node copies the literal, and replacing only unlinks the old node, so it
            // still has to be freed.
            cmark_node_replace(node, textNode(cmark_node_get_literal(node)));
            cmark_node_free(node);
            break;
        case CMARK_NODE_HTML_BLOCK: {
            cmark_node *paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
            cmark_node_append_child(paragraph, textNode(cmark_node_get_literal(node)));
            cmark_node_replace(node, paragraph);
            cmark_node_free(node);
            break;
        }
        default: {
            const char *url = cmark_node_get_url(node);
            if (url && QByteArray(url).startsWith("data:image/"))
                break;
            cmark_node *link = cmark_node_new(CMARK_NODE_LINK);
            cmark_node_set_url(link, url ? url : "");
            // Without alternative text the link would have nothing to show, so its URL becomes its
            // text.
            if (!cmark_node_first_child(node))
                cmark_node_append_child(link, textNode(url ? url : ""));
            // Appending a child unlinks it from the image, which ends the loop. The children must
            // move before the free, which would take them along: a nested image may still be
            // waiting in `nodes`.
            while (cmark_node *child = cmark_node_first_child(node))
                cmark_node_append_child(link, child);
            cmark_node_replace(node, link);
            cmark_node_free(node);
        }
        }
    }
}

QString plainKey()
{
    return QStringLiteral("plain");
}

QString htmlKey()
{
    return QStringLiteral("html");
}

QString escapedParagraph(const QString &text)
{
    QString html = text.toHtmlEscaped();
    // The order matters: these entities come after the general escaping, which would turn their
    // "&" into "&amp;", and the tags are added last so that they stay tags. "a/b" gives
    // "<p>a&#47;b</p>".
    html.replace(u'\'', QLatin1StringView("&#39;")).replace(u'/', QLatin1StringView("&#47;"));
    html.replace(u'\n', QLatin1StringView("<br>"));
    return QStringLiteral("<p>") + html + QStringLiteral("</p>");
}

} // namespace

QString safeMarkdownHtml(const QString &text)
{
    const MarkdownTree tree(text);
    makeSafe(tree.root());
    char *html = cmark_render_html(tree.root(), CMARK_OPT_DEFAULT, nullptr);
    QString result = QString::fromUtf8(html);
    free(html);
    if (!result.endsWith(u'\n'))
        result += u'\n';
    return result;
}

// The text and writer are taken by value so that they live on across the await; `messenger` is a
// reference and must outlive the task.
QCoro::Task<> copyMessage(QString text, MessageCopyFormat format, bool isMarkdown,
                          BinaryMessenger &messenger, PlainClipboardWriter writePlain)
{
    if (!writePlain)
        writePlain = [](const QString &plain) { QGuiApplication::clipboard()->setText(plain); };
    if (format == MessageCopyFormat::markdown) {
        writePlain(text);
        co_return;
    }
    const QString plain = isMarkdown ? readableMarkdown(text) : text;
    const QString html = isMarkdown ? safeMarkdownHtml(text) : escapedParagraph(text);
    QVariant arguments = QVariant::fromValue(OrderedMap{{plainKey(), plain}, {htmlKey(), html}});
    MethodChannel channel(hostChannels::clipboard, messenger);
    const MethodReply reply = co_await channel.invokeMethod(hostChannels::setHtmlMethod,
                                                            std::move(arguments));
    if (!reply.isSuccess())
        writePlain(plain);
}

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
        // cmark reports leaf nodes with an enter event only, so these blocks get their closing
        // line breaks on entering.
        const bool leaf = type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK
                          || type == CMARK_NODE_THEMATIC_BREAK;
        if (event == CMARK_EVENT_EXIT || leaf) {
            if (MarkdownTree::typeName(node) == QLatin1StringView("table_cell"))
                out += u'\t';
            if (endsWithLineBreak(node))
                out += u'\n';
            // A top-level block adds a second break, which makes the blank line between blocks: a
            // heading "A" before a paragraph "b" gives "A\n\nb\n\n", trimmed to "A\n\nb".
            if (cmark_node_get_type(cmark_node_parent(node)) == CMARK_NODE_DOCUMENT)
                out += u'\n';
        }
    }
    cmark_iter_free(iter);
    // The literal of a filled code block already ends with a break, so with the two added above a
    // top-level one ends in three.
    static const QRegularExpression blankRuns(QStringLiteral("\n{3,}"));
    out.replace(blankRuns, QStringLiteral("\n\n"));
    return out.trimmed();
}

qsizetype visibleCharacterCount(const QString &text)
{
    qsizetype count = 0;
    for (const char32_t codePoint : QStringView(text).toUcs4()) {
        // Working on code points counts a surrogate pair once, so "a 😀" gives 2. The byte-order
        // mark is tested by itself because Qt does not class it as a space.
        if (codePoint > 0xFFFF || (!QChar::isSpace(codePoint) && codePoint != 0xFEFF))
            ++count;
    }
    return count;
}

} // namespace talvane
