#include "agent/agent_web_reader.h"

#include "api/http_exception.h"
#include "api/http_reply.h"
#include "api/http_request.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <arpa/inet.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace talvane {

/// Wakes the waits of a reader: every reply signal, a finished lookup and
/// `cancel` poke it.
struct AgentWebReader::Notifier final : QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void poke();
};

namespace {

constexpr size_t maxNesting = 1024;
// Far more formatting elements than real pages leave open at once.
constexpr size_t maxOpenFormatting = 64;
// The parser looks for the element an end tag closes down the open elements;
// an end tag that closes none walks them all, without allocating, so the
// parse's own time limit never sees it. Real pages walk a few thousand.
constexpr size_t maxUnmatchedEndTagWalk = 20'000'000;

// One wait's own receiver: QCoro queues a resume for each emission, so a wait
// that is destroyed right after its first resume drops any later one.
class Wake final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void woke();
};

[[noreturn]] void refuse(const char *message)
{
    throw FormatError(QString::fromLatin1(message));
}

QCoro::Task<QStringList> systemLookup(QString host)
{
    try {
        QCoro::Task<QStringList> lookup = HttpClient::resolveHost(std::move(host));
        co_return co_await std::move(lookup);
    } catch (const HttpException &) {
        co_return QStringList();
    }
}

void systemResolve(const QString &host, QObject *context, std::function<void(QStringList)> done)
{
    QCoro::connect(systemLookup(host), context,
                   [done = std::move(done)](QStringList addresses) { done(std::move(addresses)); });
}

bool isPublicIpv4(quint32 a)
{
    const int b0 = int(a >> 24), b1 = int((a >> 16) & 0xFF), b2 = int((a >> 8) & 0xFF);
    switch (b0) {
    case 0:
    case 10:
    case 127:
        return false;
    case 100:
        return !(b1 >= 64 && b1 <= 127);
    case 169:
        return b1 != 254;
    case 172:
        return !(b1 >= 16 && b1 <= 31);
    case 192:
        return b1 != 0 && b1 != 168;
    case 198:
        return b1 != 18 && b1 != 19 && !(b1 == 51 && b2 == 100);
    case 203:
        return !(b1 == 0 && b2 == 113);
    default:
        return b0 < 224;
    }
}

bool isPublicIpv6(const unsigned char *a)
{
    const quint8 b0 = a[0], b1 = a[1], b2 = a[2], b3 = a[3];
    if (b0 < 0x20 || b0 > 0x3F)
        return false;
    if (b0 == 0x20 && b1 == 0x02)
        return false;
    if (b0 == 0x20 && b1 == 0x01 && (b2 == 0x00 || b2 == 0x01))
        return false;
    return !(b0 == 0x20 && b1 == 0x01 && b2 == 0x0D && b3 == 0xB8);
}

struct IpAddress
{
    bool v6 = false;
    quint32 v4 = 0;
    in6_addr bytes{};
};

// The address written `text` in the standard forms ("192.0.2.1", "2001:db8::1",
// "::ffff:192.0.2.1"); none for anything else, host names included.
std::optional<IpAddress> parseIpAddress(const QString &text)
{
    const bool plain = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'.'
               || c == u':';
    });
    if (!plain)
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    IpAddress address;
    in_addr v4{};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1) {
        address.v4 = ntohl(v4.s_addr);
        return address;
    }
    if (inet_pton(AF_INET6, latin.constData(), &address.bytes) == 1) {
        address.v6 = true;
        return address;
    }
    return std::nullopt;
}

bool isPublic(const IpAddress &address)
{
    return address.v6 ? isPublicIpv6(address.bytes.s6_addr) : isPublicIpv4(address.v4);
}

QString mediaType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? contentType : contentType.left(semicolon))
        .trimmed()
        .toLower();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request for one hop: to the checked address, with the URL's host as the
// Host header and the certificate's name.
HttpRequest pageRequest(const QUrl &url, const QString &address, const AgentWebReader::Options &options)
{
    const QString host = url.host(QUrl::EncodeUnicode);
    HttpRequest request;
    request.url = url;
    request.url.setPort(options.connectPort ? int(options.connectPort) : -1);
    request.headers = {{"Host", host.toLatin1()}, {"User-Agent", "Talvane/1.0"}};
    request.connectAddress = address;
    request.peerVerifyName = host;
    request.noProxy = true;
    request.extraCaCertificates = options.caCertificates;
    const AgentWebReader::Timeouts &timeouts = options.timeouts;
    request.connectTimeout = timeouts.connect;
    request.headTimeout = timeouts.head;
    // The reader times each wait for the body itself; Qt's own transfer limit
    // only backs that up and must not cut the connect or head waits short.
    request.idleTimeout = timeouts.connect + timeouts.head + timeouts.chunk;
    return request;
}

// ---- Readable text of HTML.

bool isRemoved(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
        return true;
    default:
        return false;
    }
}

bool endsWithBreak(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_BR:
        return true;
    default:
        return false;
    }
}

const GumboNode *findBody(const GumboNode *root)
{
    if (root->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboVector &children = root->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
            return child;
    }
    return nullptr;
}

// Appends text with each run of spaces, tabs and carriage returns as one space;
// `inRun` carries a run across calls.
void appendCollapsed(std::string &out, const char *text, bool &inRun)
{
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!inRun)
                out.push_back(' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
}

// The body's text content, walked without recursion so that any nesting depth
// is safe. Gumbo sometimes places the text of an element after it in the tree
// (text right before "</form>" lands beside the form, whose end it does not
// record), so text whose source lies inside the last removed element, up to
// its end tag, is dropped as well.
//
// `parsedEnd` is where the parser met the end of its input when it read only
// the start of `html`; the walk then stops at the first node that the rest of
// the page could still change: a text running up to that end, an element the
// end closed (its line feed may come later), and a table left open (text after
// the end may land before it).
std::string bodyText(const GumboNode *body, QByteArrayView html, std::optional<size_t> parsedEnd)
{
    const auto open = [&parsedEnd](const GumboNode *element) {
        return parsedEnd && element->v.element.end_pos.offset >= *parsedEnd;
    };
    // Offsets of each "</tag" in the source, found once per tag name.
    std::map<GumboTag, std::vector<size_t>> endTags;
    const auto endTagAfter = [&](GumboTag tag, size_t from) -> size_t {
        auto found = endTags.find(tag);
        if (found == endTags.end()) {
            const QByteArray needle = QByteArray("</") + gumbo_normalized_tagname(tag);
            std::vector<size_t> offsets;
            const QByteArray lower = html.toByteArray().toLower();
            for (qsizetype at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1))
                offsets.push_back(size_t(at));
            found = endTags.emplace(tag, std::move(offsets)).first;
        }
        const auto next = std::upper_bound(found->second.begin(), found->second.end(), from);
        return next == found->second.end() ? from : *next;
    };

    struct Frame
    {
        const GumboNode *node;
        unsigned next;
    };
    std::string out;
    bool inRun = false;
    size_t removedFrom = 0;
    size_t removedUntil = 0;
    std::vector<Frame> stack{{body, 0}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const GumboVector &children = frame.node->v.element.children;
        if (frame.next >= children.length) {
            if (open(frame.node))
                break;
            if (endsWithBreak(frame.node->v.element.tag)) {
                out.push_back('\n');
                inRun = false;
            }
            stack.pop_back();
            continue;
        }
        const auto *child = static_cast<const GumboNode *>(children.data[frame.next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const size_t at = child->v.text.start_pos.offset;
            if (parsedEnd && at + child->v.text.original_text.length >= *parsedEnd)
                return out;
            if (at < removedFrom || at >= removedUntil)
                appendCollapsed(out, child->v.text.text, inRun);
            break;
        }
        case GUMBO_NODE_ELEMENT:
            if (isRemoved(child->v.element.tag)) {
                const GumboElement &element = child->v.element;
                size_t end = element.end_pos.offset + element.original_end_tag.length;
                if (end <= element.start_pos.offset)
                    end = endTagAfter(element.tag, element.start_pos.offset);
                if (end > element.start_pos.offset) {
                    removedFrom = element.start_pos.offset;
                    removedUntil = end;
                }
            } else if (child->v.element.tag == GUMBO_TAG_TABLE && open(child)) {
                return out;
            } else {
                stack.push_back({child, 0});
            }
            break;
        default:
            break;
        }
    }
    return out;
}

// Elements that are closed without an end tag or never hold others; they do
// not add to the nesting of the tree.
bool addsNoDepth(std::string_view name)
{
    static constexpr std::array<std::string_view, 40> names{
        "area",     "base",    "br",       "col",     "embed", "hr",    "img",    "input",
        "link",     "meta",    "source",   "track",   "wbr",   "param", "keygen", "frame",
        "basefont", "bgsound", "p",        "li",      "dt",    "dd",    "tr",     "td",
        "th",       "option",  "optgroup", "rb",      "rt",    "rp",    "rtc",    "tbody",
        "thead",    "tfoot",   "colgroup", "caption", "html",  "head",  "body",   "image"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isRawText(std::string_view name)
{
    return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp"
           || name == "iframe" || name == "noembed" || name == "noframes" || name == "plaintext";
}

// The first "</name" (any case) at or after `from`, else `end`.
const char *findEndTag(const char *from, const char *end, std::string_view name)
{
    for (const char *p = from; p < end; ++p) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            return end;
        if (end - p < qsizetype(name.size()) + 2 || p[1] != '/')
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(p[2 + i])) == name[i];
        if (same)
            return p;
    }
    return end;
}

// Elements whose unclosed copies the parser clones into every later block (the
// "active formatting elements").
bool isFormatting(std::string_view name)
{
    static constexpr std::array<std::string_view, 14> names{
        "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that fence off the formatting elements opened before them: an end
// tag inside one does not close those.
bool isFormattingMarker(std::string_view name)
{
    return name == "td" || name == "th" || name == "caption" || name == "applet" || name == "object"
           || name == "marquee" || name == "template";
}

// Start tags that end svg or math content: the parser closes the foreign
// elements and reads the tag as HTML.
bool leavesForeignContent(std::string_view name)
{
    static constexpr std::array<std::string_view, 44> names{
        "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

enum class Content { Html, Svg, MathMl };

// What the children of an element named `name` are, read among `parent`.
Content childContent(Content parent, std::string_view name)
{
    switch (parent) {
    case Content::Html:
        return name == "svg" ? Content::Svg : name == "math" ? Content::MathMl : Content::Html;
    case Content::Svg:
        return name == "foreignobject" || name == "desc" || name == "title" ? Content::Html
                                                                            : Content::Svg;
    case Content::MathMl:
        return name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext"
                       || name == "annotation-xml"
                   ? Content::Html
                   : Content::MathMl;
    }
    return Content::Html;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHtmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The '>' that ends a tag whose name ended at `at`, as the tokenizer finds it:
// a quoted attribute value may hold '>'. Null when the tag never ends (the
// tokenizer then drops it with the rest of the document).
const char *findTagEnd(const char *at, const char *end)
{
    while (at < end) {
        const char c = *at++;
        if (c == '>')
            return at - 1;
        if (c != '=')
            continue;
        while (at < end && isHtmlSpace(*at))
            ++at;
        if (at < end && (*at == '"' || *at == '\'')) {
            const auto *close = static_cast<const char *>(
                std::memchr(at + 1, *at, size_t(end - at - 1)));
            if (!close)
                return nullptr;
            at = close + 1;
        }
    }
    return nullptr;
}

// Where a comment whose "<!--" ended at `at` ends: "-->" or "--!>", or at once
// after ">" or "->"; `end` when it never does.
const char *skipComment(const char *at, const char *end)
{
    if (at < end && *at == '>')
        return at + 1;
    if (end - at >= 2 && at[0] == '-' && at[1] == '>')
        return at + 2;
    for (;;) {
        const std::string_view rest(at, size_t(end - at));
        const size_t dashes = rest.find("--");
        if (dashes == std::string_view::npos)
            return end;
        at += dashes + 2;
        if (at < end && *at == '>')
            return at + 1;
        if (end - at >= 2 && at[0] == '!' && at[1] == '>')
            return at + 2;
        at -= 1;
    }
}

// Whether the document is too costly to parse, estimated by a linear scan of
// its tags that pairs end tags with open elements. Gumbo's time grows with the
// square of the nesting, and it copies every formatting element left open into
// each new block, so a document is refused when its elements nest deeper than
// `maxDepth`, when more than `maxFormatting` formatting elements are open at
// once, or when its end tags that close nothing would walk the open elements
// more than maxUnmatchedEndTagWalk times in all. Comments and tags are read as
// the tokenizer reads them, so that no markup hides from the scan what the
// parser then builds.
bool isTooCostlyToParse(QByteArrayView html, size_t maxDepth, size_t maxFormatting)
{
    const char *p = html.data();
    const char *end = p + html.size();
    struct Open
    {
        std::string name;
        Content children;
    };
    std::vector<Open> open;
    // How many elements of each name are open, and how many open elements the
    // end tags that closed none have walked.
    std::unordered_map<std::string, size_t> openByName;
    size_t unmatchedWalk = 0;
    // Open formatting elements by name and the text of their start tags, which
    // tells copies apart: the parser keeps at most three alike. A marker is
    // held with its own name and an empty tag.
    struct Formatting
    {
        std::string name;
        std::string_view tag;
        bool marker;
    };
    std::vector<Formatting> formatting;
    size_t formattingCount = 0;
    // How many markers of each name the list holds: an end tag of a marker
    // without one among them is ignored at once, however long the list.
    std::map<std::string, size_t> markers;
    std::string name;
    // The tag name at `at`, lower-cased into `name` (ASCII, as HTML's are).
    const auto readName = [&end, &name](const char *&at) {
        name.clear();
        for (; at < end; ++at) {
            const char c = *at;
            if (c >= 'A' && c <= 'Z')
                name.push_back(char(c + ('a' - 'A')));
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':')
                name.push_back(c);
            else
                break;
        }
    };
    const auto content = [&open] { return open.empty() ? Content::Html : open.back().children; };
    const auto popTo = [&open, &openByName](size_t size) {
        while (open.size() > size) {
            --openByName[open.back().name];
            open.pop_back();
        }
    };
    const auto lastMarker = [&formatting] {
        const auto marker = std::find_if(formatting.rbegin(), formatting.rend(),
                                         [](const Formatting &entry) { return entry.marker; });
        return marker.base();
    };
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        ++p;
        if (end - p >= 3 && p[0] == '!' && p[1] == '-' && p[2] == '-') {
            p = skipComment(p + 3, end);
            continue;
        }
        const bool closing = p < end && *p == '/';
        if (closing)
            ++p;
        if (p < end && (*p == '!' || *p == '?' || (closing && !isAsciiLetter(*p)))) {
            // A bogus comment, up to the next '>' ("</>" is dropped whole).
            const auto *close = static_cast<const char *>(std::memchr(p, '>', size_t(end - p)));
            if (!close)
                break;
            p = close + 1;
            continue;
        }
        if (p == end || !isAsciiLetter(*p))
            continue;
        readName(p);
        const char *tagEnd = findTagEnd(p, end);
        if (!tagEnd)
            break;
        const std::string_view attributes(p, size_t(tagEnd - p));
        p = tagEnd + 1;
        if (closing) {
            // Looked up, not added: a page may end many elements never opened.
            if (const auto count = openByName.find(name);
                count != openByName.end() && count->second > 0) {
                const auto match = std::find_if(
                    open.rbegin(), open.rend(),
                    [&name](const Open &element) { return element.name == name; });
                popTo(size_t(open.rend() - match) - 1);
            } else if ((unmatchedWalk += open.size()) > maxUnmatchedEndTagWalk) {
                return true;
            }
            if (isFormatting(name)) {
                const auto from = lastMarker();
                const auto entry = std::find_if(std::make_reverse_iterator(formatting.end()),
                                                std::make_reverse_iterator(from),
                                                [&name](const Formatting &f) { return f.name == name; });
                if (entry.base() != from) {
                    formatting.erase(std::next(entry).base());
                    --formattingCount;
                }
            } else if (isFormattingMarker(name)) {
                if (markers[name] > 0) {
                    const auto from = std::prev(lastMarker());
                    --markers[from->name];
                    formattingCount -= size_t(std::count_if(
                        from, formatting.end(), [](const Formatting &f) { return !f.marker; }));
                    formatting.erase(from, formatting.end());
                }
            }
            continue;
        }
        if (content() != Content::Html && leavesForeignContent(name)) {
            while (content() != Content::Html)
                popTo(open.size() - 1);
        }
        const Content parent = content();
        const bool foreign = parent != Content::Html;
        if (!foreign && isRawText(name)) {
            p = findEndTag(p, end, name);
            continue;
        }
        const Content children = childContent(parent, name);
        // "/>" closes only void elements, which never hold others, and svg or
        // math elements; the parser ignores it on any other HTML element.
        const bool selfClosed = (foreign || children != Content::Html) && tagEnd[-1] == '/';
        if (selfClosed || (!foreign && addsNoDepth(name))) {
            if (!foreign && isFormattingMarker(name)) {
                formatting.push_back({name, {}, true});
                ++markers[name];
            }
            continue;
        }
        open.push_back({name, children});
        ++openByName[name];
        if (open.size() > maxDepth)
            return true;
        if (foreign)
            continue;
        if (isFormattingMarker(name)) {
            formatting.push_back({name, {}, true});
            ++markers[name];
        } else if (isFormatting(name)) {
            const auto from = lastMarker();
            const auto alike = [&](const Formatting &f) {
                return f.name == name && f.tag == attributes;
            };
            if (std::count_if(from, formatting.end(), alike) >= 3) {
                formatting.erase(std::find_if(from, formatting.end(), alike));
                --formattingCount;
            }
            formatting.push_back({name, attributes, false});
            if (++formattingCount > maxFormatting)
                return true;
        }
    }
    return false;
}

// "\n\s*\n+" becomes "\n\n": a stretch of ASCII white space that holds two or
// more line feeds keeps what came before its first line feed and after its
// last one, with one blank line between.
QString collapseBlankLines(const QString &text)
{
    static const QRegularExpression blankLines(u"\n\\s*\n+"_s);
    QString out = text;
    out.replace(blankLines, u"\n\n"_s);
    return out;
}

// Every block the parser allocates, linked so that a parse is released at
// once, without the parser's own release (which recurses once per level). Some
// pages that a scan cannot tell from ordinary ones make the parser build
// gigabytes or work for minutes; a parse that outgrows its memory or its time
// is abandoned from within an allocation (a jump over the parser's C frames
// only) and its blocks released.
class GumboArena
{
public:
    static constexpr size_t memoryBudget = 256 * 1024 * 1024;
    static constexpr qint64 timeBudgetMs = 2000;

    GumboArena() = default;
    GumboArena(const GumboArena &) = delete;
    GumboArena &operator=(const GumboArena &) = delete;
    ~GumboArena() { release(); }

    std::jmp_buf overrun;

    /// Parses with `options` allocate here, within the time budget counted
    /// from when `clock` started.
    void use(GumboOptions &options, const QElapsedTimer &clock)
    {
        options.allocator = &GumboArena::allocate;
        options.deallocator = &GumboArena::deallocate;
        options.userdata = this;
        m_clock = &clock;
    }

    void release()
    {
        while (m_blocks.next != &m_blocks)
            unlinkAndFree(m_blocks.next);
        m_live = 0;
    }

private:
    struct alignas(std::max_align_t) Block
    {
        Block *previous;
        Block *next;
        size_t size;
    };

    static void *allocate(void *userdata, size_t size)
    {
        auto *arena = static_cast<GumboArena *>(userdata);
        arena->m_live += size;
        // The parser allocates for every node it adds, often enough to watch its time.
        const bool overBudget = arena->m_live > memoryBudget
                                || (++arena->m_allocations % 256 == 0
                                    && arena->m_clock->hasExpired(timeBudgetMs));
        auto *block = overBudget ? nullptr : static_cast<Block *>(std::malloc(sizeof(Block) + size));
        if (!block)
            std::longjmp(arena->overrun, 1);
        block->size = size;
        block->previous = &arena->m_blocks;
        block->next = arena->m_blocks.next;
        block->next->previous = block;
        arena->m_blocks.next = block;
        return block + 1;
    }

    static void deallocate(void *userdata, void *pointer)
    {
        if (pointer)
            static_cast<GumboArena *>(userdata)->unlinkAndFree(static_cast<Block *>(pointer) - 1);
    }

    void unlinkAndFree(Block *block)
    {
        block->previous->next = block->next;
        block->next->previous = block->previous;
        m_live -= block->size;
        std::free(block);
    }

    Block m_blocks{&m_blocks, &m_blocks, 0};
    size_t m_live = 0;
    size_t m_allocations = 0;
    const QElapsedTimer *m_clock = nullptr;
};

// The parse of html[0, parsed) into `arena`, or null when it outgrew the arena.
GumboOutput *parseInto(GumboArena &arena, QByteArrayView html, qsizetype parsed,
                       const QElapsedTimer &clock)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    arena.use(options, clock);
    if (setjmp(arena.overrun) != 0) {
        arena.release();
        return nullptr;
    }
    return gumbo_parse_with_options(&options, html.data(), size_t(parsed));
}

// The readable text of html[0, parsed): all of it when that is the whole
// document, else the part the rest cannot change, without its trailing white
// space (a later line feed could still join it into a blank line). None when
// the parse outgrew its budget, its time counted from when `clock` started.
std::optional<QString> parsedText(QByteArrayView html, qsizetype parsed, const QElapsedTimer &clock)
{
    GumboArena arena;
    GumboOutput *output = parseInto(arena, html, parsed, clock);
    if (!output)
        return std::nullopt;
    const GumboNode *body = findBody(output->root);
    std::optional<size_t> parsedEnd;
    if (parsed < html.size()) {
        const GumboElement &root = output->root->v.element;
        // An end tag of html ends its element early; what follows still joins
        // the body, so where the input ended is not known.
        if (root.original_end_tag.length == 0)
            parsedEnd = root.end_pos.offset;
        else
            body = nullptr;
    }
    const std::string text = body ? bodyText(body, html, parsedEnd) : std::string();
    arena.release();
    QString out = collapseBlankLines(QString::fromUtf8(text));
    if (!parsedEnd)
        return out.trimmed();
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1).isSpace())
        --end;
    out.truncate(end);
    qsizetype start = 0;
    while (start < out.size() && out.at(start).isSpace())
        ++start;
    return out.mid(start);
}

// The first `codePoints` code points of `text` (all when it is shorter).
QString firstCodePoints(const QString &text, qsizetype codePoints)
{
    qsizetype at = 0;
    for (qsizetype seen = 0; at < text.size() && seen < codePoints; ++seen)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()
                  ? 2
                  : 1;
    return text.first(at);
}

qsizetype countCodePoints(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype at = 0; at < text.size(); ++count)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()
                  ? 2
                  : 1;
    return count;
}

} // namespace

QString extractAgentWebText(QByteArrayView html)
{
    if (isTooCostlyToParse(html, maxNesting, maxOpenFormatting))
        return {};
    QElapsedTimer clock;
    clock.start();
    return parsedText(html, html.size(), clock).value_or(QString());
}

QString extractAgentWebText(QByteArrayView html, qsizetype codePoints)
{
    if (isTooCostlyToParse(html, maxNesting, maxOpenFormatting))
        return {};
    // Parse a growing start of the page until it settles enough text; the parse
    // dominates, so four times more each round costs at most a third more than
    // parsing the whole page once. The rounds share one time budget.
    QElapsedTimer clock;
    clock.start();
    for (qsizetype parsed = 32 * 1024; parsed < html.size(); parsed *= 4) {
        const std::optional<QString> text = parsedText(html, parsed, clock);
        if (!text)
            return {};
        if (countCodePoints(*text) >= codePoints)
            return firstCodePoints(*text, codePoints);
    }
    return firstCodePoints(parsedText(html, html.size(), clock).value_or(QString()), codePoints);
}

QUrl publicAgentUri(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(url.errorString());
    const QString host = url.host(QUrl::FullyDecoded);
    if (text.size() > AgentWebReader::maxUrlLength || url.scheme().toLower() != u"https"
        || host.isEmpty() || !url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443)
        || host.endsWith(u'.') || host.toLower() == u"localhost")
        refuse("Public HTTPS URLs only");
    QString literal = host;
    literal.remove(u'[').remove(u']');
    const std::optional<IpAddress> address = parseIpAddress(literal);
    if (address && !isPublic(*address))
        refuse("Private address");
    return url;
}

bool isPublicAgentAddress(const QString &address)
{
    const std::optional<IpAddress> parsed = parseIpAddress(address);
    return parsed && isPublic(*parsed);
}

AgentWebReader::AgentWebReader() : AgentWebReader(Options()) {}

AgentWebReader::AgentWebReader(Options options)
    : m_options(std::move(options)), m_notifier(std::make_unique<Notifier>())
{
    if (!m_options.resolve)
        m_options.resolve = systemResolve;
}

AgentWebReader::~AgentWebReader()
{
    cancel();
}

void AgentWebReader::cancel()
{
    m_cancelled = true;
    delete m_lookup.data();
    // Wakes go through the event loop: a read resumed right here could end and
    // destroy this reader while cancel is still running.
    QMetaObject::invokeMethod(m_notifier.get(), &Notifier::poke, Qt::QueuedConnection);
    // Last: the aborted reply may resume its read right away.
    m_client.close();
}

bool AgentWebReader::isAllowed(const QString &address) const
{
    const std::optional<IpAddress> parsed = parseIpAddress(address);
    if (!parsed)
        return false;
    if (m_options.allowLoopbackForTests && !parsed->v6 && parsed->v4 >> 24 == 127)
        return true;
    return isPublic(*parsed);
}

QCoro::Task<bool> AgentWebReader::waitFor(const std::function<bool()> &ready,
                                          std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready() && !m_cancelled) {
        const qint64 left = limit.count() - clock.elapsed();
        if (left <= 0)
            co_return false;
        Wake wake;
        QObject::connect(m_notifier.get(), &Notifier::poke, &wake, &Wake::woke);
        QTimer::singleShot(std::chrono::milliseconds(left), &wake, &Wake::woke);
        co_await qCoro(&wake, &Wake::woke);
    }
    co_return true;
}

QCoro::Task<QString> AgentWebReader::checkedAddress(QUrl url)
{
    const QUrl checked = publicAgentUri(url.toString(QUrl::FullyEncoded));
    const QString host = checked.host(QUrl::EncodeUnicode);

    auto *lookup = new QObject;
    m_lookup = lookup;
    std::optional<QStringList> found;
    QPointer<Notifier> notifier = m_notifier.get();
    m_options.resolve(host, lookup, [&found, notifier](QStringList addresses) {
        found = std::move(addresses);
        if (notifier)
            QMetaObject::invokeMethod(notifier.data(), &Notifier::poke, Qt::QueuedConnection);
    });
    const std::function<bool()> resolved = [&found] { return found.has_value(); };
    const bool inTime = co_await waitFor(resolved, m_options.timeouts.lookup);
    delete m_lookup.data();
    if (!inTime)
        throw HttpException(HttpFailure::ConnectTimeout, u"The host name lookup timed out"_s, false);
    if (m_cancelled || !found || found->isEmpty())
        refuse("Blocked address");
    for (const QString &address : std::as_const(*found)) {
        if (!isAllowed(address))
            refuse("Blocked address");
    }
    co_return found->constFirst();
}

QCoro::Task<Json> AgentWebReader::read(QString url)
{
    QUrl current = publicAgentUri(url);
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        if (m_cancelled)
            refuse("Cancelled");
        QCoro::Task<QString> lookup = checkedAddress(current);
        const QString address = co_await std::move(lookup);
        if (m_cancelled)
            refuse("Cancelled");

        const HttpRequest request = pageRequest(current, address, m_options);
        const std::unique_ptr<HttpReply> reply = m_client.start(request);
        int status = 0;
        try {
            status = co_await reply->head();
        } catch (const HttpException &) {
            if (m_cancelled)
                refuse("Cancelled");
            throw;
        }
        if (m_cancelled)
            refuse("Cancelled");

        if (isRedirect(status)) {
            const QByteArray location = reply->header("location");
            if (location.isEmpty())
                refuse("Missing location");
            const QUrl next(QString::fromUtf8(location), QUrl::StrictMode);
            if (!next.isValid())
                throw FormatError(next.errorString());
            current = publicAgentUri(current.resolved(next).toString(QUrl::FullyEncoded));
            continue;
        }

        static const std::array<QStringView, 4> readable{u"text/html", u"text/plain", u"text/markdown",
                                                         u"application/xhtml+xml"};
        const QString type = mediaType(reply->header("content-type"));
        if (status != 200 || std::find(readable.begin(), readable.end(), type) == readable.end())
            refuse("Unreadable page");

        // Each wait for the next piece of the body has its own time limit.
        QTimer stall;
        stall.setSingleShot(true);
        stall.setInterval(m_options.timeouts.chunk);
        HttpReply *stalled = reply.get();
        QObject::connect(&stall, &QTimer::timeout, stalled,
                         [stalled] { stalled->abort(HttpFailure::IdleTimeout); });
        QByteArray body;
        for (;;) {
            QByteArray chunk;
            stall.start();
            try {
                chunk = co_await reply->next();
            } catch (const HttpException &) {
                if (m_cancelled)
                    refuse("Cancelled");
                throw;
            }
            stall.stop();
            if (m_cancelled)
                refuse("Cancelled");
            if (chunk.isEmpty())
                break;
            if (body.size() + chunk.size() > maxBodyBytes)
                refuse("Page too large");
            body += chunk;
        }

        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throw FormatError(u"Invalid UTF-8"_s);
        if (type == u"text/html" || type == u"application/xhtml+xml")
            text = extractAgentWebText(body, maxTextCodePoints + 1);
        if (text.trimmed().isEmpty())
            refuse("Empty page");

        const QList<uint> codePoints = text.toUcs4();
        const bool truncated = codePoints.size() > maxTextCodePoints;
        if (truncated)
            text = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()),
                                     maxTextCodePoints);
        Json page = Json::object();
        page["url"] = current.toString(QUrl::FullyEncoded).toStdString();
        page["text"] = text.toStdString();
        page["truncated"] = truncated;
        co_return page;
    }
    refuse("Too many redirects");
}

} // namespace talvane

#include "agent_web_reader.moc"
