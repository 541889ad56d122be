#include "chat/memory_coordinator.h"

#include "core/chat_store.h"
#include "core/json.h"
#include "core/memory_profile.h"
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

/// A streamed model answer of `text`, delayed by `delayMs` before each piece.
FakeResponse answer(const QString &text, int delayMs = 0)
{
    const Json event{{"choices", Json::array({Json{{"delta", {{"content", text.toStdString()}}}}})}};
    return FakeResponse::eventStream(
        {"data: " + QByteArray::fromStdString(event.dump()) + "\n\n", "data: [DONE]\n\n"}, delayMs);
}

/// A store with memory switched on and a provider at a loopback fake.
struct Fixture
{
    QTemporaryDir dir;
    ChatStore *store;
    MemorySecretStore *secrets;
    FakeHttpServer server;
    ProviderConfig provider;

    Fixture()
    {
        auto keys = std::make_unique<MemorySecretStore>();
        secrets = keys.get();
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::move(keys));
        server.listen();
        provider.name = u"Loopback"_s;
        provider.baseUrl = server.baseUrl() + u"/v1"_s;
        provider.model = u"m1"_s;
        provider.id = await(store->saveProvider(provider, u"sk-test"_s));
        store->setMemoryEnabled(true);
        store->setMemoryInGlobalPrompt(true);
    }

    /// A topic holding one complete turn.
    ChatTopic topic(const QString &question)
    {
        const qint64 id = store->createTopicWithMessage(provider, provider.model, question);
        store->addMessage(id, u"assistant"_s, u"answer to "_s + question, provider.model, provider);
        for (const ChatTopic &t : store->topics()) {
            if (t.id == id)
                return t;
        }
        return {};
    }
};

} // namespace

class MemoryCoordinatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The transcript budget leaves room for the answer, the prompts and slack.
    void budget_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("budget");
        QTest::newRow("default") << 32768 << 29507;
        QTest::newRow("8K") << 8192 << 4931;
        QTest::newRow("unknown-is-default") << 1000 << 29507;
    }
    void budget()
    {
        QFETCH(int, window);
        QFETCH(int, budget);
        QCOMPARE(MemoryCoordinator::transcriptBudget(window), budget);
    }

    // Two topics left one after the other are merged in that order, the second
    // request only after the first answer; each merge stores profile and cursor.
    void mergesOneAtATimeInOrder()
    {
        Fixture f;
        f.server.setHandler([&](const RecordedRequest &r) {
            return answer(r.body.contains("beta") ? u"likes alpha and beta"_s : u"likes alpha"_s, 150);
        });
        const ChatTopic a = f.topic(u"alpha"_s);
        const ChatTopic b = f.topic(u"beta"_s);
        MemoryCoordinator coordinator(*f.store);
        coordinator.schedule(a, f.store->messages(a.id));
        coordinator.schedule(b, f.store->messages(b.id));
        QCOMPARE(coordinator.pending(), 2);
        QVERIFY(f.server.waitForRequests(1));
        QTest::qWait(100);
        QCOMPARE(f.server.requests().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator.pending(), 0, 10000);
        QCOMPARE(f.server.requests().size(), 2);
        QVERIFY(!f.server.requests().at(0).body.contains("beta"));
        QVERIFY(f.server.requests().at(1).body.contains("beta"));
        QCOMPARE(f.store->memoryProfile(), u"likes alpha and beta"_s);
        QCOMPARE(f.store->memoryCursor(a.id), f.store->messages(a.id).last().id);
        QCOMPARE(f.store->memoryCursor(b.id), f.store->messages(b.id).last().id);
    }

    // An answer without a profile moves the cursor and keeps the profile.
    void emptyAnswerMovesOnlyTheCursor()
    {
        Fixture f;
        f.store->saveMemoryProfile(u"kept"_s);
        f.server.setHandler([](const RecordedRequest &) { return answer(memoryEmptyMark.toString()); });
        const ChatTopic a = f.topic(u"alpha"_s);
        MemoryCoordinator coordinator(*f.store);
        await(coordinator.schedule(a, f.store->messages(a.id)));
        QCOMPARE(f.store->memoryProfile(), u"kept"_s);
        QCOMPARE(f.store->memoryCursor(a.id), f.store->messages(a.id).last().id);
    }

    // A profile edited while the merge waits for the model wins: nothing is written.
    void userEditWins()
    {
        Fixture f;
        f.server.setHandler([](const RecordedRequest &) { return answer(u"merged"_s, 300); });
        const ChatTopic a = f.topic(u"alpha"_s);
        MemoryCoordinator coordinator(*f.store);
        QCoro::Task<> merge = coordinator.schedule(a, f.store->messages(a.id));
        QVERIFY(f.server.waitForRequests(1));
        f.store->saveMemoryProfile(u"edited by hand"_s);
        await(std::move(merge));
        QCOMPARE(f.store->memoryProfile(), u"edited by hand"_s);
        QCOMPARE(f.store->memoryCursor(a.id), 0);
    }

    // Disposing cancels the request in flight, writes nothing, and later
    // schedules complete at once without a request.
    void disposeCancels()
    {
        Fixture f;
        f.server.setHandler([](const RecordedRequest &) { return FakeResponse::stall(); });
        const ChatTopic a = f.topic(u"alpha"_s);
        const ChatTopic b = f.topic(u"beta"_s);
        MemoryCoordinator coordinator(*f.store);
        QCoro::Task<> first = coordinator.schedule(a, f.store->messages(a.id));
        QCoro::Task<> queued = coordinator.schedule(b, f.store->messages(b.id));
        QVERIFY(f.server.waitForRequests(1));
        coordinator.dispose();
        await(std::move(first), std::chrono::seconds(5));
        await(std::move(queued), std::chrono::seconds(5));
        await(coordinator.schedule(a, f.store->messages(a.id)), std::chrono::seconds(1));
        QCOMPARE(coordinator.pending(), 0);
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(f.store->memoryCursor(a.id), 0);
        QCOMPARE(f.store->memoryProfile(), QString());
    }

    // A topic whose provider is gone, or whose key is missing, is not merged.
    void noProviderOrKeyNoRequest_data()
    {
        QTest::addColumn<bool>("deleteProvider");
        QTest::newRow("provider-deleted") << true;
        QTest::newRow("key-missing") << false;
    }
    void noProviderOrKeyNoRequest()
    {
        QFETCH(bool, deleteProvider);
        Fixture f;
        const ChatTopic a = f.topic(u"alpha"_s);
        if (deleteProvider)
            await(f.store->deleteProvider(f.provider.id));
        else
            await(f.secrets->removeAll());
        MemoryCoordinator coordinator(*f.store);
        await(coordinator.schedule(a, f.store->messages(a.id)));
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(f.store->memoryCursor(a.id), 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(MemoryCoordinatorTest)
#include "memory_coordinator_test.moc"
