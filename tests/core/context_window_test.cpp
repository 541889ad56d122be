/*
 * Checks the token estimate, the choice of history that fits a model's context window, and the
 * parsing and labelling of window sizes. The selection cases rest on the estimate: a message costs
 * its estimated tokens plus a fixed 8 and any extra tokens given for it. Fixed tables cover the
 * edges of the estimate, and random texts compare it with a plain version of the same rule.
 */
#include "core/context_window.h"

#include "test_main.h"

#include <QRandomGenerator>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Gives each role the same content, for cases where the text of single messages does not matter.
QList<ContextMessage> history(const QStringList &roles, const QString &content = u"x"_s)
{
    QList<ContextMessage> out;
    for (const QString &role : roles)
        out.append({role, content});
    return out;
}

} // namespace

class ContextWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ASCII letters, digits and spaces are counted together, three to a token and rounded up.
    // Other ASCII characters cost 1 each, a surrogate pair 3 and any other unit 2. In "hello,
    // world!" the 11 letters and spaces give 4, and the two marks bring it to 6.
    void estimate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tokens");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("three letters") << u"abc"_s << 1;
        QTest::newRow("four letters") << u"abcd"_s << 2;
        QTest::newRow("letter space letter") << u"a b"_s << 1;
        QTest::newRow("hello, world!") << u"hello, world!"_s << 6;
        QTest::newRow("two CJK") << u"你好"_s << 4;
        QTest::newRow("line break") << u"a\nb"_s << 2;
        QTest::newRow("emoji") << u"😀"_s << 3;
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << 2;
        QTest::newRow("digits") << u"123456"_s << 2;
        // The two CJK characters cost 4 and the three marks 3; the space and the four letters make
        // five units, rounded up to 2.
        QTest::newRow("mixed") << u"代码 code();"_s << 4 + 3 + 2;
        // Long texts are read eight units a step: pairs and counts across steps.
        QTest::newRow("emoji across a step") << u"aaaaaaa😀b"_s << 3 + 3;
        QTest::newRow("emoji after a step") << u"aaaaaaaa😀"_s << 3 + 3;
        // The surrogate is the eighth unit and a letter follows it, so it stays alone and costs 2;
        // the fifteen letters cost 5.
        QTest::newRow("high surrogate ends a step")
            << u"aaaaaaa"_s + QChar(0xD800) + u"aaaaaaaa"_s << 5 + 2;
        QTest::newRow("low surrogate starts a step")
            << u"aaaaaaaa"_s + QChar(0xDC00) + u"aaaaaaa"_s << 5 + 2;
        // The first high surrogate has no low one after it and costs 2. The second pairs up across
        // the step for 3, and the thirteen letters cost 5.
        QTest::newRow("two high surrogates then a low")
            << u"aaaaaa"_s + QChar(0xD800) + QChar(0xD800) + QChar(0xDC00) + u"aaaaaaa"_s << 5 + 2 + 3;
        QTest::newRow("digits and punctuation") << u"0123456789:@[`{/ "_s << 4 + 6;
        QTest::newRow("40,000 CJK") << QString(40000, u'中') << 80000;
        QTest::newRow("40,000 letters") << QString(40000, u'z') << 13334;
    }
    void estimate()
    {
        QFETCH(QString, text);
        QFETCH(int, tokens);
        QCOMPARE(ContextWindow::estimateTokens(text), tokens);
    }

    // Random texts of every kind of unit, lone surrogates included, count as
    // the rule read one unit at a time gives.
    void estimateMatchesTheRuleUnitByUnit()
    {
        // Adding 2 before dividing by 3 rounds up, so a partial group still costs a token: 4 words
        // give (4 + 2) / 3 = 2.
        const auto rule = [](const QString &text) {
            qint64 words = 0;
            qint64 others = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t c = text.at(i).unicode();
                if (c < 128) {
                    // Only ASCII gets here, so letters such as é cost 2 each instead of joining
                    // the words.
                    QChar(c).isLetterOrNumber() || c == u' ' ? ++words : ++others;
                } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
                           && text.at(i + 1).isLowSurrogate()) {
                    others += 3;
                    // Steps over the low half, which would otherwise be counted again as a lone
                    // unit for 2 more.
                    ++i;
                } else {
                    others += 2;
                }
            }
            return int(others + (words + 2) / 3);
        };
        // High and low surrogates are drawn independently, so pairs and lone halves both turn up.
        // 0x7F is the last ASCII value and costs 1.
        const QList<char16_t> units{u'a',  u'Z', u'5',   u' ',   u'!',   u'@',   u'`',   u'{', u'\n',
                                    u'中', u'é', 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFFFF, 0x7F};
        // The fixed seed gives the same texts on each run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int round = 0; round < 2000; ++round) {
            QString text;
            // One round in ten may reach 4999 units; the others stay below 70 and can be empty.
            const int length = round % 10 == 0 ? random.bounded(5000) : random.bounded(70);
            for (int i = 0; i < length; ++i)
                text += QChar(units.at(random.bounded(units.size())));
            QCOMPARE(ContextWindow::estimateTokens(text), rule(text));
            // Text that starts inside a string: the unit before it is not read.
            if (text.size() > 1)
                QCOMPARE(ContextWindow::estimateTokens(QStringView(text).mid(1)), rule(text.mid(1)));
        }
    }

    // Whole turns are kept newest first; the first one that does not fit ends the walk.
    void select_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QStringList>("contents");
        // Added tokens by message position; an empty list adds nothing. The prompt used in select
        // costs 8 + 2 = 10, and a one-letter message 8 + 1 = 9.
        QTest::addColumn<QList<int>>("extra");
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("kept");
        const QString big = QString(3000, u'中'); // 6000 tokens
        // Budget with window 16384 and reserve 4096: 12032.
        QTest::newRow("all fit") << QStringList{u"user"_s, u"assistant"_s, u"user"_s}
                                 << QStringList{u"a"_s, u"b"_s, u"c"_s} << QList<int>{} << 16384 << 3;
        // All four would fit, but the kept history has to open with a user message when it holds
        // one.
        QTest::newRow("leading assistant dropped")
            << QStringList{u"assistant"_s, u"user"_s, u"assistant"_s, u"user"_s}
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << QList<int>{} << 16384 << 3;
        // The prompt and c take 19 and the two big messages 6008 each, which makes 12035, three
        // over the budget. The big answer cannot lead without its question, and a and b are not
        // tried although they are small.
        QTest::newRow("second newest too big, third would fit")
            << QStringList{u"user"_s, u"assistant"_s, u"user"_s, u"assistant"_s, u"user"_s}
            << QStringList{u"a"_s, u"b"_s, big, big, u"c"_s} << QList<int>{} << 16384 << 1;
        // The prompt, c and b take 28, and a costs 9 + 12000, so the sum of 12037 is over 12032.
        // That leaves b as a leading assistant message, and it is dropped too.
        QTest::newRow("attachments count")
            << QStringList{u"user"_s, u"assistant"_s, u"user"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s}
            << QList<int>{12000, 0, 0} << 16384 << 1;
        // With no user message to start from, the assistant messages are kept instead of leaving
        // an empty list.
        QTest::newRow("no user message fits")
            << QStringList{u"assistant"_s, u"assistant"_s} << QStringList{u"a"_s, u"b"_s} << QList<int>{}
            << 16384 << 2;
    }
    void select()
    {
        QFETCH(QStringList, roles);
        QFETCH(QStringList, contents);
        QFETCH(QList<int>, extra);
        QFETCH(int, window);
        QFETCH(int, kept);
        QList<ContextMessage> messages;
        for (qsizetype i = 0; i < roles.size(); ++i)
            messages.append({roles.at(i), contents.at(i)});
        const auto result = ContextWindow::select(messages, extra, 4096, u"system", window);
        QCOMPARE(result.size(), kept);
        // However much is cut, the newest message stays at the end.
        QCOMPARE(result.last().content, messages.last().content);
    }

    // The budget is window - reserve - 256; the newest turn must fit it exactly.
    void budgetBoundary()
    {
        // window 8192, reserve 4096 -> budget 3840. Prompt "" costs 8, message 8 + estimate.
        const QString fits = QString(1912, u'中'); // 3824 + 8 + 8 = 3840
        // One more character costs two tokens, 3842 against 3840. The newest message is then
        // refused with an exception, not silently left out.
        const QString over = QString(1913, u'中');
        QCOMPARE(ContextWindow::select(history({u"user"_s}, fits), {}, 4096, u"", 8192).size(), 1);
        QVERIFY_THROWS_EXCEPTION(
            ChatContextException,
            (void)ContextWindow::select(history({u"user"_s}, over), {}, 4096, u"", 8192));
    }

    void emptyAndOversized()
    {
        // An empty history is returned unchecked, even with a prompt larger than the window.
        QVERIFY(ContextWindow::select({}, {}, 4096, QString(100000, u'中'), 8192).isEmpty());
        // 5000 characters cost 10000 tokens; the newest message must fit whatever its role.
        QVERIFY_THROWS_EXCEPTION(
            ChatContextException,
            (void)ContextWindow::select(history({u"assistant"_s}, QString(5000, u'中')), {}, 4096, u"",
                                        8192));
        // 8192 - 8000 - 256 leaves -64, so even one letter fails. The exception carries the i18n
        // key, not the translated text.
        try {
            (void)ContextWindow::select(history({u"user"_s}), {}, 8000, u"", 8192);
            QFAIL("expected ChatContextException");
        } catch (const ChatContextException &e) {
            QCOMPARE(e.message(), u"i18n.context_limit_local"_s);
        }
    }

    void windows_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("window");
        QTest::newRow("listed") << u"65536"_s << 65536;
        // A number outside the accepted sizes falls back to 32768, just as unreadable text does.
        QTest::newRow("unlisted") << u"1000"_s << 32768;
        QTest::newRow("empty") << u""_s << 32768;
        QTest::newRow("absent") << QString() << 32768;
        QTest::newRow("text") << u"big"_s << 32768;
    }
    void windows()
    {
        QFETCH(QString, stored);
        QFETCH(int, window);
        QCOMPARE(ContextWindow::parseWindow(stored), window);
    }

    void labels()
    {
        // Sizes are divided by 1024, and 1048576 becomes 1M instead of 1024K.
        QCOMPARE(ContextWindow::windowLabel(8192), u"8K Token"_s);
        QCOMPARE(ContextWindow::windowLabel(524288), u"512K Token"_s);
        QCOMPARE(ContextWindow::windowLabel(1048576), u"1M Token"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ContextWindowTest)
#include "context_window_test.moc"
