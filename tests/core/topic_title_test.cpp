/*
 * Checks both sources of a topic title: the text a topic starts with, and a model's reply to a
 * title request. Both are reduced to one line of at most 28 UTF-16 units plus an ellipsis, never
 * splitting a surrogate pair. The reply is also stripped of labels, quotes and Markdown marks, and
 * may leave no title at all.
 */
#include "core/topic_title.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class TopicTitleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The title of a new topic: one line, at most 28 units plus an ellipsis.
    void initial_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString twenty(20, u'a');
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("short") << u"Hello"_s << u"Hello"_s;
        QTest::newRow("28 letters stay whole") << QString(28, u'x') << QString(28, u'x');
        QTest::newRow("29 letters are cut") << QString(29, u'x') << QString(28, u'x') + u'…';
        // The break becomes a space, giving 20 + 1 + 20 = 41 units; the cut keeps twenty letters,
        // the space and seven more letters.
        QTest::newRow("inner line break")
            << twenty + u"\n"_s + twenty << (twenty + u' ' + twenty).left(28) + u'…';
        QTest::newRow("white-space runs and ends") << u"  a \t\r\n b  "_s << u"a b"_s;
        QTest::newRow("ideographic spaces") << u"你好\u3000\u3000世界\u00a0!"_s << u"你好 世界 !"_s;
        // The emoji takes units 27 and 28 counted from zero, so a cut after 28 units would halve
        // it; the title ends after 27 instead.
        QTest::newRow("pair straddling the cut falls before it")
            << QString(27, u'x') + u"😀tail"_s << QString(27, u'x') + u'…';
        // Here the pair fills units 26 and 27 and ends exactly at the limit, so only "tail" gives
        // way to the ellipsis.
        QTest::newRow("pair ending at the cut stays")
            << QString(26, u'x') + u"😀tail"_s << QString(26, u'x') + u"😀…"_s;
        // 26 + 2 = 28 units fit whole, so no ellipsis is added.
        QTest::newRow("pair exactly at the limit")
            << QString(26, u'x') + u"😀"_s << QString(26, u'x') + u"😀"_s;
    }
    void initial()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(initialTopicTitle(text), title);
    }

    // A model's title reply becomes a bare title, or nothing.
    void generated_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::newRow("chinese label, corner brackets, explanation")
            << u"标题：「春日出行」\n解释"_s << std::optional(u"春日出行"_s);
        QTest::newRow("title label with Markdown")
            << u"Title: **Rust tips**"_s << std::optional(u"Rust tips"_s);
        QTest::newRow("label in lower case") << u"title :  \"Plans\""_s << std::optional(u"Plans"_s);
        // A second "Title: " may belong to the title itself and is kept.
        QTest::newRow("only one label removed") << u"Title: Title: x"_s << std::optional(u"Title: x"_s);
        QTest::newRow("heading marks") << u"## Weekly report ##"_s << std::optional(u"Weekly report"_s);
        QTest::newRow("curly quotes") << u"“Budget”"_s << std::optional(u"Budget"_s);
        QTest::newRow("first non-empty line")
            << u"\r\n  \r\n  Second  line \nthird"_s << std::optional(u"Second line"_s);
        QTest::newRow("only blank lines") << u"\n \n"_s << std::optional<QString>();
        // Once the marks are gone nothing is left, which is reported as no value rather than as an
        // empty title.
        QTest::newRow("only marks") << u"**\"\"**"_s << std::optional<QString>();
        QTest::newRow("label only") << u"标题："_s << std::optional<QString>();
        QTest::newRow("long title cut") << QString(40, u'y') << std::optional(QString(28, u'y') + u'…');
        // 27 + 4 = 31 units are too long, and the cut would fall inside the first emoji, so both
        // are dropped.
        QTest::newRow("long title cut before a pair")
            << QString(27, u'y') + u"😀😀"_s << std::optional(QString(27, u'y') + u'…');
    }
    void generated()
    {
        QFETCH(QString, reply);
        QFETCH(std::optional<QString>, title);
        QCOMPARE(normalizeGeneratedTopicTitle(reply), title);
    }
};

TALVANE_TEST_GUILESS_MAIN(TopicTitleTest)
#include "topic_title_test.moc"
