/*
 * Stores model providers, the web search and speech services, their cached model lists and the
 * last chat selection, with API keys kept apart in the secret store. Providers are table rows,
 * while search and speech services are JSON lists in settings. A service either has its own key or
 * names a text provider through textProviderId and borrows that provider's key, so deleting a
 * provider also deletes the services bound to it. The secret store is asynchronous and outside the
 * database transactions, which makes the order of key and database steps matter. Lists are read
 * again inside the transaction that rewrites them.
 */
#include "core/chat_store.h"

#include "core/base_url.h"
#include "core/service_key_rules.h"
#include "core/storefront_policy.h"
#include "i18n/i18n.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

const QString lastChatSelectionKey = u"last_chat_selection"_s;
const QString watchChatSelectionKey = u"watch_chat_selection"_s;
const QString searchProvidersKey = u"search_providers"_s;
const QString searchProviderIdKey = u"search_provider_id"_s;
const QString searchEnabledKey = u"search_enabled"_s;
const QString voiceProvidersKey = u"voice_providers"_s;

// Matches code units below 0x20, such as tab (0x09) and line feed (0x0A). A key ending in a line
// break is refused by saveProvider(), which does not trim, but accepted by the search and speech
// savers, which trim first.
bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

// No stored text means an empty list, but text that is not a JSON array throws. Callers that
// rewrite the list rely on this: an empty result there would replace every stored service.
QList<SearchProviderConfig> readSearchList(const std::optional<QString> &text)
{
    QList<SearchProviderConfig> services;
    if (!text)
        return services;
    const Json array = jsonParse(*text);
    jsonRequireArray(array, "search_providers");
    for (const Json &object : array)
        services.append(SearchProviderConfig::fromJson(object));
    return services;
}

QString writeSearchList(const QList<SearchProviderConfig> &services)
{
    Json array = Json::array();
    for (const SearchProviderConfig &service : services)
        array.push_back(service.toJson());
    return jsonDump(array);
}

/// The stored speech services; throws FormatError with a message for the user
/// when the list cannot be read, so that no writer replaces it by a shorter one.
QList<VoiceProviderConfig> readVoiceList(const std::optional<QString> &text)
{
    QList<VoiceProviderConfig> services;
    if (!text)
        return services;
    try {
        const Json array = jsonParse(*text);
        jsonRequireArray(array, "voice_providers");
        for (const Json &object : array)
            services.append(VoiceProviderConfig::fromJson(object));
    } catch (const FormatError &) {
        throw FormatError(T(u"i18n.voice_services_unreadable"_s));
    }
    return services;
}

QString writeVoiceList(const QList<VoiceProviderConfig> &services)
{
    Json array = Json::array();
    for (const VoiceProviderConfig &service : services)
        array.push_back(service.toJson());
    return jsonDump(array);
}

} // namespace

// ---- Model providers

QList<ProviderConfig> ChatStore::providers()
{
    // Highest id first; searchProviders() adds its derived services in this same order.
    Statement query = db().prepare(
        "SELECT id, name, protocol, base_url, model, preset_id FROM providers ORDER BY id DESC");
    QList<ProviderConfig> providers;
    while (query.step())
        providers.append(ProviderConfig::fromMap(query.row()));
    return providers;
}

std::optional<ProviderConfig> ChatStore::provider(qint64 providerId)
{
    Statement query = db().prepare(
        "SELECT id, name, protocol, base_url, model, preset_id FROM providers WHERE id = ?1");
    query.bindAll(providerId);
    if (!query.step())
        return std::nullopt;
    return ProviderConfig::fromMap(query.row());
}

// An id of 0 inserts, any other id updates that row. A missing or empty key leaves the stored key
// alone. Parameters are taken by value because the coroutine uses them after suspending, when a
// caller's object behind a reference might be gone.
QCoro::Task<qint64> ChatStore::saveProvider(ProviderConfig config, std::optional<QString> apiKey)
{
    co_await StorefrontPolicy::instance().requireAllowed(config.baseUrl, config.model,
                                                         config.presetId.value_or(QString()));
    const bool hasKey = apiKey && !apiKey->isEmpty();
    if (hasKey && hasControlCharacter(*apiKey))
        throw FormatError(T(u"i18n.api_keys_cannot_contain_line"_s));

    Database &database = db();
    const bool inserted = config.id == 0;
    {
        Transaction transaction(database);
        if (inserted) {
            database.run("INSERT INTO providers(name, protocol, base_url, model, preset_id)"
                         " VALUES(?1, ?2, ?3, ?4, ?5)",
                         config.name, apiProtocolWireId(config.protocol), config.baseUrl, config.model,
                         config.presetId);
            config.id = database.lastInsertRowId();
        } else {
            // A new key may give access to other models, and cachedModels() returns nothing when
            // the list does not match the new configuration. In both cases the stored list is
            // dropped together with the update.
            if (hasKey || !cachedModels(config))
                database.run("DELETE FROM settings WHERE key = ?1", modelCacheKey(config.id));
            const int changed = database.run(
                "UPDATE providers SET name = ?2, protocol = ?3, base_url = ?4, model = ?5,"
                " preset_id = ?6 WHERE id = ?1",
                config.id, config.name, apiProtocolWireId(config.protocol), config.baseUrl, config.model,
                config.presetId);
            // No row was changed, so the id is unknown. Throwing before commit() also keeps the
            // cache deletion above from being committed.
            if (changed == 0)
                throw StateError(T(u"i18n.provider_not_found"_s));
        }
        transaction.commit();
    }

    // The key is written after the commit because its entry name needs the row id, which a new
    // provider gets only from the insert.
    if (hasKey) {
        try {
            co_await secrets().write(SecretStore::providerEntry(config.id), *apiKey);
        } catch (...) {
            // A new provider exists only with its key; left behind, it would be
            // keyless and every retry from the editor would add another one.
            if (inserted) {
                try {
                    database.run("DELETE FROM providers WHERE id = ?1", config.id);
                } catch (const DatabaseError &error) {
                    // Logged rather than thrown, so that the caller still receives the key error,
                    // which is the cause.
                    qWarning("saveProvider: cannot remove provider %lld after its key failed: %s",
                             config.id, qPrintable(error.message()));
                }
            }
            // The inner handler has ended by now, so this rethrows the key error and not a
            // database error.
            throw;
        }
    }
    announceChange();
    co_return config.id;
}

// Removes the key first, then the bound services, then the row with its cache. If removing the key
// throws, the row is still there and the deletion can be repeated.
QCoro::Task<> ChatStore::deleteProvider(qint64 providerId)
{
    // Must be read before the loop below, because deleteSearchProvider() clears the stored
    // selection and the bound service would no longer be found.
    const std::optional<SearchProviderConfig> selected = selectedSearchProvider();
    co_await secrets().remove(SecretStore::providerEntry(providerId));

    for (const SearchProviderConfig &service : searchProviders()) {
        if (service.textProviderId == providerId)
            co_await deleteSearchProvider(service.id);
    }
    // Needed when no selection was ever stored and this provider's service was only the default
    // pick. deleteSearchProvider() clears just a stored id equal to the service's, so without this
    // step another provider's service could silently become the default.
    if (selected && selected->textProviderId == providerId) {
        saveSetting(searchProviderIdKey, QString());
        saveSetting(searchEnabledKey, u"0"_s);
    }
    // An unreadable speech list comes back empty from voiceProviders(), so it does not stop the
    // provider from being deleted.
    for (const VoiceProviderConfig &service : voiceProviders()) {
        if (service.textProviderId == providerId)
            co_await deleteVoiceProvider(service.id);
    }

    {
        Database &database = db();
        Transaction transaction(database);
        database.run("DELETE FROM providers WHERE id = ?1", providerId);
        database.run("DELETE FROM settings WHERE key = ?1", modelCacheKey(providerId));
        // Without this, the last chat selection would go on naming a provider that no longer
        // exists.
        const auto last = ChatSelection::tryParse(settingValue(transaction, lastChatSelectionKey));
        if (last && last->providerId == providerId)
            database.run("DELETE FROM settings WHERE key = ?1", lastChatSelectionKey);
        transaction.commit();
    }
    announceChange();
}

QCoro::Task<std::optional<QString>> ChatStore::apiKey(qint64 providerId)
{
    co_return co_await secrets().read(SecretStore::providerEntry(providerId));
}

QString ChatStore::modelCacheKey(qint64 providerId)
{
    return u"model_cache_"_s + QString::number(providerId);
}

// A list that does not match the configuration counts as absent but is not deleted here;
// saveProvider() does that. An unsaved provider, with id 0, has no cache.
std::optional<CachedModelList> ChatStore::cachedModels(const ProviderConfig &config)
{
    if (config.id == 0)
        return std::nullopt;
    auto cache = CachedModelList::tryParse(setting(modelCacheKey(config.id)));
    if (!cache || !cache->matches(config))
        return std::nullopt;
    return cache;
}

void ChatStore::saveModelCache(const ProviderConfig &config, const QStringList &models)
{
    if (config.id == 0)
        return;
    QStringList kept;
    for (const QString &model : models) {
        if (!model.trimmed().isEmpty())
            kept.append(model);
    }
    // Sorting must come first, since std::unique drops only neighbouring duplicates: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    // An empty result keeps the earlier cache instead of overwriting it with nothing.
    if (kept.isEmpty())
        return;
    const CachedModelList cache{.baseUrl = config.baseUrl,
                                .protocol = config.protocol,
                                .models = kept,
                                .fetchedAt = QDateTime::currentDateTime()};
    saveSetting(modelCacheKey(config.id), cache.toJson());
}

void ChatStore::deleteModelCache(qint64 providerId)
{
    deleteSetting(modelCacheKey(providerId));
}

// ---- Web search services

QList<SearchProviderConfig> ChatStore::searchProviders()
{
    // Stored services come first. Each provider that supports DeepSeek search and has no stored
    // service bound to it then gets a derived one, which exists only in the returned list and is
    // not saved.
    QList<SearchProviderConfig> services = readSearchList(setting(searchProvidersKey));
    for (const ProviderConfig &provider : providers()) {
        if (!supportsDeepSeekSearch(provider))
            continue;
        const bool bound = std::any_of(services.cbegin(), services.cend(), [&](const auto &service) {
            return service.textProviderId == provider.id;
        });
        if (!bound)
            services.append(implicitDeepSeekSearchService(provider));
    }
    return services;
}

std::optional<SearchProviderConfig> ChatStore::selectedSearchProvider()
{
    const std::optional<QString> selected = setting(searchProviderIdKey);
    for (const SearchProviderConfig &service : searchProviders()) {
        // With a stored id only an exact match counts, so an id whose service is gone selects
        // nothing. Only when no id was ever stored does the first service bound to a text provider
        // win.
        if (selected ? service.id == *selected : service.textProviderId.has_value())
            return service;
    }
    return std::nullopt;
}

// Checks everything first, then changes the key, then the list. A bound service must find a usable
// key at its provider; any other needs a typed key or one already stored for it.
QCoro::Task<> ChatStore::saveSearchProvider(SearchProviderConfig service, QString apiKey)
{
    const QString key = apiKey.trimmed();
    std::optional<SearchProviderConfig> existing;
    for (const SearchProviderConfig &stored : searchProviders()) {
        if (stored.id == service.id)
            existing = stored;
    }
    if (service.name.trimmed().isEmpty() || service.id.isEmpty()
        || service.maxResults < SearchProviderConfig::minMaxResults
        || service.maxResults > SearchProviderConfig::maxMaxResults)
        throw FormatError(T(u"i18n.search_name_and_count_required"_s));
    (void)validateBaseUrl(service.endpoint);
    if (service.textProviderId) {
        const std::optional<QString> providerKey = co_await searchApiKey(service);
        if (!providerKey || providerKey->trimmed().isEmpty())
            throw FormatError(T(u"i18n.search_text_key_unavailable"_s));
    } else if (key.isEmpty()) {
        // A blank key field may reuse the stored key only if kind and endpoint are unchanged and
        // the service had its own key before. Changing the endpoint therefore demands the key
        // again, so it is not carried over to another address.
        const bool replacesKeyedService = existing && !existing->textProviderId
                                          && existing->service == service.service
                                          && existing->endpoint == service.endpoint;
        std::optional<QString> storedKey;
        if (replacesKeyedService)
            storedKey = co_await secrets().read(SecretStore::searchEntry(service.id));
        if (!storedKey || storedKey->isEmpty())
            throw FormatError(T(u"i18n.enter_the_search_api_key"_s));
    }
    if (hasControlCharacter(key))
        throw FormatError(T(u"i18n.api_keys_cannot_contain_line"_s));

    // A bound service borrows its key, so its own entry is removed. With no binding and a blank
    // field the stored entry stays. This runs before the list changes: if the secret store throws,
    // the list is untouched.
    if (service.textProviderId)
        co_await secrets().remove(SecretStore::searchEntry(service.id));
    else if (!key.isEmpty())
        co_await secrets().write(SecretStore::searchEntry(service.id), key);

    {
        Transaction transaction(db());
        // Read again because other code may have run during the awaits. It uses the stored list
        // and not searchProviders(), which would save the derived services too.
        QList<SearchProviderConfig> services = readSearchList(
            settingValue(transaction, searchProvidersKey));
        // Replacing means removing and appending, so saving a in a, b, c gives b, c, a.
        services.removeIf([&](const auto &stored) { return stored.id == service.id; });
        services.append(service);
        putSetting(transaction, searchProvidersKey, writeSearchList(services));
        // The first service saved while nothing is selected becomes the selection; an existing
        // choice is kept.
        const std::optional<QString> selected = settingValue(transaction, searchProviderIdKey);
        if (!selected || selected->isEmpty())
            putSetting(transaction, searchProviderIdKey, service.id);
        transaction.commit();
    }
    announceChange();
}

// A derived service has no stored entry, so for it the list stays the same and only a matching
// selection is cleared.
QCoro::Task<> ChatStore::deleteSearchProvider(QString serviceId)
{
    co_await secrets().remove(SecretStore::searchEntry(serviceId));
    {
        Transaction transaction(db());
        QList<SearchProviderConfig> services = readSearchList(
            settingValue(transaction, searchProvidersKey));
        services.removeIf([&](const auto &stored) { return stored.id == serviceId; });
        putSetting(transaction, searchProvidersKey, writeSearchList(services));
        // Deleting the selected service also switches search off, as no service is left chosen for
        // it.
        if (settingValue(transaction, searchProviderIdKey) == serviceId) {
            putSetting(transaction, searchProviderIdKey, QString());
            putSetting(transaction, searchEnabledKey, u"0"_s);
        }
        transaction.commit();
    }
    announceChange();
}

QCoro::Task<std::optional<QString>> ChatStore::searchApiKey(SearchProviderConfig service)
{
    if (!service.textProviderId)
        co_return co_await secrets().read(SecretStore::searchEntry(service.id));
    // The this-> is required: the new local is already in scope in its own initialiser and would
    // hide the method.
    const std::optional<ProviderConfig> provider = this->provider(*service.textProviderId);
    // The provider's key is handed out only for the DeepSeek service at its expected endpoint. Any
    // other combination gives no key, which makes saveSearchProvider() refuse the service.
    if (!provider || !supportsDeepSeekSearch(*provider) || service.service != SearchService::deepseek
        || service.endpoint != deepSeekSearchEndpoint())
        co_return std::nullopt;
    co_return co_await apiKey(provider->id);
}

// ---- Speech services

QList<VoiceProviderConfig> ChatStore::voiceProviders()
{
    // Readers get an empty list when the stored one cannot be read. Writers must call
    // readVoiceList() directly, so that the error stops them before they overwrite it.
    try {
        return readVoiceList(setting(voiceProvidersKey));
    } catch (const FormatError &) {
        return {};
    }
}

// Both models must be allowed at the address. The stored list is read once before the key step
// only to make an unreadable list fail while the secret store is still unchanged.
QCoro::Task<> ChatStore::saveVoiceProvider(VoiceProviderConfig service, std::optional<QString> apiKey)
{
    co_await StorefrontPolicy::instance().requireAllowed(service.baseUrl, service.asrModel);
    co_await StorefrontPolicy::instance().requireAllowed(service.baseUrl, service.ttsModel);
    const QString key = apiKey.value_or(QString()).trimmed();
    if (hasControlCharacter(key))
        throw FormatError(T(u"i18n.api_keys_cannot_contain_line"_s));
    (void)readVoiceList(setting(voiceProvidersKey));

    // With a blank key and no binding neither branch runs, and the key stored earlier stays in
    // use.
    if (!key.isEmpty())
        co_await secrets().write(SecretStore::voiceEntry(service.id), key);
    else if (service.textProviderId)
        co_await secrets().remove(SecretStore::voiceEntry(service.id));

    Transaction transaction(db());
    // The await above may have let another save through, so the earlier read cannot be reused.
    QList<VoiceProviderConfig> services = readVoiceList(settingValue(transaction, voiceProvidersKey));
    services.removeIf([&](const auto &stored) { return stored.id == service.id; });
    services.append(service);
    putSetting(transaction, voiceProvidersKey, writeVoiceList(services));
    transaction.commit();
}

QCoro::Task<> ChatStore::deleteVoiceProvider(QString serviceId)
{
    (void)readVoiceList(setting(voiceProvidersKey));
    co_await secrets().remove(SecretStore::voiceEntry(serviceId));
    {
        Transaction transaction(db());
        QList<VoiceProviderConfig> services = readVoiceList(
            settingValue(transaction, voiceProvidersKey));
        services.removeIf([&](const auto &stored) { return stored.id == serviceId; });
        putSetting(transaction, voiceProvidersKey, writeVoiceList(services));
        transaction.commit();
    }
    // Recognition and synthesis are selected separately and may both name the deleted service, so
    // each is compared and cleared on its own.
    for (const QString &key : {u"voice_asr_id"_s, u"voice_tts_id"_s}) {
        if (setting(key) == serviceId)
            saveSetting(key, QString());
    }
}

// Names the possible entries without checking that they exist; a bound service is listed too. One
// unreadable list costs only its own names, as each is caught separately.
QStringList ChatStore::secretEntryNames()
{
    QStringList names;
    Statement query = db().prepare("SELECT id FROM providers ORDER BY id");
    while (query.step())
        names.append(SecretStore::providerEntry(query.integer(0)));
    try {
        for (const SearchProviderConfig &service : readSearchList(setting(searchProvidersKey)))
            names.append(SecretStore::searchEntry(service.id));
    } catch (const FormatError &) {
        qWarning("the stored search services cannot be read; their keys are left to the keyring clear");
    }
    try {
        for (const VoiceProviderConfig &service : readVoiceList(setting(voiceProvidersKey)))
            names.append(SecretStore::voiceEntry(service.id));
    } catch (const FormatError &) {
        qWarning("the stored speech services cannot be read; their keys are left to the keyring clear");
    }
    return names;
}

QCoro::Task<std::optional<QString>> ChatStore::voiceApiKey(VoiceProviderConfig service)
{
    if (!service.textProviderId)
        co_return co_await secrets().read(SecretStore::voiceEntry(service.id));
    const std::optional<ProviderConfig> provider = this->provider(*service.textProviderId);
    // The provider's key is lent only if canReuseVoiceKey() accepts this protocol and address for
    // it.
    if (!provider || !canReuseVoiceKey(service.protocol, service.baseUrl, *provider))
        co_return std::nullopt;
    co_return co_await apiKey(provider->id);
}

// ---- Chat selection

std::optional<ChatSelection> ChatStore::lastChatSelection()
{
    return ChatSelection::tryParse(setting(lastChatSelectionKey));
}

void ChatStore::saveLastChatSelection(const ChatSelection &selection)
{
    // Both settings receive the same JSON in one transaction, so one is not committed without the
    // other.
    Transaction transaction(db());
    putSetting(transaction, lastChatSelectionKey, selection.toJson());
    putSetting(transaction, watchChatSelectionKey, selection.toJson());
    transaction.commit();
}

} // namespace talvane
