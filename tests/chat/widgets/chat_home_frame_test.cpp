#include "chat/widgets/chat_home.h"

#include "chat/chat_home_state.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_context_screen.h"
#include "chat/widgets/chat_feature_hints.h"
#include "chat/widgets/chat_model_title.h"
#include "chat/widgets/chat_more_button.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/chat_welcome.h"
#include "chat/widgets/desktop_chat_keyboard.h"
#include "chat/widgets/desktop_chat_layout.h"
#include "chat/widgets/topic_list.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A page that records it was opened and closes with `result` when asked.
struct FakePage
{
    int opened = 0;
    QPointer<QWidget> shown;

    ChatHome::PageOpener opener()
    {
        return [this](QWidget *context) -> QCoro::Task<QVariant> {
            ++opened;
            auto *page = new QLabel(u"page"_s);
            shown = page;
            co_return co_await AppNavigator::of(context)->push(page);
        };
    }
};

} // namespace

class ChatHomeFrameTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    ChatStore *m_store = nullptr;

    /// A shown chat home of `width` by 700 over a store with one provider.
    std::unique_ptr<ChatHome> home(int width, QWidget *window = nullptr)
    {
        auto chat = std::make_unique<ChatHome>(*m_store, [] {});
        if (window) {
            static_cast<QMainWindow *>(window)->setCentralWidget(chat.get());
            window->resize(width, 700);
            window->show();
        } else {
            chat->resize(width, 700);
            chat->show();
        }
        [&] { QTRY_VERIFY(chat->state().draftReady()); }();
        return chat;
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_store = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                      std::make_unique<MemorySecretStore>());
        ProviderConfig provider;
        provider.name = u"Loopback"_s;
        provider.baseUrl = u"http://127.0.0.1:9/v1"_s;
        provider.model = u"m1"_s;
        provider.id = await(m_store->saveProvider(provider, u"sk-test"_s));
    }

    // From 900 wide the topic list is a 280-wide sidebar with a hairline and
    // no drawer button; narrower frames use a drawer 0.86 of min(width, 420).
    void sidebarOrDrawer_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("drawer");
        QTest::newRow("899") << 899 << false << 361;
        QTest::newRow("900") << 900 << true << 361;
        QTest::newRow("800") << 800 << false << 361;
        QTest::newRow("300") << 300 << false << 258;
    }
    void sidebarOrDrawer()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QFETCH(int, drawer);
        auto chat = home(width);
        auto *topics = new QLabel(u"topics"_s);
        chat->setSidebarContent(topics);
        DesktopChatLayout *frame = chat->frame();
        QCOMPARE(frame->wide(), wide);
        QCOMPARE(DesktopChatLayout::drawerWidth(width), drawer);
        QCOMPARE(frame->sidebar()->isVisible(), wide);
        QCOMPARE(chat->page()->drawerButton()->isVisible(), !wide);
        QCOMPARE(frame->content()->width(), wide ? width - 281 : width);
        QCOMPARE(frame->content()->objectName(), u"desktop-chat-content"_s);
        if (wide) {
            QCOMPARE(frame->sidebar()->width(), 280);
            QVERIFY(frame->sidebar()->isAncestorOf(topics));
            return;
        }
        QTest::mouseClick(chat->page()->drawerButton(), Qt::LeftButton);
        QVERIFY(frame->drawerOpen());
        QCOMPARE(frame->drawerPanel()->width(), drawer);
        QVERIFY(topics->isVisible());
        // Widening the frame closes the drawer and moves the list into the sidebar.
        chat->resize(1000, 700);
        QVERIFY(!frame->drawerOpen());
        QVERIFY(frame->sidebar()->isAncestorOf(topics));
        QVERIFY(!chat->page()->drawerButton()->isVisible());
    }

    // Ctrl+N and Ctrl+comma act exactly once: bound by the chat when no host
    // menu owns them, left to the host's menu when one does.
    void windowCommandsFireOnce_data()
    {
        QTest::addColumn<bool>("hostMenu");
        QTest::newRow("standalone") << false;
        QTest::newRow("under-host-menu") << true;
    }
    void windowCommandsFireOnce()
    {
        QFETCH(bool, hostMenu);
        QMainWindow window;
        int menuNew = 0;
        if (hostMenu) {
            QAction *newChat = window.menuBar()->addMenu(u"File"_s)->addAction(u"New"_s);
            newChat->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
            connect(newChat, &QAction::triggered, [&] { ++menuNew; });
            window.menuBar()
                ->addMenu(u"Talvane"_s)
                ->addAction(u"Settings"_s)
                ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        }
        auto chat = home(1000, &window);
        FakePage settings;
        chat->setPageOpener(ChatHome::Page::settings, settings.opener());
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QKeySequence> bound = chat->keyboard()->boundSequences();
        QCOMPARE(bound.contains(QKeySequence(Qt::CTRL | Qt::Key_N)), !hostMenu);
        QCOMPARE(bound.contains(QKeySequence(Qt::CTRL | Qt::Key_Comma)), !hostMenu);

        QSignalSpy switching(&chat->state(), &ChatHomeState::changed);
        chat->page()->composer()->editor()->setFocus();
        QTest::keyClick(chat->page()->composer()->editor(), Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(chat->page()->composer()->editor(), Qt::Key_Comma, Qt::ControlModifier);
        if (hostMenu) {
            QCOMPARE(menuNew, 1);
            QCOMPARE(settings.opened, 0);
        } else {
            QTRY_COMPARE(settings.opened, 1);
            QVERIFY(switching.size() > 0);
        }
    }

    // Ctrl+L focuses the composer; Ctrl+Return, and Return in the field, send
    // only while the chat page is on top. While a page covers it, the hidden
    // composer neither takes the focus nor sends what it holds.
    void focusAndSendKeys()
    {
        auto chat = home(1000);
        QVERIFY(QTest::qWaitForWindowActive(chat.get()));
        QPlainTextEdit *editor = chat->page()->composer()->editor();
        auto *other = new QPlainTextEdit;
        chat->setSidebarContent(other);
        other->setFocus();
        QTest::keyClick(other, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(editor->hasFocus());
        QTest::keyClicks(editor, u"held back"_s);

        FakePage settings;
        chat->setPageOpener(ChatHome::Page::messageSettings, settings.opener());
        chat->openPage(ChatHome::Page::messageSettings);
        QTRY_VERIFY(chat->navigator()->canPop());
        other->setFocus();
        QTest::keyClick(other, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(other, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(other->hasFocus());
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(!chat->state().sending());
        QCOMPARE(m_store->topics().size(), 0);
        QCOMPARE(editor->toPlainText(), u"held back"_s);
    }

    // A new chat started from the keyboard puts the focus in the composer,
    // wherever it was: what the user types next goes into the new chat.
    void newChatFocusesComposer_data()
    {
        QTest::addColumn<bool>("fromSidebar");
        QTest::newRow("from the composer") << false;
        QTest::newRow("from the topic list") << true;
    }
    void newChatFocusesComposer()
    {
        QFETCH(bool, fromSidebar);
        auto chat = home(1000);
        QVERIFY(QTest::qWaitForWindowActive(chat.get()));
        QPlainTextEdit *editor = chat->page()->composer()->editor();
        auto *sidebar = new QPlainTextEdit;
        chat->setSidebarContent(sidebar);
        QWidget *start = fromSidebar ? static_cast<QWidget *>(sidebar) : editor;
        start->setFocus();
        QVERIFY(start->hasFocus());
        QSignalSpy changed(&chat->state(), &ChatHomeState::changed);
        QTest::keyClick(start, Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(changed.size() > 0 && !chat->state().switchingTopic());
        QVERIFY(editor->isEnabled());
        QTRY_VERIFY(editor->hasFocus());
        const QString draft = editor->toPlainText();
        QTest::keyClicks(QApplication::focusWidget(), u"next words"_s);
        QCOMPARE(editor->toPlainText(), draft + u"next words"_s);
        QVERIFY(sidebar->toPlainText().isEmpty());
    }

    // Choosing a topic in the list while a page is open over the chat returns to the chat, which
    // shows that topic.
    void choosingATopicShowsTheChat()
    {
        const qint64 topicId = m_store->createTopicWithMessage(*m_store->provider(1), u"m1"_s,
                                                               u"hello"_s, {});
        const auto removeTopic = qScopeGuard([&] { m_store->deleteTopic(topicId); });
        auto chat = home(1000);
        FakePage settings;
        chat->setPageOpener(ChatHome::Page::settings, settings.opener());
        chat->openPage(ChatHome::Page::settings);
        QTRY_COMPARE(chat->navigator()->count(), 2);
        auto *topics = chat->findChild<TopicList *>();
        QVERIFY(topics);
        QTRY_COMPARE(topics->view()->model()->rowCount(), 1);
        QListView *view = topics->view();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 0)).center());
        QTRY_COMPARE(chat->navigator()->count(), 1);
        QCOMPARE(chat->navigator()->currentWidget(), chat->page());
        QTRY_COMPARE(chat->state().topic() ? chat->state().topic()->id : 0, topicId);
    }

    // Pages that reset return the content to the chat page before opening;
    // the message settings stack on top of what is open.
    void pagesResetOrStack()
    {
        auto chat = home(1000);
        FakePage message;
        FakePage model;
        chat->setPageOpener(ChatHome::Page::messageSettings, message.opener());
        chat->setPageOpener(ChatHome::Page::modelSettings, model.opener());
        chat->openPage(ChatHome::Page::messageSettings);
        QTRY_COMPARE(chat->navigator()->count(), 2);
        chat->openPage(ChatHome::Page::messageSettings);
        QTRY_COMPARE(chat->navigator()->count(), 3);
        chat->openPage(ChatHome::Page::modelSettings);
        QTRY_COMPARE(model.opened, 1);
        QCOMPARE(chat->navigator()->count(), 2);
        QCOMPARE(chat->navigator()->currentWidget(), model.shown.data());
        // A new chat returns the content to the chat page.
        await(chat->state().newTopic());
        QCOMPARE(chat->navigator()->count(), 1);
        QCOMPARE(chat->navigator()->currentWidget(), chat->page());
    }

    // The more menu lists its entries in order; the project entry exists only
    // while the chat is idle and reads "move" inside a project.
    void moreMenuEntries_data()
    {
        QTest::addColumn<bool>("hasProject");
        QTest::addColumn<bool>("inProject");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("busy") << false << false
                              << QStringList{u"i18n.new_chat"_s, u"i18n.switch_model"_s,
                                             u"i18n.message_settings"_s, u"i18n.settings"_s};
        QTest::newRow("outside") << true << false
                                 << QStringList{u"i18n.new_chat"_s, u"i18n.switch_model"_s,
                                                u"i18n.add_to_project"_s, u"i18n.message_settings"_s,
                                                u"i18n.settings"_s};
        QTest::newRow("inside") << true << true
                                << QStringList{u"i18n.new_chat"_s, u"i18n.switch_model"_s,
                                               u"i18n.move_to_project"_s, u"i18n.message_settings"_s,
                                               u"i18n.settings"_s};
    }
    void moreMenuEntries()
    {
        QFETCH(bool, hasProject);
        QFETCH(bool, inProject);
        QFETCH(QStringList, labels);
        QStringList shown;
        for (const auto &entry : ChatMoreButton::entries(hasProject, inProject))
            shown.append(entry.label);
        QStringList expected;
        for (const QString &key : labels)
            expected.append(T(key));
        QCOMPARE(shown, expected);
    }

    // A title too long for the header keeps the model in view and cuts the service's name.
    void longTitleKeepsTheModel()
    {
        ChatModelTitle title;
        title.setTitle(QString(110, u'S') + u" · gpt-model-x"_s, u"Service"_s, std::nullopt, [] {});
        title.resize(320, 44);
        title.show();
        QVERIFY(QTest::qWaitForWindowExposed(&title));
        const auto *label = title.findChild<IosLabel *>();
        QVERIFY(label);
        const QString shown = label->shownLine();
        QVERIFY2(shown.endsWith(u" gpt-model-x"_s) && shown.contains(QChar(0x2026)), qPrintable(shown));
    }

    // The title names provider and model and opens the model chooser.
    void titleAndWelcome()
    {
        auto chat = home(1000);
        ChatPage *page = chat->page();
        QCOMPARE(page->modelTitle()->title(), u"Loopback · m1"_s);
        QVERIFY(page->modelTitle()->isEnabled());
        QVERIFY(page->modelTitle()->hasChevron());
        QSignalSpy chooser(&chat->state(), &ChatHomeState::modelChooserRequested);
        QTest::mouseClick(page->modelTitle(), Qt::LeftButton);
        QCOMPARE(chooser.size(), 1);
        QVERIFY(!page->welcome()->isVisible());
    }

    // Without any provider the title is the product name, inert, and the
    // welcome view's button opens the provider list beside the topic list.
    void welcomeWithoutProviders()
    {
        QTemporaryDir empty;
        ChatStore &bare = ChatStore::resetInstanceForTesting(empty.path(),
                                                             std::make_unique<MemorySecretStore>());
        const auto restore = qScopeGuard([this] {
            m_store = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                          std::make_unique<MemorySecretStore>());
        });
        auto none = std::make_unique<ChatHome>(bare, [] {});
        none->resize(1000, 700);
        none->show();
        QTRY_VERIFY(none->state().draftReady());
        QCOMPARE(none->page()->modelTitle()->title(), T(u"Talvane"_s));
        QVERIFY(!none->page()->modelTitle()->isEnabled());
        QVERIFY(!none->page()->modelTitle()->hasChevron());
        QVERIFY(none->page()->welcome()->isVisible());
        FakePage providers;
        none->setPageOpener(ChatHome::Page::providers, providers.opener());
        QTest::mouseClick(none->page()->welcome()->button(), Qt::LeftButton);
        QTRY_COMPARE(providers.opened, 1);
        QVERIFY(none->navigator()->canPop());
    }

    // The hints mirror the four switches in order; with none the row takes no space.
    void featureHints()
    {
        ChatFeatureHints hints;
        hints.resize(400, 40);
        hints.setInputs(true, false, true, true);
        QCOMPARE(hints.shownKeys(), (QStringList{u"i18n.chat_hint_search"_s, u"i18n.agent_title"_s,
                                                 u"i18n.chat_hint_memory"_s}));
        QVERIFY(hints.heightForWidth(400) > 0);
        hints.setInputs(false, false, false, false);
        QCOMPARE(hints.shownKeys(), QStringList());
        QCOMPARE(hints.heightForWidth(400), 0);
        QVERIFY(hints.isHidden());
    }

    // The context page checks the stored window (32768 when none), writes a
    // choice to its own form's setting only, and keeps the mark on refusal.
    void contextWindowPage_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::newRow("chat") << false;
        QTest::newRow("agent") << true;
    }
    void contextWindowPage()
    {
        QFETCH(bool, agent);
        AppPreferences preferences;
        ChatContextScreen page(agent, preferences);
        QCOMPARE(page.checkedWindow(), 32768);
        QCOMPARE(page.rows().at(2)->titleLabel()->text(), u"32K Token"_s);
        QTest::mouseClick(page.rows().last(), Qt::LeftButton);
        QCOMPARE(page.checkedWindow(), 1048576);
        const QString mine = agent ? u"agent_context_window_tokens"_s : u"chat_context_window_tokens"_s;
        const QString other = agent ? u"chat_context_window_tokens"_s : u"agent_context_window_tokens"_s;
        QCOMPARE(m_store->setting(mine), std::optional(u"1048576"_s));
        QCOMPARE(m_store->setting(other), std::nullopt);
        QCOMPARE(agent ? preferences.contextWindowTokens() : preferences.agentContextWindowTokens(),
                 32768);
        m_store->deleteSetting(mine);
    }
};

TALVANE_TEST_MAIN(ChatHomeFrameTest)
#include "chat_home_frame_test.moc"
