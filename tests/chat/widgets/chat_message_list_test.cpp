/*
 * Exercises the message list inside a full chat home: row content, sources, reading aloud,
 * copying, live replies, attachments, text selection, scrolling and links. The store and a local
 * HTTP server last for the whole run, with one seeded topic holding a question and a Markdown
 * reply; each test gets a new window with that topic open. Clicks are aimed at areas the rows
 * report, converted to viewport positions. Launcher calls, plain copies and opened addresses are
 * recorded in member lists, which are emptied before each test so that their counts start at zero.
 */
#include "chat/chat_home_state.h"
#include "chat/chat_read_aloud.h"
#include "chat/widgets/chat_attachment_preview.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/chat_message_actions.h"
#include "chat/widgets/chat_message_list.h"
#include "chat/widgets/chat_page.h"
#include "core/attachment_store.h"
#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/method_channel.h"
#include "core/ordered_map.h"
#include "i18n/i18n.h"
#include "ui/app_notice.h"

#include "await_task.h"
#include "fake_audio_player.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "speech_service_fixture.h"
#include "test_main.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = ChatMessageRow::Hit::Kind;

// Mixes a heading, bold text, a link and a table so that shown text and source differ: "**this**"
// is shown as "this", which lets the tests tell a formatted copy from a source copy.
const QString replyText = u"## Plan\n\nSee **this** [page](https://example.com/doc).\n\n"
                          "| a | b |\n|---|---|\n| 1 | 2 |"_s;

// Looks through all widgets of the application, not just the children of the chat home, so it does
// not matter which window holds a sheet. A hidden widget counts as absent, so the same call can
// wait for a sheet to appear or to go.
QWidget *findNamed(const QString &name)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Gives the text of the first visible notice found, or a null string when none is up, which
// compares equal to the QString() used for "no notice".
QString noticeText()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *notice = qobject_cast<AppNotice *>(widget); notice && notice->isVisible())
            return notice->text();
    }
    return {};
}

} // namespace

class ChatMessageListTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeHttpServer m_server;
    ChatStore *m_store = nullptr;
    qint64 m_topic = 0;
    // The provider with its saved id, for tests that create topics of their own.
    ProviderConfig m_provider;
    std::unique_ptr<ChatHome> m_home;
    BinaryMessenger m_messenger;
    // Registered on m_messenger, which is declared earlier and therefore outlives it. Resetting
    // the pointer is how a test runs without a launcher.
    std::unique_ptr<MethodChannel> m_launcher;
    QList<MethodCall> m_calls;
    QStringList m_plainCopies;
    QList<QUrl> m_opened;

    // Goes through m_home, so the result is good only between init and cleanup and must not be
    // kept for another test.
    ChatMessageList *list() const { return m_home->page()->messageList(); }

    /// Clicks the control `kind` of row `index` of the list.
    void click(int index, Kind kind, int entry = -1)
    {
        ChatMessageList *view = list();
        // A row reports no area for a control it does not offer at the moment. QVERIFY then leaves
        // only this helper: the failure is recorded, but the calling test carries on. The entry
        // picks one of several controls of a kind, counted from 0.
        const std::optional<QRect> area = view->row(index).areaOf(kind, entry);
        QVERIFY(area);
        // Areas are relative to their row, so the row's top is added and the scroll offset taken
        // away. A centre at y 20 in a row whose top is 500, with the list scrolled by 300, is
        // clicked at 220.
        const QPoint at = area->center()
                          + QPoint(0, view->rowTop(index) - view->verticalScrollBar()->value());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The tests compare displayed English texts such as "Copied" and "Time 2.1s".
        I18n::load(AppLanguage::en);
        m_store = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                      std::make_unique<MemorySecretStore>());
        ProviderConfig provider;
        provider.name = u"Loopback"_s;
        // The server has to listen before its base address is read for the provider.
        QVERIFY(m_server.listen());
        provider.baseUrl = m_server.baseUrl() + u"/v1"_s;
        provider.model = u"m"_s;
        provider.id = await(m_store->saveProvider(provider, u"sk-test"_s));
        m_provider = provider;
        m_topic = m_store->createTopicWithMessage(provider, u"m"_s, u"What is the plan?"_s);
        const QList<SearchSource> sources{
            {u"First result"_s, u"https://one.example.com/a"_s, u"x"_s, {}},
            {u"Second result"_s, u"https://two.example.com/b?q=1"_s, u"y"_s, {}}};
        // The reply is inserted directly so that its timings and sources are fixed: a total of
        // 2100 ms is what the info line shows as "Time 2.1s".
        m_store->db().run("INSERT INTO messages(topic_id, role, content, created_at, provider_name, "
                          "model_id, first_token_ms, total_ms, output_tokens, search_sources) "
                          "VALUES(?1, 'assistant', ?2, 2, 'Loopback', 'm', 300, 2100, 40, ?3)",
                          m_topic, replyText, SearchSource::encode(sources).value());
    }

    void init()
    {
        m_calls.clear();
        m_plainCopies.clear();
        m_opened.clear();
        m_launcher = std::make_unique<MethodChannel>(u"quenmoor/clipboard"_s, m_messenger);
        // Records each call and reports success, so a copy through the launcher can finish and
        // show its notice.
        m_launcher->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodReply> {
            m_calls.append(call);
            co_return MethodReply::success();
        });
        m_home = std::make_unique<ChatHome>(*m_store, std::function<void()>{});
        m_home->resize(900, 700);
        m_home->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
        QTRY_VERIFY(m_home->state().draftReady());
        await(m_home->state().selectTopic(m_topic));
        // Tests index rows 0 and 1 straight away, so both must have been built before init ends.
        QTRY_COMPARE(list()->rowCount(), 2);
        ChatMessageActions *actions = m_home->page()->messageActions();
        // Copies from the sheet and opened links end in the member lists instead of the system
        // clipboard and a browser.
        actions->setClipboard(&m_messenger, [this](const QString &text) { m_plainCopies << text; });
        actions->setUrlOpener([this](QUrl url) -> QCoro::Task<bool> {
            m_opened << url;
            co_return true;
        });
    }

    void cleanup()
    {
        // The window goes first because its actions may still call through the channel. Resetting
        // the channel again is harmless when a test has already dropped it.
        m_home.reset();
        m_launcher.reset();
    }

    // The question is a user row; the answer a Markdown row with its info line and its web sources,
    // which expand on a click and open their address through the link handler.
    void replyRowAndSources()
    {
        QVERIFY(list()->row(0).isUser());
        ChatMessageRow &reply = list()->row(1);
        QVERIFY(reply.markdown());
        QVERIFY(reply.metaParts().texts.contains(u"Time 2.1s"_s));
        // Collapsed, the sources are a single heading with their count. Expanding adds a line for
        // each of the two sources, which makes 3, and collapsing leaves 1 again.
        QCOMPARE(reply.sourceTexts(), QStringList{u"Search sources \u00b7 2"_s});
        click(1, Kind::toggleSearch);
        QCOMPARE(reply.sourceTexts().size(), 3);
        // Entry 1 is the second source; its address has a query, which must reach the opener
        // unchanged.
        click(1, Kind::searchSource, 1);
        QCOMPARE(m_opened, QList<QUrl>{QUrl(u"https://two.example.com/b?q=1"_s)});
        click(1, Kind::toggleSearch);
        QCOMPARE(reply.sourceTexts().size(), 1);
    }

    // With a speech service the reply's speaker control reads it aloud and stops it again; the
    // user's message never has one, nor has any message without a service.
    void speakerReadsAloud()
    {
        QVERIFY(!list()->row(1).speakerRect());
        await(m_store->saveVoiceProvider(speechService(m_server.baseUrl()), u"sk-v"_s));
        // A failed check returns from the test early, so the clean-up is a guard. Without it the
        // voice service and the server's handler would stay behind for later tests, since both
        // objects are shared.
        const auto removeService = qScopeGuard([this] {
            m_server.setHandler({});
            await(m_store->deleteVoiceProvider(u"100"_s));
        });
        m_server.setHandler([](const RecordedRequest &) {
            FakeResponse audio = FakeResponse::text(200, "ID3 speech", "audio/mpeg");
            // The delay holds the audio back long enough for the loading state to be seen before
            // playback starts.
            audio.firstByteDelayMs = 100;
            return audio;
        });
        ChatHomeState &state = m_home->state();
        // The factory is given this pointer to fill in, so it is read only after the playing state
        // has been reached.
        QPointer<FakeAudioPlayer> player;
        state.readAloud().setPlayerFactory(FakeAudioPlayer::factory(&player));
        // The service was saved straight to the store, so the state is loaded again before it is
        // asked about speech.
        await(state.load());
        QVERIFY(state.speechAvailable());
        QVERIFY(!list()->row(0).speakerRect());

        click(1, Kind::speak);
        // Compared without polling: the click itself must switch to loading, before any audio has
        // arrived.
        QCOMPARE(state.readAloud().state(), SpeechPlaybackState::loading);
        QCOMPARE(state.readAloud().messageId(), std::optional(list()->row(1).message().id));
        // The control is withdrawn while loading, so a second click cannot land on it. It is back
        // once audio plays, where the same kind of click stops it.
        QVERIFY(!list()->row(1).areaOf(Kind::speak));
        QTRY_COMPARE(state.readAloud().state(), SpeechPlaybackState::playing);
        QCOMPARE(player->played.size(), 1);
        click(1, Kind::speak);
        QCOMPARE(state.readAloud().state(), SpeechPlaybackState::idle);
        QCOMPARE(player->stops, 1);
        QVERIFY(list()->row(1).areaOf(Kind::speak));
    }

    // The copy sheet copies a reply as formatted text through the launcher (plain and HTML), as
    // its source through the plain clipboard, and falls back to plain text without a launcher.
    void copySheet_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("launcher");
        // Compared as a prefix only, since the reply's table follows these words in the copied
        // text.
        QTest::addColumn<QString>("plain");
        // Left empty for a copy that must reach the plain clipboard; otherwise a fragment that the
        // launcher's HTML must contain.
        QTest::addColumn<QString>("htmlPart");
        QTest::newRow("reply formatted") << 1 << u"i18n.copy_formatted_text"_s << true
                                         << u"Plan\n\nSee this page."_s << u"<h2>Plan</h2>"_s;
        QTest::newRow("reply source")
            << 1 << u"i18n.copy_markdown_source"_s << true << replyText << QString();
        QTest::newRow("user formatted") << 0 << u"i18n.copy_formatted_text"_s << true
                                        << u"What is the plan?"_s << u"<p>What is the plan?</p>"_s;
        QTest::newRow("no launcher")
            << 1 << u"i18n.copy_formatted_text"_s << false << u"Plan\n\nSee this page."_s << QString();
    }
    void copySheet()
    {
        QFETCH(int, row);
        QFETCH(QString, choice);
        QFETCH(bool, launcher);
        QFETCH(QString, plain);
        QFETCH(QString, htmlPart);
        if (!launcher)
            m_launcher.reset();
        click(row, Kind::copy);
        QWidget *button = nullptr;
        // The choice is the button's object name, not its label. The inner parentheses mark the
        // assignment as intended, and each poll repeats the search until the sheet is up.
        QTRY_VERIFY((button = findNamed(choice)));
        QTest::mouseClick(qobject_cast<QAbstractButton *>(button), Qt::LeftButton);
        // Waiting for the notice ensures that the copy has finished before the lists are examined.
        // Exactly one of the two must then hold an entry, so a copy sent both ways fails as well.
        QTRY_COMPARE(noticeText(), u"Copied"_s);
        if (htmlPart.isEmpty()) {
            QVERIFY(m_calls.isEmpty());
            QCOMPARE(m_plainCopies.size(), 1);
            QVERIFY2(m_plainCopies[0].startsWith(plain), qPrintable(m_plainCopies[0]));
            return;
        }
        QVERIFY(m_plainCopies.isEmpty());
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].method, u"setHtml"_s);
        const QVariantMap map = m_calls[0].arguments.toMap();
        QVERIFY2(map.value(u"plain"_s).toString().startsWith(plain),
                 qPrintable(map.value(u"plain"_s).toString()));
        QVERIFY(map.value(u"html"_s).toString().contains(htmlPart));
    }

    // Cancelling the copy sheet copies nothing.
    void copySheetCancel()
    {
        click(1, Kind::copy);
        QWidget *cancel = nullptr;
        QTRY_VERIFY((cancel = findNamed(u"i18n.cancel"_s)));
        QTest::mouseClick(qobject_cast<QAbstractButton *>(cancel), Qt::LeftButton);
        // The sheet must be gone before the lists are checked, so that a copy made while it closes
        // would be noticed.
        QTRY_VERIFY(!findNamed(u"copySheet"_s));
        QVERIFY(m_calls.isEmpty() && m_plainCopies.isEmpty());
        QCOMPARE(noticeText(), QString());
    }

    // A streaming reply shows as the live row with live-keyed sources, and once stored the same
    // row, parsed and laid out already, becomes the stored message's row with its info line.
    void storedReplyTakesOverLiveRow()
    {
        QList<QByteArray> pieces;
        // Each piece becomes one event with a content delta. The doubled backslashes put a JSON
        // newline escape in the body, and the table is split in the middle of its header line, so
        // the live row has to cope with half a table.
        for (const char *piece :
             {"## Result\\n\\n", "Some **bold** ", "text.\\n\\n| a |", " b |\\n|---|---|\\n| 1 | 2 |"})
            pieces.append(QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"") + piece
                          + "\"}}]}\n\n");
        pieces.append("data: [DONE]\n\n");
        m_server.enqueue(FakeResponse::eventStream(pieces, 60));
        ChatHomeState &state = m_home->state();
        const qint64 topic = m_store->createTopicWithMessage(m_provider, u"m"_s, u"First"_s);
        // The topic was created in the store behind the state's back, so the state is loaded
        // before the topic is selected.
        await(state.load());
        await(state.selectTopic(topic));
        QCOMPARE(state.topic()->id, topic);
        state.setComposerText(u"Once more"_s);
        state.send();
        // Waits for a live row that already has some text, which catches the reply while it is
        // still streaming.
        QTRY_VERIFY(list()->liveRow() && !list()->liveRow()->message().content.isEmpty());
        ChatMessageRow *live = list()->liveRow();
        QCOMPARE(live->sourcesKey(), u"sources_live"_s);
        QVERIFY(live->metaParts().empty());
        // Three rows are the first question, the one just sent and the stored reply. The limit is
        // raised to 10 seconds because the whole stream has to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!state.replying() && list()->rowCount() == 3, 10000);
        QVERIFY(!list()->liveRow());
        ChatMessageRow &stored = list()->row(2);
        // Compares addresses, not content: a new row with the same text would fail. The list must
        // turn the live row object itself into the stored one.
        QCOMPARE(&stored, live);
        QVERIFY(!stored.live());
        // The key changes from the fixed live name to one with the message's id, here that of the
        // last message.
        QCOMPARE(stored.sourcesKey(), u"sources_%1"_s.arg(state.messages().last().id));
        QVERIFY(stored.metaParts().copy);
        QVERIFY(stored.message().content.contains(u"| 1 | 2 |"_s));
    }

    // A user message with an image and a PDF and no text shows only their tiles, 142 wide and 8
    // apart on one line; a click on a tile opens the preview of that attachment.
    void attachmentTilesOpenPreview()
    {
        ChatAttachment image{u"beach.png"_s, u"3f2a9c1e-0000-4000-8000-00000000000a.png"_s,
                             u"image/png"_s, 0};
        ChatAttachment pdf{u"notes.pdf"_s, u"3f2a9c1e-0000-4000-8000-00000000000b.pdf"_s,
                           u"application/pdf"_s, 4096};
        // The store derives the path from the attachment, and its directory may not exist yet.
        // Only the image gets a file; for the PDF, just the kind of preview is checked.
        const QString imagePath = AttachmentStore::instance().file(image);
        QVERIFY(QDir().mkpath(QFileInfo(imagePath).path()));
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(imagePath));
        // The size is known only once the picture is written, and it must be set before the
        // attachments are encoded for the message.
        image.size = QFileInfo(imagePath).size();
        const qint64 topic = m_store->createTopicWithMessage(m_provider, u"m"_s, u"First"_s);
        m_store->db().run("INSERT INTO messages(topic_id, role, content, created_at, attachments) "
                          "VALUES(?1, 'user', '', 3, ?2)",
                          topic, ChatAttachment::encode({image, pdf}).value());
        ChatHomeState &state = m_home->state();
        await(state.load());
        await(state.selectTopic(topic));
        QTRY_COMPARE(list()->rowCount(), 2);

        ChatMessageRow &row = list()->row(1);
        const std::optional<QRect> first = row.areaOf(Kind::attachment, 0);
        const std::optional<QRect> second = row.areaOf(Kind::attachment, 1);
        QVERIFY(first && second);
        QCOMPARE(first->width(), 142);
        QCOMPARE(second->width(), 142);
        // QRect::right() is the last pixel inside, hence the extra 1. A tile 142 wide starting at
        // 10 ends at 151, and with the next one at 160 the gap is 160 - 151 - 1 = 8.
        QCOMPARE(second->left() - first->right() - 1, 8);
        QCOMPARE(second->top(), first->top());
        // The image tile is the taller; no gap follows it, only the bubble's padding.
        QCOMPARE(row.bubbleRect().bottom() - first->bottom(), 9);

        // The spy has to be connected before the click to see the signal.
        QSignalSpy activated(list(), &ChatMessageList::attachmentActivated);
        click(1, Kind::attachment, 1);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated[0][0].value<ChatAttachment>().fileName, pdf.fileName);
        ChatAttachmentPreview *preview = nullptr;
        QTRY_VERIFY((preview = m_home->findChild<ChatAttachmentPreview *>()));
        QCOMPARE(preview->kind(), ChatAttachmentPreview::Kind::pdf);
    }

    // Only web addresses are opened; other links give the notice instead.
    // Dragging over a message's text chooses part of it, which Ctrl+C copies as shown; a
    // double-click chooses a word; a press beside the text drops the choice. A drag that leaves
    // the message stops at its end.
    void selectsAndCopiesText_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("word");
        QTest::newRow("question") << 0 << u"What is the plan?"_s << u"plan"_s;
        // The expected text is what the reader sees: no Markdown marks, and each table cell on a
        // line of its own.
        QTest::newRow("reply") << 1 << u"Plan\nSee this page.\na\nb\n1\n2"_s << u"this"_s;
    }
    void selectsAndCopiesText()
    {
        QFETCH(int, index);
        QFETCH(QString, dragged);
        QFETCH(QString, word);
        ChatMessageList *view = list();
        // At offset 0 a row's top in the list is also its place in the viewport, so the positions
        // below need no scroll term.
        view->verticalScrollBar()->setValue(0);
        const int top = view->rowTop(index);
        const QRect text = view->row(index).textRect().translated(0, top);
        QVERIFY(view->viewport()->rect().contains(text.topLeft()));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, text.topLeft());
        // Close to the viewport's bottom edge. For the question this lies past its own row, yet
        // the choice must still end with its last character.
        const QPoint below(text.right(), view->viewport()->height() - 2);
        for (const QPoint to : {text.center(), below}) {
            // The event is built by hand so that it reports the left button as held during the
            // move.
            QMouseEvent move(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &move);
        }
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, below);
        QCOMPARE(view->selectedText(), dragged);
        // Emptied first so that text left from an earlier copy cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), view->selectedText());

        // The upper bound lies far beyond the end, so the whole shown text comes back. Its indexes
        // serve as the row's text positions below.
        const QString shown = view->row(index).textBetween(0, 1 << 20);
        const int at = int(shown.indexOf(word));
        QVERIFY(at >= 0);
        // The word's middle, found through the row's own positions.
        QPoint middle;
        // Tries points 2 pixels apart until one maps to the word's second character. In "What is
        // the plan?" the word "plan" starts at 12, so position 13 is sought. The row expects its
        // own coordinates, hence y - top, and a null point means not found yet.
        for (int y = text.top(); y < text.bottom() && middle.isNull(); y += 2) {
            for (int x = text.left(); x < text.right(); x += 2) {
                const std::optional<int> position = view->row(index).textPositionAt(QPoint(x, y - top));
                if (position && *position == at + 1) {
                    middle = QPoint(x, y);
                    break;
                }
            }
        }
        QVERIFY(!middle.isNull());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, middle);
        QCOMPARE(view->selectedText(), word);

        // A point 4 pixels from the viewport's right edge, level with the first line, lies beside
        // the text and not on it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint(view->viewport()->width() - 4, text.top()));
        QVERIFY(view->selectedText().isEmpty());
    }

    // Dragging a choice past the bottom of the list scrolls the list, and the choice follows.
    void dragPastTheEdgeScrolls()
    {
        // The low window makes the two messages overflow the list, which gives the drag something
        // to scroll.
        m_home->resize(900, 330);
        ChatMessageList *view = list();
        QTRY_VERIFY(view->maxOffset() > 30);
        QScrollBar *bar = view->verticalScrollBar();
        // Scrolled by the user, so that the list no longer follows the newest message.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Home);
        QTRY_COMPARE(bar->value(), 0);
        const int scroll = bar->value();
        QVERIFY(scroll < bar->maximum());
        const QRect text = view->row(1).textRect().translated(0, view->rowTop(1) - scroll);
        QVERIFY(view->viewport()->rect().contains(text.topLeft()));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, text.topLeft());
        // 40 pixels below the viewport, so the pointer is outside the list while the button is
        // held.
        const QPoint below(text.center().x(), view->viewport()->height() + 40);
        QMouseEvent move(QEvent::MouseMove, below, view->viewport()->mapToGlobal(below), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        // Only one move is sent, so the list must keep scrolling by itself until it reaches the
        // end while the pointer rests outside.
        QTRY_COMPARE(bar->value(), bar->maximum());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, below);
        // The choice still begins where the button was pressed, and it has grown to the last table
        // cell, "2", as the list moved.
        QVERIFY(view->selectedText().startsWith(u"Plan\nSee"_s));
        QVERIFY(view->selectedText().endsWith(u"2"_s));
    }

    void linksOpenOnlyWeb_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << u"https://example.com/doc"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("mailto") << u"mailto:x@example.com"_s << false;
        QTest::newRow("relative") << u"doc.html"_s << false;
    }
    void linksOpenOnlyWeb()
    {
        QFETCH(QString, href);
        QFETCH(bool, opened);
        // Emitted directly, so any address can be tried without a message that contains it.
        emit list()->linkActivated(href);
        // Neither check polls: the opening or the notice must have happened by the time the signal
        // returns. Each row expects exactly one of them.
        QCOMPARE(m_opened.size(), opened ? 1 : 0);
        QCOMPARE(noticeText(), opened ? QString() : u"Unable to open this link"_s);
    }
};

TALVANE_TEST_MAIN(ChatMessageListTest)
#include "chat_message_list_test.moc"
