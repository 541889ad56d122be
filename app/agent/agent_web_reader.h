#pragma once

#include "api/http_client.h"
#include "core/json.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace talvane {

class HttpReply;

/// Looks up every address (IPv4 and IPv6) of a host name given in ACE form and
/// calls `done` once with their texts ("192.0.2.1", "2001:db8::1"; empty when
/// the lookup failed). `done` must not be called after `context` is destroyed:
/// the reader destroys it to abandon a lookup (cancel, time-out).
using AgentHostResolver =
    std::function<void(const QString &host, QObject *context, std::function<void(QStringList)> done)>;

/// Fetches one public web page for the agent's read_webpage tool and answers
/// its readable text. The only place where the agent connects to an address the
/// model chose, so every hop is checked: the URL text (publicAgentUri), then
/// every address its host resolves to (isPublicAgentAddress); the request then
/// goes to the checked address itself, with the host name in the Host header
/// and as the TLS peer name (SNI and certificate check), never to the name, so
/// no second lookup can change where it lands (HttpRequest::connectAddress).
/// No proxy, HTTP/1.1 only, certificate errors are never ignored, redirects
/// are followed by hand (at most three) and each target is checked the same
/// way.
///
/// One reader per page read, cancelled afterwards. Refusals are FormatError
/// with short fixed English texts ("Public HTTPS URLs only", "Private address",
/// "Blocked address", "Cancelled", "Missing location", "Too many redirects",
/// "Unreadable page", "Page too large", "Empty page", or the URL parser's and
/// UTF-8 decoder's own); time-outs, socket and TLS failures are HttpException.
/// The reader must outlive a running `read`. GUI thread only.
class AgentWebReader final
{
public:
    static constexpr qsizetype maxUrlLength = 4096;
    static constexpr qint64 maxBodyBytes = 1'048'576;
    static constexpr qsizetype maxTextCodePoints = 10'000;
    static constexpr int maxRedirects = 3;

    struct Timeouts
    {
        std::chrono::milliseconds lookup{std::chrono::seconds(10)};
        std::chrono::milliseconds connect{std::chrono::seconds(15)};
        std::chrono::milliseconds head{std::chrono::seconds(20)};
        std::chrono::milliseconds chunk{std::chrono::seconds(15)};
    };

    /// How the reader reaches the network. The defaults are the application's;
    /// the other values exist for tests on 127.0.0.1 and production code never
    /// sets them.
    struct Options
    {
        /// Empty: the system's resolver (HttpClient::resolveHost).
        AgentHostResolver resolve;
        /// Certificates (PEM) trusted besides the system's.
        QByteArray caCertificates;
        /// The port the checked address is reached on; 0: the URL's (443).
        quint16 connectPort = 0;
        /// Counts loopback addresses as public.
        bool allowLoopbackForTests = false;
        Timeouts timeouts;
    };

    AgentWebReader();
    explicit AgentWebReader(Options options);
    ~AgentWebReader();
    AgentWebReader(const AgentWebReader &) = delete;
    AgentWebReader &operator=(const AgentWebReader &) = delete;

    /// Reads the page at `url`: {"url": the final address, "text": at most
    /// 10,000 code points of readable text, "truncated": whether it was cut}.
    [[nodiscard]] QCoro::Task<Json> read(QString url);

    /// Stops the reader for good: a running lookup or transfer fails at once, a
    /// later `read` fails with "Cancelled". Safe to call repeatedly.
    void cancel();
    [[nodiscard]] bool isCancelled() const noexcept { return m_cancelled; }

    struct Notifier;

private:
    [[nodiscard]] QCoro::Task<QString> checkedAddress(QUrl url);
    /// Waits until `ready` holds, the reader is cancelled or `limit` passes;
    /// false on time-out.
    [[nodiscard]] QCoro::Task<bool> waitFor(const std::function<bool()> &ready,
                                            std::chrono::milliseconds limit);
    [[nodiscard]] bool isAllowed(const QString &address) const;

    Options m_options;
    std::unique_ptr<Notifier> m_notifier;
    HttpClient m_client;
    QPointer<QObject> m_lookup;
    bool m_cancelled = false;
};

/// Parses and checks a URL the agent may read: https only, port 443, a host
/// that is neither empty nor "localhost" and does not end with ".", no user
/// information, at most 4096 UTF-16 units. Throws FormatError: the parser's
/// message for text that is no URL, "Public HTTPS URLs only", or "Private
/// address" for an IP-literal host that is not public. A host name passes
/// here; its addresses are checked when it is resolved.
[[nodiscard]] QUrl publicAgentUri(const QString &text);

/// Whether the agent may connect to the IP address written `address`; false
/// for text that is no IPv4 or IPv6 address. IPv6: only global unicast
/// 2000::/3, without 6to4 (2002::/16), Teredo and other 2001:0000::/23
/// protocol space, and documentation (2001:db8::/32); so loopback, mapped and
/// compatible IPv4, NAT64, unique-local, link-local and multicast are refused.
/// IPv4: all but 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12,
/// 192.0/16, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24 and 224/3.
[[nodiscard]] bool isPublicAgentAddress(const QString &address);

/// The readable text of an HTML document: the body without script, style,
/// noscript, iframe, svg, nav, header, footer and form elements, a line feed
/// after each p, div, li, tr, h1, h2, h3 and br, runs of spaces, tabs and
/// carriage returns made one space, white space holding two or more line
/// feeds made one blank line, trimmed. A document whose elements nest more
/// than 1024 deep (parsing it would take time that grows with the square of
/// the depth), or that leaves more than 64 formatting elements (a, b, font,
/// i, ...) open at once (the parser copies each into every later block),
/// gives "", as does one whose parse would take more than 256 MB or two
/// seconds. Never throws.
[[nodiscard]] QString extractAgentWebText(QByteArrayView html);

/// The first `codePoints` code points of extractAgentWebText(html), found by
/// parsing only as much of the page as that text needs (a larger start of it
/// each time, then the whole), so a long page costs what its start costs.
[[nodiscard]] QString extractAgentWebText(QByteArrayView html, qsizetype codePoints);

} // namespace talvane
