#include "chat/chat_home_state.h"

#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/json.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A started chat over a fresh store: one loopback provider and a topic
/// "alpha" with one question, open on screen. A task is stored while its
/// question is the topic's newest message, as the store requires.
struct Fixture
{
    QTemporaryDir dir;
    ChatStore *store;
    FakeHttpServer server;
    ProviderConfig provider;
    qint64 topic = 0;
    qint64 question = 0;
    std::unique_ptr<ChatHomeState> state;

    Fixture()
    {
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<MemorySecretStore>());
        server.listen();
        provider.name = u"Loopback"_s;
        provider.baseUrl = server.baseUrl() + u"/v1"_s;
        provider.model = u"m1"_s;
        provider.id = await(store->saveProvider(provider, u"sk-test"_s));
        topic = store->createTopicWithMessage(provider, provider.model, u"alpha"_s, {});
        question = store->messages(topic).last().id;
        state = std::make_unique<ChatHomeState>(*store, [] {});
        state->start();
        [&] { QTRY_VERIFY(state->draftReady()); }();
        await(state->selectTopic(topic));
    }

    /// A stored task of the topic started from `userMessage`.
    AgentTask task(qint64 userMessage, QString status = u"paused"_s)
    {
        AgentTask::Start start;
        start.endpoint = provider.baseUrl;
        start.goal = u"alpha"_s;
        start.model = provider.model;
        start.protocol = provider.protocol;
        start.providerId = provider.id;
        start.topicId = topic;
        start.userMessageId = userMessage;
        AgentTask created = AgentTask::create(start);
        created.status = std::move(status);
        AgentStore(*store).save(created);
        return created;
    }

    qint64 add(const QString &role, const QString &content)
    {
        return store->addMessage(topic, role, content, provider.model, provider);
    }

    void reload() { await(state->load()); }
};

} // namespace

class ChatAgentCardsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // A task's card stands under its user message until its answer is
    // stored, then under the answer message and nowhere else.
    void cardMovesFromQuestionToAnswer()
    {
        Fixture f;
        AgentTask task = f.task(f.question);
        const qint64 answer = f.add(u"assistant"_s, u"re alpha"_s);
        f.reload();
        QHash<qint64, QList<AgentTask>> cards = f.state->agentCards();
        QCOMPARE(cards.keys(), QList<qint64>{f.question});
        QCOMPARE(cards.value(f.question).constFirst().id, task.id);

        task.status = u"completed"_s;
        task.answerMessageId = answer;
        AgentStore(*f.store).save(task);
        f.reload();
        cards = f.state->agentCards();
        QCOMPARE(cards.keys(), QList<qint64>{answer});
        QCOMPARE(cards.value(answer).constFirst().id, task.id);
    }

    // The card asks for a retry when the chat's provider or model is no
    // longer the task's, or the stored provider changed its protocol or base
    // address; without a stored provider of that id there is nothing to
    // compare, so no retry.
    void retryFlag_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("retry");
        QTest::newRow("same") << u""_s << false;
        QTest::newRow("other-provider") << u"provider"_s << true;
        QTest::newRow("other-model") << u"model"_s << true;
        QTest::newRow("other-protocol") << u"protocol"_s << true;
        QTest::newRow("other-endpoint") << u"endpoint"_s << true;
        QTest::newRow("endpoint-not-recorded") << u"no-endpoint"_s << false;
        QTest::newRow("no-stored-provider") << u"deleted"_s << false;
    }
    void retryFlag()
    {
        QFETCH(QString, change);
        QFETCH(bool, retry);
        Fixture f;
        AgentTask task = f.task(f.question);
        if (change == u"provider")
            task.providerId += 1;
        else if (change == u"model")
            task.model = u"m2"_s;
        else if (change == u"protocol")
            task.protocol = ApiProtocol::anthropic;
        else if (change == u"endpoint")
            task.endpoint = u"https://elsewhere.example/v1"_s;
        else if (change == u"no-endpoint")
            task.endpoint.clear();
        else if (change == u"deleted") {
            // The topic still names a provider that is not stored (any more).
            task.providerId = 99;
            task.endpoint = u"https://elsewhere.example/v1"_s;
            f.store->db().execute("PRAGMA foreign_keys = OFF");
            f.store->db().execute("UPDATE topics SET provider_id = 99");
            f.store->db().execute("PRAGMA foreign_keys = ON");
            f.reload();
        }
        QCOMPARE(f.state->agentModelChanged(task), retry);
    }

    // Resuming is offered only on the card of the topic's last message, and
    // only while nothing replies and no agent run is active.
    void resumeOfferedUnderTheLastQuestionOnly()
    {
        Fixture f;
        const AgentTask answered = f.task(f.question);
        const qint64 second = f.store->addMessage(f.topic, u"user"_s, u"beta"_s, f.provider.model,
                                                  f.provider);
        const AgentTask waiting = f.task(second);
        f.reload();
        QVERIFY(!f.state->canResumeAgent(answered));
        QVERIFY(f.state->canResumeAgent(waiting));
        QVERIFY(!f.state->agentElapsedShown(waiting));

        // A run elsewhere takes the offer away and shows this task running.
        AppPreferences::instance().setAgentEnabled(true);
        const auto modeOff = qScopeGuard([] { AppPreferences::instance().setAgentEnabled(false); });
        AgentTask runningTask = waiting;
        f.server.enqueue(FakeResponse::stall());
        const auto shared = std::make_shared<AgentTask>(runningTask);
        AgentRunner runner{AgentStore(*f.store)};
        QCoro::Task<> running = runner.run(shared);
        QVERIFY(f.server.waitForRequests(1));
        QVERIFY(!f.state->canResumeAgent(waiting));
        QTRY_COMPARE(f.state->agentTasks().value(second).status, u"running"_s);
        QVERIFY(f.state->agentRunning(f.state->agentTasks().value(second)));
        QVERIFY(!f.state->agentRunning(answered));

        // An agent request that arrives meanwhile is ignored.
        QSignalSpy notices(f.state.get(), &ChatHomeState::notice);
        AgentChatRequest gone;
        gone.task.topicId = 999;
        gone.task.userMessageId = 1;
        await(f.state->openAgentChat(gone));
        QCOMPARE(notices.size(), 0);

        runner.pause();
        await(std::move(running));
        QTRY_COMPARE(f.state->agentTasks().value(second).status, u"paused"_s);
        QVERIFY(f.state->canResumeAgent(f.state->agentTasks().value(second)));
    }

    // Resuming from a card asks again for the reply to the last question,
    // which in agent mode continues the task; with agent mode off, or for a
    // task of another topic, nothing is sent.
    void resumeContinuesTheTask_data()
    {
        QTest::addColumn<bool>("agentMode");
        QTest::addColumn<bool>("ownTopic");
        QTest::addColumn<int>("requests");
        QTest::newRow("resumes") << true << true << 1;
        QTest::newRow("agent-mode-off") << false << true << 0;
        QTest::newRow("other-topic") << true << false << 0;
    }
    void resumeContinuesTheTask()
    {
        QFETCH(bool, agentMode);
        QFETCH(bool, ownTopic);
        QFETCH(int, requests);
        Fixture f;
        AppPreferences::instance().setAgentEnabled(agentMode);
        const auto modeOff = qScopeGuard([] { AppPreferences::instance().setAgentEnabled(false); });
        const qint64 second = f.store->addMessage(f.topic, u"user"_s, u"beta"_s, f.provider.model,
                                                  f.provider);
        AgentTask task = f.task(second);
        f.reload();
        if (!ownTopic)
            task.topicId = task.topicId.value_or(0) + 1;
        const Json reply{
            {"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", "done"}}},
                                          {"finish_reason", "stop"}}})},
            {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 1}}}};
        f.server.setHandler([&](const RecordedRequest &) {
            return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
        });
        await(f.state->resumeAgent(task));
        QTRY_VERIFY(!f.state->replying());
        QCOMPARE(f.server.requests().size(), requests);
        if (requests) {
            const AgentTask resumed = f.state->agentTasks().value(second);
            QCOMPARE(resumed.id, task.id);
            QCOMPARE(resumed.status, u"completed"_s);
        }
    }

    // The task page's result: a request continues the task's chat (a deleted
    // topic only says so), no result reloads the chat's data.
    void detailsPageResult()
    {
        Fixture f;
        const AgentTask task = f.task(f.question);
        f.reload();
        QSignalSpy notices(f.state.get(), &ChatHomeState::notice);
        QVariant result;
        QStringList opened;
        f.state->setAgentTaskOpener([&](AgentTask shown) -> QCoro::Task<QVariant> {
            opened << shown.id;
            co_return result;
        });

        // Another task of the store, saved behind the chat's back, shows after the reload.
        const qint64 second = f.add(u"user"_s, u"beta"_s);
        const AgentTask later = f.task(second);
        await(f.state->openAgentDetails(task));
        QCOMPARE(opened, QStringList{task.id});
        QVERIFY(f.state->agentTasks().contains(second));

        AgentChatRequest gone;
        gone.task = later;
        gone.task.topicId = f.topic + 100;
        result = QVariant::fromValue(gone);
        await(f.state->openAgentDetails(task));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.constFirst().constFirst().toString(), u"i18n.agent_chat_changed"_s);
        QCOMPARE(f.state->topic()->id, f.topic);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatAgentCardsTest)
#include "chat_agent_cards_test.moc"
