#include "chat/chat_home_state.h"

#include "chat/memory_coordinator.h"
#include "core/chat_store.h"
#include "core/json.h"
#include "core/project_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

FakeResponse answer(const QString &text)
{
    const Json event{{"choices", Json::array({Json{{"delta", {{"content", text.toStdString()}}}}})}};
    return FakeResponse::eventStream(
        {"data: " + QByteArray::fromStdString(event.dump()) + "\n\n", "data: [DONE]\n\n"});
}

/// A started chat state over a fresh store whose provider answers every
/// request with "ok", and two stored topics with one turn each.
struct Fixture
{
    QTemporaryDir dir;
    ChatStore *store;
    FakeHttpServer server;
    ProviderConfig provider;
    qint64 project = 0;
    qint64 topicA = 0;
    qint64 topicB = 0;
    std::unique_ptr<ChatHomeState> state;

    Fixture()
    {
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<MemorySecretStore>());
        server.listen();
        server.setHandler([](const RecordedRequest &) { return answer(u"ok"_s); });
        provider.name = u"Loopback"_s;
        provider.baseUrl = server.baseUrl() + u"/v1"_s;
        provider.model = u"m1"_s;
        provider.id = await(store->saveProvider(provider, u"sk-test"_s));
        project = ProjectStore(*store).saveProject(std::nullopt, u"Atlas"_s, QString(), QString());
        topicA = turn(u"alpha"_s);
        topicB = turn(u"beta"_s);
        state = std::make_unique<ChatHomeState>(*store, [] {});
        state->start();
        QTest::qWait(0);
        [&] { QTRY_VERIFY(state->draftReady()); }();
    }

    qint64 turn(const QString &question, std::optional<qint64> projectId = {})
    {
        const qint64 id = store->createTopicWithMessage(provider, provider.model, question,
                                                        {.projectId = projectId});
        store->addMessage(id, u"assistant"_s, u"re "_s + question, provider.model, provider);
        return id;
    }

    [[nodiscard]] qint64 lastMessage(qint64 topic) { return store->messages(topic).last().id; }
};

} // namespace

class ChatTopicSwitchingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Each topic and each project's new chat keeps its own draft; every switch
    // saves at once, so text typed just before a switch comes back.
    void draftsFollowTheChat()
    {
        Fixture f;
        ChatHomeState &state = *f.state;
        state.setComposerText(u"outside"_s);
        await(state.newTopic(f.project, true));
        QCOMPARE(state.draftKey(), u"chat_draft:new:%1"_s.arg(f.project));
        QCOMPARE(state.composerText(), QString());
        state.setComposerText(u"in project"_s);
        await(state.selectTopic(f.topicA));
        state.setComposerText(u"on alpha"_s);
        await(state.newTopic(std::nullopt, true));
        QCOMPARE(state.composerText(), u"outside"_s);
        await(state.newTopic(f.project, true));
        QCOMPARE(state.composerText(), u"in project"_s);
        await(state.selectTopic(f.topicA));
        QCOMPARE(state.composerText(), u"on alpha"_s);
        QCOMPARE(f.store->setting(u"chat_draft:new:0"_s).has_value(), true);
    }

    // Moving text into a project whose new chat already has a draft asks
    // first: declining changes nothing, accepting moves the text there.
    void draftToProjectAsksBeforeReplacing_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("declined") << false;
        QTest::newRow("accepted") << true;
    }
    void draftToProjectAsksBeforeReplacing()
    {
        QFETCH(bool, accept);
        Fixture f;
        ChatHomeState &state = *f.state;
        await(state.newTopic(f.project, true));
        state.setComposerText(u"waiting in project"_s);
        await(state.newTopic(std::nullopt, true));
        state.setComposerText(u"to move"_s);
        int asked = 0;
        state.setReplaceDraftConfirm([&]() -> QCoro::Task<bool> {
            ++asked;
            co_return accept;
        });
        const bool moved = await(state.draftToProject(f.provider, u"m1"_s, f.project));
        QCOMPARE(asked, 1);
        QCOMPARE(moved, accept);
        QCOMPARE(state.draftProjectId(), accept ? std::optional(f.project) : std::nullopt);
        QCOMPARE(state.composerText(), u"to move"_s);
        QCOMPARE(f.store->setting(u"chat_draft:new:0"_s).has_value(), !accept);
        QVERIFY(f.store->setting(u"chat_draft:new:%1"_s.arg(f.project))
                    ->contains(accept ? u"to move"_s : u"waiting in project"_s));
    }

    // Opening a topic at a message marks it for reveal; a missing message or
    // topic leaves the chat as it was with a notice.
    void openAtMessage()
    {
        Fixture f;
        ChatHomeState &state = *f.state;
        QSignalSpy notices(&state, &ChatHomeState::notice);
        QSignalSpy reveals(&state, &ChatHomeState::revealRequested);
        const qint64 message = f.store->messages(f.topicA).first().id;
        await(state.selectTopic(f.topicA, message));
        QCOMPARE(state.topic()->id, f.topicA);
        QCOMPARE(state.revealMessageId(), std::optional(message));
        QCOMPARE(reveals.size(), 1);
        state.endReveal(message);
        QCOMPARE(state.revealMessageId(), std::nullopt);

        await(state.selectTopic(f.topicB, f.lastMessage(f.topicA)));
        await(state.selectTopic(424242, 1));
        QCOMPARE(state.topic()->id, f.topicA);
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.at(0).at(0).toString(), u"i18n.library_missing"_s);
        QCOMPARE(notices.at(1).at(0).toString(), u"i18n.library_missing"_s);
    }

    // A page's result decides what the chat does: a stored file opens its
    // message beside the topic list, an agent request whose topic is gone only
    // says so, one that asks for the model chooser opens it after the topic.
    void actsOnPageResults()
    {
        Fixture f;
        ChatHomeState &state = *f.state;
        QSignalSpy chatPage(&state, &ChatHomeState::chatPageRequested);
        QSignalSpy chooser(&state, &ChatHomeState::modelChooserRequested);
        QSignalSpy notices(&state, &ChatHomeState::notice);

        StoredChatFile file;
        file.topicId = f.topicB;
        file.messageId = f.lastMessage(f.topicB);
        await(state.pageClosed(QVariant::fromValue(file)));
        QCOMPARE(chatPage.size(), 1);
        QCOMPARE(state.topic()->id, f.topicB);
        QCOMPARE(state.revealMessageId(), std::optional(file.messageId));

        AgentChatRequest gone;
        gone.task.topicId = 999;
        gone.task.userMessageId = 1;
        await(state.pageClosed(QVariant::fromValue(gone)));
        QCOMPARE(notices.last().at(0).toString(), u"i18n.agent_chat_changed"_s);
        QCOMPARE(state.topic()->id, f.topicB);

        AgentChatRequest request;
        request.task.topicId = f.topicA;
        request.task.userMessageId = f.store->messages(f.topicA).first().id;
        request.changeModel = true;
        await(state.pageClosed(QVariant::fromValue(request)));
        QCOMPARE(state.topic()->id, f.topicA);
        QCOMPARE(chooser.size(), 1);
    }

    // Leaving a topic outside projects queues its merge; leaving a project
    // topic does not, and nothing is queued after the screen is disposed.
    void leavingATopicSchedulesAMerge_data()
    {
        QTest::addColumn<bool>("inProject");
        QTest::addColumn<int>("merges");
        QTest::newRow("outside-projects") << false << 1;
        QTest::newRow("in-a-project") << true << 0;
    }
    void leavingATopicSchedulesAMerge()
    {
        QFETCH(bool, inProject);
        QFETCH(int, merges);
        Fixture f;
        ChatHomeState &state = *f.state;
        const qint64 left = inProject ? f.turn(u"gamma"_s, f.project) : f.topicA;
        await(state.load());
        QSignalSpy ended(&state.memoryCoordinator(), &MemoryCoordinator::mergeEnded);
        await(state.selectTopic(left));
        await(state.newTopic());
        QTRY_COMPARE(ended.size(), merges);
        QTest::qWait(50);
        QCOMPARE(ended.size(), merges);
        QVERIFY(state.canClearData());
    }

    // A new chat without providers waits for the provider list and goes on
    // with the provider added there. A provider saved on a list page that is
    // still open (the new chat closes it before its reload runs) is found
    // without opening the list again.
    void newChatWaitsForAProvider_data()
    {
        QTest::addColumn<bool>("savedOnOpenPage");
        QTest::newRow("list opened by the new chat") << false;
        QTest::newRow("saved on a page still open") << true;
    }
    void newChatWaitsForAProvider()
    {
        QFETCH(bool, savedOnOpenPage);
        Fixture f;
        ChatHomeState &state = *f.state;
        await(f.store->deleteProvider(f.provider.id));
        await(state.load());
        QVERIFY(state.providers().isEmpty());
        ProviderConfig added = f.provider;
        added.id = 0;
        if (savedOnOpenPage)
            await(f.store->saveProvider(added, u"sk-new"_s));
        int opened = 0;
        state.setProvidersOpener([&]() -> QCoro::Task<> {
            ++opened;
            co_await f.store->saveProvider(added, u"sk-new"_s);
            co_await state.load();
        });
        await(state.newTopic());
        QCOMPARE(opened, savedOnOpenPage ? 0 : 1);
        QCOMPARE(state.providers().size(), 1);
        QCOMPARE(state.selectedProviderId(), std::optional(state.providers().first().id));
        QVERIFY(!state.switchingTopic());
    }

    // The per-chat memory switch refuses in a project chat and while memory
    // is off; for a new chat the choice is kept for the topic to come.
    void memorySwitch()
    {
        Fixture f;
        ChatHomeState &state = *f.state;
        QSignalSpy notices(&state, &ChatHomeState::notice);
        await(state.toggleChatMemory());
        QCOMPARE(notices.last().at(0).toString(), u"i18n.memory_master_off"_s);
        f.store->setMemoryEnabled(true);
        f.store->setMemoryInGlobalPrompt(true);
        await(state.newTopic(std::nullopt, true));
        QVERIFY(state.chatUsesMemory());
        await(state.toggleChatMemory());
        QVERIFY(!state.chatUsesMemory());
        QVERIFY(!state.usesMemory());
        await(state.newTopic(f.project, true));
        await(state.toggleChatMemory());
        QCOMPARE(notices.last().at(0).toString(), u"i18n.project_memory_detail"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatTopicSwitchingTest)
#include "chat_topic_switching_test.moc"
