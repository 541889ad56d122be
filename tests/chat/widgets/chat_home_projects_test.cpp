/*
 * Drives a whole chat home window with synthetic clicks to check how projects are chosen, shown
 * and managed from it. One store and one project are set up once and shared by the tests, while a
 * test that needs a window builds its own chat home over that store. Clicks go to widgets looked
 * up on the navigator's current page, and results are read from the chat's state, the frame's
 * drawer and the store. Screens and state may change only after the event loop has run, so many
 * checks poll instead of reading once.
 */
#include "chat/widgets/chat_home.h"

#include "chat/chat_home_state.h"
#include "chat/topic_list_state.h"
#include "chat/widgets/chat_message_list.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/chat_project_bar.h"
#include "chat/widgets/desktop_chat_layout.h"
#include "chat/widgets/project_screen.h"
#include "chat/widgets/projects_screen.h"
#include "chat/widgets/topic_list.h"
#include "core/chat_store.h"
#include "core/project_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_row.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class ChatHomeProjectsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Points at the store instance that initTestCase resets into m_dir; it is not owned here.
    ChatStore *m_store = nullptr;
    ProviderConfig m_provider;
    qint64 m_project = 0;

    /// A shown chat home `width` wide, loaded.
    std::unique_ptr<ChatHome> home(int width)
    {
        auto chat = std::make_unique<ChatHome>(*m_store, [] {});
        chat->resize(width, 700);
        chat->show();
        // QTRY_VERIFY leaves its function with a bare return on failure, which a function
        // returning a pointer cannot contain, so the lambda gives it a void one to leave. After a
        // timeout the failure is recorded, but the chat is still handed back.
        [&] { QTRY_VERIFY(chat->state().draftReady()); }();
        return chat;
    }

    // Searches only the page now on top of the navigator, so a match also proves which screen is
    // showing. The default null name matches by type alone. Null comes back when there is no page
    // or no match, which lets tests poll while a screen opens.
    template<typename T>
    static T *top(const ChatHome &home, const QString &name = {})
    {
        QWidget *current = home.navigator()->currentWidget();
        return current ? current->findChild<T *>(name) : nullptr;
    }

    // Dereferences the widget, so a lookup must have succeeded before its result is passed in.
    static void tap(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_store = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                      std::make_unique<MemorySecretStore>());
        m_provider.name = u"Loopback"_s;
        m_provider.baseUrl = u"http://127.0.0.1:9/v1"_s;
        m_provider.model = u"m1"_s;
        m_provider.id = await(m_store->saveProvider(m_provider, u"sk-test"_s));
        m_project = ProjectStore(*m_store).saveProject(std::nullopt, u"Atlas"_s, QString(), QString());
    }

    // The topic list's filter header opens the chooser over the chat page; the chosen project
    // becomes the chat's filter, named in the header, and a drawer comes back afterwards.
    void filterThroughTheChat_data()
    {
        QTest::addColumn<int>("width");
        // Also selects the steps: a true row opens the drawer before the click and expects it open
        // again at the end.
        QTest::addColumn<bool>("drawerAfter");
        QTest::newRow("sidebar") << 1200 << false;
        QTest::newRow("drawer") << 700 << true;
    }
    void filterThroughTheChat()
    {
        QFETCH(int, width);
        QFETCH(bool, drawerAfter);
        auto chat = home(width);
        auto *list = chat->findChild<TopicList *>();
        auto *header = list->findChild<QAbstractButton *>(u"filter-header"_s);
        if (drawerAfter)
            chat->frame()->openDrawer();
        tap(header);
        QTRY_VERIFY(top<ProjectsScreen>(*chat));
        QVERIFY(!chat->frame()->drawerOpen());
        // This row marks the chooser as a filter; when it assigns a topic instead,
        // "ungrouped-chats" takes its place, as assignThenManage checks.
        QVERIFY(top<IosRow>(*chat, u"all-chats"_s));
        tap(top<IosRow>(*chat, u"project-%1"_s.arg(m_project)));
        QTRY_COMPARE(chat->state().projectFilter(), ProjectSelection::project(m_project));
        QTRY_COMPARE(header->text(), u"Atlas"_s);
        // Nothing left to pop means that the chooser has closed.
        QTRY_VERIFY(!chat->navigator()->canPop());
        QTRY_COMPARE(chat->frame()->drawerOpen(), drawerAfter);
        QCOMPARE(list->state().selection(), ProjectSelection::project(m_project));
    }

    // A project name wider than the bar is cut to one line with an ellipsis, and shown whole
    // again once there is room.
    void projectBarElidesLongName()
    {
        // The bar is never shown, so Qt holds back its resize events; the shown name must be right
        // without them.
        ChatProjectBar bar;
        bar.setText(u"A project name far too long for the narrow chat column it heads"_s);
        bar.resize(220, ChatProjectBar::barHeight);
        QVERIFY(bar.shownName().endsWith(QChar(0x2026)));
        QVERIFY(QFontMetricsF(bar.font()).horizontalAdvance(bar.shownName()) <= 220);
        // The text is not set again, so the bar must have kept the full name apart from the cut
        // one.
        bar.resize(900, ChatProjectBar::barHeight);
        QCOMPARE(bar.shownName(), bar.text());
    }

    // The more menu's project entry moves the open topic with the chooser's target rows; the
    // project bar, across the whole chat column with the project's name, then opens that
    // project's editor.
    void assignThenManage()
    {
        const qint64 topic = m_store->createTopicWithMessage(m_provider, m_provider.model, u"q"_s, {});
        auto chat = home(1200);
        // The assign request carries no topic and acts on the open one, so the topic has to be
        // selected first.
        await(chat->state().selectTopic(topic));
        Q_EMIT chat->state().projectAssignRequested();
        QTRY_VERIFY(top<ProjectsScreen>(*chat));
        QVERIFY(!top<IosRow>(*chat, u"all-chats"_s));
        QVERIFY(top<IosRow>(*chat, u"ungrouped-chats"_s));
        tap(top<IosRow>(*chat, u"project-%1"_s.arg(m_project)));
        QTRY_COMPARE(chat->state().currentProjectId(), std::optional(m_project));
        // Read from the store to prove that the move was saved, not just shown. The first topic is
        // the right one because no other test here creates any.
        QCOMPARE(m_store->topics().first().projectId, std::optional(m_project));
        ChatProjectBar *bar = chat->page()->projectBar();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->shownName(), u"Atlas"_s);
        QCOMPARE(bar->width(), chat->page()->messageList()->width());
        tap(bar);
        // ProjectScreen edits one project and is a different type from ProjectsScreen, the
        // chooser.
        QTRY_VERIFY(top<ProjectScreen>(*chat));
    }
};

TALVANE_TEST_MAIN(ChatHomeProjectsTest)
#include "chat_home_projects_test.moc"
