#include "agent/agent_web_reader.h"

#include "api/http_exception.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <map>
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

// One wait's own receiver: QCoro queues a resume for each emission, so a wait
// that is destroyed right after its first resume drops any later one.
class Wake final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void woke();
};

// Owns one reply of a read and wakes the read on its signals, always through
// the event loop (an abort emits `finished` at once, inside Qt's own code).
class ReplyWatch final : public QObject
{
public:
    ReplyWatch(QNetworkReply *reply, QObject *notifier) : m_reply(reply)
    {
        reply->setReadBufferSize(256 * 1024);
        const auto poke = [notifier] { QMetaObject::invokeMethod(notifier, "poke", Qt::QueuedConnection); };
        connect(reply, &QNetworkReply::requestSent, this, [this, poke] {
            m_sent = true;
            poke();
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, poke);
        connect(reply, &QNetworkReply::readyRead, this, poke);
        connect(reply, &QNetworkReply::finished, this, poke);
    }
    ~ReplyWatch() override
    {
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }

    [[nodiscard]] QNetworkReply *reply() const { return m_reply; }
    [[nodiscard]] bool sent() const { return m_sent; }

private:
    QNetworkReply *m_reply;
    bool m_sent = false;
};

[[noreturn]] void refuse(const char *message) { throw FormatError(QString::fromLatin1(message)); }

void systemResolve(const QString &host, QObject *context, std::function<void(QList<QHostAddress>)> done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

bool isPublicIpv4(quint32 a)
{
    const int b0 = int(a >> 24), b1 = int((a >> 16) & 0xFF), b2 = int((a >> 8) & 0xFF);
    switch (b0) {
    case 0:
    case 10:
    case 127: return false;
    case 100: return !(b1 >= 64 && b1 <= 127);
    case 169: return b1 != 254;
    case 172: return !(b1 >= 16 && b1 <= 31);
    case 192: return b1 != 0 && b1 != 168;
    case 198: return b1 != 18 && b1 != 19 && !(b1 == 51 && b2 == 100);
    case 203: return !(b1 == 0 && b2 == 113);
    default: return b0 < 224;
    }
}

bool isPublicIpv6(const Q_IPV6ADDR &a)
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

QString mediaType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

[[noreturn]] void throwReplyFailure(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError code = reply->error();
    const HttpFailure failure = code == QNetworkReply::SslHandshakeFailedError ? HttpFailure::Tls
                                : code == QNetworkReply::OperationCanceledError ? HttpFailure::Cancelled
                                : code == QNetworkReply::RemoteHostClosedError
                                    ? HttpFailure::ConnectionInterrupted
                                    : HttpFailure::ConnectionFailed;
    throw HttpException(failure, reply->errorString(), false, code);
}

std::shared_ptr<QNetworkAccessManager> makeManager()
{
    auto *manager = new QNetworkAccessManager;
    manager->setProxy(QNetworkProxy::NoProxy);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    return {manager, [](QNetworkAccessManager *m) { m->deleteLater(); }};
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
    case GUMBO_TAG_FORM: return true;
    default: return false;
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
    case GUMBO_TAG_BR: return true;
    default: return false;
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
std::string bodyText(const GumboNode *body, QByteArrayView html)
{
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
            } else {
                stack.push_back({child, 0});
            }
            break;
        default: break;
        }
    }
    return out;
}

// Elements that are closed without an end tag or never hold others; they do
// not add to the nesting of the tree.
bool addsNoDepth(std::string_view name)
{
    static constexpr std::array<std::string_view, 40> names{
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track",
        "wbr", "param", "keygen", "frame", "basefont", "bgsound", "p", "li", "dt", "dd", "tr", "td", "th",
        "option", "optgroup", "rb", "rt", "rp", "rtc", "tbody", "thead", "tfoot", "colgroup", "caption",
        "html", "head", "body", "image"};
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

// Whether elements nest deeper than `limit` in the document, estimated by a
// linear scan of its tags that pairs end tags with open elements. Gumbo's time
// grows with the square of the nesting, so deeper documents are not parsed.
bool nestsDeeperThan(QByteArrayView html, size_t limit)
{
    const char *p = html.data();
    const char *end = p + html.size();
    std::vector<std::string> open;
    const auto readName = [&end](const char *&at) {
        std::string name;
        while (at < end && (std::isalnum(static_cast<unsigned char>(*at)) || *at == '-' || *at == ':')) {
            name.push_back(char(std::tolower(static_cast<unsigned char>(*at))));
            ++at;
        }
        return name;
    };
    const auto skipPast = [&end](const char *at, std::string_view marker) {
        const std::string_view rest(at, size_t(end - at));
        const size_t found = rest.find(marker);
        return found == std::string_view::npos ? end : at + found + marker.size();
    };
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        ++p;
        if (end - p >= 3 && p[0] == '!' && p[1] == '-' && p[2] == '-') {
            p = skipPast(p + 3, "-->");
            continue;
        }
        const bool closing = p < end && *p == '/';
        if (closing)
            ++p;
        const std::string name = readName(p);
        const char *tagEnd = static_cast<const char *>(std::memchr(p, '>', size_t(end - p)));
        if (name.empty() || !tagEnd)
            continue;
        p = tagEnd + 1;
        if (closing) {
            const auto match = std::find(open.rbegin(), open.rend(), name);
            if (match != open.rend())
                open.erase(std::next(match).base(), open.end());
            continue;
        }
        if (isRawText(name)) {
            p = findEndTag(p, end, name);
            continue;
        }
        if (tagEnd[-1] == '/' || addsNoDepth(name))
            continue;
        open.push_back(name);
        if (open.size() > limit)
            return true;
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

} // namespace

QString extractAgentWebText(QByteArrayView html)
{
    if (nestsDeeperThan(html, maxNesting))
        return {};
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, html.data(), size_t(html.size()));
    const GumboNode *body = findBody(output->root);
    const std::string text = body ? bodyText(body, html) : std::string();
    gumbo_destroy_output(&options, output);
    return collapseBlankLines(QString::fromUtf8(text)).trimmed();
}

QUrl publicAgentUri(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(url.errorString());
    const QString host = url.host(QUrl::FullyDecoded);
    if (text.size() > AgentWebReader::maxUrlLength || url.scheme().toLower() != u"https" || host.isEmpty()
        || !url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443) || host.endsWith(u'.')
        || host.toLower() == u"localhost")
        refuse("Public HTTPS URLs only");
    QString literal = host;
    literal.remove(u'[').remove(u']');
    const QHostAddress address(literal);
    if (!address.isNull() && !isPublicAgentAddress(address))
        refuse("Private address");
    return url;
}

bool isPublicAgentAddress(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol: return isPublicIpv4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol: return isPublicIpv6(address.toIPv6Address());
    default: return false;
    }
}

AgentWebReader::AgentWebReader() : AgentWebReader(Options()) {}

AgentWebReader::AgentWebReader(Options options)
    : m_options(std::move(options)), m_notifier(std::make_unique<Notifier>()), m_manager(makeManager())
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
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

bool AgentWebReader::isAllowed(const QHostAddress &address) const
{
    if (m_options.allowLoopbackForTests && address.protocol() == QAbstractSocket::IPv4Protocol
        && address.isLoopback())
        return true;
    return isPublicAgentAddress(address);
}

QCoro::Task<bool> AgentWebReader::waitFor(const std::function<bool()> &ready, std::chrono::milliseconds limit)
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

QCoro::Task<QHostAddress> AgentWebReader::checkedAddress(QUrl url)
{
    const QUrl checked = publicAgentUri(url.toString(QUrl::FullyEncoded));
    const QString host = checked.host(QUrl::EncodeUnicode);

    auto *lookup = new QObject;
    m_lookup = lookup;
    std::optional<QList<QHostAddress>> found;
    QPointer<Notifier> notifier = m_notifier.get();
    m_options.resolve(host, lookup, [&found, notifier](QList<QHostAddress> addresses) {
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
    for (const QHostAddress &address : std::as_const(*found)) {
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
        QUrl target = current;
        const QHostAddress address = co_await checkedAddress(std::move(target));
        if (m_cancelled)
            refuse("Cancelled");

        target = current;
        target.setHost(address.toString());
        target.setPort(m_options.connectPort ? int(m_options.connectPort) : -1);
        QNetworkRequest request(target);
        request.setRawHeader("Host", current.host(QUrl::EncodeUnicode).toLatin1());
        request.setRawHeader("User-Agent", "Talvane/1.0");
        request.setPeerVerifyName(current.host(QUrl::EncodeUnicode));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_options.caCertificates.isEmpty())
            tls.setCaCertificates(m_options.caCertificates);
        request.setSslConfiguration(tls);

        ReplyWatch watch(m_manager->get(request), m_notifier.get());
        QNetworkReply *r = watch.reply();
        m_reply = r;
        const auto headSeen = [r] {
            return r->isFinished() || r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        };
        const std::function<bool()> connected = [&watch, &headSeen] { return watch.sent() || headSeen(); };
        const std::function<bool()> headArrived = headSeen;
        if (!co_await waitFor(connected, m_options.timeouts.connect))
            throw HttpException(HttpFailure::ConnectTimeout, u"Connecting timed out"_s, false);
        if (!co_await waitFor(headArrived, m_options.timeouts.head))
            throw HttpException(HttpFailure::HeadTimeout, u"The response did not start in time"_s, true);
        if (m_cancelled)
            refuse("Cancelled");
        const QVariant statusValue = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            throwReplyFailure(r);
        const int status = statusValue.toInt();

        if (isRedirect(status)) {
            const QByteArray location = r->rawHeader("location");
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
        const QString type = mediaType(r->rawHeader("content-type"));
        if (status != 200 || std::find(readable.begin(), readable.end(), type) == readable.end())
            refuse("Unreadable page");

        const std::function<bool()> bodyMoved = [r] { return r->bytesAvailable() > 0 || r->isFinished(); };
        QByteArray body;
        for (;;) {
            if (r->bytesAvailable() > 0) {
                const QByteArray chunk = r->read(64 * 1024);
                if (body.size() + chunk.size() > maxBodyBytes)
                    refuse("Page too large");
                body += chunk;
                continue;
            }
            if (r->isFinished())
                break;
            if (!co_await waitFor(bodyMoved, m_options.timeouts.chunk))
                throw HttpException(HttpFailure::IdleTimeout, u"The transfer stalled"_s, true);
            if (m_cancelled)
                refuse("Cancelled");
        }
        if (r->error() != QNetworkReply::NoError)
            throwReplyFailure(r);

        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throw FormatError(u"Invalid UTF-8"_s);
        if (type == u"text/html" || type == u"application/xhtml+xml")
            text = extractAgentWebText(body);
        if (text.trimmed().isEmpty())
            refuse("Empty page");

        const QList<uint> codePoints = text.toUcs4();
        const bool truncated = codePoints.size() > maxTextCodePoints;
        if (truncated)
            text = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), maxTextCodePoints);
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
