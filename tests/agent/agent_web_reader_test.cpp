/*
 * Tests the web reader at two levels: its address check, URL check and HTML-to-text reduction are
 * called directly, and whole reads run over TLS against a fake server in the same process. For a
 * read, testOptions() builds a reader that connects to that server's port and looks names up in a
 * scripted Resolution, which the test keeps sharing so it can count and compare lookups
 * afterwards. Refused reads go through failureText(), which turns the exception into a string to
 * compare. Table-driven tests take their rows from the slot of the same name ending in _data.
 */
#include "agent/agent_web_reader.h"
#include "api/http_exception.h"

#include "await_task.h"
#include "fake_https_server.h"
#include "test_main.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace talvane;
using namespace talvane::test;

namespace {

// Script and log of the fake name lookup. The test and the resolver inside the reader's options
// hold it through one shared pointer, so lookups made during a read are visible to the test.
struct Resolution
{
    // Names looked up so far, in order. The length also selects the next answer, so a test that
    // changes this list changes what the next lookup returns.
    QStringList hosts;
    /// Answers of successive lookups; the last one repeats.
    QList<QStringList> answers;
};

// Builds options for a reader that talks to the fake server. The resolver captures the shared
// pointer by value, so it stays usable after this function returns.
AgentWebReader::Options testOptions(quint16 port, std::shared_ptr<Resolution> resolution)
{
    AgentWebReader::Options options;
    options.caCertificates = testCa();
    // Test URLs carry no port, because the URL check refuses any but 443 (see the row "port
    // 8443"). The server's own port therefore has to come in here.
    options.connectPort = port;
    options.allowLoopbackForTests = true;
    // Short limits keep the stalled transfer in the last test to about a second and a half.
    options.timeouts.head = std::chrono::milliseconds(1500);
    options.timeouts.chunk = std::chrono::milliseconds(1500);
    options.resolve = [resolution](const QString &host, QObject *context,
                                   std::function<void(QStringList)> done) {
        // Must run before the append below, since the number of earlier lookups is the index. With
        // two answers, lookups one, two and three take index 0, 1 and 1. The list of answers may
        // not be empty: the index would then be -1.
        const qsizetype index = std::min(resolution->hosts.size(), resolution->answers.size() - 1);
        resolution->hosts.append(host);
        const QStringList answer = resolution->answers.at(index);
        // Answers from the event loop, not from inside the resolve call, as a real lookup would.
        // Passing the context drops the answer if that object is destroyed first.
        QTimer::singleShot(0, context, [done, answer] { done(answer); });
    };
    return options;
}

// Script for tests in which every lookup, including those for redirects, should lead to the fake
// server.
std::shared_ptr<Resolution> loopback()
{
    auto resolution = std::make_shared<Resolution>();
    // The outer braces list successive lookups, the inner ones the addresses returned by one
    // lookup.
    resolution->answers = {{u"127.0.0.1"_s}};
    return resolution;
}

// Runs a read to its end and names how it failed. A FormatError gives its bare message, an
// HttpException gets the prefix "http:", so a test can tell a refusal by the reader from a failure
// of the transfer. Other exceptions pass through.
QString failureText(QCoro::Task<Json> task)
{
    try {
        await(std::move(task));
    } catch (const FormatError &e) {
        return e.message();
    } catch (const HttpException &e) {
        return u"http:"_s + e.message();
    }
    // A read that succeeds yields this text, which matches no expected failure, so the comparison
    // in the test fails.
    return u"no failure"_s;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a _data slot before its partner
// to fill the rows. Q_OBJECT in a .cpp file needs the .moc include at the end.
class AgentWebReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addresses_data();
    void addresses();
    void nonAddresses();
    void urls_data();
    void urls();
    void text_data();
    void text();
    void startOfLongPage_data();
    void startOfLongPage();
    void readsCheckedAddressWithHostName();
    void refusesWhenAnyAddressIsPrivate();
    void refusesDnsRebindingOnRedirect();
    void certificateForAnotherNameFails();
    void redirects();
    void responses_data();
    void responses();
    void hostilePages_data();
    void hostilePages();
    void cancelStopsReadAndLaterReads();
};

// Which addresses the reader may connect to: the whole refusal table.
void AgentWebReaderTest::addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    const QList<std::pair<const char *, bool>> rows{{"8.8.8.8", true},
                                                    {"1.1.1.1", true},
                                                    {"0.0.0.0", false},
                                                    {"0.1.2.3", false},
                                                    {"10.1.2.3", false},
                                                    {"100.63.255.255", true},
                                                    {"100.64.0.1", false},
                                                    {"100.127.255.255", false},
                                                    {"100.128.0.0", true},
                                                    {"127.0.0.1", false},
                                                    {"169.254.169.254", false},
                                                    {"169.253.0.1", true},
                                                    {"172.15.255.255", true},
                                                    {"172.16.0.1", false},
                                                    {"172.31.255.255", false},
                                                    {"172.32.0.0", true},
                                                    {"192.0.0.1", false},
                                                    {"192.0.2.1", false},
                                                    {"192.0.9.9", false},
                                                    {"192.1.0.1", true},
                                                    {"192.168.1.1", false},
                                                    {"198.17.255.255", true},
                                                    {"198.18.0.1", false},
                                                    {"198.19.255.255", false},
                                                    {"198.51.100.7", false},
                                                    {"198.51.101.7", true},
                                                    {"203.0.113.5", false},
                                                    {"203.0.114.5", true},
                                                    {"223.255.255.255", true},
                                                    {"224.0.0.1", false},
                                                    {"240.0.0.1", false},
                                                    {"255.255.255.255", false},
                                                    {"2606:4700::1", true},
                                                    {"2a00:1450::1", true},
                                                    {"3fff::1", true},
                                                    {"::", false},
                                                    {"::1", false},
                                                    {"::ffff:8.8.8.8", false},
                                                    {"::ffff:10.0.0.1", false},
                                                    {"::8.8.8.8", false},
                                                    {"64:ff9b::a00:1", false},
                                                    {"64:ff9b::808:808", false},
                                                    {"2002:a00:1::1", false},
                                                    {"2002:808:808::1", false},
                                                    {"2001::1", false},
                                                    {"2001:0:4136:e378::1", false},
                                                    {"2001:1ff::1", false},
                                                    {"2001:200::1", true},
                                                    {"2001:db8::1", false},
                                                    {"fc00::1", false},
                                                    {"fd12:3456::1", false},
                                                    {"fe80::1", false},
                                                    {"ff02::1", false},
                                                    {"4000::1", false},
                                                    {"1fff::1", false}};
    for (const auto &[address, allowed] : rows)
        QTest::newRow(address) << QString::fromLatin1(address) << allowed;
}

void AgentWebReaderTest::addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // Guards the table itself: a mistyped address would be refused as unparsable and let a "false"
    // row pass for the wrong reason.
    QVERIFY(!QHostAddress(address).isNull());
    QCOMPARE(isPublicAgentAddress(address), allowed);
}

// Text that is no plain IP address is never public: names, scoped or padded addresses.
void AgentWebReaderTest::nonAddresses()
{
    for (const QString &text :
         {u""_s, u"example.com"_s, u"8.8.8.8 "_s, u" 8.8.8.8"_s, u"1.1.1.1.1"_s, u"2606:4700::1%eth0"_s,
          u"[2606:4700::1]"_s, u"8.8.8.8\0"_s, u"8.8.8.8"_s + QChar(0) + u"x"_s})
        QVERIFY2(!isPublicAgentAddress(text), qPrintable(text));
}

// The URL check before any connection.
void AgentWebReaderTest::urls_data()
{
    QTest::addColumn<QString>("url");
    // An empty failure marks a URL that must be accepted.
    QTest::addColumn<QString>("failure");
    // The first message covers the form of the URL, the second a host written as a literal
    // address. Names that need a lookup can only be judged later, during the read.
    const QString https = u"Public HTTPS URLs only"_s;
    const QString privateAddress = u"Private address"_s;
    QTest::newRow("ok") << u"https://example.com/a?b=1"_s << QString();
    QTest::newRow("port 443") << u"https://example.com:443/"_s << QString();
    QTest::newRow("port 8443") << u"https://example.com:8443/"_s << https;
    QTest::newRow("http") << u"http://example.com/"_s << https;
    QTest::newRow("user info") << u"https://user:pw@example.com/"_s << https;
    QTest::newRow("trailing dot") << u"https://example.com./"_s << https;
    QTest::newRow("localhost") << u"https://LocalHost/"_s << https;
    QTest::newRow("4097 units") << u"https://example.com/"_s + QString(4097 - 20, u'a') << https;
    QTest::newRow("4096 units") << u"https://example.com/"_s + QString(4096 - 20, u'a') << QString();
    QTest::newRow("::1") << u"https://[::1]/"_s << privateAddress;
    QTest::newRow("mapped") << u"https://[::ffff:8.8.8.8]/"_s << privateAddress;
    QTest::newRow("fe80::1") << u"https://[fe80::1]/"_s << privateAddress;
    QTest::newRow("10.1.2.3") << u"https://10.1.2.3/"_s << privateAddress;
    QTest::newRow("192.0.9.9") << u"https://192.0.9.9/"_s << privateAddress;
    QTest::newRow("metadata") << u"https://169.254.169.254/latest/"_s << privateAddress;
    QTest::newRow("2606:4700::1") << u"https://[2606:4700::1]/"_s << QString();
    QTest::newRow("8.8.8.8") << u"https://8.8.8.8/"_s << QString();
}

void AgentWebReaderTest::urls()
{
    QFETCH(QString, url);
    QFETCH(QString, failure);
    // Stays empty when nothing is thrown, which is what the accepted rows expect. Only FormatError
    // is caught, so another exception is not mistaken for a refusal.
    QString message;
    try {
        (void)publicAgentUri(url);
    } catch (const FormatError &e) {
        message = e.message();
    }
    QCOMPARE(message, failure);
}

// HTML reduced to readable text.
void AgentWebReaderTest::text_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("text");
    // White space between two paragraphs adds a blank line; without it, as in the next row, they
    // are only one line break apart.
    QTest::newRow("paragraphs") << "<p>a</p>\n<p>b</p>"_ba << u"a\n\nb"_s;
    QTest::newRow("adjacent paragraphs") << "<p>a</p><p>b</p>"_ba << u"a\nb"_s;
    QTest::newRow("text at the end of a form") << "<div><form>secret</form></div>after"_ba << u"after"_s;
    QTest::newRow("line break") << "x<br>y"_ba << u"x\ny"_s;
    // The run of spaces and a tab shrinks to one space, while the no-break space survives as
    // U+00A0.
    QTest::newRow("nbsp kept") << "<p>a&nbsp;b  \t c</p>"_ba << u"a\u00a0b c"_s;
    QTest::newRow("removed parts")
        << "<header>H</header><nav>N</nav><p>keep</p><script>s()</script><style>p{}</style><form>F</"
           "form>"
           "<footer>F</footer><svg><text>S</text></svg><noscript>n</noscript><iframe>i</iframe>"_ba
        << u"keep"_s;
    QTest::newRow("no title") << "<html><head><title>T</title></head><body>b</body></html>"_ba << u"b"_s;
    // Neither h4 nor td starts a new line, so the three letters run together.
    QTest::newRow("h4 no break") << "<h4>a</h4><h4>b</h4><td>c</td>"_ba << u"abc"_s;
    QTest::newRow("list") << "<ul><li>one</li><li>two</li></ul>"_ba << u"one\ntwo"_s;
    QTest::newRow("comment dropped") << "a<!-- c -->b"_ba << u"ab"_s;
    // The inner div closes the open paragraph, the stray </span> is dropped, and </p> without an
    // open paragraph creates an empty one. That empty paragraph is what separates b from c.
    QTest::newRow("broken markup") << "<div><p>a<div>b</span></p>c"_ba << u"a\nb\nc"_s;
}

void AgentWebReaderTest::text()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, text);
    // No limit is passed, so this compares the text of the whole document.
    QCOMPARE(extractAgentWebText(html), text);
}

// Hostile pieces of markup for reading only the start of a page.
void AgentWebReaderTest::startOfLongPage_data()
{
    QTest::addColumn<QByteArray>("piece");
    // Stray text in a table is moved in front of it, so e comes before the cells although it
    // follows them in the source. A reader that stops inside the table has not yet seen it.
    QTest::newRow("table with stray text")
        << "<p>a</p><table>b<tr><td>cell one</td><td>cell two</td></tr>e</table>f"_ba;
    QTest::newRow("open paragraph") << "<p>one <b>two</b> three<p>four</p>"_ba;
    QTest::newRow("script") << "<p>x</p><script>if(a<b){s=\"</p>\"}</script><p>y</p>"_ba;
    // A cut may fall inside a reference; the first half of &#x4E2D; must not be taken for text or
    // for another character.
    QTest::newRow("references") << "<p>a&amp;b&nbsp;c&#x4E2D;d &notanentity; e&lt</p>"_ba;
    // Characters of three and four bytes, so that cuts fall inside a UTF-8 sequence.
    QTest::newRow("multibyte")
        << "<p>\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80\xe5\xad\x97</p><p>ab</p>"_ba;
    // How much white space is kept depends on what follows, which a cut can hide.
    QTest::newRow("blank lines") << "<p>a</p>\n\n <div> \n</div>\n<p>b</p>  <br> c"_ba;
    QTest::newRow("forms") << "<div><form>secret</form></div>after <form><p>x</form>y"_ba;
    QTest::newRow("misnested") << "<b>1<p>2</b>3</p>4<i>5<div>6</i>7</div>"_ba;
    QTest::newRow("comment") << "<p>a<!-- <p>hidden</p> -->b</p>"_ba;
    QTest::newRow("after the end of html") << "<p>a</p></body></html><p>b</p>"_ba;
    // After <plaintext> all markup is literal text, including the closing paragraph that the test
    // appends.
    QTest::newRow("plaintext") << "<p>a</p><plaintext>b<p>c"_ba;
    QTest::newRow("raw text") << "<textarea>a</p>b</textarea>c<title>t</title>d<xmp>x<p>y</xmp>"_ba;
    // 100 characters of text, more than either limit used below, so the result ends inside this
    // piece.
    QTest::newRow("long text") << "<p>" + QByteArray("word ").repeated(20) + "</p>";
}

// The start of a page's text, read from as little of the page as it needs,
// is the start of its whole text wherever the first part read (32 KiB) ends
// inside the piece.
void AgentWebReaderTest::startOfLongPage()
{
    QFETCH(QByteArray, piece);
    // The filler sits in a comment: it takes up bytes but adds no text after "lead".
    const QByteArray lead = "<p>lead</p><!--";
    // Starting at 0 puts the boundary just before the piece; the two extra steps move it past the
    // piece's end into the closing paragraph.
    for (qsizetype shift = 0; shift <= piece.size() + 2; ++shift) {
        // Lead, filler and "-->" together make 32768 - shift bytes, so the first 32 KiB end
        // exactly shift bytes into the piece. With shift 5, the piece starts at offset 32763 and
        // five of its bytes are in the first part.
        const QByteArray html = lead + QByteArray(32 * 1024 - shift - lead.size() - 3, 'x') + "-->"
                                + piece + "<p>end of page</p>";
        // Counted in code points, so that cutting the expected text cannot split an emoji into
        // half a surrogate pair.
        const QList<uint> whole = extractAgentWebText(html).toUcs4();
        // For the row "comment" the whole text is lead, ab and end of page on three lines, 19 code
        // points. A limit of 12 cuts it after "end "; a limit of 40 leaves it whole, which is why
        // the length is capped with min.
        for (const qsizetype codePoints : {12, 40}) {
            const QString expected = QString::fromUcs4(
                reinterpret_cast<const char32_t *>(whole.constData()),
                std::min(codePoints, whole.size()));
            QVERIFY2(extractAgentWebText(html, codePoints) == expected,
                     qPrintable(u"cut %1 bytes into the piece"_s.arg(shift)));
        }
    }
}

// A read goes to the address that was checked, with the host name as Host and
// as the certificate's name; the result names the page.
void AgentWebReaderTest::readsCheckedAddressWithHostName()
{
    FakeHttpsServer server;
    QVERIFY(server.start());
    server.handler = [](const HttpsRequest &) { return HttpsResponse::page("<p>Hello</p>"); };
    auto resolution = loopback();
    AgentWebReader reader(testOptions(server.serverPort(), resolution));
    const Json page = await(reader.read(u"https://page.test/a?b=1"_s));
    // Comparing the dump also pins the order of the keys and rules out extra ones.
    QCOMPARE(QString::fromStdString(page.dump()),
             u"{\"url\":\"https://page.test/a?b=1\",\"text\":\"Hello\",\"truncated\":false}"_s);
    // A read without redirects makes exactly one lookup.
    QCOMPARE(resolution->hosts, QStringList{u"page.test"_s});
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests[0].requestLine, "GET /a?b=1 HTTP/1.1"_ba);
    // The connection went to the server's own port, yet the header must show the host as the URL
    // names it, without that port.
    QCOMPARE(server.requests[0].header("host"), "page.test"_ba);
    QCOMPARE(server.requests[0].header("user-agent"), "Talvane/1.0"_ba);
}

// One private address among public ones refuses the host before any connection.
void AgentWebReaderTest::refusesWhenAnyAddressIsPrivate()
{
    FakeHttpsServer server;
    QVERIFY(server.start());
    server.handler = [](const HttpsRequest &) { return HttpsResponse::page("<p>x</p>"); };
    for (const QString &privateAddress : {u"10.0.0.1"_s, u"169.254.169.254"_s, u"::ffff:127.0.0.1"_s}) {
        auto resolution = std::make_shared<Resolution>();
        resolution->answers = {{u"127.0.0.1"_s, privateAddress}};
        AgentWebReader reader(testOptions(server.serverPort(), resolution));
        QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), u"Blocked address"_s);
    }
    auto empty = std::make_shared<Resolution>();
    // One lookup that returns no addresses, as opposed to no scripted lookups at all. A host
    // without addresses is refused like a private one.
    empty->answers = {{}};
    AgentWebReader reader(testOptions(server.serverPort(), empty));
    QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), u"Blocked address"_s);
    QCOMPARE(server.requests.size(), 0);
}

// DNS rebinding: the host answers an allowed address first and a private one
// on the next lookup. The first request reaches the checked address without a
// second lookup; the redirect's own lookup sees the private address and stops.
void AgentWebReaderTest::refusesDnsRebindingOnRedirect()
{
    FakeHttpsServer server;
    QVERIFY(server.start());
    server.handler = [](const HttpsRequest &) { return HttpsResponse::redirect("/next"); };
    auto resolution = std::make_shared<Resolution>();
    resolution->answers = {{u"127.0.0.1"_s}, {u"192.168.0.10"_s}};
    AgentWebReader reader(testOptions(server.serverPort(), resolution));
    QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), u"Blocked address"_s);
    // The same name appears twice: a redirect looks its host up again even when the host has not
    // changed. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    QCOMPARE(resolution->hosts, (QStringList{u"page.test"_s, u"page.test"_s}));
    QCOMPARE(server.requests.size(), 1);
}

// TLS errors are never ignored: a certificate that does not name the host fails.
void AgentWebReaderTest::certificateForAnotherNameFails()
{
    FakeHttpsServer server;
    QVERIFY(server.start());
    server.handler = [](const HttpsRequest &) { return HttpsResponse::page("<p>x</p>"); };
    AgentWebReader reader(testOptions(server.serverPort(), loopback()));
    // The name passes the URL check and resolves to the fake server, so the certificate is the
    // only thing left to fail.
    const QString failure = failureText(reader.read(u"https://wrong.test/"_s));
    // Only the prefix is compared, which shows a transport error and leaves its wording open.
    QVERIFY2(failure.startsWith(u"http:"_s), qPrintable(failure));
    // The handshake fails before a request is sent.
    QCOMPARE(server.requests.size(), 0);
}

// Three redirects are followed (relative ones too) and the final address is
// answered; a fourth fails; a redirect to plain HTTP is refused.
void AgentWebReaderTest::redirects()
{
    FakeHttpsServer server;
    QVERIFY(server.start());
    // The chain is /r1 to other.test/r2, then the relative "r3" resolved against that address,
    // then /final: three redirects and four requests.
    server.handler = [](const HttpsRequest &request) {
        const QByteArray path = request.requestLine.split(' ').value(1);
        if (path == "/r1")
            return HttpsResponse::redirect("https://other.test/r2", 301);
        if (path == "/r2")
            return HttpsResponse::redirect("r3", 307);
        if (path == "/r3")
            return HttpsResponse::redirect("/final", 308);
        if (path == "/final")
            return HttpsResponse::page("done", "text/plain");
        if (path == "/loop")
            return HttpsResponse::redirect("/loop");
        if (path == "/http")
            return HttpsResponse::redirect("http://page.test/x");
        // A redirect status without a Location header, reached by "/missing".
        return HttpsResponse{302, {}, {}, false};
    };
    {
        auto resolution = loopback();
        AgentWebReader reader(testOptions(server.serverPort(), resolution));
        const Json page = await(reader.read(u"https://page.test/r1"_s));
        QCOMPARE(page["url"], "https://other.test/final");
        QCOMPARE(page["text"], "done");
        // One lookup for each of the four requests, although the last three go to the same host.
        QCOMPARE(resolution->hosts,
                 (QStringList{u"page.test"_s, u"other.test"_s, u"other.test"_s, u"other.test"_s}));
        QCOMPARE(server.requests.last().header("host"), "other.test"_ba);
    }
    {
        AgentWebReader reader(testOptions(server.serverPort(), loopback()));
        QCOMPARE(failureText(reader.read(u"https://page.test/loop"_s)), u"Too many redirects"_s);
    }
    {
        AgentWebReader reader(testOptions(server.serverPort(), loopback()));
        // The target of a redirect passes the same URL check as the first address, hence the same
        // message.
        QCOMPARE(failureText(reader.read(u"https://page.test/http"_s)), u"Public HTTPS URLs only"_s);
    }
    {
        AgentWebReader reader(testOptions(server.serverPort(), loopback()));
        QCOMPARE(failureText(reader.read(u"https://page.test/missing"_s)), u"Missing location"_s);
    }
}

// Status, media type, size and emptiness of the final response.
void AgentWebReaderTest::responses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::newRow("latin-1 charset read as utf-8") << 200 << "text/html; charset=ISO-8859-1"_ba
                                                   << "<p>caf\xc3\xa9</p>"_ba << QString();
    // Only HTML is reduced; the spaces around markdown must come through unchanged.
    QTest::newRow("markdown untrimmed") << 200 << "text/markdown"_ba
                                        << "  # T  "_ba << QString();
    QTest::newRow("xhtml") << 200 << "application/xhtml+xml"_ba
                           << "<p>x</p>"_ba << QString();
    QTest::newRow("json") << 200 << "application/json"_ba
                          << "{}"_ba << u"Unreadable page"_s;
    QTest::newRow("no type") << 200 << QByteArray() << "x"_ba << u"Unreadable page"_s;
    QTest::newRow("204") << 204 << "text/html"_ba << QByteArray() << u"Unreadable page"_s;
    QTest::newRow("404 html") << 404 << "text/html"_ba
                              << "<p>nf</p>"_ba << u"Unreadable page"_s;
    QTest::newRow("only chrome") << 200 << "text/html"_ba
                                 << "<nav>a</nav><footer>b</footer><form>c</form>"_ba << u"Empty page"_s;
    // The byte e9 announces a three-byte UTF-8 sequence that never comes. The body is refused, not
    // repaired with replacement characters.
    QTest::newRow("invalid utf-8") << 200 << "text/plain"_ba
                                   << "caf\xe9"_ba << u"Invalid UTF-8"_s;
    // The size limit counts bytes of the body and is inclusive. It is separate from the limit of
    // 10,000 code points on the text, which this row also exceeds.
    QTest::newRow("exactly 1 MiB") << 200 << "text/plain"_ba << QByteArray(1'048'576, 'a') << QString();
    QTest::newRow("1 MiB + 1") << 200 << "text/plain"_ba << QByteArray(1'048'577, 'a')
                               << u"Page too large"_s;
}

void AgentWebReaderTest::responses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    FakeHttpsServer server;
    QVERIFY(server.start());
    // The handler uses the row's values by reference. They are declared before the server and so
    // outlive it.
    server.handler = [&](const HttpsRequest &) {
        HttpsResponse response{status, {}, body, false};
        // For the row "no type" the header is left out, not sent empty.
        if (!type.isEmpty())
            response.headers.append({"Content-Type", type});
        return response;
    };
    AgentWebReader reader(testOptions(server.serverPort(), loopback()));
    if (!failure.isEmpty()) {
        QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), failure);
        return;
    }
    const Json page = await(reader.read(u"https://page.test/"_s));
    const QString text = QString::fromStdString(page["text"].get<std::string>());
    if (type.startsWith("text/markdown"))
        QCOMPARE(text, u"  # T  "_s);
    else if (body.size() == 1'048'576)
        QCOMPARE(text.size(), 10'000);
    else
        QVERIFY(!text.isEmpty());
    // Works on bytes because the only body here longer than 10,000 is plain ASCII, where bytes and
    // code points are equal in number.
    QCOMPARE(page["truncated"].get<bool>(), body.size() > 10'000);
}

// Hostile pages end in a fixed refusal or a bounded text, never a crash or hang.
void AgentWebReaderTest::hostilePages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    // Length of the expected text. Rows that expect a failure put 0, which is not looked at.
    QTest::addColumn<int>("codePoints");
    // Writes the opening tag depth times, then "deep", then the closing tag as often. An empty
    // closing tag leaves everything open.
    const auto nested = [](int depth, const QByteArray &open, const QByteArray &close) {
        QByteArray html;
        for (int i = 0; i < depth; ++i)
            html += open;
        html += "deep";
        for (int i = 0; i < depth; ++i)
            html += close;
        return html;
    };
    QTest::newRow("nested 1000") << nested(1000, "<div>", "</div>") << QString() << 4;
    QTest::newRow("nested 200000") << nested(200'000, "<div>", "") << u"Empty page"_s << 0;
    QTest::newRow("nested, wrong end tags") << nested(100'000, "<b>", "</zz>") << u"Empty page"_s << 0;
    // Replaces %1 by the running number, so "<b c%1>" becomes <b c0>, <b c1> and so on. The tags
    // must differ because an HTML parser remembers at most three identical open formatting
    // elements.
    const auto repeated = [](int count, const char *pattern) {
        QByteArray html;
        for (int i = 0; i < count; ++i)
            html += QByteArray(pattern).replace("%1", QByteArray::number(i));
        return html;
    };
    // HTML ignores the slash on a div, so these are 2000 nested divs. Void elements in the next
    // row do not nest, and inside svg the slash does close an element.
    QTest::newRow("self-closed divs")
        << "<body>" + repeated(2000, "<div/>") + "x" << u"Empty page"_s << 0;
    QTest::newRow("self-closed void elements")
        << "<p>" + repeated(2000, "<br/><img src=a.png /><hr/>") + "x" << QString() << 1;
    QTest::newRow("svg with self-closed children")
        << "<svg>" + repeated(2000, "<path d='M0 0'/>") + "</svg><p>x</p>" << QString() << 1;
    // A div start tag ends the svg, so from there on the slashes are ignored and the divs nest.
    QTest::newRow("self-closed divs after svg")
        << "<svg>" + repeated(2000, "<div/>") + "x" << u"Empty page"_s << 0;
    // Formatting left open is opened again in each later paragraph: 100 tags in 100 paragraphs
    // make 10,000 elements from a small page.
    QTest::newRow("unclosed formatting")
        << "<body><p>" + repeated(100, "<b c%1>") + "</p>" + repeated(100, "<p>x</p>") << u"Empty page"_s
        << 0;
    // </b> leaves the i element on the parser's list of open formatting, so 100 distinct ones pile
    // up although every b is closed.
    QTest::newRow("formatting left open by end tags")
        << repeated(100, "<b c%1><i c%1></b>") + repeated(100, "<p>x</p>") << u"Empty page"_s << 0;
    QTest::newRow("closed formatting") << repeated(2000, "<b c%1>x</b>") << QString() << 2000;
    // Outside a table, cell tags are ignored and build no depth, so this page stays readable.
    QTest::newRow("cell end tags without their cells")
        << repeated(100'000, "<td>") + repeated(100'000, "</th>") + "<p>x</p>" << QString() << 1;
    // Each unmatched end tag makes the parser search the open elements: 200,000 tags over 1000
    // spans come to about 200 million steps.
    QTest::newRow("end tags closing nothing under deep nesting")
        << repeated(1000, "<span>") + repeated(200'000, "</x>") + "<p>x</p>" << u"Empty page"_s << 0;
    QTest::newRow("less-than signs alone") << QByteArray(300'000, '<') << QString() << 10'000;
    // "</" followed by "<" starts a bogus comment that runs to the next ">". There is none, so the
    // x is swallowed too.
    QTest::newRow("bogus comment to the end") << repeated(100'000, "</") + "x" << u"Empty page"_s << 0;
    // Markup read as the tokenizer reads it: nothing hides the nesting after it.
    QTest::newRow("nesting after a bogus end tag")
        << "<body></<xmp>" + repeated(20000, "<foreignObject><template>") << u"Empty page"_s << 0;
    // The ">" and "<!--" belong to the quoted attribute, so the divs that follow are not commented
    // out.
    QTest::newRow("nesting after a quoted greater-than")
        << "<div title=\"><!--\">" + repeated(150000, "<div>") + "x-->" << u"Empty page"_s << 0;
    QTest::newRow("comment ended by --!>") << "<!-- <div> --!><p>x</p>"_ba << QString() << 1;
    // The bogus comment ends at the ">" of the first <p>. What remains is a, ?> and x on three
    // lines: four characters and two line breaks make 6.
    QTest::newRow("markup in a bogus comment") << "<? <p>a</p> ?><p>x</p>"_ba << QString() << 6;
    // Pages that pass the scan but would keep the parser busy for minutes or
    // make it build gigabytes: the parse is abandoned.
    QTest::newRow("nesting after a comment ended early")
        << "<!-->" + repeated(150000, "<div>") + "x-->" << u"Empty page"_s << 0;
    // The space in each paragraph is enough to make the parser reopen all 60 tags: over 40,000
    // paragraphs that is 2.4 million elements from about 320 KB.
    QTest::newRow("formatting copied into many blocks")
        << "<body><p>" + repeated(60, "<b c%1>") + repeated(40000, "</p><p> ") + "end" << u"Empty page"_s
        << 0;
    // The explicit length is needed because the data contains NUL bytes. 0x89 cannot begin a UTF-8
    // sequence.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << u"Invalid UTF-8"_s
                            << 0;
    QTest::newRow("12000 code points")
        << (u"<p>"_s + QString(12'000, QChar(0x4E2D)) + u"</p>"_s).toUtf8() << QString() << 10'000;
    QByteArray emoji;
    // One emoji over the limit. Each takes two UTF-16 units, so a limit counted in units would
    // stop at 5000 of them.
    for (int i = 0; i < 10'001; ++i)
        emoji += "\xF0\x9F\x98\x80";
    QTest::newRow("astral code points") << emoji << QString() << 10'000;
}

void AgentWebReaderTest::hostilePages()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(int, codePoints);
    FakeHttpsServer server;
    QVERIFY(server.start());
    server.handler = [&](const HttpsRequest &) { return HttpsResponse::page(body); };
    AgentWebReader reader(testOptions(server.serverPort(), loopback()));
    if (!failure.isEmpty()) {
        QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), failure);
        return;
    }
    const Json page = await(reader.read(u"https://page.test/"_s));
    const QString text = QString::fromStdString(page["text"].get<std::string>());
    // Converted to UCS-4 because QString::size() would count each emoji twice.
    QCOMPARE(text.toUcs4().size(), codePoints);
}

// Cancelling a stalled read fails it at once; the reader then refuses to read.
void AgentWebReaderTest::cancelStopsReadAndLaterReads()
{
    FakeHttpsServer server;
    QVERIFY(server.start());
    server.handler = [](const HttpsRequest &) {
        HttpsResponse response = HttpsResponse::page("<p>partial");
        response.stall = true;
        return response;
    };
    AgentWebReader::Options options = testOptions(server.serverPort(), loopback());
    // Far above the 5 seconds checked below, so a quick end can only come from the cancellation
    // and not from the timeout.
    options.timeouts.chunk = std::chrono::seconds(30);
    AgentWebReader reader(options);
    // Fires while the read is being awaited, since waiting keeps the event loop running.
    QTimer::singleShot(300, [&reader] { reader.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), u"Cancelled"_s);
    QVERIFY(clock.elapsed() < 5000);
    // Nothing cancels this second read; the earlier cancellation stays with the reader.
    QCOMPARE(failureText(reader.read(u"https://page.test/"_s)), u"Cancelled"_s);

    // A fresh reader is needed because the first one refuses every read by now. With the short
    // chunk timeout, the same stall ends as a transport error.
    AgentWebReader stalled(testOptions(server.serverPort(), loopback()));
    QCOMPARE(failureText(stalled.read(u"https://page.test/"_s)), u"http:The transfer stalled"_s);
}

TALVANE_TEST_GUILESS_MAIN(AgentWebReaderTest)

#include "agent_web_reader_test.moc"
