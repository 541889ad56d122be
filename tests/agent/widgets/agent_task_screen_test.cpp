/*
 * Checks what the page of a single agent task shows and does: the parts offered for each status,
 * the way back to the chat, following a run started elsewhere, vanished result files and the step
 * details. The chat store, provider and fake model server are set up once and shared by all tests;
 * only the window is new each time. A test builds a task with task(), adjusts it, pushes its page
 * with open() and looks at the page through shown() or its state.
 */
#include "agent/widgets/agent_task_screen.h"

#include "agent/agent_chat_request.h"
#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/agent_task_page_state.h"
#include "agent/widgets/agent_file_action_button.h"
#include "agent/widgets/agent_result_actions.h"
#include "agent/widgets/agent_task_actions.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_primary_button.h"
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

class AgentTaskScreenTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The ChatStore singleton as reset in initTestCase(); its contents build up over the tests, so
    // each task gets a topic of its own.
    ChatStore *m_chat = nullptr;
    ProviderConfig m_provider;
    std::unique_ptr<FakeHttpServer> m_model;
    std::unique_ptr<AppNavigator> m_window;

    AgentStore store() const { return AgentStore(*m_chat); }

    /// A stored task of a new topic, in `status`.
    AgentTask task(const QString &status, const QString &answer = QString())
    {
        // Only the topic and its message are written to the store here. The task is returned as a
        // plain value, so a caller can still set its error, answer or steps before opening the
        // page.
        const qint64 topic = m_chat->createTopicWithMessage(m_provider, u"m"_s, u"Research alpha"_s, {});
        AgentTask::Start start;
        start.endpoint = m_provider.baseUrl;
        start.goal = u"Research alpha"_s;
        start.model = u"m"_s;
        start.providerId = m_provider.id;
        start.topicId = topic;
        start.userMessageId = m_chat->messages(topic).constFirst().id;
        AgentTask made = AgentTask::create(start);
        made.status = status;
        made.answer = answer;
        return made;
    }

    /// Pushes the page of `task` and answers the running push.
    std::pair<AgentTaskScreen *, std::shared_ptr<std::optional<QVariant>>> open(AgentTask task)
    {
        auto *page = new AgentTaskScreen(store(), std::move(task), false);
        // Stays empty while the page is open and receives the value the page was closed with.
        auto result = std::make_shared<std::optional<QVariant>>();
        // A coroutine without captures: the navigator, page and result live in its frame as
        // parameters, so it can go on waiting after this temporary lambda is gone.
        [](AppNavigator *navigator, QWidget *pushed,
           std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            *out = co_await navigator->push(appPageRoute(pushed));
        }(m_window.get(), page, result);
        return {page, result};
    }

    template<typename T>
    static QList<T *> shown(QWidget *page, const QString &name = {})
    {
        QList<T *> visible;
        for (T *child : page->findChildren<T *>(name)) {
            // isVisibleTo() asks whether the child would be visible if the page were, so parts the
            // page has hidden are left out whether or not the page itself is on screen yet.
            if (child->isVisibleTo(page))
                visible.append(child);
        }
        return visible;
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_chat = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                     std::make_unique<MemorySecretStore>());
        // Set after the store was reset, so that the setting belongs to the store the tests use.
        AppPreferences::instance().setAgentEnabled(true);
        m_model = std::make_unique<FakeHttpServer>();
        // The server must be listening before its address is copied into the provider below.
        QVERIFY(m_model->listen());
        m_provider.name = u"P"_s;
        m_provider.baseUrl = m_model->baseUrl();
        m_provider.model = u"m"_s;
        m_provider.id = await(m_chat->saveProvider(m_provider, u"sk-test"_s));
    }

    void init()
    {
        m_window = std::make_unique<AppNavigator>(new QWidget);
        m_window->resize(900, 800);
        m_window->show();
    }
    void cleanup() { m_window.reset(); }

    // What the page offers by the task's state: the action bar for an unfinished
    // task, the result actions only for a completed task with an answer.
    void offeredParts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("actionBar");
        QTest::addColumn<bool>("resultActions");
        QTest::newRow("paused") << u"paused"_s << QString() << true << false;
        QTest::newRow("failed") << u"failed"_s << QString() << true << false;
        QTest::newRow("completed") << u"completed"_s << u"Done."_s << false << true;
        // Being completed is not enough: without an answer there is nothing to export or note, and
        // with nothing left to do the action bar is missing too.
        QTest::newRow("completed, empty answer") << u"completed"_s << QString() << false << false;
    }
    void offeredParts()
    {
        QFETCH(QString, status);
        QFETCH(QString, answer);
        QFETCH(bool, actionBar);
        QFETCH(bool, resultActions);
        auto [page, result] = open(task(status, answer));
        QCOMPARE(!shown<AgentTaskActions>(page).isEmpty(), actionBar);
        QCOMPARE(!shown<AgentResultActions>(page).isEmpty(), resultActions);
        // No runner is working on any of these tasks, so there is nothing to pause.
        QVERIFY(shown<IosPrimaryButton>(page, u"agent-pause"_s).isEmpty());
    }

    // The action bar's way back to the chat closes the page with the request for
    // the task, without a model change.
    void continueInChat()
    {
        AgentTask made = task(u"failed"_s);
        made.error = T(u"i18n.agent_chat_changed"_s);
        // The code, not the translated text, is what the page can tell the kind of failure by;
        // this one has to give the recovery action `chat`.
        made.errorCode = u"i18n.agent_chat_changed"_s;
        auto [page, result] = open(made);
        auto *actions = shown<AgentTaskActions>(page).value(0);
        QVERIFY(actions);
        QCOMPARE(actions->action(), AgentRecoveryAction::chat);
        QTest::mouseClick(actions->recoveryButton(), Qt::LeftButton);
        QTRY_VERIFY(result->has_value());
        // The type is checked first because QVariant::value() gives a default-built object for a
        // variant of another type, which would only show up later as a wrong id.
        QCOMPARE(result->value().userType(), qMetaTypeId<AgentChatRequest>());
        const auto request = result->value().value<AgentChatRequest>();
        QCOMPARE(request.task.id, made.id);
        QVERIFY(!request.changeModel);
    }

    // Opening the page of the task another runner is running shows its activity
    // and a pause button that pauses that run; once it stopped, the page shows
    // the stored stop.
    void followsTheRunningTask()
    {
        // A stalled answer holds the run in the middle of its model request until the page's
        // button pauses it.
        m_model->enqueue(FakeResponse::stall());
        auto running = std::make_shared<AgentTask>(task(u"paused"_s));
        AgentRunner chat(store());
        QCoro::Task<> run = chat.run(running);
        QVERIFY(m_model->waitForRequests(1));
        // The page gets a copy of the task, so it cannot see the run through the shared object; it
        // has to find the runner and attach to it, which the next check confirms.
        auto [page, result] = open(*running);
        QCOMPARE(page->state().attached(), &chat);
        QVERIFY(page->state().busy());
        auto pause = shown<IosPrimaryButton>(page, u"agent-pause"_s);
        QCOMPARE(pause.size(), 1);
        QTest::mouseClick(pause.first(), Qt::LeftButton);
        // The run is awaited before the stored stop is checked, and it must end before `chat` goes
        // out of scope.
        await(std::move(run));
        QTRY_VERIFY(!page->state().busy());
        QCOMPARE(page->state().task().status, u"paused"_s);
        QTRY_VERIFY(shown<IosPrimaryButton>(page, u"agent-pause"_s).isEmpty());
        QTRY_VERIFY(!shown<AgentTaskActions>(page).isEmpty());
    }

    // A result file that vanished shows the attachment store's text on the error
    // line in place of the task's own error.
    void vanishedFileOnTheErrorLine()
    {
        auto made = std::make_shared<AgentTask>(task(u"failed"_s));
        made->error = u"Stored failure"_s;
        (void)await(store().writeArtifact(made, u"report"_s, u"Q3.md"_s, u"# Q3"_s));
        QVERIFY(QFile::remove(store().artifactFile(*made, made->artifacts.front())));
        // The artifact also names a source file. Both are removed, so neither the file nor its
        // source is left to open.
        QVERIFY(QFile::remove(
            store().directory() + u'/' + made->id + u'/'
            + QString::fromStdString(made->artifacts.front()["source"].get<std::string>())));
        auto [page, result] = open(*made);
        // Before any click the line shows the task's own error; the failed opening then has to
        // replace it.
        QCOMPARE(page->state().errorText(), std::optional(u"Stored failure"_s));
        auto *row = shown<IosRow>(page, u"agent-artifact"_s).value(0);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_COMPARE(page->state().errorText(), std::optional(T(u"i18n.attachment_unavailable"_s)));
        QTRY_VERIFY(!shown<AgentFileActionButton>(page).isEmpty());
        QTest::mouseClick(shown<AgentFileActionButton>(page).first(), Qt::LeftButton);
        // Revealing the folder fails for the same reason as opening the row, so the same text must
        // be on the line.
        QTRY_COMPARE(page->state().errorText(), std::optional(T(u"i18n.attachment_unavailable"_s)));
    }

    // The step details show a step's arguments, and its result only when it has
    // one.
    void stepDetails()
    {
        AgentTask made = task(u"paused"_s);
        made.steps.push_back(Json{{"name", "search_web"},
                                  {"arguments", {{"query", "alpha"}}},
                                  {"status", "completed"},
                                  {"result", {{"sources", Json::array()}}}});
        // This step is still pending and has no result, unlike the first one, so the two cover
        // both forms of the details.
        made.steps.push_back(Json{{"name", "read_webpage"},
                                  {"arguments", {{"url", "https://a.example/"}}},
                                  {"status", "pending"}});
        auto [page, result] = open(made);
        // The details stay hidden until the steps row is clicked.
        QVERIFY(shown<QLabel>(page, u"agent-step-detail"_s).isEmpty());
        QTest::mouseClick(shown<IosRow>(page, u"agent-steps"_s).value(0), Qt::LeftButton);
        QTRY_COMPARE(shown<QLabel>(page, u"agent-step-detail"_s).size(), 2);
        const auto details = shown<QLabel>(page, u"agent-step-detail"_s);
        QVERIFY(details.at(0)->text().contains(u"\"result\""_s));
        // The whole text is compared: the arguments as JSON indented by two spaces, with no
        // "result" entry and without the step's name or status.
        QCOMPARE(details.at(1)->text(),
                 u"{\n  \"arguments\": {\n    \"url\": \"https://a.example/\"\n  }\n}"_s);
    }
};

TALVANE_TEST_MAIN(AgentTaskScreenTest)
#include "agent_task_screen_test.moc"
