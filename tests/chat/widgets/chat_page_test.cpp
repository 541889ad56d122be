/*
 * Drives the chat window with simulated keys, clicks and wheel turns, while a local fake HTTP
 * server streams the replies. initTestCase fills one store with a provider that points at that
 * server and with a long topic, and the tests share both. Each test builds its own ChatHome, and
 * one that sends a message queues the server's answer first, because sending is what triggers the
 * request. Results that arrive through the event loop are polled with the QTRY macros; plain
 * checks cover what must already hold at that moment.
 */
#include "chat/widgets/chat_home.h"

#include "chat/chat_home_state.h"
#include "chat/chat_scroll_controller.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_empty_list.h"
#include "chat/widgets/chat_error_card.h"
#include "chat/widgets/chat_message_list.h"
#include "chat/widgets/chat_model_title.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/chat_return_latest_button.h"
#include "chat/widgets/chat_welcome.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "i18n/i18n.h"
#include "ui/ios_chat_bubble.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Wraps the text in one server-sent event, which the blank line at the end closes. The text goes
// into the JSON unescaped, so it must not contain quotes, backslashes or line breaks.
QByteArray piece(const QString &text)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text.toUtf8() + "\"}}]}\n\n";
}

// Pieces are numbered from 0 and end in a space, so slowReply(2, 10) streams "word0 " and then
// "word1 ". The highest number seen tells a test how far the reply has come.
FakeResponse slowReply(int pieces, int delayMs)
{
    QList<QByteArray> chunks;
    for (int i = 0; i < pieces; ++i)
        chunks.append(piece(u"word%1 "_s.arg(i)));
    chunks.append("data: [DONE]\n\n");
    return FakeResponse::eventStream(chunks, delayMs);
}

/// Remembers whether the widget it watches was hidden on its own.
class HideWatcher final : public QObject
{
public:
    bool hidden = false;

protected:
    // Qt sends HideToParent when a widget is hidden by a call on itself, but only Hide when an
    // ancestor disappears, so taking down the whole window does not count. Passing on the base
    // class's result lets the event still reach the watched widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::HideToParent)
            hidden = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Qt Test runs the slots in the order they are declared, over the same store. longTopicScrolling
// adds a question and a reply to the long topic, so the tests after it must not count on an exact
// number of messages there.
class ChatPageTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeHttpServer m_server;
    ChatStore *m_store = nullptr;
    qint64 m_longTopic = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // The language is fixed because the jump button's accessible name is compared with English
        // words.
        I18n::load(AppLanguage::en);
        m_store = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                      std::make_unique<MemorySecretStore>());
        QVERIFY(m_server.listen());
        ProviderConfig provider;
        provider.name = u"Loopback"_s;
        provider.baseUrl = m_server.baseUrl() + u"/v1"_s;
        provider.model = u"m"_s;
        // The id given on saving is kept in the provider, since the long topic is created for it
        // next.
        provider.id = await(m_store->saveProvider(provider, u"sk-test"_s));
        m_longTopic = m_store->createTopicWithMessage(provider, u"m"_s, u"Long topic"_s);
        Database &db = m_store->db();
        Transaction transaction(db);
        // The topic already holds its first message, so 299 more make 300. Odd numbers are
        // assistant messages and even ones user messages, which makes the last one, number 299, a
        // reply.
        for (int i = 1; i < 300; ++i)
            db.run("INSERT INTO messages(topic_id, role, content, created_at) VALUES(?1, ?2, ?3, ?4)",
                   m_longTopic, i % 2 ? u"assistant"_s : u"user"_s,
                   u"Earlier message number %1"_s.arg(i), qint64(i));
        transaction.commit();
    }

    // Ctrl+L reaches the composer; Return sends, Shift+Return breaks the line, and Return during an
    // input-method composition sends nothing; the reply streams into the live bubble and is stored.
    void keyboardSendsAndReplyStreams()
    {
        ChatHome home(*m_store, {});
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        ChatHomeState &state = home.state();
        QTRY_VERIFY(state.draftReady());
        QPlainTextEdit *editor = home.page()->composer()->editor();
        // Focus is put on the list first, so that the check after Ctrl+L can succeed only if the
        // shortcut really moved it to the editor.
        home.page()->messageList()->setFocus();
        QTest::keyClick(home.page()->messageList(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(editor->hasFocus());

        QTest::keyClicks(editor, u"Hello"_s);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(state.composerText(), u"Hello\n"_s);
        // Takes the line break out again, so "Hello" is what remains for the real send further
        // down.
        QTest::keyClick(editor, Qt::Key_Backspace);
        // Preedit text without a commit leaves the editor in the middle of a composition, the
        // state in which Return belongs to the input method.
        QInputMethodEvent composing(u"ni"_s, {});
        QCoreApplication::sendEvent(editor, &composing);
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(!state.sending());
        // An event with no preedit and nothing to commit ends the composition without adding text,
        // so the next Return is an ordinary one.
        QInputMethodEvent commit;
        commit.setCommitString(QString());
        QCoreApplication::sendEvent(editor, &commit);

        // Six delayed pieces keep the reply running while the stop button and the live row are
        // checked.
        m_server.enqueue(slowReply(6, 40));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(state.replying());
        QCOMPARE(editor->toPlainText(), QString());
        QCOMPARE(home.page()->composer()->rightButton(), ChatComposer::RightButton::stop);
        ChatMessageList *list = home.page()->messageList();
        QTRY_VERIFY(list->liveText().startsWith(u"word0"_s));
        QVERIFY(list->liveRow());
        QTRY_VERIFY_WITH_TIMEOUT(!state.replying() && !state.sending(), 10000);
        QCOMPARE(state.messages().size(), 2);
        // Every piece ends in a space, so the joined text has one too many at its end; trimming it
        // leaves the six words.
        QCOMPARE(state.messages().last().content.trimmed(), u"word0 word1 word2 word3 word4 word5"_s);
        QTRY_VERIFY(!list->liveRow());
        QCOMPARE(home.page()->composer()->rightButton(), ChatComposer::RightButton::add);
    }

    // A chat without messages shows the start-a-chat placeholder in the list's place; the first
    // message brings the list back.
    void emptyChatShowsPlaceholder()
    {
        ChatHome home(*m_store, {});
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        ChatHomeState &state = home.state();
        // A new ChatHome starts in a chat without messages even though the store already holds
        // topics, which is what makes the placeholder appear.
        QTRY_VERIFY(state.draftReady());
        ChatPage *page = home.page();
        QTRY_VERIFY(page->emptyList()->isVisible());
        QVERIFY(!page->messageList()->isVisible());
        QVERIFY(!page->welcome()->isVisible());

        m_server.enqueue(slowReply(2, 10));
        state.setComposerText(u"Hi"_s);
        state.send();
        QTRY_VERIFY(page->messageList()->isVisible());
        QVERIFY(!page->emptyList()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!state.replying() && !state.sending(), 10000);
        // Checked once more after the reply has ended, because the live row goes at that point and
        // the list must stay without it.
        QVERIFY(page->messageList()->isVisible());
    }

    // Beside the sidebar the title keeps the bar's inset from the edge; in the narrow layout it
    // follows the drawer button.
    void titleInsetFollowsLayout()
    {
        ChatHome home(*m_store, {});
        home.resize(1200, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        ChatPage *page = home.page();
        QTRY_COMPARE(page->modelTitle()->mapTo(page, QPoint()).x(), 16);
        home.resize(700, 700);
        QWidget *drawerButton = page->findChild<QWidget *>(u"chat-drawer-button"_s);
        QTRY_VERIFY(drawerButton->isVisibleTo(page));
        // The button's right edge is its width mapped into page coordinates: a button at x 10 that
        // is 40 wide would require the title to start at 50 or beyond.
        QTRY_VERIFY(page->modelTitle()->mapTo(page, QPoint()).x()
                    >= drawerButton->mapTo(page, QPoint(drawerButton->width(), 0)).x());
    }

    // In a long topic, streamed pieces measure no stored row again, and a wheel scroll away from
    // the newest message stops following; the jump button, in the list's lower right corner also
    // when the error card takes room, brings the list back.
    void longTopicScrolling()
    {
        ChatHome home(*m_store, {});
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        ChatHomeState &state = home.state();
        QTRY_VERIFY(state.draftReady());
        await(state.selectTopic(m_longTopic));
        ChatMessageList *list = home.page()->messageList();
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() > 1000);

        // Thirty pieces make the reply long enough for the steps below to run while it is still
        // growing.
        m_server.enqueue(slowReply(30, 30));
        state.setComposerText(u"More"_s);
        state.send();
        QTRY_VERIFY(list->liveText().startsWith(u"word0"_s));
        // Read after the first piece is on screen, so the rows laid out by sending are already
        // counted. By word3 the live text has grown several times, and the count must still be the
        // same.
        const int measured = list->measuredRows();
        QTRY_VERIFY(list->liveText().contains(u"word3 "_s));
        QCOMPARE(list->measuredRows(), measured);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // A wheel notch is 120 units, so 1200 turns the wheel ten notches, and the positive sign
        // scrolls up, away from the newest message.
        QWheelEvent wheel(QPointF(100, 100), list->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, 1200), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        QVERIFY(!state.scrollController().following());
        const int away = bar->value();
        QVERIFY(away < bar->maximum() - 160);
        // Lets the reply grow before comparing positions; a list that still followed would have
        // moved to its new end by then.
        QTRY_VERIFY(list->liveText().contains(u"word9 "_s));
        QCOMPARE(bar->value(), away);
        ChatReturnLatestButton *jump = home.page()->jumpButton();
        QTRY_VERIFY(jump->isVisible());
        // The button's geometry is relative to its parent, so the list's rectangle is mapped to
        // the page to compare the two in the same coordinates.
        const QRect listArea(list->mapTo(home.page(), QPoint()), list->size());
        QVERIFY(listArea.contains(jump->geometry()));
        QVERIFY(jump->geometry().left() > listArea.center().x());
        QVERIFY(jump->geometry().top() > listArea.center().y());
        QCOMPARE(jump->accessibleName(), u"Back to the latest"_s);
        const int listHeight = list->height();
        // The card is filled and shown by hand, which shrinks the list without a failed reply; the
        // one in progress goes on.
        home.page()->errorCard()->setError(u"Failed"_s, ChatErrorAction::retry, true);
        home.page()->errorCard()->show();
        QTRY_VERIFY(list->height() < listHeight);
        // The rectangle is computed anew because listArea still holds the list's size from before
        // the card.
        QVERIFY(QRect(list->mapTo(home.page(), QPoint()), list->size()).contains(jump->geometry()));
        QTest::mouseClick(jump, Qt::LeftButton);
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(state.scrollController().following());
        QTRY_VERIFY_WITH_TIMEOUT(!state.replying() && !state.sending(), 10000);
    }

    // A page taken down while its jump button shows: the list lets go of the scroll controller as
    // it goes, and the controller's "hide the button" no longer reaches the page being taken apart.
    void closingWhileScrolledUp()
    {
        HideWatcher watcher;
        // Held by pointer so that the test can destroy the window itself and look at the watcher
        // afterwards. The watcher is declared first and so outlives the button it filters.
        auto home = std::make_unique<ChatHome>(*m_store, [] {});
        home->resize(900, 700);
        home->show();
        QVERIFY(QTest::qWaitForWindowExposed(home.get()));
        ChatHomeState &state = home->state();
        QTRY_VERIFY(state.draftReady());
        await(state.selectTopic(m_longTopic));
        ChatMessageList *list = home->page()->messageList();
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        QWheelEvent wheel(QPointF(100, 100), list->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, 1200), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        ChatReturnLatestButton *jump = home->page()->jumpButton();
        QTRY_VERIFY(jump->isVisible());
        jump->installEventFilter(&watcher);
        home.reset();
        QVERIFY(!watcher.hidden);
    }

    // A long topic opens at its end laying out only the rows near it; rows that come into view are
    // laid out as they come, and the row at the top of the view stays where it was.
    void longTopicLaysOutRowsInView()
    {
        ChatHome home(*m_store, {});
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        ChatHomeState &state = home.state();
        QTRY_VERIFY(state.draftReady());
        ChatMessageList *list = home.page()->messageList();
        // The count is a running total, so the value from before the topic opens is subtracted
        // later to leave just the rows laid out by opening it.
        const int measuredBefore = list->measuredRows();
        await(state.selectTopic(m_longTopic));
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        const int last = list->rowCount() - 1;
        QVERIFY(list->row(last).measured());
        // With 300 rows, the limit is 75.
        QVERIFY(list->measuredRows() - measuredBefore < list->rowCount() / 4);

        const int target = bar->maximum() / 2;
        int anchor = 0;
        // Finds the last row that starts at or above the target. With row tops at 0, 80 and 200
        // and a target of 150, the anchor is row 1 and the target lies 70 pixels inside it.
        while (list->rowTop(anchor + 1) <= target)
            ++anchor;
        const int within = target - list->rowTop(anchor);
        bar->setValue(target);
        // Laying out rows can change their heights and so shift both the row's top and the scroll
        // value. Only their difference has to stay the same, 70 in the example above.
        QCOMPARE(bar->value() - list->rowTop(anchor), within);
        const int viewBottom = bar->value() + list->viewport()->height();
        for (int i = anchor; list->rowTop(i) < viewBottom; ++i)
            QVERIFY(list->row(i).measured());
        QVERIFY(!list->row(0).measured());
    }

    // A failed reply shows its card; its retry button asks again and the card goes.
    void errorCardRetries()
    {
        ChatHome home(*m_store, {});
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        ChatHomeState &state = home.state();
        QTRY_VERIFY(state.draftReady());
        m_server.enqueue(FakeResponse::drop());
        state.setComposerText(u"Will fail"_s);
        state.send();
        QTRY_VERIFY(home.page()->errorCard()->isVisible());
        QVERIFY(home.page()->retryButton() && home.page()->retryButton()->isVisible());
        // The card can show before the failed send has finished, so the retry waits for that.
        QTRY_VERIFY(!state.sending());
        m_server.enqueue(slowReply(2, 0));
        QTest::mouseClick(home.page()->retryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!state.replying() && !state.sending() && !state.errorText(), 10000);
        QVERIFY(!home.page()->errorCard()->isVisible());
        // The retry answers the question already there: one question and one reply. Sending the
        // text again would have made it three messages.
        QCOMPARE(state.messages().size(), 2);
    }
};

TALVANE_TEST_MAIN(ChatPageTest)
#include "chat_page_test.moc"
