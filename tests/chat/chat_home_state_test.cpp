/*
 * Runs ChatHomeState end to end over a real ChatStore and a loopback HTTP server that plays the
 * model service. A test queues the chat answers, starts the state, sends text, waits until it is
 * idle, and then compares the screen state with the stored messages and the requests the server
 * recorded. Title requests run in the background, so the fixture answers them apart from the
 * queue. Most of what is checked is what survives an interruption: stop, quit, failure, topic
 * switch, restart and the clearing of all data.
 */
#include "chat/chat_home_state.h"

#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "api/model_api_client.h"
#include "chat/chat_context.h"
#include "chat/chat_draft_store.h"
#include "chat/chat_read_aloud.h"
#include "core/app_preferences.h"
#include "core/attachment_store.h"
#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "core/host_channels.h"
#include "core/method_channel.h"
#include "core/project_store.h"
#include "core/secret_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_audio_player.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "speech_service_fixture.h"
#include "test_main.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// The same text is written out in the expected authorization header and in the 401 body of
// failures_data(), so a change here has to be made there too.
const QString apiKey = u"sk-test"_s;

// Builds one server-sent event, for "Hel" data: {"choices":[{"delta":{"content":"Hel"}}]}. The
// blank line at the end closes the event, and the JSON library escapes whatever the text contains.
QByteArray piece(const QString &text)
{
    return "data: "
           + QByteArray::fromStdString(
               Json{{"choices", Json::array({Json{{"delta", {{"content", text.toStdString()}}}}})}}
                   .dump())
           + "\n\n";
}

// Has no choices, only token counts; 12 and 34 are the numbers sendStoresTheWholeRoad() expects in
// the stored answer.
const QByteArray usage =
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":34}}\n\n";
const QByteArray done = "data: [DONE]\n\n";

/// A streamed reply of `pieces`, with usage and the end marker.
FakeResponse reply(const QStringList &pieces, int delayMs = 0)
{
    QList<QByteArray> chunks;
    for (const QString &text : pieces)
        chunks.append(piece(text));
    // Usage and end marker travel in one chunk, so the client has to split two events that arrive
    // together. Three pieces therefore make four chunks.
    chunks.append(usage + done);
    return FakeResponse::eventStream(chunks, delayMs);
}

// Tells the title request by its prompt, since it comes in the background at no fixed moment and
// would otherwise take an answer meant for the chat.
bool isTitleRequest(const RecordedRequest &request)
{
    return request.body.contains(topicTitlePrompt.toString().toUtf8());
}

} // namespace

/// A chat state over a fresh store, with a provider at a loopback fake whose
/// chat answers come from `answers` and whose title answers are "Greeting".
class Fixture
{
public:
    QTemporaryDir dir;
    ChatStore *store;
    // Not owned: the store takes over the secrets, and this pointer lets a test delete a key
    // behind the store's back. It is read before the move, which empties keys.
    MemorySecretStore *secrets;
    FakeHttpServer server;
    QList<FakeResponse> answers;
    ProviderConfig provider;
    // Counts the calls of the callback given to the state, which is due once for the first load
    // and not again for later ones.
    int loaded = 0;
    // Declared last and so destroyed first, while the server it talks to and the counter its
    // callback raises still exist.
    std::unique_ptr<ChatHomeState> state;

    explicit Fixture(bool withProvider = true)
    {
        auto keys = std::make_unique<MemorySecretStore>();
        secrets = keys.get();
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::move(keys));
        server.listen();
        // The handler captures this, so a fixture must not be copied or moved. Chat requests take
        // the queued answers in order and get "?" once the queue is empty, so an unexpected
        // request still ends instead of hanging.
        server.setHandler([this](const RecordedRequest &request) {
            if (isTitleRequest(request))
                return reply({u"Greeting"_s});
            return answers.isEmpty() ? reply({u"?"_s}) : answers.takeFirst();
        });
        if (withProvider) {
            provider.name = u"Loopback"_s;
            provider.baseUrl = server.baseUrl() + u"/v1"_s;
            provider.model = u"m1"_s;
            provider.id = await(store->saveProvider(provider, apiKey));
        }
    }

    // Returns once loading is over and the draft is restored; text typed earlier could be
    // overwritten by the restore. After state.reset() it can be called again to imitate a restart
    // over the same store.
    ChatHomeState &start()
    {
        state = std::make_unique<ChatHomeState>(*store, [this] { ++loaded; });
        state->start();
        QTest::qWait(0);
        // The macro contains a bare return, which a function returning a reference cannot hold,
        // hence the lambdas. After a time-out the failure is recorded and the state is returned
        // all the same.
        [&] { QTRY_VERIFY(!state->initialLoad()); }();
        [&] { QTRY_VERIFY(state->draftReady()); }();
        return *state;
    }

    /// Types `text` and sends it; waits until the reply has ended.
    void send(const QString &text)
    {
        state->setComposerText(text);
        state->send();
        waitIdle();
    }

    // Both flags are needed: send() raises sending at once and replying follows later, so a wait
    // on replying alone could end before the reply has begun.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!state->sending() && !state->replying(), 10000); }

    /// Starts, sends "Tell me" and waits until the reply has shown "Part", after which its
    /// stream stalls.
    ChatHomeState &startStalledReply()
    {
        FakeResponse stalled = FakeResponse::eventStream({piece(u"Part"_s), piece(u"never"_s)});
        // Only "Part" goes out; "never" is held back and the connection stays open. The reply can
        // then end only by what the test does, not by the server.
        stalled.stopAfterChunks = 1;
        stalled.closeInsteadOfStall = false;
        answers = {stalled};
        start();
        state->setComposerText(u"Tell me"_s);
        state->send();
        // Waits for the text and not for idleness, which would not come while the stream stalls.
        [&] { QTRY_COMPARE(state->streamingText(), u"Part"_s); }();
        return *state;
    }

    // Leaves the title requests out, because whether one has arrived yet depends on timing.
    [[nodiscard]] int chatRequests() const
    {
        return int(std::count_if(server.requests().cbegin(), server.requests().cend(),
                                 [](const RecordedRequest &r) { return !isTitleRequest(r); }));
    }
};

// Each test builds its own store and server, but AppPreferences is shared by the whole process, so
// a test that changes a preference also sets it back.
class ChatHomeStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // A first message creates its topic, streams its answer piece by piece and stores it with every
    // field; the topic is then titled in the background.
    void sendStoresTheWholeRoad()
    {
        Fixture f;
        f.answers = {reply({u"Hel"_s, u"lo "_s, u"there"_s}, 40)};
        ChatHomeState &state = f.start();
        QCOMPARE(f.loaded, 1);
        QCOMPARE(state.selectedProviderId(), std::optional(f.provider.id));
        QSignalSpy pieces(&state, &ChatHomeState::streamingTextChanged);
        QStringList shown;
        // The context object of the connection. Declared after shown, it is destroyed before it,
        // which cuts the connection while the list the lambda writes to still exists; the state
        // lives on in f beyond both.
        QObject scope;
        QObject::connect(&state, &ChatHomeState::streamingTextChanged, &scope,
                         [&] { shown.append(state.streamingText()); });
        state.setComposerText(u"  Hi model  "_s);
        state.send();
        QVERIFY(state.sending());
        QTRY_VERIFY(state.replying());
        QVERIFY(state.topic());
        // Checked once the reply is running, not right after send(): the composer empties when the
        // message has been taken over.
        QCOMPARE(state.composerText(), QString());
        f.waitIdle();
        // Shows that the text grew in steps; a client that waited for the whole answer would never
        // display "Hel" alone.
        QVERIFY2(shown.contains(u"Hel"_s), qPrintable(shown.join(u'|')));
        QVERIFY(pieces.count() >= 3);
        QCOMPARE(state.streamingText(), QString());
        QVERIFY(!state.errorText());

        const qint64 topicId = state.topic()->id;
        const QList<ChatMessage> stored = f.store->messages(topicId);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].role, u"user"_s);
        QCOMPARE(stored[0].content, u"Hi model"_s);
        const ChatMessage &answer = stored[1];
        QCOMPARE(answer.role, u"assistant"_s);
        QCOMPARE(answer.content, u"Hello there"_s);
        QCOMPARE(answer.providerName, std::optional(u"Loopback"_s));
        QCOMPARE(answer.modelId, std::optional(u"m1"_s));
        QVERIFY(answer.firstTokenMs && answer.totalMs);
        QVERIFY(*answer.firstTokenMs <= *answer.totalMs);
        // The chunks come 40 ms apart, and two of those gaps already make 80 ms.
        QVERIFY(*answer.totalMs >= 80);
        QCOMPARE(answer.inputTokens, std::optional<qint64>(12));
        QCOMPARE(answer.outputTokens, std::optional<qint64>(34));
        QCOMPARE(state.messages().size(), 2);
        // Sending also removes the draft row of the new chat, so a restart does not bring the sent
        // text back.
        QCOMPARE(f.store->setting(u"chat_draft:new:0"_s), std::nullopt);

        const RecordedRequest &request = f.server.requests().first();
        QCOMPARE(request.path(), u"/v1/chat/completions"_s);
        QCOMPARE(request.header("authorization"), "Bearer sk-test"_ba);
        QVERIFY(request.body.contains("Hi model"));

        // The title arrives after the reply has ended, so it needs a wait of its own; the open
        // topic must then carry it as well as the list.
        QTRY_COMPARE(state.topics().first().title, u"Greeting"_s);
        QCOMPARE(state.topic()->title, u"Greeting"_s);
        QVERIFY(state.canClearData());
    }

    // While an agent run is going the chat sends nothing and says why, keeping the composer; disposing
    // the chat pauses that run.
    void agentRunBlocksSendAndDisposePausesIt()
    {
        Fixture f;
        ChatHomeState &state = f.start();
        AppPreferences::instance().setAgentEnabled(true);
        const auto modeOff = qScopeGuard([] { AppPreferences::instance().setAgentEnabled(false); });
        const qint64 topicId = f.store->createTopicWithMessage(f.provider, u"m1"_s, u"Research alpha"_s,
                                                               {});
        AgentTask::Start start;
        start.endpoint = f.provider.baseUrl;
        start.goal = u"Research alpha"_s;
        start.model = u"m1"_s;
        start.providerId = f.provider.id;
        start.providerName = f.provider.name;
        start.topicId = topicId;
        start.userMessageId = f.store->messages(topicId).constFirst().id;
        const auto task = std::make_shared<AgentTask>(AgentTask::create(start));
        // An answer that does not come keeps the agent's request open, so the run is still active
        // when the chat tries to send.
        f.server.enqueue(FakeResponse::stall());
        AgentRunner runner{AgentStore(*f.store)};
        // Started but not awaited: awaiting here would block on the stalled request. The task is
        // kept so that its end can be awaited after dispose().
        QCoro::Task<> running = runner.run(task);
        QVERIFY(f.server.waitForRequests(1));
        QCOMPARE(AgentRunner::active(), &runner);

        QSignalSpy notices(&state, &ChatHomeState::notice);
        state.setComposerText(u"Hello"_s);
        state.send();
        QTRY_COMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), u"i18n.agent_busy"_s);
        QCOMPARE(state.composerText(), u"Hello"_s);
        QVERIFY(!state.sending());
        QCOMPARE(f.store->messages(topicId).size(), 1);
        // The one request is the agent's own, so the chat has sent nothing.
        QCOMPARE(f.server.requests().size(), 1);

        // Must come before the await, as it is what ends the run; otherwise the stalled request
        // would keep it going.
        state.dispose();
        await(std::move(running));
        QCOMPARE(task->status, u"paused"_s);
        QVERIFY(!AgentRunner::active());
    }

    // Stop mid-stream keeps what arrived, with its times; no card and no title.
    void stopMidStream()
    {
        Fixture f;
        ChatHomeState &state = f.startStalledReply();
        state.stopReply();
        f.waitIdle();
        QVERIFY(!state.errorText());
        const QList<ChatMessage> stored = f.store->messages(state.topic()->id);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1].content, u"Part"_s);
        QVERIFY(stored[1].totalMs);
        // Gives a title request that should not happen time to arrive, so that the count after it
        // means something.
        QTest::qWait(100);
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(state.topic()->title, u"Tell me"_s);
    }

    // Quitting mid-stream keeps what arrived, stored at once (the event loop does not run again),
    // and only once.
    void quitMidStream()
    {
        Fixture f;
        ChatHomeState &state = f.startStalledReply();
        const qint64 topic = state.topic()->id;
        state.detach();
        // Read without any wait in between: the answer has to be stored by the time detach()
        // returns.
        QList<ChatMessage> stored = f.store->messages(topic);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1].content, u"Part"_s);
        QCOMPARE(stored[1].modelId, u"m1"_s);
        QVERIFY(stored[1].totalMs);
        // Now the event loop runs again and the interrupted reply can wind down, which is when a
        // second copy would be stored.
        f.waitIdle();
        QCOMPARE(f.store->messages(topic).size(), 2);
    }

    // Failures: before any text the card offers retry and nothing is stored; after some text the
    // partial answer is stored and the card offers a new request; a provider error picks its action.
    void failures_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("storedAnswer");
        FakeResponse cut = FakeResponse::eventStream({piece(u"Half"_s), piece(u"rest"_s)});
        // Like the stalled reply, but without keeping the connection open, so the client sees the
        // stream break off after "Half".
        cut.stopAfterChunks = 1;
        QTest::newRow("dropped before text")
            << FakeResponse::drop() << int(ChatErrorAction::retry) << QString();
        QTest::newRow("cut after text") << cut << int(ChatErrorAction::request) << u"Half"_s;
        // The body repeats the key as a service might; the test then requires that the error shown
        // does not contain it.
        QTest::newRow("bad key") << FakeResponse::json(401,
                                                       "{\"error\":{\"message\":\"bad key sk-test\"}}")
                                 << int(ChatErrorAction::configure) << QString();
    }
    void failures()
    {
        QFETCH(FakeResponse, response);
        QFETCH(int, action);
        QFETCH(QString, storedAnswer);
        Fixture f;
        f.answers = {response};
        ChatHomeState &state = f.start();
        f.send(u"Question"_s);
        QVERIFY(state.errorText());
        QCOMPARE(int(state.errorAction()), action);
        QVERIFY(!state.errorText()->contains(apiKey));
        const QList<ChatMessage> stored = f.store->messages(state.topic()->id);
        QCOMPARE(stored.first().content, u"Question"_s);
        // An empty storedAnswer means that just the question is stored, so 1 message; otherwise
        // the partial answer makes it 2.
        QCOMPARE(stored.size(), storedAnswer.isEmpty() ? 1 : 2);
        if (!storedAnswer.isEmpty())
            QCOMPARE(stored.last().content, storedAnswer);
        QCOMPARE(state.messages().size(), stored.size());

        // Retry asks again only while the last stored message is the user's.
        f.answers = {reply({u"Answer"_s})};
        // In the cut case the last message is the assistant's, so this call must do nothing and
        // the queued "Answer" stays unused: 1 chat request instead of 2.
        state.retryReply();
        f.waitIdle();
        const QList<ChatMessage> after = f.store->messages(state.topic()->id);
        if (storedAnswer.isEmpty()) {
            QCOMPARE(f.chatRequests(), 2);
            QCOMPARE(after.last().content, u"Answer"_s);
            QVERIFY(!state.errorText());
            // The second request is the retry itself, since a failed first reply leads to no title
            // request. It must carry the question again, taken from the history.
            QVERIFY(f.server.requests()[1].body.contains("Question"));
        } else {
            QCOMPARE(f.chatRequests(), 1);
            QCOMPARE(after.size(), 2);
        }
        QVERIFY(!state.sending());
    }

    // A key deleted from the keyring, or a provider deleted, ends a send or a retry at its card without
    // a request, also when another provider exists; the typed text stays in the composer.
    void missingKeyOrProvider()
    {
        Fixture f;
        // The dropped reply leaves "First" stored without an answer, which is what a retry needs
        // to have something to ask again.
        f.answers = {FakeResponse::drop()};
        ChatHomeState &state = f.start();
        f.send(u"First"_s);
        QCOMPARE(int(state.errorAction()), int(ChatErrorAction::retry));
        await(f.secrets->remove(SecretStore::providerEntry(f.provider.id)));

        state.retryReply();
        f.waitIdle();
        QCOMPARE(state.errorText(), std::optional(T(u"i18n.this_service_has_no_api"_s)));
        QCOMPARE(int(state.errorAction()), int(ChatErrorAction::configure));
        f.send(u"Second"_s);
        QCOMPARE(state.errorText(), std::optional(T(u"i18n.this_service_has_no_api"_s)));
        QCOMPARE(state.composerText(), u"Second"_s);
        // Still only "First": a send that fails before its request must not store the message, or
        // the text kept in the composer would be there twice.
        QCOMPARE(f.store->messages(state.topic()->id).size(), 1);

        await(f.store->deleteProvider(f.provider.id));
        // Another service is there, but the topic's history goes to none but its own.
        ProviderConfig other = f.provider;
        // Without an id the copy is saved as a new service and not under that of the deleted one.
        other.id = 0;
        other.name = u"Other"_s;
        await(f.store->saveProvider(other, u"sk-other"_s));
        await(state.load());
        state.retryReply();
        f.waitIdle();
        QCOMPARE(state.errorText(), std::optional(T(u"i18n.the_service_was_deleted_choose"_s)));
        QCOMPARE(int(state.errorAction()), int(ChatErrorAction::model));
        // A retry and a send show different texts for the deleted service, but both lead to
        // choosing a model.
        f.send(u"Third"_s);
        QCOMPARE(state.errorText(), std::optional(T(u"i18n.the_service_for_this_chat"_s)));
        QCOMPARE(int(state.errorAction()), int(ChatErrorAction::model));
        QCOMPARE(state.composerText(), u"Third"_s);
        QCOMPARE(f.store->messages(state.topic()->id).size(), 1);
        // The one request is the first, dropped one; nothing after the loss of the key reached the
        // server.
        QCOMPARE(f.chatRequests(), 1);
    }

    // A reply keeps running when another topic is opened: it is stored under its own topic, shown
    // only there, and its failure shows no card elsewhere.
    void switchingTopicsWhileReplying()
    {
        Fixture f;
        f.answers = {reply({u"one"_s}), reply({u"two"_s})};
        ChatHomeState &state = f.start();
        f.send(u"Topic A"_s);
        const qint64 a = state.topic()->id;
        await(state.newTopic());
        f.send(u"Topic B"_s);
        const qint64 b = state.topic()->id;
        QVERIFY(a != b);
        await(state.selectTopic(a));

        // The 150 ms between the pieces leave time to open the other topic after "slow " has
        // appeared and before "answer" arrives.
        f.answers = {reply({u"slow "_s, u"answer"_s}, 150)};
        state.setComposerText(u"More on A"_s);
        state.send();
        QTRY_COMPARE(state.streamingText(), u"slow "_s);
        const int generation = state.generation();
        await(state.selectTopic(b));
        // Opening a topic raises the generation by exactly one, and the reply still running began
        // under the earlier number.
        QCOMPARE(state.generation(), generation + 1);
        QVERIFY(state.replying());
        // The reply goes on, as replying() shows, but its text belongs to topic A and must not
        // appear under B.
        QCOMPARE(state.streamingText(), QString());
        f.waitIdle();
        QCOMPARE(state.topic()->id, b);
        QCOMPARE(state.messages().size(), 2);
        QVERIFY(!state.errorText());
        QCOMPARE(f.store->messages(a).last().content, u"slow answer"_s);
        await(state.selectTopic(a));
        QCOMPARE(state.messages().last().content, u"slow answer"_s);
    }

    // Automatic read-aloud speaks a finished reply with the service that offers the speaker
    // control, also a lone one never chosen, and never when the control is not offered; opening
    // another chat stops it.
    void autoReadAloud_data()
    {
        QTest::addColumn<bool>("autoRead");
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<bool>("offered");
        QTest::newRow("lone service") << true << std::optional<QString>() << true;
        // Counts on the voice service saved by the test having the id 100; 999 stands for an id
        // that no service has.
        QTest::newRow("chosen service") << true << std::optional(u"100"_s) << true;
        QTest::newRow("chosen one deleted") << true << std::optional(u"999"_s) << false;
        QTest::newRow("switched off") << false << std::optional<QString>() << true;
    }
    void autoReadAloud()
    {
        QFETCH(bool, autoRead);
        QFETCH(std::optional<QString>, chosen);
        QFETCH(bool, offered);
        Fixture f;
        // Takes the place of the fixture's handler, so it has to repeat the title and chat answers
        // and only adds the speech endpoint.
        f.server.setHandler([&f](const RecordedRequest &request) {
            if (request.path().endsWith(u"/audio/speech"_s))
                return FakeResponse::text(200, "ID3 speech", "audio/mpeg");
            if (isTitleRequest(request))
                return reply({u"Greeting"_s});
            return f.answers.isEmpty() ? reply({u"?"_s}) : f.answers.takeFirst();
        });
        await(f.store->saveVoiceProvider(speechService(f.server.baseUrl()), u"sk-v"_s));
        // Service, choice and preference are all set before start(), so the state finds them in
        // its first load.
        if (chosen)
            f.store->saveSetting(u"voice_tts_id"_s, *chosen);
        AppPreferences::instance().setAutoReadReplies(autoRead);
        const auto off = qScopeGuard([] { AppPreferences::instance().setAutoReadReplies(false); });
        ChatHomeState &state = f.start();
        QCOMPARE(state.speechAvailable(), offered);
        // Empty until the factory has made a player, and it turns null by itself should the player
        // be deleted.
        QPointer<FakeAudioPlayer> player;
        state.readAloud().setPlayerFactory(FakeAudioPlayer::factory(&player));
        QSignalSpy notices(&state, &ChatHomeState::notice);

        f.answers = {reply({u"Spoken "_s, u"answer"_s})};
        f.send(u"Hi"_s);
        const auto speechRequests = [&f] {
            return std::count_if(
                f.server.requests().cbegin(), f.server.requests().cend(),
                [](const RecordedRequest &r) { return r.path().endsWith(u"/audio/speech"_s); });
        };
        if (!autoRead || !offered) {
            // There is nothing to wait for when no speech is due, so a short pause gives a wrong
            // request the chance to show up.
            QTest::qWait(50);
            QCOMPARE(speechRequests(), 0);
            QCOMPARE(state.readAloud().state(), SpeechPlaybackState::idle);
            QCOMPARE(notices.count(), 0);
            return;
        }
        QTRY_COMPARE(state.readAloud().state(), SpeechPlaybackState::playing);
        QCOMPARE(state.readAloud().messageId(), std::optional(state.messages().last().id));
        QCOMPARE(speechRequests(), 1);
        QCOMPARE(player->played.size(), 1);
        // The audio is played from a file that must exist while it plays and, as checked after
        // newTopic(), be gone once playback is stopped.
        QVERIFY(QFile::exists(player->played.first()));

        await(state.newTopic());
        QCOMPARE(state.readAloud().state(), SpeechPlaybackState::idle);
        QCOMPARE(player->stops, 1);
        QVERIFY(!QFile::exists(player->played.first()));
        QCOMPARE(notices.count(), 0);
    }

    // When the finished answer cannot be stored, the screen still leaves its replying state, shows
    // the failure and keeps the text on screen.
    void storeFailureKeepsTheAnswer()
    {
        Fixture f;
        f.answers = {reply({u"Kept"_s, u" text"_s})};
        ChatHomeState &state = f.start();
        // Rejects only assistant rows, so the question is stored and the failure strikes at the
        // very end of the reply. Being temporary, the trigger belongs to this connection and is
        // not written to the database file.
        f.store->db().execute(
            "CREATE TEMP TRIGGER refuse_answers BEFORE INSERT ON messages "
            "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        f.send(u"Hello"_s);
        QVERIFY(!state.replying());
        QVERIFY(state.errorText());
        // Formatting with an empty argument yields the fixed beginning of the message, which
        // leaves the cause after it to be checked on its own.
        QVERIFY(state.errorText()->startsWith(F(u"i18n.send_failed"_s, {QString()})));
        QVERIFY(state.errorText()->contains(u"disk is full"_s));
        QCOMPARE(state.unsavedReplyText(), u"Kept text"_s);
        QCOMPARE(f.store->messages(state.topic()->id).size(), 1);
    }

    // The composer is saved 350 ms after the last change and restored at the next start; a switch
    // saves at once; after all data was cleared, the old text is dropped rather than written back.
    void draftsSaveRestoreAndEpoch()
    {
        Fixture f;
        f.answers = {reply({u"ok"_s})};
        ChatHomeState &state = f.start();
        state.setComposerText(u"unsent words"_s);
        // Clearing is held back while a changed draft is not yet saved, and allowed again as soon
        // as its row is there.
        QVERIFY(!state.canClearData());
        QCOMPARE(f.store->setting(u"chat_draft:new:0"_s), std::nullopt);
        QTRY_VERIFY(f.store->setting(u"chat_draft:new:0"_s).has_value());
        QVERIFY(state.canClearData());

        // The row was seen in the store before this, so the restart shows the restoring and does
        // not depend on a save during destruction.
        f.state.reset();
        ChatHomeState &again = f.start();
        QCOMPARE(again.composerText(), u"unsent words"_s);

        // Typing and switching within 350 ms: the switch saves first.
        f.send(u"Make a topic"_s);
        const qint64 topic = again.topic()->id;
        again.setComposerText(u"half typed"_s);
        // Called right after typing, before the delay has run out, so the text found on returning
        // can only come from the save made by the switch.
        await(again.newTopic());
        QCOMPARE(again.composerText(), QString());
        await(again.selectTopic(topic));
        QCOMPARE(again.composerText(), u"half typed"_s);

        await(f.store->clearAllData());
        again.setComposerText(u"from before the clearing"_s);
        // This load meets the renewed epoch. The text typed since the clearing belongs to the old
        // data and must leave the composer as well.
        await(again.load());
        QCOMPARE(again.composerText(), QString());
        // Waits past the save delay, so that a save still scheduled for the old text would have
        // happened before the rows are counted.
        QTest::qWait(ChatHomeState::draftDelayMs + 100);
        QCOMPARE(f.store->db().queryInt("SELECT COUNT(*) FROM settings WHERE key LIKE 'chat_draft:%'"),
                 std::optional<qint64>(0));
    }

    // The launcher's menu commands: a new chat and the settings, ignored while a dialog is open.
    void menuCommands()
    {
        BinaryMessenger messenger;
        // Has to be set before the state starts, as the state attaches its handler to the host
        // messenger. The messenger is declared before the fixture and so outlives it.
        BinaryMessenger::setHost(&messenger);
        Fixture f;
        f.answers = {reply({u"ok"_s})};
        ChatHomeState &state = f.start();
        f.send(u"Hello"_s);
        QVERIFY(state.topic());
        MethodChannel launcher(hostChannels::desktopMenu, messenger);
        QSignalSpy settings(&state, &ChatHomeState::settingsRequested);
        bool overlay = true;
        state.setOverlayTest([&] { return overlay; });
        // The command is answered as a success although the open dialog makes the chat ignore it;
        // the topic still being there shows that.
        QVERIFY(await(launcher.invokeMethod(hostChannels::newConversationMethod)).isSuccess());
        QVERIFY(state.topic());
        overlay = false;
        await(launcher.invokeMethod(hostChannels::newConversationMethod));
        QVERIFY(!state.topic());
        await(launcher.invokeMethod(hostChannels::settingsMethod));
        QCOMPARE(settings.count(), 1);
        await(launcher.invokeMethod(u"unknown"_s));
        state.dispose();
        // dispose() must take the handler away again, and the host pointer is cleared last because
        // messenger is a local object.
        QVERIFY(!messenger.hasHandler(hostChannels::desktopMenu));
        BinaryMessenger::setHost(nullptr);
    }

    // Loading: no provider is no failure, an unreadable database shows its card, and the start-up
    // screen hears of the first load once either way.
    void firstLoad()
    {
        {
            Fixture empty(false);
            ChatHomeState &state = empty.start();
            QCOMPARE(empty.loaded, 1);
            QVERIFY(!state.selectedProviderId());
            QVERIFY(!state.errorText());
            QSignalSpy providers(&state, &ChatHomeState::providersRequested);
            state.setComposerText(u"Hi"_s);
            state.send();
            // No wait is needed: without a provider, send() asks for the provider page before it
            // returns and leaves the text where it was.
            QCOMPARE(providers.count(), 1);
            QCOMPARE(state.composerText(), u"Hi"_s);
            await(state.load());
            QCOMPARE(empty.loaded, 1);
        }

        QTemporaryDir dir;
        // A plain file is then passed as the store's folder. Nothing can be created beneath a
        // file, so opening the database fails.
        QFile blocker(dir.filePath(u"file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Comes after the inner block has closed, because it replaces the store instance that the
        // first fixture's state was using.
        ChatStore &broken = ChatStore::resetInstanceForTesting(blocker.fileName(),
                                                               std::make_unique<MemorySecretStore>());
        int calls = 0;
        ChatHomeState failing(broken, [&] { ++calls; });
        failing.start();
        QTRY_COMPARE(calls, 1);
        QVERIFY(failing.errorText());
        QVERIFY(failing.errorText()->startsWith(F(u"i18n.local_data_open_failed"_s, {QString()})));
    }

    // Unreferenced attachment files older than the first load go once the start has settled, not
    // during it; a file added after that load stays.
    void orphanSweepAfterStart()
    {
        Fixture f;
        const QDir folder(AttachmentStore::instance().directory());
        QVERIFY(folder.mkpath(u"."_s));
        const QString orphan = folder.filePath(u"00000000-0000-4000-8000-000000000001.png"_s);
        const QString added = folder.filePath(u"00000000-0000-4000-8000-000000000002.png"_s);
        // Only the file meant to stay needs removing, since the folder is that of the shared
        // attachment store; the orphan is deleted by the sweep itself.
        const auto cleanUp = qScopeGuard([&] { QFile::remove(added); });
        const auto write = [](const QString &path, const QDateTime &changed) {
            QFile file(path);
            // setFileTime() works on an open file only, so the time is set before the file is
            // closed.
            return file.open(QIODevice::WriteOnly)
                   && file.setFileTime(changed, QFileDevice::FileModificationTime);
        };
        QVERIFY(write(orphan, QDateTime::currentDateTime().addSecs(-3600)));
        f.start();
        // One second ahead puts the file clearly after the load, even where file times are coarse.
        QVERIFY(write(added, QDateTime::currentDateTime().addSecs(1)));
        QVERIFY(QFile::exists(orphan));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(orphan), 3 * ChatHomeState::orphanSweepDelayMs);
        // Checked after the orphan has gone, so the sweep has certainly run and passed this file
        // over.
        QVERIFY(QFile::exists(added));
    }

    // A project chat sends and stores the project's excerpts, within a fifth of the context window
    // clamped to 512..2400 tokens.
    void projectKnowledgeBudget_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("budget");
        // A fifth of 32768 is 6553, cut to the upper bound of 2400. A fifth of 8192 is 1638, which
        // lies within the bounds and is used as it is.
        QTest::newRow("32768") << 32768 << 2400;
        QTest::newRow("8192") << 8192 << 1638;
    }
    void projectKnowledgeBudget()
    {
        QFETCH(int, window);
        QFETCH(int, budget);
        Fixture f;
        AppPreferences::instance().setContextWindowTokens(window);
        ProjectStore projects(*f.store);
        const qint64 project = projects.saveProject(std::nullopt, u"Atlas"_s, QString(), QString());
        // Far more text than either budget can hold, so the budget and not the supply decides how
        // much is taken.
        QString text;
        for (int i = 0; i < 400; ++i)
            text += u"冰川知识第%1段记录了融化的速度。"_s.arg(i);
        projects.addKnowledge(project, u"glaciers.md"_s, text);
        f.answers = {reply({u"ok"_s})};
        ChatHomeState &state = f.start();
        await(state.newTopic(project, true));
        f.send(u"冰川知识"_s);
        QCOMPARE(state.topic()->projectId, std::optional(project));
        const ChatMessage answer = f.store->messages(state.topic()->id).last();
        QVERIFY(!answer.knowledgeSources.isEmpty());
        // Adds up the cost of the stored excerpts: the estimate for the text, that for the name,
        // and 64 more for each source. Leaving out a part would let an overrun pass.
        int used = 0;
        for (const KnowledgeSource &source : answer.knowledgeSources)
            used += ChatContext::estimateTokens(source.text) + ChatContext::estimateTokens(source.name)
                    + 64;
        QVERIFY(used <= budget);
        // The upper check alone would also pass if both windows got the smaller budget; this one
        // requires the large window to use more than 1638.
        if (budget == 2400)
            QVERIFY(used > 1638);
        // Compares raw UTF-8, so it also relies on the request body carrying the Chinese
        // characters unescaped.
        QVERIFY(f.server.requests().first().body.contains(
            answer.knowledgeSources.first().text.left(20).toUtf8()));
        AppPreferences::instance().setContextWindowTokens(32768);
    }

    // Web search switched on without a service fails before anything reaches the model.
    void webSearchWithoutService()
    {
        Fixture f;
        // Saved before start(), which is when the state reads the switch.
        f.store->saveFlagSetting(u"search_enabled"_s, true);
        ChatHomeState &state = f.start();
        QVERIFY(state.webSearch());
        f.send(u"Search this"_s);
        QCOMPARE(state.errorText(), std::optional(T(u"i18n.configure_a_search_service"_s)));
        QCOMPARE(int(state.errorAction()), int(ChatErrorAction::search));
        // Counts every request, title requests included, so nothing at all has left for the model.
        QCOMPARE(f.server.requests().size(), 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatHomeStateTest)
#include "chat_home_state_test.moc"
