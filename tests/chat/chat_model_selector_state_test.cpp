/*
 * Checks which provider, model list, error text and server row the chat model selector state
 * reports as providers are switched and models fetched. Each test fills a Loaders object and hands
 * the state two callbacks from it, one for server fetches and one for cached lists. Both callbacks
 * read that object on every call, so changing it between steps scripts the next answer, and it has
 * to outlive the state. Where timing matters, a Gate suspends the answers, which lets a test act
 * while a fetch or a cache read is still pending.
 */
#include "chat/chat_model_selector_state.h"

#include "api/api_exception.h"
#include "i18n/i18n.h"

#include "test_main.h"

#include <QSignalSpy>

#include <QCoro/QCoroSignal>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// Holds an answer back until the test opens it.
class Gate final : public QObject
{
    Q_OBJECT

public:
    // Releases whatever is waiting at this moment. The signal is not remembered, so a coroutine
    // that reaches the gate later waits for another call.
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

// Derives name and address from the id so that two providers never match by accident: id 2 gives
// the name "P2" and an address containing p2. The model is the provider's default.
ProviderConfig provider(qint64 id, const QString &model)
{
    ProviderConfig config;
    config.id = id;
    config.name = u"P%1"_s.arg(id);
    config.baseUrl = u"https://p%1.example/v1"_s.arg(id);
    config.model = model;
    return config;
}

ChatTopic topic(qint64 providerId, const QString &model)
{
    ChatTopic t;
    t.providerId = providerId;
    t.model = model;
    return t;
}

// Stamps the entry with the address and protocol of `config`, the two values a cached list is
// matched on. Passing an altered config therefore yields an entry that no longer fits its
// provider. The fixed time lets cachedList() compare the subtitle exactly.
CachedModelList cacheOf(const ProviderConfig &config, const QStringList &models)
{
    return CachedModelList{config.baseUrl, config.protocol, models,
                           QDateTime(QDate(2025, 3, 7), QTime(9, 5))};
}

/// Loaders whose answers the test scripts, optionally held at a gate.
struct Loaders
{
    // Keyed by provider id; a provider without an entry answers std::nullopt.
    QHash<qint64, CachedModelList> caches;
    // Answers an empty list by default, so tests that never fetch need not script it.
    std::function<QStringList(const ProviderConfig &)> fetch = [](const ProviderConfig &) {
        return QStringList{};
    };
    // The gates are borrowed from the test, and null means the answer comes without suspending.
    Gate *cacheGate = nullptr;
    Gate *fetchGate = nullptr;
    int fetches = 0;

    ChatModelSelectorState::LoadModels loadModels()
    {
        // The lambda itself is no coroutine: it passes `this` and the config as parameters to a
        // static one. Parameters live in the coroutine's frame, while lambda captures would be
        // gone if the closure died during a suspension.
        return [this](ProviderConfig config) { return runFetch(this, std::move(config)); };
    }
    ChatModelSelectorState::CachedModels cachedModels()
    {
        return [this](ProviderConfig config) { return runCache(this, std::move(config)); };
    }

    static QCoro::Task<QStringList> runFetch(Loaders *self, ProviderConfig config)
    {
        // Counted before the gate, so a fetch that is still held already shows up in the count.
        ++self->fetches;
        if (self->fetchGate)
            co_await qCoro(self->fetchGate, &Gate::opened);
        // Runs after the gate opened. An exception thrown here travels through the task to whoever
        // awaits it.
        co_return self->fetch(config);
    }
    static QCoro::Task<std::optional<CachedModelList>> runCache(Loaders *self, ProviderConfig config)
    {
        // The gate is looked at once, when the read starts; clearing the pointer later does not
        // release a read that already waits.
        if (self->cacheGate)
            co_await qCoro(self->cacheGate, &Gate::opened);
        if (!self->caches.contains(config.id))
            co_return std::nullopt;
        co_return self->caches.value(config.id);
    }
};

// The order matters: provider 1 is first and so the fallback, and at(0) and at(1) are ids 1 and 2.
const QList<ProviderConfig> twoProviders{provider(1, u"d1"_s), provider(2, u"d2"_s)};

} // namespace

class ChatModelSelectorStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the data functions too, which matters because fetch_data() builds its expected
    // texts with T and F.
    void initTestCase() { I18n::load(AppLanguage::en); }

    void start_data()
    {
        QTest::addColumn<std::optional<qint64>>("providerId");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<qint64>("selected");
        QTest::addColumn<QString>("manual");

        QTest::newRow("current provider and model")
            << std::optional<qint64>(2) << std::optional(u"m"_s) << qint64(2) << u"m"_s;
        QTest::newRow("current provider without model")
            << std::optional<qint64>(2) << std::optional<QString>() << qint64(2) << u"d2"_s;
        // Id 9 is not in the list, so the first provider is taken, and "m" is dropped with the
        // missing provider in favour of "d1".
        QTest::newRow("deleted provider")
            << std::optional<qint64>(9) << std::optional(u"m"_s) << qint64(1) << u"d1"_s;
        QTest::newRow("no provider")
            << std::optional<qint64>() << std::optional<QString>() << qint64(1) << u"d1"_s;
    }

    // The chooser opens on the current provider, else the first with its default model.
    void start()
    {
        QFETCH(std::optional<qint64>, providerId);
        QFETCH(std::optional<QString>, model);
        QFETCH(qint64, selected);
        QFETCH(QString, manual);
        Loaders loaders;
        ChatModelSelectorState state(twoProviders, {}, providerId, model, loaders.loadModels(),
                                     loaders.cachedModels());
        QCOMPARE(state.selectedProvider().id, selected);
        QCOMPARE(state.manualModel(), manual);
        // The loaders hold no cache, so there is no list and the row offers a first fetch instead
        // of a refresh.
        QVERIFY(!state.listShown());
        QCOMPARE(state.serverRowTitleKey(), u"i18n.fetch_models_from_server"_s);
    }

    // Recent models: the selected provider's, in topic order, distinct, non-empty, at most 5.
    void recentModels()
    {
        Loaders loaders;
        QList<ChatTopic> topics;
        // The second "a" and the empty model drop out, which leaves a, b, c, d, e, f; the limit of
        // five then cuts "f".
        for (const QString &model : {u"a"_s, u"b"_s, u"a"_s, QString(), u"c"_s, u"d"_s, u"e"_s, u"f"_s})
            topics.append(topic(1, model));
        // Sits between "a" and "b" to show that another provider's topic is skipped without using
        // up one of the five places.
        topics.insert(1, topic(2, u"z"_s));
        ChatModelSelectorState state(twoProviders, topics, 1, {}, loaders.loadModels(),
                                     loaders.cachedModels());
        QCOMPARE(state.recentModels(), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}));
        state.selectProvider(2);
        QCOMPARE(state.recentModels(), QStringList{u"z"_s});
        ChatModelSelectorState watch(twoProviders, {}, 1, {}, loaders.loadModels(),
                                     loaders.cachedModels());
        QVERIFY(watch.recentModels().isEmpty());
    }

    // A blank typed id asks for one; a typed id is chosen trimmed with the selected provider.
    void manualChoice()
    {
        Loaders loaders;
        ChatModelSelectorState state(twoProviders, {}, 2, {}, loaders.loadModels(),
                                     loaders.cachedModels());
        QSignalSpy chosen(&state, &ChatModelSelectorState::chosen);
        state.setManualModel(u"   "_s);
        state.useManual();
        QCOMPARE(state.errorText(), std::optional(T(u"i18n.enter_model_id_prompt"_s)));
        QCOMPARE(chosen.size(), 0);
        state.setManualModel(u"  my-model "_s);
        state.useManual();
        // Polls the event loop, so the choice need not be signalled before useManual() returns.
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().value<ChatModelSelection>(),
                 (ChatModelSelection{2, u"my-model"_s}));
    }

    // The cached list shows only while it matches the provider's address and protocol.
    void cachedList()
    {
        Loaders loaders;
        ProviderConfig moved = twoProviders.at(1);
        // Keeps id 2 but changes the address, so the entry is found under provider 2 and still
        // must not be shown.
        moved.baseUrl = u"https://elsewhere.example/v1"_s;
        loaders.caches.insert(1, cacheOf(twoProviders.at(0), {u"c1"_s, u"c2"_s}));
        loaders.caches.insert(2, cacheOf(moved, {u"old"_s}));
        ChatModelSelectorState state(twoProviders, {}, 1, {}, loaders.loadModels(),
                                     loaders.cachedModels());
        // Without a gate the cache read never suspends, so the list is expected as soon as the
        // constructor returns.
        QVERIFY(state.listShown());
        QVERIFY(state.listFromCache());
        QCOMPARE(state.catalogModels(), (QStringList{u"c1"_s, u"c2"_s}));
        QCOMPARE(state.serverRowTitleKey(), u"i18n.refresh_model_list"_s);
        QCOMPARE(state.serverRowSubtitle(), F(u"i18n.cached_at"_s, {u"2025-03-07 09:05"_s}));
        state.selectProvider(2);
        QVERIFY(!state.listShown());
        QVERIFY(state.loadedModels().isEmpty());
        QCOMPARE(state.manualModel(), u"d2"_s);
    }

    void fetch_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("error");

        const QString noModels = T(u"i18n.no_usable_models_manual"_s);
        QTest::newRow("fetched") << false << QStringList{u"f1"_s} << false << QStringList{u"f1"_s}
                                 << QString();
        // An answer without models counts as a failure, with the "no usable models" text as its
        // reason.
        QTest::newRow("empty without list") << false << QStringList{} << false << QStringList{}
                                            << F(u"i18n.model_list_fetch_failed_manual"_s, {noModels});
        // The reason is the exception's message. Because a list remains, the text is the refresh
        // failure and not the one that points to manual entry.
        QTest::newRow("failure keeps the cached list")
            << true << QStringList{} << true << QStringList{u"c1"_s}
            << F(u"i18n.model_list_refresh_failed_cached"_s, {u"offline"_s});
        QTest::newRow("refresh replaces the cached list")
            << true << QStringList{u"f1"_s, u"f2"_s} << false << QStringList{u"f1"_s, u"f2"_s}
            << QString();
    }

    // A fetch shows the new list with its time, or the error line over the list it keeps.
    void fetch()
    {
        QFETCH(bool, cached);
        QFETCH(QStringList, answer);
        QFETCH(bool, throws);
        QFETCH(QStringList, shown);
        QFETCH(QString, error);
        Loaders loaders;
        if (cached)
            loaders.caches.insert(1, cacheOf(twoProviders.at(0), {u"c1"_s}));
        loaders.fetch = [&](const ProviderConfig &) {
            if (throws)
                throw ApiException(u"offline"_s, ApiErrorKind::network);
            return answer;
        };
        Gate gate;
        loaders.fetchGate = &gate;
        ChatModelSelectorState state(twoProviders, {}, 1, {}, loaders.loadModels(),
                                     loaders.cachedModels());
        state.fetchModels();
        QVERIFY(state.fetching());
        QCOMPARE(state.serverRowTitleKey(), u"i18n.fetching_models"_s);
        // The first fetch is still held, so this call must be ignored; the count stays at 1.
        state.fetchModels();
        QCOMPARE(loaders.fetches, 1);
        gate.open();
        QTRY_VERIFY(!state.fetching());
        QCOMPARE(state.errorText().value_or(QString()), error);
        QCOMPARE(state.loadedModels(), shown);
        QCOMPARE(state.listShown(), !shown.isEmpty());
        if (error.isEmpty()) {
            QVERIFY(!state.listFromCache());
            // The list time comes from the real clock, so only its closeness to now can be
            // checked.
            QVERIFY(state.listTime()->secsTo(QDateTime::currentDateTime()) < 60);
            // Formatting with an empty argument leaves the fixed words before the time, which
            // serve as the expected prefix.
            QVERIFY(state.serverRowSubtitle().startsWith(F(u"i18n.updated_at"_s, {QString()})));
        }
    }

    // Switching providers is ignored during a fetch; a cache read overtaken by a switch is dropped.
    void staleAnswers()
    {
        Loaders loaders;
        Gate fetchGate;
        loaders.fetchGate = &fetchGate;
        // Answering with the provider's name reveals which provider the fetch was made for.
        loaders.fetch = [](const ProviderConfig &config) { return QStringList{config.name}; };
        ChatModelSelectorState state(twoProviders, {}, 1, {}, loaders.loadModels(),
                                     loaders.cachedModels());
        state.fetchModels();
        state.selectProvider(2);
        QCOMPARE(state.selectedProvider().id, qint64(1));
        fetchGate.open();
        QTRY_VERIFY(!state.fetching());
        QCOMPARE(state.loadedModels(), QStringList{u"P1"_s});

        Gate cacheGate;
        // Set only now, so the read made by the constructor was not held.
        loaders.cacheGate = &cacheGate;
        loaders.caches.insert(1, cacheOf(twoProviders.at(0), {u"c1"_s}));
        loaders.caches.insert(2, cacheOf(twoProviders.at(1), {u"c2"_s}));
        state.selectProvider(2); // reads provider 2's cache, held at the gate
        state.selectProvider(1); // reads provider 1's cache, held too
        // One emission releases both reads. Provider 2's answer has to be discarded, or "c2" could
        // end up under provider 1.
        cacheGate.open();
        QTRY_COMPARE(state.loadedModels(), QStringList{u"c1"_s});
        QCOMPARE(state.selectedProvider().id, qint64(1));
        QVERIFY(state.listFromCache());

        // A fetch started during a cache read wins over it.
        state.selectProvider(2);
        // The old gate would hold this fetch again. Without it the fetch finishes while provider
        // 2's cache read still waits at its own gate.
        loaders.fetchGate = nullptr;
        state.fetchModels();
        QTRY_VERIFY(!state.fetching());
        cacheGate.open();
        // Gives the late cache answer time to arrive. A polling comparison would pass at once,
        // before "c2" had any chance to overwrite "P2".
        QTest::qWait(10);
        QCOMPARE(state.loadedModels(), QStringList{u"P2"_s});
        QVERIFY(!state.listFromCache());
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatModelSelectorStateTest)
#include "chat_model_selector_state_test.moc"
