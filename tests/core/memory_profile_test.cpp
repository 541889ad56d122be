/*
 * Checks how chat messages become a request to update a stored user profile, and how the model's
 * answer becomes the new profile. buildMemoryMerge turns the complete turns after a cursor into a
 * labelled transcript within a token budget and reports the id of the last message it covered.
 * memoryMergeUserContent joins that transcript to the old profile, and normalizeMemoryProfile
 * strips the answer down to a profile or nothing. The budget tests rely on clipToTokenBudget and
 * ContextWindow::estimateTokens agreeing on what a text costs.
 */
#include "core/context_window.h"
#include "core/memory_profile.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

ChatMessage message(qint64 id, const QString &role, const QString &content,
                    QList<ChatAttachment> attachments = {})
{
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.attachments = std::move(attachments);
    return m;
}

ChatMessage user(qint64 id, const QString &text)
{
    return message(id, u"user"_s, text);
}
ChatMessage assistant(qint64 id, const QString &text)
{
    return message(id, u"assistant"_s, text);
}

} // namespace

class MemoryProfileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Transcripts of complete turns after the cursor, and the cursor they reach.
    void buildMerge_data()
    {
        // The cursor is a message id: messages up to it are already merged. Where present is
        // false, text and covered are placeholders that the test doesn't read.
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<int>("budget");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("covered");
        const ChatAttachment a{u"a.png"_s, u"x.png"_s, u"image/png"_s, 1, 1};
        const ChatAttachment b{u"b.pdf"_s, u"y.pdf"_s, u"application/pdf"_s, 1, 1};
        QTest::newRow("one turn") << 0LL << QList<ChatMessage>{user(1, u"q"_s), assistant(2, u"a"_s)}
                                  << 1000 << true << u"用户：q\n助手：a"_s << 2LL;
        QTest::newRow("after the cursor only")
            << 2LL
            << QList<ChatMessage>{user(1, u"old"_s), assistant(2, u"x"_s), user(3, u"q"_s),
                                  assistant(4, u"a"_s)}
            << 1000 << true << u"用户：q\n助手：a"_s << 4LL;
        // The cursor stops at 2, so question 3 is still ahead of it once its answer arrives.
        QTest::newRow("dangling question")
            << 0LL << QList<ChatMessage>{user(1, u"q"_s), assistant(2, u"a"_s), user(3, u"next"_s)}
            << 1000 << true << u"用户：q\n助手：a"_s << 2LL;
        // The turn with the blank answer adds no text, but the cursor still passes it and reaches
        // 4.
        QTest::newRow("blank answer skipped")
            << 0LL
            << QList<ChatMessage>{user(1, u"q1"_s), assistant(2, u"  "_s), user(3, u"q2"_s),
                                  assistant(4, u"a2"_s)}
            << 1000 << true << u"用户：q2\n助手：a2"_s << 4LL;
        QTest::newRow("leading answers dropped")
            << 0LL << QList<ChatMessage>{assistant(1, u"hello"_s), user(2, u"q"_s), assistant(3, u"a"_s)}
            << 1000 << true << u"用户：q\n助手：a"_s << 3LL;
        // A message without text is represented by its attachments' display names, the first
        // field, and not by the second one.
        QTest::newRow("attachments as names")
            << 0LL << QList<ChatMessage>{message(1, u"user"_s, QString(), {a, b}), assistant(2, u"ok"_s)}
            << 1000 << true << u"用户：a.png, b.pdf\n助手：ok"_s << 2LL;
        // The limit counts the message text alone; the label in front of it comes on top. The
        // budget is large enough to leave the cut to this limit.
        QTest::newRow("line cut to 700")
            << 0LL << QList<ChatMessage>{user(1, QString(701, u'x')), assistant(2, u"a"_s)} << 100000
            << true << u"用户："_s + QString(700, u'x') + u"\n助手：a"_s << 2LL;
        QTest::newRow("nothing new") << 4LL << QList<ChatMessage>{user(1, u"q"_s), assistant(2, u"a"_s)}
                                     << 1000 << false << QString() << 0LL;
        QTest::newRow("only incomplete")
            << 0LL << QList<ChatMessage>{user(1, u"q"_s)} << 1000 << false << QString() << 0LL;
        // Only the blank line is left out; the turn still counts as complete and moves the cursor
        // to 2.
        QTest::newRow("blank question keeps the answer line")
            << 0LL << QList<ChatMessage>{user(1, u" "_s), assistant(2, u"a"_s)} << 1000 << true
            << u"助手：a"_s << 2LL;
    }
    void buildMerge()
    {
        QFETCH(qint64, cursor);
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(int, budget);
        QFETCH(bool, present);
        QFETCH(QString, text);
        QFETCH(qint64, covered);
        const auto request = buildMemoryMerge(cursor, messages, budget);
        QCOMPARE(bool(request), present);
        // Without a request there is nothing to dereference.
        if (!present)
            return;
        QCOMPARE(request->text, text);
        QCOMPARE(request->cursor, covered);
    }

    // A first turn over the budget is sent clipped and passed; a later one waits.
    void budget()
    {
        // 600 characters stay below the 700-character line cut, so any clipping here comes from
        // the token budget.
        const QList<ChatMessage> messages{user(1, QString(600, u'你')), assistant(2, u"a"_s),
                                          user(3, u"q2"_s), assistant(4, u"a2"_s)};
        const auto first = buildMemoryMerge(0, messages, 100);
        QVERIFY(first);
        // The cursor passes the clipped turn; if it stayed at 0, the same oversized turn would
        // block each later merge.
        QCOMPARE(first->cursor, 2LL);
        QVERIFY(ContextWindow::estimateTokens(first->text) <= 100);
        QVERIFY(first->text.startsWith(u"用户：你"_s));

        // With a turn already taken, the oversized one is left whole for the next merge: the text
        // ends at a1 and the cursor at 2.
        const auto second = buildMemoryMerge(0,
                                             {user(1, u"q1"_s), assistant(2, u"a1"_s),
                                              user(3, QString(600, u'你')), assistant(4, u"a"_s)},
                                             100);
        QVERIFY(second);
        QCOMPARE(second->text, u"用户：q1\n助手：a1"_s);
        QCOMPARE(second->cursor, 2LL);
        // With no budget, not even the first turn is clipped in.
        QVERIFY(!buildMemoryMerge(0, messages, 0));
    }

    // The token clip keeps the longest prefix within the budget.
    void clip()
    {
        QCOMPARE(clipToTokenBudget(u"abc"_s, 0), QString());
        QCOMPARE(clipToTokenBudget(QString(), 5), QString());
        // Four tokens hold two of these ideographs but not three, so the budget is no character
        // count.
        QCOMPARE(clipToTokenBudget(u"你好世界"_s, 4), u"你好"_s);
        QCOMPARE(clipToTokenBudget(u"ab 你好"_s, 100), u"ab 你好"_s);
        // Each emoji takes two UTF-16 units, and the cut must fall between emoji, never inside a
        // pair.
        QCOMPARE(clipToTokenBudget(u"\U0001F600\U0001F600"_s, 3), u"\U0001F600"_s);
    }

    // The user message of a merge.
    void userContent()
    {
        // A blank old profile is written as the empty mark, the same mark normalize_data expects
        // to be read back as no profile.
        QCOMPARE(memoryMergeUserContent(u"  "_s, u"用户：q\n助手：a"_s),
                 u"已有资料：\n（空）\n\n新增对话：\n用户：q\n助手：a"_s);
        QCOMPARE(memoryMergeUserContent(u" likes tea "_s, u"t"_s),
                 u"已有资料：\nlikes tea\n\n新增对话：\nt"_s);
    }

    // Cleaning of the model's answer.
    void normalize_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected"); // "-" for none
        QTest::newRow("empty mark") << u"（空）"_s << u"-"_s;
        QTest::newRow("ascii empty mark") << u" (空) "_s << u"-"_s;
        // The label has to go before the mark is recognised, or "资料：（空）" would be kept as a
        // profile.
        QTest::newRow("label and mark") << u"资料：（空）"_s << u"-"_s;
        QTest::newRow("blank") << u" \n "_s << u"-"_s;
        QTest::newRow("label full-width colon") << u"用户资料： 喜欢喝茶"_s << u"喜欢喝茶"_s;
        QTest::newRow("label ascii colon, ideographic space")
            << u"资料:\u3000住在杭州"_s << u"住在杭州"_s;
        // Only the outer spaces go; "name:" is not treated as a label.
        QTest::newRow("plain") << u"  name: Li  "_s << u"name: Li"_s;
        QTest::newRow("clipped to 800") << QString(1000, u'x') << QString(800, u'x');
    }
    void normalize()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        const auto profile = normalizeMemoryProfile(answer);
        // An absent profile is turned into "-", so one string column can hold both outcomes.
        QCOMPARE(profile.value_or(u"-"_s), expected);
    }
};

TALVANE_TEST_GUILESS_MAIN(MemoryProfileTest)
#include "memory_profile_test.moc"
