/*
 * Tests how a chat state lets the user pick a model, and what that choice changes in the state,
 * the store and the error card. Each test builds a Fixture, which joins a real ChatStore in a
 * temporary directory to a fake HTTP server and installs a scripted chooser. A call to
 * changeModel() then hands a selector to that chooser, which records what it was offered, runs an
 * optional hook and returns the prepared answer. Tests set the answer and the hook before calling
 * changeModel(), and wait for background work before they check results.
 */
#include "chat/chat_home_state.h"

#include "api/api_exception.h"
#include "chat/chat_model_selector_state.h"
#include "core/chat_store.h"
#include "core/json.h"
#include "core/secret_store.h"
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

const QString apiKey = u"sk-test"_s;

/// A chat state over a fresh store with one provider at a loopback fake that
/// lists the models "m-b" and "m-a" and drops every chat request, and a model
/// chooser that records what it was given and answers `answer`.
class Fixture
{
public:
    // Members are destroyed in reverse order, so the state goes before the server it talks to and
    // before the directory behind the store.
    QTemporaryDir dir;
    ChatStore *store;
    // Not owned: the unique_ptr is handed to the store, and this pointer lets a test remove a
    // saved key later.
    MemorySecretStore *secrets;
    FakeHttpServer server;
    ProviderConfig provider;
    std::unique_ptr<ChatHomeState> state;
    // Empty means the user left the chooser without picking, which is also the initial value.
    std::optional<ChatModelSelection> answer;
    // Runs while the chooser counts as open, after the offer is recorded and before the answer is
    // returned.
    std::function<void(ChatModelSelectorState &)> whileOpen;
    int chooserOpened = 0;
    std::optional<qint64> offeredProvider;
    QString offeredModel;
    QStringList offeredRecent;

    explicit Fixture(bool withProvider = true)
    {
        auto keys = std::make_unique<MemorySecretStore>();
        // Has to be read before the next line moves the pointer away.
        secrets = keys.get();
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::move(keys));
        server.listen();
        // The ids are listed in reverse alphabetical order so that sorting by the client becomes
        // visible. Dropping the other requests makes each attempted reply fail, which is how the
        // tests get an error card.
        server.setHandler([](const RecordedRequest &request) {
            if (request.path().endsWith(u"/models"_s))
                return FakeResponse::json(200, R"({"data":[{"id":"m-b"},{"id":"m-a"}]})");
            return FakeResponse::drop();
        });
        if (withProvider) {
            provider.name = u"Loopback"_s;
            provider.baseUrl = server.baseUrl() + u"/v1"_s;
            provider.model = u"m1"_s;
            // The store assigns the id, and later selections and key lookups use it, so it is
            // copied back into the provider.
            provider.id = await(store->saveProvider(provider, apiKey));
        }
        state = std::make_unique<ChatHomeState>(*store, [] {});
        state->setModelChooser([this](std::unique_ptr<ChatModelSelectorState> selector) {
            return choose(this, std::move(selector));
        });
        state->start();
        // QTRY_VERIFY runs the event loop until the condition holds and returns from the enclosing
        // function on failure. Inside the lambda that return leaves only the lambda, not the
        // constructor.
        [&] { QTRY_VERIFY(!state->initialLoad() && state->draftReady()); }();
    }

    // A static coroutine rather than a capturing one: its parameters live in the coroutine frame,
    // so the pointer and the selector stay valid until it finishes.
    static QCoro::Task<std::optional<ChatModelSelection>> choose(
        Fixture *self, std::unique_ptr<ChatModelSelectorState> selector)
    {
        ++self->chooserOpened;
        // Copied before the hook runs, so whatever the hook does to the selector cannot alter what
        // the test sees as offered.
        self->offeredProvider = selector->selectedProvider().id;
        self->offeredModel = selector->manualModel();
        self->offeredRecent = selector->recentModels();
        if (self->whileOpen)
            self->whileOpen(*selector);
        co_return self->answer;
    }

    /// A stored topic whose last message is the user's, optionally with a picture.
    qint64 topicWithQuestion(bool withAttachment)
    {
        NewTopicOptions options;
        if (withAttachment)
            options.attachments = {ChatAttachment{
                u"p.png"_s, u"0d3c1b9e-0000-4000-8000-000000000000.png"_s, u"image/png"_s, 10, 5}};
        // Written straight to the store, with no reply requested, so the question stays the last
        // message.
        return store->createTopicWithMessage(provider, provider.model, u"Question"_s, options);
    }

    void open(qint64 topicId)
    {
        // The topic was stored without the state taking part, so the state is reloaded before the
        // topic is selected.
        await(state->load());
        await(state->selectTopic(topicId));
    }
};

} // namespace

class ChatModelChoosingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // A new chat keeps its choice in the state and as the last selection, writing no topic.
    void newChatChoice()
    {
        Fixture f;
        f.answer = ChatModelSelection{f.provider.id, u"m2"_s};
        await(f.state->changeModel());
        QCOMPARE(f.chooserOpened, 1);
        QCOMPARE(f.offeredProvider, std::optional(f.provider.id));
        QCOMPARE(f.offeredModel, u"m1"_s);
        QCOMPARE(f.state->selectedModel(), std::optional(u"m2"_s));
        QCOMPARE(f.state->currentModelChoice(), std::optional(u"m2"_s));
        // A choice made before the first message must not create a topic; it is only remembered as
        // the last selection.
        QVERIFY(f.store->topics().isEmpty());
        QCOMPARE(f.store->lastChatSelection()->model, u"m2"_s);

        // Going back changes nothing.
        f.answer.reset();
        await(f.state->changeModel());
        QCOMPARE(f.state->selectedModel(), std::optional(u"m2"_s));
    }

    void topicChoice_data()
    {
        QTest::addColumn<bool>("withAttachment");
        QTest::newRow("picture attached") << true;
        QTest::newRow("text only") << false;
    }

    // A topic's choice is stored in its row; after a failed send with a picture the card offers a retry.
    void topicChoice()
    {
        QFETCH(bool, withAttachment);
        Fixture f;
        const qint64 topicId = f.topicWithQuestion(withAttachment);
        f.open(topicId);
        // The fake drops the request, so this ends with an error and the user's question still
        // last, which is the starting point for the model change below.
        await(f.state->retryReply());
        QTRY_VERIFY(!f.state->replying() && !f.state->sending());
        QVERIFY(f.state->errorText());
        QCOMPARE(f.state->messages().last().role, u"user"_s);

        f.answer = ChatModelSelection{f.provider.id, u"m2"_s};
        await(f.state->changeModel());
        QCOMPARE(f.offeredModel, u"m1"_s);
        QCOMPARE(f.offeredRecent, QStringList{u"m1"_s});
        QCOMPARE(f.store->topics().first().model, u"m2"_s);
        QCOMPARE(f.state->topic()->model, u"m2"_s);
        QCOMPARE(f.store->lastChatSelection()->model, u"m2"_s);
        // The same change ends differently by content: with a picture the error is replaced by a
        // notice offering a retry, with text only the card is cleared.
        if (withAttachment) {
            QCOMPARE(f.state->errorText(), std::optional(T(u"i18n.attachment_model_changed_retry"_s)));
            QCOMPARE(int(f.state->errorAction()), int(ChatErrorAction::retry));
        } else {
            QVERIFY(!f.state->errorText());
        }
    }

    // A choice that returns after another chat was opened stores nothing.
    void chatChangedWhileChoosing()
    {
        Fixture f;
        const qint64 first = f.topicWithQuestion(false);
        f.open(first);
        f.answer = ChatModelSelection{f.provider.id, u"m2"_s};
        // Switches to a new chat while the chooser is still open, so the answer "m2" arrives for a
        // topic that is no longer selected.
        f.whileOpen = [&](ChatModelSelectorState &) { await(f.state->newTopic()); };
        // Read after the topic is opened, so the later comparison shows only what changeModel()
        // did.
        const auto before = f.store->lastChatSelection();
        await(f.state->changeModel());
        QVERIFY(!f.state->topic());
        QCOMPARE(f.store->topics().first().model, u"m1"_s);
        QCOMPARE(f.store->lastChatSelection()->model, before->model);
        QCOMPARE(f.state->selectedModel(), std::optional(u"m1"_s));
    }

    // Without providers the model settings open instead; while a reply runs the chooser is refused.
    void refusals()
    {
        {
            // The inner block destroys this fixture before the next one resets the ChatStore
            // instance.
            Fixture f(false);
            QSignalSpy settings(f.state.get(), &ChatHomeState::modelSettingsRequested);
            await(f.state->changeModel());
            QCOMPARE(settings.size(), 1);
            QCOMPARE(f.chooserOpened, 0);
        }
        Fixture f;
        // A stalled response keeps the reply running, so replying() is still true when
        // changeModel() is called. The default handler would end it by dropping the connection.
        f.server.setHandler([](const RecordedRequest &) { return FakeResponse::stall(); });
        QSignalSpy notices(f.state.get(), &ChatHomeState::notice);
        f.state->setComposerText(u"Hi"_s);
        f.state->send();
        QTRY_VERIFY(f.state->replying());
        await(f.state->changeModel());
        QCOMPARE(f.chooserOpened, 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), u"i18n.stop_the_current_response_before"_s);
        // Ends the stalled reply and waits for it, so none is still running when the fixture is
        // destroyed.
        f.state->stopReply();
        QTRY_VERIFY(!f.state->replying());
    }

    // The chooser's list comes from the provider's server and is cached; without a key it fails.
    void modelListThroughTheChooser()
    {
        Fixture f;
        QStringList fetched;
        // A failed check in this hook leaves only the lambda. The list would then stay empty, and
        // the comparison after changeModel() would fail as well.
        f.whileOpen = [&](ChatModelSelectorState &selector) {
            QVERIFY(!selector.listShown());
            selector.fetchModels();
            QTRY_VERIFY(!selector.fetching());
            fetched = selector.loadedModels();
        };
        await(f.state->changeModel());
        // The server sends "m-b" first, so this order shows that the list is sorted, both in the
        // chooser and in the cache.
        QCOMPARE(fetched, (QStringList{u"m-a"_s, u"m-b"_s}));
        QCOMPARE(f.store->cachedModels(f.provider)->models, (QStringList{u"m-a"_s, u"m-b"_s}));

        // The next chooser starts from the cache.
        f.whileOpen = [&](ChatModelSelectorState &selector) {
            QVERIFY(selector.listFromCache());
            fetched = selector.loadedModels();
        };
        // Without this, the names left from the first chooser would satisfy the next comparison
        // even if the hook never ran.
        fetched.clear();
        await(f.state->changeModel());
        QCOMPARE(fetched, (QStringList{u"m-a"_s, u"m-b"_s}));

        // Only the stored key goes; the provider stays. Loading must then fail with the message
        // asking for a key, as an error that is not marked safe to retry.
        await(f.secrets->remove(SecretStore::providerEntry(f.provider.id)));
        const auto failure = failureOf<ApiException>(f.state->loadModels(f.provider));
        QVERIFY(failure);
        QCOMPARE(QString::fromUtf8(failure->what()), T(u"i18n.enter_api_key_in_settings"_s));
        QCOMPARE(int(failure->kind()), int(ApiErrorKind::other));
        QVERIFY(!failure->retrySafe());
    }

    // Editing the provider reloads, and a save clears the error card; without a provider the list opens.
    void editProvider()
    {
        Fixture f;
        const qint64 topicId = f.topicWithQuestion(false);
        f.open(topicId);
        await(f.state->retryReply());
        QTRY_VERIFY(f.state->errorText());
        std::optional<ProviderConfig> edited;
        // Stands in for the editor: it notes which provider it was given, and its true result
        // reports a save, which is what clears the error card.
        f.state->setProviderEditorOpener([&](ProviderConfig config) -> QCoro::Task<bool> {
            edited = config;
            co_return true;
        });
        await(f.state->editCurrentProvider());
        QCOMPARE(edited->id, f.provider.id);
        QVERIFY(!f.state->errorText());

        await(f.store->deleteProvider(f.provider.id));
        // Lets the state notice that its only provider is gone before editing is asked for again.
        await(f.state->load());
        QSignalSpy providers(f.state.get(), &ChatHomeState::providersRequested);
        // Emptied so that the last check proves the editor was not opened a second time.
        edited.reset();
        await(f.state->editCurrentProvider());
        QCOMPARE(providers.size(), 1);
        QVERIFY(!edited);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatModelChoosingTest)
#include "chat_model_choosing_test.moc"
