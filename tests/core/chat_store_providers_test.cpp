/*
 * Checks how the store saves, selects and deletes text, search and speech providers and their
 * keys. Every test that is not a data table builds its own StoreFixture, drives the store by
 * awaiting its asynchronous calls, then looks at the result from several sides: the store's
 * getters, raw settings, SQL counts and the entries of the fixture's keyring. Failures are forced
 * by locking that keyring or by installing SQLite triggers that abort one particular write. Search
 * and speech services may be bound to a text provider through textProviderId, so many cases save
 * the text provider first and use its returned id.
 */
#include "core/chat_store.h"

#include "core/keychain_access_exception.h"
#include "core/service_key_rules.h"
#include "i18n/i18n.h"

#include "store_test_support.h"
#include "test_main.h"

#include <QSignalSpy>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// The address decides behaviour: a provider saved with it brings an implicit search service, while
// the other addresses used here do not.
const QString deepSeekUrl = u"https://api.deepseek.com/v1"_s;

// Leaves the id at its default, which makes saveProvider insert a new row. To test an update, set
// the id returned by an earlier save first.
ProviderConfig newProvider(const QString &name, const QString &baseUrl,
                           ApiProtocol protocol = ApiProtocol::openAi)
{
    return {.name = name,
            .baseUrl = baseUrl,
            .model = u"m"_s,
            .protocol = protocol,
            .presetId = std::nullopt};
}

// Without textProviderId the service is unbound and needs a key of its own, kept as "search_" plus
// its id. With one it is bound and uses that provider's key. maxResults stays at its default,
// which the store accepts.
SearchProviderConfig searchService(const QString &id,
                                   std::optional<qint64> textProviderId = std::nullopt)
{
    return {.id = id,
            .name = u"Search "_s + id,
            .service = SearchService::tavily,
            .endpoint = u"https://api.tavily.com/search"_s,
            .textProviderId = textProviderId};
}

// The protocol and address have no defaults because both decide whether a bound service may use
// its provider's key.
VoiceProviderConfig voiceService(const QString &id, VoiceProtocol protocol, const QString &baseUrl,
                                 std::optional<qint64> textProviderId = std::nullopt)
{
    return {.id = id,
            .name = u"Voice "_s + id,
            .protocol = protocol,
            .baseUrl = baseUrl,
            .asrModel = u"asr"_s,
            .ttsModel = u"tts"_s,
            .voice = u"alloy"_s,
            .textProviderId = textProviderId};
}

/// The number of `changed()` signals once the queued ones were delivered.
int settledCount(QSignalSpy &spy)
{
    // The second pass gives events posted while the first one ran a chance to arrive as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // This is the total since the spy was created, not since the previous call, so a test
    // interested in later signals has to create its spy after the setup has settled.
    return int(spy.count());
}

} // namespace

// Qt Test runs the private slots one by one; a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. There are no shared members, so no test depends
// on another having run.
class ChatStoreProvidersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new provider is stored with its key (untrimmed) and announced; both survive reopening.
    void saveNewProvider()
    {
        StoreFixture f;
        QSignalSpy changed(f.store.get(), &ChatStore::changed);
        ProviderConfig config = newProvider(u"Mine"_s, u"https://h/v1"_s);
        config.presetId = u"openai"_s;
        const qint64 id = await(f.store->saveProvider(config, u" sk-test-123 "_s));
        // The signal is queued, so it has not arrived when the save completes. This check must
        // stay ahead of settledCount, which runs the event loop and delivers it.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(settledCount(changed), 1);
        // From here on values come from storage instead of the memory of the store that saved
        // them.
        f.reopen();
        const QList<ProviderConfig> providers = f.store->providers();
        QCOMPARE(providers.size(), 1);
        QCOMPARE(providers.first().id, id);
        QCOMPARE(providers.first().presetId, u"openai"_s);
        // The surrounding blanks are part of the expected value. Search and speech keys differ:
        // those are trimmed before they are stored.
        QCOMPARE(await(f.store->apiKey(id)), u" sk-test-123 "_s);
        QCOMPARE(f.store->provider(id)->name, u"Mine"_s);
        // With a single row, id + 1 is certain to be unknown, and an unknown id gives nullopt
        // instead of an exception.
        QCOMPARE(f.store->provider(id + 1), std::nullopt);
    }

    // Providers list newest first.
    void newestFirst()
    {
        StoreFixture f;
        // No key (nullopt) and an empty key are both accepted for a new text provider; neither
        // save throws.
        const qint64 a = await(
            f.store->saveProvider(newProvider(u"A"_s, u"https://a/v1"_s), std::nullopt));
        const qint64 b = await(f.store->saveProvider(newProvider(u"B"_s, u"https://b/v1"_s), u""_s));
        const QList<ProviderConfig> providers = f.store->providers();
        QCOMPARE(providers.at(0).id, b);
        QCOMPARE(providers.at(1).id, a);
        QCOMPARE(await(f.store->apiKey(a)), std::nullopt);
    }

    // Updating keeps or drops the model cache and the key as the change requires.
    void updateProvider_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<bool>("cacheKept");
        QTest::addColumn<QString>("storedKey");
        QTest::newRow("same address, no key")
            << u"https://h/v1"_s << std::optional<QString>() << true << u"old"_s;
        QTest::newRow("new address, empty key")
            << u"https://other/v1"_s << std::optional(QString()) << false << u"old"_s;
        QTest::newRow("same address, new key")
            << u"https://h/v1"_s << std::optional(u"new"_s) << false << u"new"_s;
    }
    // Saves a provider with the key "old" and a cached model list, then saves it again under the
    // same id with the row's address and key. The new name shows that the update reached the row
    // in all cases.
    void updateProvider()
    {
        QFETCH(QString, baseUrl);
        QFETCH(std::optional<QString>, key);
        QFETCH(bool, cacheKept);
        QFETCH(QString, storedKey);
        StoreFixture f;
        ProviderConfig config = newProvider(u"P"_s, u"https://h/v1"_s);
        config.id = await(f.store->saveProvider(config, u"old"_s));
        // The cache is stored under the provider's id, so this has to follow the first save and
        // come before the address changes.
        f.store->saveModelCache(config, {u"m1"_s});
        config.baseUrl = baseUrl;
        config.name = u"Renamed"_s;
        QCOMPARE(await(f.store->saveProvider(config, key)), config.id);
        QCOMPARE(f.store->provider(config.id)->name, u"Renamed"_s);
        // Looks at the raw setting because cachedModels would also return nullopt for a changed
        // address, and so could not tell a deleted cache from one that merely no longer matches.
        QCOMPARE(f.store->setting(ChatStore::modelCacheKey(config.id)).has_value(), cacheKept);
        QCOMPARE(await(f.store->apiKey(config.id)), storedKey);
    }

    // A new provider whose key cannot be stored is removed again, so a retry leaves exactly one.
    void keyFailureRemovesNewProvider()
    {
        StoreFixture f;
        // While locked, the keyring refuses access and the save ends in a KeychainAccessException.
        f.secrets->setLocked(true);
        QVERIFY_THROWS_EXCEPTION(
            KeychainAccessException,
            await(f.store->saveProvider(newProvider(u"P"_s, u"https://h/v1"_s), u"sk"_s)));
        // Counting rows in SQL shows that the row itself is gone, not just left out of the
        // provider list.
        QCOMPARE(f.count("SELECT count(*) FROM providers"), 0);
        f.secrets->setLocked(false);
        const qint64 id = await(f.store->saveProvider(newProvider(u"P"_s, u"https://h/v1"_s), u"sk"_s));
        QCOMPARE(f.count("SELECT count(*) FROM providers"), 1);
        QCOMPARE(await(f.store->apiKey(id)), u"sk"_s);
    }

    // An updated provider keeps its row changes when the key cannot be stored.
    void keyFailureKeepsUpdate()
    {
        StoreFixture f;
        ProviderConfig config = newProvider(u"P"_s, u"https://h/v1"_s);
        config.id = await(f.store->saveProvider(config, u"old"_s));
        f.secrets->setLocked(true);
        config.name = u"Q"_s;
        QVERIFY_THROWS_EXCEPTION(KeychainAccessException,
                                 await(f.store->saveProvider(config, u"new"_s)));
        // Unlike a failed insert, a failed update is not undone, so a caller that catches the
        // exception must expect the row to have changed already.
        QCOMPARE(f.store->provider(config.id)->name, u"Q"_s);
    }

    // Bad input is refused before anything is written.
    void refusedProvider()
    {
        StoreFixture f;
        // A line break inside the key is refused with a translated message, so the expected text
        // goes through T() as well.
        QCOMPARE(errorText([&] {
                     await(f.store->saveProvider(newProvider(u"P"_s, u"https://h/v1"_s), u"sk\nx"_s));
                 }),
                 T(u"i18n.api_keys_cannot_contain_line"_s));
        // Id 42 belongs to no row. The save must throw instead of quietly inserting a provider
        // under that id.
        ProviderConfig missing = newProvider(u"P"_s, u"https://h/v1"_s);
        missing.id = 42;
        QVERIFY_THROWS_EXCEPTION(StateError, await(f.store->saveProvider(missing, u"sk"_s)));
        // Covers both refusals at once: neither may leave a row or a keyring entry behind.
        QCOMPARE(f.count("SELECT count(*) FROM providers"), 0);
        QVERIFY(f.secrets->entries().isEmpty());
    }

    // Deleting a DeepSeek provider removes everything bound to it and switches web search off.
    void deleteProvider()
    {
        StoreFixture f;
        const qint64 id = await(
            f.store->saveProvider(newProvider(u"DeepSeek"_s, deepSeekUrl), u"sk-ds"_s));
        const qint64 other = await(
            f.store->saveProvider(newProvider(u"Other"_s, u"https://o/v1"_s), u"sk-o"_s));
        // Read back from the store so that the config carries its id, without which saveModelCache
        // writes nothing.
        const ProviderConfig config = *f.store->provider(id);
        f.store->saveModelCache(config, {u"deepseek-flash"_s});
        f.store->saveModelPrompt(id, u"m"_s, u"prompt"_s);
        // Writes last_chat_selection and watch_chat_selection together; the deletion below is
        // expected to clear just the first.
        f.store->saveLastChatSelection({.providerId = id, .model = u"m"_s});
        f.store->saveSetting(u"search_enabled"_s, u"1"_s);
        // Inserted directly so that a topic refers to the provider. It must outlive the deletion
        // with its provider_id set to NULL.
        f.store->db().run(
            "INSERT INTO topics(title, provider_id, model, updated_at) VALUES('t', ?1, 'm', 1)", id);
        // v1 is bound to the provider being deleted and must go with it; v2 is bound to the other
        // one and must stay.
        await(f.store->saveVoiceProvider(voiceService(u"v1"_s, VoiceProtocol::deepseek, deepSeekUrl, id),
                                         std::nullopt));
        await(f.store->saveVoiceProvider(
            voiceService(u"v2"_s, VoiceProtocol::openAi, u"https://o/v1"_s, other), std::nullopt));
        f.store->saveSetting(u"voice_asr_id"_s, u"v1"_s);
        // No search service was saved or chosen, so the selection falls to the implicit one, whose
        // id is "text_" plus the provider's id.
        QCOMPARE(f.store->selectedSearchProvider()->id, u"text_"_s + QString::number(id));

        // Delivers the signals still queued from the setup before the spy exists; otherwise they
        // would be added to the five expected from the deletion.
        QCoreApplication::processEvents();
        QSignalSpy changed(f.store.get(), &ChatStore::changed);
        await(f.store->deleteProvider(id));
        // deleteSearchProvider, the two search settings, voice_asr_id, and the final one.
        QCOMPARE(settledCount(changed), 5);

        QCOMPARE(f.store->provider(id), std::nullopt);
        QCOMPARE(f.count("SELECT count(*) FROM topics WHERE provider_id IS NULL"), 1);
        QCOMPARE(f.count("SELECT count(*) FROM model_prompts"), 0);
        QCOMPARE(f.store->setting(ChatStore::modelCacheKey(id)), std::nullopt);
        QCOMPARE(f.store->setting(u"last_chat_selection"_s), std::nullopt);
        QVERIFY(f.store->setting(u"watch_chat_selection"_s).has_value());
        // The setting must be present but empty. If it were absent, the store would fall back to
        // the first bound service instead of having none selected.
        QCOMPARE(f.store->setting(u"search_provider_id"_s), QString());
        QCOMPARE(f.store->setting(u"search_enabled"_s), u"0"_s);
        QCOMPARE(f.store->selectedSearchProvider(), std::nullopt);
        QCOMPARE(f.store->voiceProviders().size(), 1);
        QCOMPARE(f.store->setting(u"voice_asr_id"_s), QString());
        // A text provider's key is kept in the keyring as "provider_" plus its id.
        QVERIFY(!f.secrets->entries().contains(u"provider_"_s + QString::number(id)));
        QCOMPARE(await(f.store->apiKey(other)), u"sk-o"_s);
    }

    // With the keyring unreachable nothing is deleted; a later failure leaves a retriable provider
    // without key.
    void deleteProviderFailures()
    {
        StoreFixture f;
        const qint64 id = await(f.store->saveProvider(newProvider(u"P"_s, u"https://h/v1"_s), u"sk"_s));
        f.secrets->setLocked(true);
        // The key is removed before the row, so a locked keyring stops the deletion while the
        // provider is still intact.
        QVERIFY_THROWS_EXCEPTION(KeychainAccessException, await(f.store->deleteProvider(id)));
        QVERIFY(f.store->provider(id).has_value());
        f.secrets->setLocked(false);

        // RAISE(ABORT) makes the DELETE on providers fail. By then the key has already been
        // removed, which leaves a provider that can be deleted again but has lost its key.
        f.store->db().execute("CREATE TRIGGER keep_providers BEFORE DELETE ON providers"
                              " BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(f.store->deleteProvider(id)));
        QVERIFY(f.store->provider(id).has_value());
        QCOMPARE(await(f.store->apiKey(id)), std::nullopt);
        f.store->db().execute("DROP TRIGGER keep_providers");
        // The retry must succeed even though there is no key left to remove.
        await(f.store->deleteProvider(id));
        QCOMPARE(f.count("SELECT count(*) FROM providers"), 0);
    }

    // The model cache keeps non-blank ids, once each, sorted, for the address and protocol it came from.
    void modelCache()
    {
        StoreFixture f;
        ProviderConfig config = newProvider(u"P"_s, u"https://h/v1"_s);
        // The config has no id yet, so there is nothing to store the cache under and the call
        // leaves the settings empty.
        f.store->saveModelCache(config, {u"a"_s});
        QCOMPARE(f.count("SELECT count(*) FROM settings"), 0);
        config.id = await(f.store->saveProvider(config, std::nullopt));
        // Of the six entries, " " and "" are blank and dropped, and the second "a" is a duplicate.
        // Ids are not trimmed, so " c" keeps its space and sorts ahead of "a" and "b".
        f.store->saveModelCache(config, {u"b"_s, u"a"_s, u"a"_s, u" "_s, u""_s, u" c"_s});
        QCOMPARE(f.store->cachedModels(config)->models, (QStringList{u" c"_s, u"a"_s, u"b"_s}));
        // A list with nothing but blanks counts as no result and leaves the three cached ids in
        // place.
        f.store->saveModelCache(config, {u" "_s});
        QCOMPARE(f.store->cachedModels(config)->models.size(), 3);
        // The id is unchanged, so these lookups show that the address and the protocol are each
        // compared with those the cache was saved for.
        ProviderConfig moved = config;
        moved.baseUrl = u"https://other/v1"_s;
        QCOMPARE(f.store->cachedModels(moved), std::nullopt);
        moved = config;
        moved.protocol = ApiProtocol::anthropic;
        QCOMPARE(f.store->cachedModels(moved), std::nullopt);
        f.store->deleteModelCache(config.id);
        QCOMPARE(f.store->cachedModels(config), std::nullopt);
    }

    // Every DeepSeek provider brings a search service until one bound to it is saved.
    void implicitSearch()
    {
        StoreFixture f;
        const qint64 id = await(
            f.store->saveProvider(newProvider(u"DeepSeek"_s, deepSeekUrl), u"sk-ds"_s));
        // This provider is elsewhere and brings no service, which is why one entry is expected
        // from two providers.
        await(f.store->saveProvider(newProvider(u"Other"_s, u"https://o/v1"_s), u"sk"_s));
        QList<SearchProviderConfig> services = f.store->searchProviders();
        QCOMPARE(services.size(), 1);
        QCOMPARE(services.first().id, u"text_"_s + QString::number(id));
        QCOMPARE(f.store->selectedSearchProvider()->id, services.first().id);
        // The implicit service has no key of its own; the provider's key is returned for it.
        QCOMPARE(await(f.store->searchApiKey(services.first())), u"sk-ds"_s);

        SearchProviderConfig bound = services.first();
        // The copy keeps its link to the provider but gets an id of its own, so it replaces the
        // implicit service in the list instead of appearing next to it.
        bound.id = u"1700000000000001"_s;
        bound.maxResults = 8;
        // An empty key is fine because the service is bound; an unbound new service would be
        // refused.
        await(f.store->saveSearchProvider(bound, QString()));
        services = f.store->searchProviders();
        QCOMPARE(services.size(), 1);
        QCOMPARE(services.first().id, bound.id);
        QCOMPARE(services.first().maxResults, 8);
        QCOMPARE(f.store->setting(u"search_provider_id"_s), bound.id);
    }

    // The chosen search service: absent picks the first bound one, "" picks none.
    void selectedSearch()
    {
        StoreFixture f;
        await(f.store->saveSearchProvider(searchService(u"1"_s), u"k1"_s));
        const qint64 id = await(f.store->saveProvider(newProvider(u"DeepSeek"_s, deepSeekUrl), u"sk"_s));
        // Saving service "1" above had selected it. Removing the setting brings back the state in
        // which nothing was ever chosen.
        f.store->deleteSetting(u"search_provider_id"_s);
        // Service "1" is in the list too, but it is unbound and therefore passed over when no
        // choice is stored.
        QCOMPARE(f.store->selectedSearchProvider()->id, u"text_"_s + QString::number(id));
        f.store->saveSetting(u"search_provider_id"_s, QString());
        QCOMPARE(f.store->selectedSearchProvider(), std::nullopt);
        f.store->saveSetting(u"search_provider_id"_s, u"1"_s);
        QCOMPARE(f.store->selectedSearchProvider()->id, u"1"_s);
        // An id that matches no service selects nothing; there is no fallback to a bound service
        // as there is for an absent setting.
        f.store->saveSetting(u"search_provider_id"_s, u"gone"_s);
        QCOMPARE(f.store->selectedSearchProvider(), std::nullopt);
    }

    // Refused search services leave everything as it was.
    void refusedSearch_data()
    {
        QTest::addColumn<SearchProviderConfig>("service");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        // Each config below departs from a valid one in a single field, so the expected error can
        // be traced to that field. Counts of 0 and 11 are refused, while implicitSearch saves 8.
        SearchProviderConfig count = searchService(u"1"_s);
        count.maxResults = 11;
        SearchProviderConfig noCount = searchService(u"1"_s);
        noCount.maxResults = 0;
        SearchProviderConfig blankName = searchService(u"1"_s);
        blankName.name = u" "_s;
        SearchProviderConfig noId = searchService(QString());
        SearchProviderConfig badEndpoint = searchService(u"1"_s);
        badEndpoint.endpoint = u"http://example.com/search"_s;
        // The fixture holds no providers, so 99 cannot be found. The service is refused even
        // though the row supplies a key.
        SearchProviderConfig boundElsewhere = searchService(u"1"_s, 99);
        QTest::newRow("11 results") << count << u"k"_s << u"i18n.search_name_and_count_required"_s;
        QTest::newRow("0 results") << noCount << u"k"_s << u"i18n.search_name_and_count_required"_s;
        QTest::newRow("blank name") << blankName << u"k"_s << u"i18n.search_name_and_count_required"_s;
        QTest::newRow("no id") << noId << u"k"_s << u"i18n.search_name_and_count_required"_s;
        QTest::newRow("plain http") << badEndpoint << u"k"_s << u"i18n.the_api_url_must_use"_s;
        QTest::newRow("bound to a missing provider")
            << boundElsewhere << u"k"_s << u"i18n.search_text_key_unavailable"_s;
        // A key of blanks counts as missing, and as nothing was saved under this id before, there
        // is no older key to keep.
        QTest::newRow("new without key")
            << searchService(u"1"_s) << u"  "_s << u"i18n.enter_the_search_api_key"_s;
        QTest::newRow("key with line break")
            << searchService(u"1"_s) << u"a\nb"_s << u"i18n.api_keys_cannot_contain_line"_s;
    }
    // The table holds translation keys, which are turned into text by T() before the comparison.
    void refusedSearch()
    {
        QFETCH(SearchProviderConfig, service);
        QFETCH(QString, key);
        QFETCH(QString, error);
        StoreFixture f;
        QSignalSpy changed(f.store.get(), &ChatStore::changed);
        QCOMPARE(errorText([&] { await(f.store->saveSearchProvider(service, key)); }), T(error));
        // The service list and the selection both live in settings, so an empty table rules out a
        // partial save of either.
        QCOMPARE(f.count("SELECT count(*) FROM settings"), 0);
        QVERIFY(f.secrets->entries().isEmpty());
        QCOMPARE(settledCount(changed), 0);
    }

    // An unbound service saved again without key keeps its key only for the same kind and endpoint.
    void keptSearchKey()
    {
        StoreFixture f;
        QSignalSpy changed(f.store.get(), &ChatStore::changed);
        await(f.store->saveSearchProvider(searchService(u"1"_s), u" k1 "_s));
        // " k1 " was trimmed before it reached the keyring.
        QCOMPARE(f.secrets->entries().value(u"search_1"_s), u"k1"_s);
        SearchProviderConfig renamed = searchService(u"1"_s);
        renamed.name = u"Renamed"_s;
        await(f.store->saveSearchProvider(renamed, QString()));
        QCOMPARE(f.store->searchProviders().first().name, u"Renamed"_s);
        QCOMPARE(f.secrets->entries().value(u"search_1"_s), u"k1"_s);
        // Both variants start from the saved service and change one thing, the kind here and the
        // endpoint below, so each change is shown to require a new key by itself.
        SearchProviderConfig otherKind = renamed;
        otherKind.service = SearchService::exa;
        QCOMPARE(errorText([&] { await(f.store->saveSearchProvider(otherKind, QString())); }),
                 T(u"i18n.enter_the_search_api_key"_s));
        SearchProviderConfig otherEndpoint = renamed;
        // An https address, so that the refusal comes from the changed endpoint and not from the
        // address check.
        otherEndpoint.endpoint = u"https://proxy.example.com/search"_s;
        QCOMPARE(errorText([&] { await(f.store->saveSearchProvider(otherEndpoint, QString())); }),
                 T(u"i18n.enter_the_search_api_key"_s));
        // One signal for each of the two successful saves, none for the two refused ones.
        QCOMPARE(settledCount(changed), 2);
    }

    // Saved services keep insertion order, a saved one moves to the end, selection follows the rules.
    void searchListAndSelection()
    {
        StoreFixture f;
        await(f.store->saveSearchProvider(searchService(u"1"_s), u"k1"_s));
        await(f.store->saveSearchProvider(searchService(u"2"_s), u"k2"_s));
        // The first save selected its service because nothing was chosen; the second did not take
        // the selection over.
        QCOMPARE(f.store->setting(u"search_provider_id"_s), u"1"_s);
        // Needs no key since the kind and endpoint are unchanged. The order goes from 1, 2 to 2,
        // 1.
        await(f.store->saveSearchProvider(searchService(u"1"_s), QString()));
        QList<SearchProviderConfig> services = f.store->searchProviders();
        QCOMPARE(services.at(0).id, u"2"_s);
        QCOMPARE(services.at(1).id, u"1"_s);
        // An empty selection means none, yet the next save fills it with the service being saved.
        f.store->saveSetting(u"search_provider_id"_s, QString());
        await(f.store->saveSearchProvider(searchService(u"2"_s), QString()));
        QCOMPARE(f.store->setting(u"search_provider_id"_s), u"2"_s);

        f.store->saveSetting(u"search_enabled"_s, u"1"_s);
        // Service "1" is not the selected one, so deleting it leaves search switched on. Deleting
        // the selected "2" below empties the selection and switches search off.
        await(f.store->deleteSearchProvider(u"1"_s));
        QCOMPARE(f.store->setting(u"search_enabled"_s), u"1"_s);
        QVERIFY(!f.secrets->entries().contains(u"search_1"_s));
        await(f.store->deleteSearchProvider(u"2"_s));
        QCOMPARE(f.store->setting(u"search_provider_id"_s), QString());
        QCOMPARE(f.store->setting(u"search_enabled"_s), u"0"_s);
        QVERIFY(f.store->searchProviders().isEmpty());
    }

    // The list and the selection are written together: a failure in between writes neither.
    void searchSaveIsAtomic()
    {
        StoreFixture f;
        // The trigger aborts just the write of the selection and lets the service list through, so
        // a list found afterwards would show that the two were not in one transaction.
        f.store->db().execute(
            "CREATE TRIGGER fail_selection BEFORE INSERT ON settings"
            " WHEN NEW.key = 'search_provider_id' BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 await(f.store->saveSearchProvider(searchService(u"1"_s), u"k"_s)));
        QCOMPARE(f.store->setting(u"search_providers"_s), std::nullopt);
    }

    // An unreadable stored search list makes reads and writes fail instead of losing it.
    void unreadableSearchList()
    {
        StoreFixture f;
        // Valid JSON, but the id is a number where a service id is a string, so parsing fails with
        // a FormatError.
        f.store->saveSetting(u"search_providers"_s, u"[{\"id\":1}]"_s);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)f.store->searchProviders());
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 await(f.store->saveSearchProvider(searchService(u"1"_s), u"k"_s)));
        // The stored text must be exactly as before; a save that treated it as an empty list would
        // have replaced it.
        QCOMPARE(f.store->setting(u"search_providers"_s), u"[{\"id\":1}]"_s);
    }

    // A bound search service gets its provider's key only for DeepSeek's search at DeepSeek.
    void searchKeyRules_data()
    {
        QTest::addColumn<QString>("providerUrl");
        QTest::addColumn<SearchService>("kind");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("gets");
        // Compared with the first row, each of the others changes one of the three conditions, and
        // that is enough to withhold the key. The last one keeps the path and changes just the
        // host.
        const QString endpoint = u"https://api.deepseek.com/v1/tools/search"_s;
        QTest::newRow("deepseek") << deepSeekUrl << SearchService::deepseek << endpoint << true;
        QTest::newRow("provider moved")
            << u"https://proxy.example.com/v1"_s << SearchService::deepseek << endpoint << false;
        QTest::newRow("other kind") << deepSeekUrl << SearchService::tavily << endpoint << false;
        QTest::newRow("other endpoint") << deepSeekUrl << SearchService::deepseek
                                        << u"https://evil.example.com/v1/tools/search"_s << false;
    }
    // The service itself is not saved: searchApiKey decides from the config it is given and from
    // the provider stored under its textProviderId.
    void searchKeyRules()
    {
        QFETCH(QString, providerUrl);
        QFETCH(SearchService, kind);
        QFETCH(QString, endpoint);
        QFETCH(bool, gets);
        StoreFixture f;
        const qint64 id = await(f.store->saveProvider(newProvider(u"P"_s, providerUrl), u"sk-p"_s));
        SearchProviderConfig service = searchService(u"s"_s, id);
        service.service = kind;
        service.endpoint = endpoint;
        QCOMPARE(await(f.store->searchApiKey(service)), gets ? std::optional(u"sk-p"_s) : std::nullopt);
        // Unbound and without a keyring entry, so there is no key to return.
        QCOMPARE(await(f.store->searchApiKey(searchService(u"u"_s))), std::nullopt);
    }

    // Speech services: keys trimmed, bound services lose their own key, nothing is announced.
    void voiceServices()
    {
        StoreFixture f;
        QSignalSpy changed(f.store.get(), &ChatStore::changed);
        const VoiceProviderConfig own = voiceService(u"1"_s, VoiceProtocol::mimo, u"https://mimo/v1"_s);
        await(f.store->saveVoiceProvider(own, u" vk "_s));
        QCOMPARE(f.secrets->entries().value(u"voice_1"_s), u"vk"_s);
        // For speech services nullopt leaves the stored key alone.
        await(f.store->saveVoiceProvider(own, std::nullopt));
        QCOMPARE(f.secrets->entries().value(u"voice_1"_s), u"vk"_s);
        QCOMPARE(await(f.store->voiceApiKey(own)), u"vk"_s);
        await(f.store->saveVoiceProvider(voiceService(u"2"_s, VoiceProtocol::openAi, u"https://o/v1"_s),
                                         u"k2"_s));
        // Saving service 1 again as bound removes its own key. Provider 5 does not exist here, and
        // unlike a search service a speech service is accepted all the same.
        await(f.store->saveVoiceProvider(
            voiceService(u"1"_s, VoiceProtocol::mimo, u"https://mimo/v1"_s, 5), u" "_s));
        QVERIFY(!f.secrets->entries().contains(u"voice_1"_s));
        const QList<VoiceProviderConfig> services = f.store->voiceProviders();
        QCOMPARE(services.size(), 2);
        // As with search services, a service that is saved again moves to the end, so the order is
        // now 2, 1.
        QCOMPARE(services.at(0).id, u"2"_s);
        QCOMPARE(services.at(1).textProviderId, qint64(5));
        QCOMPARE(settledCount(changed), 0);

        f.store->saveSetting(u"voice_tts_id"_s, u"2"_s);
        f.store->saveSetting(u"voice_asr_id"_s, u"1"_s);
        // Clears the one selection that named the deleted service; voice_asr_id points to "1" and
        // stays.
        await(f.store->deleteVoiceProvider(u"2"_s));
        QCOMPARE(f.store->setting(u"voice_tts_id"_s), QString());
        QCOMPARE(f.store->setting(u"voice_asr_id"_s), u"1"_s);
        QVERIFY(!f.secrets->entries().contains(u"voice_2"_s));
        QCOMPARE(f.store->voiceProviders().size(), 1);
    }

    // An unreadable speech list reads as empty but is never written over.
    void unreadableVoiceList()
    {
        StoreFixture f;
        // Well-formed JSON with a protocol name the store does not know, as opposed to text that
        // is not JSON at all.
        const QString stored = u"[{\"id\":\"1\",\"protocol\":\"future\"}]"_s;
        f.store->saveSetting(u"voice_providers"_s, stored);
        f.store->saveSetting(u"voice_tts_id"_s, u"1"_s);
        // Written straight to the keyring, since no service can be saved over this list. It shows
        // whether the refused deletion touches the key of the service it names.
        await(f.secrets->write(u"voice_1"_s, u"vk"_s));
        // Reading is lenient here, unlike the search list, which throws. Saving from this empty
        // result would wipe the stored text, so the two writes below must refuse.
        QVERIFY(f.store->voiceProviders().isEmpty());
        const QString message = T(u"i18n.voice_services_unreadable"_s);
        QCOMPARE(errorText([&] {
                     await(f.store->saveVoiceProvider(
                         voiceService(u"2"_s, VoiceProtocol::openAi, u"https://o/v1"_s), u"k"_s));
                 }),
                 message);
        QCOMPARE(errorText([&] { await(f.store->deleteVoiceProvider(u"1"_s)); }), message);
        QCOMPARE(f.store->setting(u"voice_providers"_s), stored);
        QCOMPARE(f.store->setting(u"voice_tts_id"_s), u"1"_s);
        // Exactly one entry means that the refused save left no "voice_2" and the refused deletion
        // did not remove "voice_1".
        QCOMPARE(f.secrets->entries().keys(), QStringList{u"voice_1"_s});
    }

    // A bound speech service sends its provider's key only while the reuse rule holds now.
    void voiceKeyRules_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QString>("speechUrl");
        QTest::addColumn<QString>("providerUrl");
        // The provider's address after its second save, whereas providerUrl is where it was when
        // the speech service was bound.
        QTest::addColumn<QString>("providerNowAt");
        QTest::addColumn<bool>("gets");
        const QString openAi = u"https://api.openai.com/v1"_s;
        QTest::newRow("openAi, same address")
            << VoiceProtocol::openAi << openAi << openAi << openAi << true;
        QTest::newRow("openAi, provider moved to another host")
            << VoiceProtocol::openAi << openAi << openAi << u"https://new-host.example.com/v1"_s
            << false;
        QTest::newRow("mimo, provider moved") << VoiceProtocol::mimo << u"https://mimo/v1"_s
                                              << u"https://mimo/v1"_s << u"https://mimo2/v1"_s << false;
        // All three addresses agree, so the protocol alone is what withholds the key.
        QTest::newRow("doubao never") << VoiceProtocol::doubao << openAi << openAi << openAi << false;
        QTest::newRow("deepseek") << VoiceProtocol::deepseek << deepSeekUrl << deepSeekUrl << deepSeekUrl
                                  << true;
        QTest::newRow("deepseek, provider moved")
            << VoiceProtocol::deepseek << deepSeekUrl << deepSeekUrl << u"https://proxy.example.com/v1"_s
            << false;
    }
    // Binds a speech service to a provider, saves the provider again with the row's later address
    // and a new key, then asks which key the service would get.
    void voiceKeyRules()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QString, speechUrl);
        QFETCH(QString, providerUrl);
        QFETCH(QString, providerNowAt);
        QFETCH(bool, gets);
        StoreFixture f;
        ProviderConfig provider = newProvider(u"P"_s, providerUrl);
        provider.id = await(f.store->saveProvider(provider, u"sk-old"_s));
        const VoiceProviderConfig service = voiceService(u"v"_s, protocol, speechUrl, provider.id);
        await(f.store->saveVoiceProvider(service, std::nullopt));
        provider.baseUrl = providerNowAt;
        // Uses a key different from the first one, so that a positive result shows the provider's
        // current key being read and not one copied when the service was saved.
        await(f.store->saveProvider(provider, u"sk-new"_s));
        QCOMPARE(await(f.store->voiceApiKey(service)), gets ? std::optional(u"sk-new"_s) : std::nullopt);
        // The store holds one provider, so id + 1 is unknown. This must give no key in all rows,
        // including those where the real binding does.
        VoiceProviderConfig orphan = service;
        orphan.textProviderId = provider.id + 1;
        QCOMPARE(await(f.store->voiceApiKey(orphan)), std::nullopt);
    }

    // The chat selection is remembered for the chat and the watch together.
    void lastSelection()
    {
        StoreFixture f;
        QCOMPARE(f.store->lastChatSelection(), std::nullopt);
        // An unrelated watch setting, stored to show that saving a selection leaves it alone.
        f.store->saveSetting(u"watch_topic_id"_s, u"4"_s);
        f.store->saveLastChatSelection({.providerId = 3, .model = u"gpt-4.1-mini"_s});
        // Fixes the stored text exactly, including the order of the fields and the absence of
        // spaces.
        QCOMPARE(f.store->setting(u"last_chat_selection"_s),
                 u"{\"providerId\":3,\"model\":\"gpt-4.1-mini\"}"_s);
        QCOMPARE(f.store->setting(u"watch_chat_selection"_s),
                 f.store->setting(u"last_chat_selection"_s));
        QCOMPARE(f.store->setting(u"watch_topic_id"_s), u"4"_s);
        QCOMPARE(f.store->lastChatSelection()->model, u"gpt-4.1-mini"_s);

        // Lets last_chat_selection through and aborts the second setting. SQLite fires BEFORE
        // INSERT triggers for an upsert too, so this works although the row already exists.
        f.store->db().execute(
            "CREATE TRIGGER fail_watch BEFORE INSERT ON settings"
            " WHEN NEW.key = 'watch_chat_selection' BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 f.store->saveLastChatSelection({.providerId = 5, .model = u"x"_s}));
        // Still 3 and not 5: the first write was rolled back together with the one that failed.
        QCOMPARE(f.store->lastChatSelection()->providerId, 3);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc file has to be included
// after it; without that include the meta-object code is missing and linking fails.
TALVANE_TEST_GUILESS_MAIN(ChatStoreProvidersTest)
#include "chat_store_providers_test.moc"
