/*
 * Drives the agent's settings page, its task history and the deletion of tasks through a real
 * navigator window, with mouse clicks where a user would click. Every test gets a new chat store,
 * provider and window from init(), while one fake model server serves them all. Tests put tasks
 * straight into the store with storedTask(), reach the visible page through top() and read what
 * the settings page returned from the shared result of openSettings().
 */
#include "agent/widgets/agent_settings_screen.h"

#include "agent/agent_chat_request.h"
#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/widgets/agent_screen.h"
#include "agent/widgets/agent_switch.h"
#include "agent/widgets/agent_task_actions.h"
#include "agent/widgets/agent_task_screen.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/context_window.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/ios_label.h"
#include "ui/ios_row.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class AgentSettingsScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Points at the ChatStore singleton, which init() replaces before each test; not owned here.
    ChatStore *m_chat = nullptr;
    ProviderConfig m_provider;
    std::unique_ptr<FakeHttpServer> m_model;
    std::unique_ptr<AppNavigator> m_window;

    /// A stored failed task of a new topic.
    AgentTask storedTask(const QString &goal, const QString &errorCode = QString())
    {
        const qint64 topic = m_chat->createTopicWithMessage(m_provider, u"m"_s, goal, {});
        AgentTask::Start start;
        start.endpoint = m_provider.baseUrl;
        start.goal = goal;
        start.model = u"m"_s;
        start.providerId = m_provider.id;
        start.topicId = topic;
        // The topic was just created with the goal as its message, so its first message is the one
        // the task belongs to.
        start.userMessageId = m_chat->messages(topic).constFirst().id;
        AgentTask made = AgentTask::create(start);
        made.status = u"failed"_s;
        if (!errorCode.isEmpty()) {
            made.error = T(errorCode);
            made.errorCode = errorCode;
        }
        AgentStore(*m_chat).save(made);
        return made;
    }

    // Searches only the page on top of the navigator, so a widget of the same type on a page below
    // cannot match. Gives null when there is no page or no such child, which lets QTRY_VERIFY wait
    // for a page to come up.
    template<typename T>
    T *top(const QString &name = {}) const
    {
        QWidget *current = m_window->currentWidget();
        return current ? current->findChild<T *>(name) : nullptr;
    }

    /// Pushes the settings page and answers the running push.
    std::shared_ptr<std::optional<std::optional<AgentChatRequest>>> openSettings()
    {
        // The outer optional stays empty while the page is open. Once it has closed, the inner one
        // holds the request, or is empty if the page closed without one.
        auto out = std::make_shared<std::optional<std::optional<AgentChatRequest>>>();
        // The context and the result are passed as parameters because a coroutine keeps its
        // parameters in its own frame. Captures would be gone with this temporary lambda while the
        // coroutine still waits for the page to close.
        [](QWidget *context,
           std::shared_ptr<std::optional<std::optional<AgentChatRequest>>> result) -> QCoro::Task<> {
            *result = co_await AgentSettingsScreen::open(context);
        }(m_window->widget(0), out);
        return out;
    }

    void confirmAlert(bool confirm)
    {
        IosAlert *alert = nullptr;
        QTRY_VERIFY((alert = m_window->findChild<IosAlert *>()));
        // Button 0 cancels and button 1 confirms. Waiting for the alert to disappear afterwards
        // keeps the next call from finding the old one.
        QTest::mouseClick(alert->buttons().at(confirm ? 1 : 0), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<IosAlert *>());
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_model = std::make_unique<FakeHttpServer>();
        QVERIFY(m_model->listen());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_chat = &ChatStore::resetInstanceForTesting(m_dir->path(),
                                                     std::make_unique<MemorySecretStore>());
        // Loaded after the store was replaced, since the preferences are kept in it:
        // settingsValues() reads agent_enabled back from the chat store.
        AppPreferences::instance().load();
        // Starts from an empty config so that the id given by the previous test's store is not
        // carried into the new one.
        m_provider = ProviderConfig();
        m_provider.name = u"P"_s;
        m_provider.baseUrl = m_model->baseUrl();
        m_provider.model = u"m"_s;
        m_provider.id = await(m_chat->saveProvider(m_provider, u"sk-test"_s));
        m_window = std::make_unique<AppNavigator>(new QWidget);
        m_window->resize(900, 800);
        m_window->show();
    }
    // The window goes first, so no page is left when the next init() replaces the store.
    void cleanup() { m_window.reset(); }

    // The switch shows the stored mode and stores a change; the context row names
    // the agent's window.
    void settingsValues()
    {
        AppPreferences &preferences = AppPreferences::instance();
        preferences.setAgentEnabled(false);
        preferences.setAgentContextWindowTokens(ContextWindow::windows.back());
        auto closed = openSettings();
        auto *page = top<AgentSettingsScreen>();
        QVERIFY(page);
        QVERIFY(!page->agentSwitch()->isChecked());
        QCOMPARE(top<IosRow>(u"agent-context-settings"_s)->findChildren<IosLabel *>().last()->text(),
                 ContextWindow::windowLabel(ContextWindow::windows.back()));
        QTest::mouseClick(page->agentSwitch(), Qt::LeftButton);
        QVERIFY(preferences.agentEnabled());
        QCOMPARE(m_chat->setting(u"agent_enabled"_s), std::optional(u"1"_s));
        QVERIFY(page->agentSwitch()->isChecked());
        // Changed behind the page's back this time: the open switch has to follow the preference,
        // not just its own clicks.
        preferences.setAgentEnabled(false);
        QVERIFY(!page->agentSwitch()->isChecked());
        QVERIFY(page->error().isEmpty());
        page->closePage();
        QTRY_VERIFY(closed->has_value());
        // The page has closed, but without a request, so only the outer optional is filled.
        QVERIFY(!closed->value());
    }

    // An empty history shows its text; a task page's request travels through the
    // history and the settings page to their opener.
    void requestTravelsUp()
    {
        AppPreferences::instance().setAgentEnabled(true);
        auto closed = openSettings();
        QTRY_VERIFY(top<AgentSettingsScreen>());
        QTest::mouseClick(top<IosRow>(u"agent-history"_s), Qt::LeftButton);
        QTRY_VERIFY(top<AgentScreen>());
        QVERIFY(top<QLabel>(u"agent-empty"_s));
        top<AgentScreen>()->closePage();
        QTRY_VERIFY(top<AgentSettingsScreen>());

        // The error code matters here: it makes the task page's recovery button lead back to the
        // chat, which is what produces the request.
        const AgentTask task = storedTask(u"Research alpha"_s, u"i18n.agent_chat_changed"_s);
        QTest::mouseClick(top<IosRow>(u"agent-history"_s), Qt::LeftButton);
        QTRY_VERIFY(top<IosRow>(u"agent-task-"_s + task.id));
        QVERIFY(!top<QLabel>(u"agent-empty"_s));
        QTest::mouseClick(top<IosRow>(u"agent-task-"_s + task.id), Qt::LeftButton);
        QTRY_VERIFY(top<AgentTaskScreen>());
        QTest::mouseClick(top<AgentTaskActions>()->recoveryButton(), Qt::LeftButton);
        QTRY_VERIFY(closed->has_value());
        QVERIFY(closed->value());
        QCOMPARE(closed->value()->task.id, task.id);
        QVERIFY(!closed->value()->changeModel);
        // The one click closed the task page, the history and the settings page, leaving the root
        // alone.
        QVERIFY(!m_window->canPop());
    }

    // Delete asks first; cancelled or while a run is active nothing is deleted,
    // confirmed it is.
    void deleteRules()
    {
        const AgentTask kept = storedTask(u"Kept"_s);
        auto *page = new AgentScreen;
        m_window->push(appPageRoute(page));
        QCOMPARE(page->tasks()->size(), 1);

        page->remove(kept);
        confirmAlert(false);
        QCOMPARE(AgentStore(*m_chat).tasks().size(), 1);

        AppPreferences::instance().setAgentEnabled(true);
        // The model never finishes its answer, so the run stays active for as long as the test
        // needs it.
        m_model->enqueue(FakeResponse::stall());
        auto running = std::make_shared<AgentTask>(storedTask(u"Running"_s));
        AgentRunner runner{AgentStore(*m_chat)};
        QCoro::Task<> run = runner.run(running);
        // Once the request has reached the server the run is certainly under way, and the deletion
        // below meets an active runner.
        QVERIFY(m_model->waitForRequests(1));
        page->remove(kept);
        confirmAlert(true);
        QCOMPARE(AgentStore(*m_chat).tasks().size(), 2);
        // The stalled run ends only through this pause; it is awaited so that the last deletion
        // starts with no run active. Of the two stored tasks, the one that ran must then be left.
        runner.pause();
        await(std::move(run));

        page->remove(kept);
        confirmAlert(true);
        QTRY_COMPARE(page->tasks()->size(), 1);
        QCOMPARE(page->tasks()->first().id, running->id);
    }
};

TALVANE_TEST_MAIN(AgentSettingsScreenTest)
#include "agent_settings_screen_test.moc"
