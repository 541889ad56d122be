/*
 * Exercises how a chat message reaches the clipboard and the text helpers around it. A copy runs
 * through an in-process messenger on which the fixture can play the launcher, so a formatted copy
 * shows up as a recorded channel call, and plain text shows up in the list filled by the callback.
 * Tests that need an answering launcher install the handler before they copy. The remaining tests
 * call the HTML, readable text, character count and duration functions directly and compare their
 * output with table rows.
 */
#include "core/loading_duration.h"
#include "chat/message_copy.h"
#include "core/binary_messenger.h"
#include "core/method_channel.h"
#include "core/ordered_map.h"

#include "await_task.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class MessageCopyTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BinaryMessenger> m_messenger;
    std::unique_ptr<MethodChannel> m_launcher;
    QList<MethodCall> m_calls;
    // Read when a call arrives, not when the handler is installed, so a test may set it before or
    // after serve() as long as it precedes the copy.
    MethodReply m_answer;
    // A list rather than one string, so a second plain copy would also fail the comparison.
    QStringList m_plainCopies;

    /// Plays the launcher: serves "quenmoor/clipboard" with a scripted answer.
    void serve()
    {
        m_launcher->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodReply> {
            m_calls.append(call);
            co_return MethodReply(m_answer);
        });
    }

    void copy(const QString &text, MessageCopyFormat format, bool isMarkdown)
    {
        // Waiting for the task to finish means both the recorded calls and the plain copies are
        // complete when this returns.
        await(copyMessage(text, format, isMarkdown, *m_messenger,
                          [this](const QString &plain) { m_plainCopies.append(plain); }));
    }

private Q_SLOTS:
    // Qt Test runs this before each data row too, so no calls, copies or scripted answer carry
    // over from one row to the next.
    void init()
    {
        m_messenger = std::make_unique<BinaryMessenger>();
        m_launcher = std::make_unique<MethodChannel>(u"quenmoor/clipboard"_s, *m_messenger);
        m_calls.clear();
        m_plainCopies.clear();
        m_answer = MethodReply::success();
    }

    void cleanup()
    {
        // The channel was constructed on the messenger by reference, so it is destroyed first.
        m_launcher.reset();
        m_messenger.reset();
    }

    // The rich copy's HTML keeps the structure but loads nothing and interprets no raw HTML.
    void safeHtml_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("table") << u"| a | b |\n|---|---|\n| 1 | 2 |"_s
                               << QStringList{u"<table>"_s, u"<td>1</td>"_s} << QStringList{};
        // Raw tags must come out as visible, escaped text. The last absent entry is the
        // placeholder cmark writes when it drops raw HTML, so dropping the tags would fail as
        // well.
        QTest::newRow("raw html")
            << u"<div onclick=x>hi</div>\n\nx <b>y</b> <img src=http://127.0.0.1:9/p>"_s
            << QStringList{u"&lt;div onclick=x&gt;hi&lt;/div&gt;"_s, u"&lt;b&gt;y&lt;/b&gt;"_s}
            << QStringList{u"<b>"_s, u"<div"_s, u"<img"_s, u"raw HTML omitted"_s};
        // A web image turns into a link labelled with its alt text, so pasting the HTML fetches
        // nothing until the link is followed.
        QTest::newRow("web image")
            << u"![secret](http://127.0.0.1:9/x.png?q=1)"_s
            << QStringList{u"<a href=\"http://127.0.0.1:9/x.png?q=1\">secret</a>"_s}
            << QStringList{u"<img"_s};
        // With no alt text the address itself becomes the label, which keeps the link visible.
        QTest::newRow("file image without alt")
            << u"![](file:///etc/passwd)"_s << QStringList{u">file:///etc/passwd</a>"_s}
            << QStringList{u"<img"_s};
        // A data image carries its own bytes and needs no request, so it stays an image.
        QTest::newRow("data image")
            << u"![dot](data:image/png;base64,iVBORw0KGgo=)"_s
            << QStringList{u"<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"dot\""_s}
            << QStringList{};
        // The label survives, but the link target is emptied.
        QTest::newRow("script link")
            << u"[x](javascript:alert(1))"_s << QStringList{u"<a href=\"\">x</a>"_s}
            << QStringList{u"javascript"_s};
        QTest::newRow("task list and code")
            << u"- [x] done\n\n```\n<tag>\n```"_s
            << QStringList{u"checked"_s, u"<pre><code>&lt;tag&gt;"_s} << QStringList{};
    }
    void safeHtml()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString html = safeMarkdownHtml(markdown);
        QVERIFY(html.endsWith(u'\n'));
        // Fragments are compared instead of the whole output, so unrelated markup can change
        // without breaking these rows. The full HTML is printed on failure.
        for (const QString &part : present)
            QVERIFY2(html.contains(part), qPrintable(html));
        for (const QString &part : absent)
            QVERIFY2(!html.contains(part), qPrintable(html));
    }

    // A formatted copy sends the readable text and the HTML to the launcher, and nothing else.
    void formattedCopyGoesToLauncher_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isMarkdown");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("html");
        QTest::newRow("reply") << u"# T\n\n**a** & b"_s << true << u"T\n\na & b"_s
                               << u"<h1>T</h1>\n<p><strong>a</strong> &amp; b</p>\n"_s;
        // Text that is not Markdown is only escaped, quotes and slash included, and wrapped in one
        // paragraph. Its line feed becomes a br element, while the plain version stays exactly as
        // typed.
        QTest::newRow("user text")
            << u"a <b> & \"q\" 'x' /\nnext"_s << false << u"a <b> & \"q\" 'x' /\nnext"_s
            << u"<p>a &lt;b&gt; &amp; &quot;q&quot; &#39;x&#39; &#47;<br>next</p>"_s;
    }
    void formattedCopyGoesToLauncher()
    {
        QFETCH(QString, text);
        QFETCH(bool, isMarkdown);
        QFETCH(QString, plain);
        QFETCH(QString, html);
        serve();
        copy(text, MessageCopyFormat::formatted, isMarkdown);
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].method, u"setHtml"_s);
        QCOMPARE(OrderedMap::fromVariant(m_calls[0].arguments),
                 std::optional(OrderedMap{{u"plain"_s, plain}, {u"html"_s, html}}));
        // The plain text already travels inside the launcher call, so the callback has to stay
        // unused when that call succeeds.
        QVERIFY(m_plainCopies.isEmpty());
    }

    // Without a working launcher channel the plain text is copied instead, without failing.
    void formattedCopyFallsBackToPlain_data()
    {
        QTest::addColumn<bool>("served");
        QTest::addColumn<MethodReply>("answer");
        // No handler is installed in this row, so the scripted success is never sent and only
        // fills the column.
        QTest::newRow("nobody serves") << false << MethodReply::success();
        QTest::newRow("clipboard failed") << true << MethodReply::error(u"clipboard_failed"_s);
        QTest::newRow("method unknown") << true << MethodReply::notImplemented();
    }
    void formattedCopyFallsBackToPlain()
    {
        QFETCH(bool, served);
        QFETCH(MethodReply, answer);
        m_answer = answer;
        if (served)
            serve();
        // The fallback receives the readable text, not the Markdown source: markers and link
        // address are gone, leaving "bold link".
        copy(u"**bold** [link](https://example.com)"_s, MessageCopyFormat::formatted, true);
        QCOMPARE(m_plainCopies, QStringList{u"bold link"_s});
    }

    // The Markdown format copies the text as written, as plain text only.
    void markdownCopyIsPlain()
    {
        // The launcher is served although no call is expected; otherwise an unwanted call would go
        // unrecorded and the last check would prove nothing.
        serve();
        copy(u"**bold**"_s, MessageCopyFormat::markdown, true);
        QCOMPARE(m_plainCopies, QStringList{u"**bold**"_s});
        QVERIFY(m_calls.isEmpty());
    }

    // Markdown syntax is removed and block structure becomes lines, tabs and bullets.
    void readableText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("readable");
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("heading and paragraph") << u"# Title\n\nSome text."_s << u"Title\n\nSome text."_s;
        QTest::newRow("tight list") << u"- one\n- two"_s << u"• one\n• two"_s;
        QTest::newRow("loose list") << u"- one\n\n- two"_s << u"• one\n\n• two"_s;
        // Numbers are not kept: ordered items get the same bullet as unordered ones.
        QTest::newRow("ordered list") << u"1. one\n2. two"_s << u"• one\n• two"_s;
        // A tab follows each cell, but the one after the last cell is trimmed at the end of the
        // text. In the next row more text follows the table, so that tab remains.
        QTest::newRow("table") << u"| a | b |\n|---|---|\n| 1 | 2 |"_s << u"a\tb\t\n1\t2"_s;
        QTest::newRow("table then text")
            << u"| a | b |\n|---|---|\n| 1 | 2 |\n\nend"_s << u"a\tb\t\n1\t2\t\n\nend"_s;
        QTest::newRow("link and image")
            << u"see [the site](https://example.com) ![a cat](cat.png)"_s << u"see the site a cat"_s;
        QTest::newRow("emphasis and code") << u"**bold** *it* ~~gone~~ `x<y`"_s << u"bold it gone x<y"_s;
        QTest::newRow("no character references") << u"a & b < c > d \"q\""_s << u"a & b < c > d \"q\""_s;
        QTest::newRow("entities decoded") << u"&amp; &lt;"_s << u"& <"_s;
        // Runs of blank lines shrink to a single one, even inside a code block.
        QTest::newRow("code blank lines collapse") << u"```\na\n\n\n\n\n\nb\n```"_s << u"a\n\nb"_s;
        QTest::newRow("raw html stays")
            << u"x <b>y</b>\n\n<div>z</div>"_s << u"x <b>y</b>\n\n<div>z</div>"_s;
        QTest::newRow("task list") << u"- [x] done\n- [ ] open"_s << u"• done\n• open"_s;
        QTest::newRow("quote") << u"> quoted\n\nafter"_s << u"quoted\n\nafter"_s;
        QTest::newRow("rule") << u"a\n\n---\n\nb"_s << u"a\n\nb"_s;
        // Both kinds of break give one line feed, and the two spaces that mark the hard break
        // disappear.
        QTest::newRow("soft and hard breaks") << u"a\nb  \nc"_s << u"a\nb\nc"_s;
        QTest::newRow("autolink") << u"go to https://example.com now"_s
                                  << u"go to https://example.com now"_s;
    }
    void readableText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, readable);
        QCOMPARE(readableMarkdown(markdown), readable);
    }

    // Only code points that are not white space count; those above U+FFFF count once.
    void visibleCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("empty") << u""_s << qsizetype(0);
        QTest::newRow("spaces only") << u"    "_s << qsizetype(0);
        QTest::newRow("mixed white space") << u"a b\tc\n"_s << qsizetype(3);
        // The no-break space, ideographic space, line separator, byte order mark and vertical tab
        // are all skipped, leaving a and b.
        QTest::newRow("unicode spaces and bom") << u"a\u00A0\u3000\u2028\uFEFF\u000Bb"_s << qsizetype(2);
        // The emoji takes two UTF-16 units, so the string's size is 3 while the count is 2.
        QTest::newRow("astral") << u"😀x"_s << qsizetype(2);
        // The full-width comma is visible and counts like the four characters around it.
        QTest::newRow("cjk") << u"你好，世界"_s << qsizetype(5);
    }
    void visibleCharacters()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QCOMPARE(visibleCharacterCount(text), count);
    }

    // Below a second the milliseconds alone, else seconds and three-digit milliseconds.
    void loadingDuration_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0ms"_s;
        // A negative value is below 1000 and so takes the milliseconds-only form, sign included.
        QTest::newRow("negative") << qint64(-5) << u"-5ms"_s;
        QTest::newRow("999") << qint64(999) << u"999ms"_s;
        QTest::newRow("1000") << qint64(1000) << u"1s 000ms"_s;
        // 12050 splits into 12 seconds and a remainder of 50, padded to 050.
        QTest::newRow("12050") << qint64(12050) << u"12s 050ms"_s;
        QTest::newRow("60000") << qint64(60000) << u"60s 000ms"_s;
        // Seconds are the largest unit: 3600123 gives 3600 and 123, with no minutes or hours.
        QTest::newRow("hour stays seconds") << qint64(3600123) << u"3600s 123ms"_s;
    }
    void loadingDuration()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(formatLoadingDuration(milliseconds), text);
    }
};

TALVANE_TEST_GUILESS_MAIN(MessageCopyTest)
#include "message_copy_test.moc"
