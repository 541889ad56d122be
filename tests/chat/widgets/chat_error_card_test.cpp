/*
 * Gives a ChatErrorCard a message and a kind of failure through setError, then checks what it
 * shows and what its buttons report. The card stands alone: its remedies are only signalled
 * through activated, and a spy collects them. The message may be a text key, which is translated,
 * or foreign text, which must come through unchanged. The wrapping test takes the card's height
 * from heightForWidth, so it checks that calculation against the text as laid out.
 */
#include "chat/widgets/chat_error_card.h"
#include "i18n/i18n.h"

#include "test_main.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <QPushButton>
#include <QSignalSpy>

using namespace talvane;
using namespace Qt::StringLiterals;

// QVariant has to carry both types, as test data columns and as the signal argument that the spy
// records. The declarations must stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(ChatErrorAction)
Q_DECLARE_METATYPE(ChatErrorButton::Target)

class ChatErrorCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected button texts below are literal English, so they match only with this language
    // loaded.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Every failure kind shows its buttons in order, and each button reports its own remedy.
    void buttonsPerFailure_data()
    {
        QTest::addColumn<ChatErrorAction>("action");
        QTest::addColumn<bool>("lastIsUser");
        QTest::addColumn<QStringList>("texts");
        // Texts and targets run in parallel: the first target belongs to the first button, and so
        // on.
        QTest::addColumn<QList<ChatErrorButton::Target>>("targets");
        using A = ChatErrorAction;
        using T = ChatErrorButton::Target;
        QTest::newRow("none") << A::none << true << QStringList{} << QList<T>{};
        QTest::newRow("configure") << A::configure << true << QStringList{u"Check key"_s}
                                   << QList<T>{T::configure};
        QTest::newRow("search") << A::search << false
                                << QStringList{u"Check search settings"_s, u"Retry response"_s}
                                << QList<T>{T::searchSettings, T::retry};
        QTest::newRow("request after user")
            << A::request << true
            << QStringList{u"Check service settings"_s, u"Retry response"_s, u"Switch model"_s}
            << QList<T>{T::configure, T::retry, T::switchModel};
        QTest::newRow("context after reply")
            << A::context << false << QStringList{u"Adjust context"_s, u"New chat"_s}
            << QList<T>{T::adjustContext, T::newChat};
    }
    void buttonsPerFailure()
    {
        QFETCH(ChatErrorAction, action);
        QFETCH(bool, lastIsUser);
        QFETCH(QStringList, texts);
        QFETCH(QList<ChatErrorButton::Target>, targets);
        ChatErrorCard card;
        card.resize(600, 120);
        // The card first shows another failure, so the second call has to replace its buttons. In
        // the "none" row a leftover retry button would show up at once.
        card.setError(u"i18n.could_not_copy"_s, ChatErrorAction::retry, true);
        card.setError(u"i18n.could_not_copy"_s, action, lastIsUser);
        card.show();
        // The key given to setError comes back as its English text, not as the key.
        QCOMPARE(card.text(), u"Could not copy"_s);
        QStringList shown;
        for (QPushButton *button : card.buttons())
            shown << button->text();
        QCOMPARE(shown, texts);
        QSignalSpy spy(&card, &ChatErrorCard::activated);
        // The buttons are clicked in the order shown, so a button wired to the wrong remedy
        // appears as a mismatch at its own position. Clicking must not change the list while the
        // loop walks it.
        for (QPushButton *button : card.buttons())
            QTest::mouseClick(button, Qt::LeftButton);
        QList<ChatErrorButton::Target> reported;
        for (const QList<QVariant> &call : std::as_const(spy))
            reported << call.at(0).value<ChatErrorButton::Target>();
        QCOMPARE(reported, targets);
    }

    // A message with a long address or token wraps inside it: the card grows to show every
    // line at its width, and the text stays selectable and whole.
    void longWordsWrap_data()
    {
        QTest::addColumn<QString>("message");
        // The 240 letters offer no word boundary, so the text fits only if lines may break inside
        // a word.
        QTest::newRow("one long token") << u"Request failed (HTTP 500): "_s + QString(240, u'E');
        QTest::newRow("address and lines")
            << u"See https://example.com/"_s + QString(200, u'a') + u"\nsecond line"_s;
    }
    void longWordsWrap()
    {
        QFETCH(QString, message);
        ChatErrorCard card;
        card.setError(message, ChatErrorAction::retry, true);
        // The height depends on the message, so setError comes first. The card gets exactly the
        // height it asks for at this width, and too small an answer makes the checks below fail.
        card.resize(400, card.heightForWidth(400));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.text(), message);
        auto *text = card.findChild<QPlainTextEdit *>();
        QVERIFY(text);
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        const QFontMetrics metrics(text->font());
        // Three lines is a lower bound for both messages at this width; a token left on one line
        // would not reach it.
        QVERIFY(text->height() >= 3 * metrics.lineSpacing());
        // Every character lies inside the text's own area: nothing is clipped at the side or
        // below.
        QTextCursor end(text->document());
        end.movePosition(QTextCursor::End);
        // The cursor rectangle at the end of the document marks where the last character ends, in
        // viewport coordinates.
        const QRect last = text->cursorRect(end);
        // One pixel is taken off each way, so a cursor that sticks out by a single pixel past the
        // last character does not count as clipped.
        QVERIFY2(text->viewport()->rect().contains(last.bottomRight() - QPoint(1, 1)),
                 qPrintable(u"end at %1,%2 in %3 by %4"_s.arg(last.right())
                                .arg(last.bottom())
                                .arg(text->viewport()->width())
                                .arg(text->viewport()->height())));
        // A scroll range of zero means that no line is hidden above or below.
        QCOMPARE(text->verticalScrollBar()->maximum(), 0);
    }

    // A provider's own message, not a text key, is shown as it came.
    void foreignMessageShownUnchanged()
    {
        ChatErrorCard card;
        // The tags must survive as plain characters, neither parsed as rich text nor removed.
        card.setError(u"429: rate limit <b>exceeded</b>"_s, ChatErrorAction::none, false);
        QCOMPARE(card.text(), u"429: rate limit <b>exceeded</b>"_s);
        QVERIFY(card.buttons().isEmpty());
    }
};

TALVANE_TEST_MAIN(ChatErrorCardTest)
#include "chat_error_card_test.moc"
