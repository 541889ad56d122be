/*
 * Parses Markdown with cmark-gfm and converts the result into the MdNode tree that the document
 * writers walk; helpers read text, rows and column widths from that tree and escape text for XML.
 * _markdown refuses oversized tables before parsing and deep nesting before converting, because
 * the converter and the later tree walks recurse. The converted nodes own their strings, so they
 * outlive the cmark tree, which is freed when _markdown returns. Footnote numbers are the
 * converter's only state and start afresh with each call.
 */
#include "agent/agent_document.h"

#include "core/errors.h"
#include "core/markdown_tables.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace talvane::artifact_detail {

namespace {

struct ParserDeleter
{
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};

// Freeing the root releases the whole tree below it, also when a FormatError leaves _markdown
// early.
struct NodeDeleter
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

QString literal(cmark_node *node)
{
    // cmark returns null for a node kind that carries no literal; that becomes an empty string.
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

MdNode textNode(QString text)
{
    MdNode node;
    node.text = std::move(text);
    return node;
}

MdNode element(QString tag)
{
    MdNode node;
    node.tag = std::move(tag);
    return node;
}

/// Turns the cmark tree into MdNodes named as the HTML renderer names them.
class TreeBuilder
{
public:
    // The tight flag concerns only direct paragraph children, whose content moves up into the
    // result. A nested list brings its own setting through convert.
    std::vector<MdNode> children(cmark_node *parent, bool tight = false)
    {
        std::vector<MdNode> nodes;
        for (cmark_node *child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
            // The HTML rendering drops the paragraphs of a tight list's items.
            if (tight && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
                for (MdNode &inner : children(child))
                    nodes.push_back(std::move(inner));
                continue;
            }
            if (cmark_node_get_type(child) == CMARK_NODE_FOOTNOTE_DEFINITION) {
                footnotes(child, nodes);
                continue;
            }
            nodes.push_back(convert(child));
        }
        return nodes;
    }

private:
    /// Definitions come last in the document; they gather in one section.
    void footnotes(cmark_node *definition, std::vector<MdNode> &nodes)
    {
        // The first definition opens a section holding one ol; the following ones find that
        // section at the back and append to its list.
        if (nodes.empty() || nodes.back().tag != u"section") {
            MdNode section = element(u"section"_s);
            section.children.push_back(element(u"ol"_s));
            nodes.push_back(std::move(section));
        }
        MdNode item = element(u"li"_s);
        item.children = children(definition);
        nodes.back().children.back().children.push_back(std::move(item));
    }

    // Core node kinds are handled in the switch. Tables and strikethrough get their type values at
    // run time, when the extensions register, so they cannot be case labels and are told apart by
    // type string after it.
    MdNode convert(cmark_node *node)
    {
        const char *type = cmark_node_get_type_string(node);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
            return textNode(literal(node));
        case CMARK_NODE_SOFTBREAK:
            return textNode(u"\n"_s);
        case CMARK_NODE_LINEBREAK:
            return element(u"br"_s);
        case CMARK_NODE_PARAGRAPH:
            return withChildren(u"p"_s, node);
        case CMARK_NODE_HEADING:
            return withChildren(u"h"_s + QString::number(cmark_node_get_heading_level(node)), node);
        case CMARK_NODE_BLOCK_QUOTE:
            return withChildren(u"blockquote"_s, node);
        case CMARK_NODE_THEMATIC_BREAK:
            return element(u"hr"_s);
        case CMARK_NODE_CODE_BLOCK: {
            // The pre around the code is what lets a writer tell a block from inline code.
            MdNode code = element(u"code"_s);
            code.children.push_back(textNode(literal(node)));
            MdNode pre = element(u"pre"_s);
            pre.children.push_back(std::move(code));
            return pre;
        }
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            MdNode list = element(ordered ? u"ol"_s : u"ul"_s);
            const bool tight = cmark_node_get_list_tight(node);
            // Items are visited here rather than through children, which would lose the list's
            // tightness.
            for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                list.children.push_back(listItem(item, tight));
            }
            return list;
        }
        case CMARK_NODE_ITEM:
            return listItem(node, false);
        case CMARK_NODE_CODE: {
            MdNode code = element(u"code"_s);
            code.children.push_back(textNode(literal(node)));
            return code;
        }
        case CMARK_NODE_EMPH:
            return withChildren(u"em"_s, node);
        case CMARK_NODE_STRONG:
            return withChildren(u"strong"_s, node);
        case CMARK_NODE_LINK: {
            MdNode link = withChildren(u"a"_s, node);
            link.attributes.insert(u"href"_s, QString::fromUtf8(cmark_node_get_url(node)));
            return link;
        }
        case CMARK_NODE_IMAGE: {
            MdNode image = element(u"img"_s);
            image.attributes.insert(u"src"_s, QString::fromUtf8(cmark_node_get_url(node)));
            QString alt;
            // The description is kept as an attribute and the img element gets no children, so a
            // walk over children alone finds no text in it.
            for (const MdNode &child : children(node))
                alt += _plain(child);
            image.attributes.insert(u"alt"_s, alt);
            return image;
        }
        case CMARK_NODE_FOOTNOTE_REFERENCE: {
            // Shown as its number, counted by first reference like the HTML
            // renderer, without the in-page link.
            const QString label = literal(node);
            auto it = m_footnoteNumbers.find(label);
            // A new label gets the count so far plus one and a repeated one keeps its number:
            // labels a, b, a give 1, 2, 1.
            if (it == m_footnoteNumbers.end())
                it = m_footnoteNumbers.insert(label, int(m_footnoteNumbers.size()) + 1);
            MdNode sup = element(u"sup"_s);
            sup.children.push_back(textNode(QString::number(*it)));
            return sup;
        }
        default:
            break;
        }
        if (std::strcmp(type, "table") == 0)
            return table(node);
        if (std::strcmp(type, "strikethrough") == 0)
            return withChildren(u"del"_s, node);
        // An unknown kind keeps its content: with children it becomes an element named by its type
        // string, without them a text node of its literal.
        if (cmark_node_first_child(node))
            return withChildren(QString::fromUtf8(type), node);
        return textNode(literal(node));
    }

    MdNode withChildren(QString tag, cmark_node *node)
    {
        MdNode result = element(std::move(tag));
        result.children = children(node);
        return result;
    }

    MdNode listItem(cmark_node *item, bool tight)
    {
        MdNode li = element(u"li"_s);
        // The checkbox goes in front of the item's content. A ticked one is marked by the presence
        // of the checked attribute, whose value stays empty.
        if (std::strcmp(cmark_node_get_type_string(item), "tasklist") == 0) {
            MdNode box = element(u"input"_s);
            box.attributes.insert(u"type"_s, u"checkbox"_s);
            if (cmark_gfm_extensions_get_tasklist_item_checked(item))
                box.attributes.insert(u"checked"_s, QString());
            li.children.push_back(std::move(box));
        }
        for (MdNode &child : children(item, tight))
            li.children.push_back(std::move(child));
        return li;
    }

    MdNode table(cmark_node *node)
    {
        MdNode result = element(u"table"_s);
        MdNode head = element(u"thead"_s);
        MdNode body = element(u"tbody"_s);
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            MdNode tr = element(u"tr"_s);
            for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                tr.children.push_back(withChildren(header ? u"th"_s : u"td"_s, cell));
            }
            (header ? head : body).children.push_back(std::move(tr));
        }
        result.children.push_back(std::move(head));
        if (!body.children.empty())
            result.children.push_back(std::move(body));
        return result;
    }

    QHash<QString, int> m_footnoteNumbers;
};

// Unlike _plain it reads no attributes, and it appends to one shared string instead of joining a
// new one at each level.
void appendTextContent(const MdNode &node, QString &out)
{
    if (!node.isElement()) {
        out += node.text;
        return;
    }
    for (const MdNode &child : node.children)
        appendTextContent(child, out);
}

// Descends through thead and tbody until it meets a tr and looks for no further rows inside one,
// so rows come out in document order, header first.
void collectRows(const MdNode &node, AgentCsvRows &rows)
{
    if (!node.isElement())
        return;
    if (node.tag == u"tr") {
        QStringList row;
        row.reserve(qsizetype(node.children.size()));
        for (const MdNode &cell : node.children) {
            QString text;
            appendTextContent(cell, text);
            row.append(text);
        }
        rows.append(row);
        return;
    }
    for (const MdNode &child : node.children)
        collectRows(child, rows);
}

// Whether nodes below `root` nest more than `limit` levels deep, walked
// without recursion.
bool nestsDeeperThan(cmark_node *root, int limit)
{
    // Counts levels below the root, whose children are at depth 1. A document holding a paragraph
    // holding text reaches depth 2, which passes a limit of 2 and exceeds a limit of 1.
    int depth = 0;
    cmark_node *node = root;
    for (;;) {
        if (cmark_node *child = cmark_node_first_child(node)) {
            if (++depth > limit)
                return true;
            node = child;
            continue;
        }
        // Climbs from a finished branch to the nearest ancestor with a next sibling. Testing for
        // the root first keeps the walk inside the tree; the later step to a sibling leaves the
        // depth as it is.
        while (node != root && !cmark_node_next(node)) {
            node = cmark_node_parent(node);
            --depth;
        }
        if (node == root)
            return false;
        node = cmark_node_next(node);
    }
}

// The gap from 0xD800 to 0xDFFF leaves out surrogates, so _x, which passes single UTF-16 units,
// drops a surrogate without its partner.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

std::vector<MdNode> _markdown(const QString &text)
{
    // Registration fills cmark's global extension list: once, whichever
    // worker thread comes first.
    static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
    Q_UNUSED(registered);
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_FOOTNOTES));
    // Extensions must be attached before text is fed; footnotes come from the parser option
    // instead. A name that the registry does not know is skipped.
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = text.toUtf8();
    // The parser pads every table row to its header's columns, building the
    // cells before any writer can count them: refused first.
    if (markdownTableCellBound(utf8) > maxParsedTableCells)
        throw FormatError(u"Document table size"_s);
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    // This check does not recurse, so it can judge any depth before the recursive conversion
    // starts.
    if (nestsDeeperThan(document.get(), maxMarkdownDepth))
        throw FormatError(u"Document nesting"_s);
    return TreeBuilder().children(document.get());
}

QString _plain(const MdNode &node)
{
    if (!node.isElement())
        return node.text;
    if (node.tag == u"br")
        return u"\n"_s;
    if (node.tag == u"img")
        return node.attributes.value(u"alt"_s);
    QString text;
    for (const MdNode &child : node.children)
        text += _plain(child);
    if (node.tag == u"a" && node.attributes.contains(u"href"_s))
        text += u" ("_s + node.attributes.value(u"href"_s) + u')';
    return text;
}

AgentCsvRows _table(const MdNode &element)
{
    AgentCsvRows rows;
    collectRows(element, rows);
    return rows;
}

QList<double> _widths(const AgentCsvRows &rows)
{
    qsizetype columns = 0;
    for (const QStringList &row : rows)
        columns = std::max(columns, row.size());
    QList<double> widths(columns, 0.0);
    for (const QStringList &row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            // Converting to UCS-4 makes a character stored as a surrogate pair count once.
            const double points = double(QStringView(row[c]).toUcs4().size());
            widths[c] = std::max(widths[c], points);
        }
    }
    // A column of 3 becomes 8, one of 25 stays and one of 90 becomes 40. The lower bound also
    // keeps the sum of the widths above zero whenever there is a column, which matters to a caller
    // that divides by it.
    for (double &width : widths)
        width = std::clamp(width, 8.0, 40.0);
    return widths;
}

QString _x(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        // A complete pair is copied whole before the checks below, which look at one unit at a
        // time and would drop both halves.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
        if (!isXmlChar(unit))
            continue;
        switch (unit) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        case u'>':
            // Looks at what was written, not at the input, so a sequence that arises only after a
            // dropped character is caught too: two closing brackets, a 0x01 and a greater-than
            // sign still end in the entity.
            out += out.endsWith(u"]]") ? u"&gt;" : u">";
            break;
        default:
            // The range takes in 0x7F and leaves out 0x85, which is copied as it is. For example,
            // 0x80 becomes a character reference with the hexadecimal digits 80.
            if ((unit >= 0x7F && unit <= 0x84) || (unit >= 0x86 && unit <= 0x9F))
                out += u"&#x"_s + QString::number(unit, 16).toUpper() + u';';
            else
                out += QChar(unit);
        }
    }
    return out;
}

} // namespace talvane::artifact_detail
