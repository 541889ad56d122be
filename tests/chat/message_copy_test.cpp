#include "chat/loading_duration.h"
#include "chat/message_copy.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class MessageCopyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Markdown syntax is removed and block structure becomes lines, tabs and bullets.
    void readableText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("readable");
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("heading and paragraph") << u"# Title\n\nSome text."_s << u"Title\n\nSome text."_s;
        QTest::newRow("tight list") << u"- one\n- two"_s << u"• one\n• two"_s;
        QTest::newRow("loose list") << u"- one\n\n- two"_s << u"• one\n\n• two"_s;
        QTest::newRow("ordered list") << u"1. one\n2. two"_s << u"• one\n• two"_s;
        QTest::newRow("table") << u"| a | b |\n|---|---|\n| 1 | 2 |"_s << u"a\tb\t\n1\t2"_s;
        QTest::newRow("table then text") << u"| a | b |\n|---|---|\n| 1 | 2 |\n\nend"_s << u"a\tb\t\n1\t2\t\n\nend"_s;
        QTest::newRow("link and image") << u"see [the site](https://example.com) ![a cat](cat.png)"_s << u"see the site a cat"_s;
        QTest::newRow("emphasis and code") << u"**bold** *it* ~~gone~~ `x<y`"_s << u"bold it gone x<y"_s;
        QTest::newRow("no character references") << u"a & b < c > d \"q\""_s << u"a & b < c > d \"q\""_s;
        QTest::newRow("entities decoded") << u"&amp; &lt;"_s << u"& <"_s;
        QTest::newRow("code blank lines collapse") << u"```\na\n\n\n\n\n\nb\n```"_s << u"a\n\nb"_s;
        QTest::newRow("raw html stays") << u"x <b>y</b>\n\n<div>z</div>"_s << u"x <b>y</b>\n\n<div>z</div>"_s;
        QTest::newRow("task list") << u"- [x] done\n- [ ] open"_s << u"• done\n• open"_s;
        QTest::newRow("quote") << u"> quoted\n\nafter"_s << u"quoted\n\nafter"_s;
        QTest::newRow("rule") << u"a\n\n---\n\nb"_s << u"a\n\nb"_s;
        QTest::newRow("soft and hard breaks") << u"a\nb  \nc"_s << u"a\nb\nc"_s;
        QTest::newRow("autolink") << u"go to https://example.com now"_s << u"go to https://example.com now"_s;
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
        QTest::newRow("unicode spaces and bom") << u"a\u00A0\u3000\u2028\uFEFF\u000Bb"_s << qsizetype(2);
        QTest::newRow("astral") << u"😀x"_s << qsizetype(2);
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
        QTest::newRow("negative") << qint64(-5) << u"-5ms"_s;
        QTest::newRow("999") << qint64(999) << u"999ms"_s;
        QTest::newRow("1000") << qint64(1000) << u"1s 000ms"_s;
        QTest::newRow("12050") << qint64(12050) << u"12s 050ms"_s;
        QTest::newRow("60000") << qint64(60000) << u"60s 000ms"_s;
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
