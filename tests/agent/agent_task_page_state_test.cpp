/*
 * Drives the page state of an agent task through a real runner, a real store in a temporary
 * directory and a fake model server on this machine. A test saves a task, lets a run hang on a
 * stalled reply, then closes or pauses the page and checks what the state reports and what the
 * store holds. The chat store is shared by all tests of the class, while the server and the
 * provider pointing at it are made anew before each one.
 */
#include "agent/agent_task_page_state.h"

#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "core/app_preferences.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QPointer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace talvane;
using namespace talvane::test;

// QtTest calls initTestCase once and init before every test function, so the chat store exists
// before init saves a provider to it.
class AgentTaskPageStateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Points at the instance that ChatStore itself keeps; this class does not own it.
    ChatStore *m_chat = nullptr;
    ProviderConfig m_provider;
    std::unique_ptr<FakeHttpServer> m_model;

    // Each call builds a new AgentStore over the same chat store and directory, so a test can read
    // back through one what a page or runner saved through another.
    AgentStore store() const { return AgentStore(*m_chat, m_dir.path() + u"/agent"_s); }

    // Saves a paused task tied to a real topic and its first message. The topic has to come first,
    // because the task takes both ids from it, and init must have run, because the provider id and
    // address come from there.
    AgentTask task()
    {
        const qint64 topic = m_chat->createTopicWithMessage(m_provider, u"m"_s, u"Research alpha"_s, {});
        AgentTask::Start start;
        start.endpoint = m_provider.baseUrl;
        start.goal = u"Research alpha"_s;
        start.model = u"m"_s;
        start.providerId = m_provider.id;
        start.topicId = topic;
        start.userMessageId = m_chat->messages(topic).constFirst().id;
        AgentTask made = AgentTask::create(start);
        store().save(made);
        return made;
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_chat = &ChatStore::resetInstanceForTesting(m_dir.path(), std::make_unique<MemorySecretStore>());
        AppPreferences::instance().setAgentEnabled(true);
    }

    // Each test talks to a model service of its own.
    void init()
    {
        m_model = std::make_unique<FakeHttpServer>();
        QVERIFY(m_model->listen());
        m_provider = ProviderConfig();
        m_provider.name = u"P"_s;
        m_provider.baseUrl = m_model->baseUrl();
        m_provider.model = u"m"_s;
        // The id is known only once the provider is saved, and task() copies it into the tasks it
        // makes.
        m_provider.id = await(m_chat->saveProvider(m_provider, u"sk-test"_s));
    }

    // Closing the page during its own run leaves the run going; the run records its stop and
    // disposes of the page's runner when it ends.
    void ownRunOutlivesThePage()
    {
        // The stalled reply keeps the run in flight, so the checks below see it busy;
        // waitForRequests makes sure the request has arrived first.
        m_model->enqueue(FakeResponse::stall());
        auto state = std::make_unique<AgentTaskPageState>(store(), task());
        // Copied now because the state is destroyed before the id is compared with the store.
        const QString id = state->task().id;
        QCoro::Task<> run = state->run();
        QVERIFY(m_model->waitForRequests(1));
        QVERIFY(state->busy());
        QVERIFY(state->showsPause());
        // A QPointer turns null when its object is deleted, so it shows both that the runner
        // survives the page and that it is gone later.
        QPointer<AgentRunner> runner = state->runner();
        QCOMPARE(AgentRunner::active(), runner.data());

        state.reset();
        QVERIFY(runner);
        QCOMPARE(AgentRunner::active(), runner.data());
        runner->pause();
        await(std::move(run));
        // Retries while events are processed, since the runner may be deleted a little after the
        // run's task has finished.
        QTRY_VERIFY(!runner);
        QVERIFY(!AgentRunner::active());
        QCOMPARE(store().tasks().constFirst().id, id);
        QCOMPARE(store().tasks().constFirst().status, u"paused"_s);
    }

    // A page opened on a task another runner is running follows that run: busy while it runs,
    // pausing pauses it, and the stopped task stays shown.
    void followsAnAttachedRun()
    {
        m_model->enqueue(FakeResponse::stall());
        auto running = std::make_shared<AgentTask>(task());
        AgentRunner chat(store());
        QCoro::Task<> run = chat.run(running);
        QVERIFY(m_model->waitForRequests(1));
        AgentTaskPageState state(store(), *running);
        QCOMPARE(state.attached(), &chat);
        QVERIFY(state.busy());
        // The run belongs to the other runner, so the page counts as busy without running anything
        // itself.
        QVERIFY(!state.running());
        QSignalSpy changed(&state, &AgentTaskPageState::changed);
        state.pause();
        await(std::move(run));
        QVERIFY(!changed.isEmpty());
        QVERIFY(!state.busy());
        QCOMPARE(state.task().status, u"paused"_s);
        QVERIFY(state.showsActions());
        QVERIFY(!state.showsResultActions());
    }

    // A file failure shows the attachment store's own key, any other failure the unavailable
    // text, in place of the task's stored error.
    void fileFailures_data()
    {
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reveal failed") << true << u"i18n.library_path_failed"_s;
        QTest::newRow("source unreadable") << false << u"i18n.attachment_unavailable"_s;
    }
    void fileFailures()
    {
        QFETCH(bool, attachment);
        QFETCH(QString, expected);
        AgentTask failed = task();
        // The failed status and error are set in memory and handed straight to the state; the
        // stored row stays paused.
        failed.status = u"failed"_s;
        failed.error = u"Stored failure"_s;
        AgentTaskPageState state(store(), failed);
        QCOMPARE(state.errorText(), std::optional(u"Stored failure"_s));
        state.fileFailed(
            attachment ? std::make_exception_ptr(AttachmentException(u"i18n.library_path_failed"_s))
                       : std::make_exception_ptr(FormatError(u"Artifact source"_s)));
        QCOMPARE(state.errorText(), std::optional(T(expected)));
    }
};

TALVANE_TEST_GUILESS_MAIN(AgentTaskPageStateTest)
#include "agent_task_page_state_test.moc"
