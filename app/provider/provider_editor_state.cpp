/*
 * Holds a provider as form fields and as JSON text, and turns whichever view is shown into a
 * configuration to list models with or to save. openModelList() and save() both start from
 * currentValue(), so invalid input throws before the busy flag is set. A freshly fetched model
 * list is remembered in m_lastFetched, which lets a later save() file it under the provider's id.
 * The coroutines hold a QPointer to the editor, because it may be destroyed while they are
 * suspended.
 */
#include "provider/provider_editor_state.h"

#include "api/api_exception.h"
#include "api/model_api_client.h"
#include "core/base_url.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/provider_presets.h"
#include "i18n/i18n.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QString prettyJson(const Json &object)
{
    // Non-ASCII text stays readable instead of being escaped, and invalid UTF-8 is replaced, where
    // the default handler would throw.
    return QString::fromStdString(object.dump(2, ' ', false, Json::error_handler_t::replace));
}

/// The JSON text as an object, or none when it is not one.
std::optional<Json> jsonObject(const QString &text)
{
    std::optional<Json> value = jsonTryParse(text);
    // Valid JSON such as an array or a bare number is rejected too, so callers can look up and
    // assign members by name.
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

/// Scheme, host and port: where a key goes.
bool sameOrigin(const QString &a, const QString &b)
{
    const QUrl left(a);
    const QUrl right(b);
    // The path is ignored, so a new path on the same host still matches. A missing port reads as
    // -1, so an address with ":443" written out differs from one without a port.
    return left.scheme().compare(right.scheme(), Qt::CaseInsensitive) == 0 && left.host() == right.host()
           && left.port(-1) == right.port(-1);
}

} // namespace

ProviderEditorState::ProviderEditorState(std::optional<ProviderPreset> preset,
                                         std::optional<ProviderConfig> config, QObject *parent)
    : QObject(parent), m_edited(std::move(config))
{
    // An edited provider wins over a preset when both are given. Its saved key is not loaded:
    // m_key stays empty, which save() and openModelList() take as "use the saved key".
    if (m_edited) {
        m_name = m_edited->name;
        m_baseUrl = m_edited->baseUrl;
        m_model = m_edited->model;
        m_protocol = m_edited->protocol;
        m_presetId = m_edited->presetId;
        // The matched id goes into m_presetId only, not into m_edited, and reaches the store with
        // the next save.
        if (!m_presetId) {
            if (const std::optional<ProviderPreset> matched = presetForProvider(*m_edited))
                m_presetId = matched->presetId;
        }
    } else if (preset) {
        m_name = T(preset->name);
        m_baseUrl = preset->baseUrl;
        m_model = preset->model;
        m_protocol = preset->protocol;
        m_presetId = preset->presetId;
    }
}

void ProviderEditorState::setBaseUrl(const QString &text)
{
    m_baseUrl = text;
    Q_EMIT keyHelpAddressChanged();
}

void ProviderEditorState::setJson(const QString &text)
{
    m_json = text;
    // The text is not parsed here, and any edit may touch its "baseUrl" member.
    Q_EMIT keyHelpAddressChanged();
}

void ProviderEditorState::setProtocol(ApiProtocol protocol)
{
    m_protocol = protocol;
    Q_EMIT protocolChanged(protocol);
}

ProviderImport ProviderEditorState::formValue() const
{
    ProviderImport value;
    value.config.name = m_name.trimmed();
    value.config.model = m_model.trimmed();
    // Checked after trimming, so a name of spaces alone counts as empty.
    if (value.config.name.isEmpty() || value.config.model.isEmpty())
        throw FormatError(T(u"i18n.service_name_and_model_cannot"_s));
    value.config.baseUrl = validateBaseUrl(m_baseUrl);
    value.config.id = m_edited ? m_edited->id : 0;
    value.config.protocol = m_protocol;
    value.config.presetId = m_presetId;
    // A blank key is let through; whether one is required depends on the saved provider and is
    // decided in save() and openModelList().
    value.apiKey = m_key.trimmed();
    return value;
}

ProviderImport ProviderEditorState::jsonValue() const
{
    ProviderImport value = importProviderJson(m_json, m_edited ? m_edited->id : 0);
    // Deleting "presetId" from the JSON therefore does not clear it, as the editor's own id fills
    // the gap.
    if (!value.config.presetId)
        value.config.presetId = m_presetId;
    return value;
}

ProviderImport ProviderEditorState::currentValue() const
{
    return m_jsonMode ? jsonValue() : formValue();
}

QString ProviderEditorState::formJson() const
{
    Json object = Json::object();
    object["name"] = jsonString(m_name.trimmed());
    object["protocol"] = jsonString(apiProtocolWireId(m_protocol));
    object["baseUrl"] = jsonString(m_baseUrl.trimmed());
    object["model"] = jsonString(m_model.trimmed());
    // Holds only a key entered in this editor; an edit with nothing typed gives "".
    object["apiKey"] = jsonString(m_key.trimmed());
    if (m_presetId)
        object["presetId"] = jsonString(*m_presetId);
    return prettyJson(object);
}

void ProviderEditorState::switchMode(bool toJson)
{
    if (toJson == m_jsonMode)
        return;
    if (toJson) {
        m_json = formJson();
    } else {
        // Parsed into a local first: if this throws, no field has been overwritten and the JSON
        // view stays.
        const ProviderImport value = jsonValue();
        m_name = value.config.name;
        m_baseUrl = value.config.baseUrl;
        m_model = value.config.model;
        m_key = value.apiKey;
        m_protocol = value.config.protocol;
        m_presetId = value.config.presetId;
        Q_EMIT protocolChanged(m_protocol);
    }
    // Set before the signals below, so a slot calling keyHelpAddress() or currentValue() reads the
    // view now shown.
    m_jsonMode = toJson;
    Q_EMIT textsChanged();
    Q_EMIT jsonModeChanged(m_jsonMode);
    Q_EMIT keyHelpAddressChanged();
}

void ProviderEditorState::applyScannedKey(const QString &key)
{
    if (!m_jsonMode) {
        m_key = key;
    } else {
        std::optional<Json> object = jsonObject(m_json);
        if (!object)
            throw FormatError(T(u"i18n.fix_the_configuration_json_before"_s));
        (*object)["apiKey"] = jsonString(key);
        // The whole text is written anew: other members keep their values, but the user's own
        // spacing is lost.
        m_json = prettyJson(*object);
    }
    Q_EMIT textsChanged();
}

void ProviderEditorState::applyChosenModel(const QString &model)
{
    if (!m_jsonMode) {
        m_model = model;
    } else {
        std::optional<Json> object = jsonObject(m_json);
        if (!object)
            throw FormatError(T(u"i18n.the_configuration_must"_s));
        (*object)["model"] = jsonString(model);
        m_json = prettyJson(*object);
    }
    Q_EMIT textsChanged();
}

QString ProviderEditorState::keyHelpAddress() const
{
    if (!m_jsonMode)
        return m_baseUrl;
    const std::optional<Json> object = jsonObject(m_json);
    if (!object)
        return {};
    const auto member = object->find("baseUrl");
    // Half-typed JSON is normal here, so a missing or non-text member gives an empty address;
    // get() on a non-string would throw.
    if (member == object->end() || !member->is_string())
        return {};
    return QString::fromStdString(member->get<std::string>());
}

bool ProviderEditorState::savedKeyMayGoTo(const ProviderConfig &config) const
{
    return m_edited && sameOrigin(config.baseUrl, m_edited->baseUrl);
}

void ProviderEditorState::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

QCoro::Task<ModelListOffer> ProviderEditorState::openModelList()
{
    // Read before busy is set, so a validation error leaves the flag alone.
    const ProviderImport value = currentValue();
    // Both keys start as the typed one. Only requestKey may later take the saved key, so an empty
    // typedKey keeps recording that nothing was typed.
    ModelListPlan plan{.config = value.config, .requestKey = value.apiKey, .typedKey = value.apiKey};
    QPointer guard(this);
    setBusy(true);
    try {
        if (plan.typedKey.isEmpty() && savedKeyMayGoTo(plan.config)) {
            const std::optional<QString> saved = co_await ChatStore::instance().apiKey(m_edited->id);
            // The editor may have gone during the wait; throwing avoids touching its members, and
            // the handler below checks the guard again.
            if (!guard)
                throw StateError(u"editor closed"_s);
            plan.requestKey = saved.value_or(QString());
        }
        // With a blank key and the address moved to another host, the saved key was not looked up,
        // and the first message says why a key is needed. Otherwise the general message applies.
        if (plan.requestKey.isEmpty()) {
            if (plan.typedKey.isEmpty() && m_edited && !savedKeyMayGoTo(plan.config))
                throw FormatError(T(u"i18n.enter_key_for_new_host"_s));
            throw FormatError(T(u"i18n.enter_an_api_key_first"_s));
        }
        // Stricter than the key rule: changing only the path from /v1 to /v2 may still use the
        // saved key, but neither reads nor writes the cache. A typed key also forces a fresh
        // fetch.
        plan.cacheAllowed = m_edited && plan.typedKey.isEmpty()
                            && plan.config.baseUrl == m_edited->baseUrl
                            && plan.config.protocol == m_edited->protocol;
        ModelListOffer offer{.plan = plan, .models = {}, .updatedAt = {}};
        std::optional<CachedModelList> cache;
        if (plan.cacheAllowed)
            cache = ChatStore::instance().cachedModels(plan.config);
        if (cache) {
            offer.models = cache->models;
            offer.updatedAt = cache->fetchedAt;
        } else {
            offer.models = co_await fetchFresh(plan);
            if (!guard)
                throw StateError(u"editor closed"_s);
            offer.updatedAt = QDateTime::currentDateTime();
        }
        setBusy(false);
        co_return offer;
    } catch (...) {
        if (guard)
            setBusy(false);
        throw;
    }
}

QCoro::Task<QStringList> ProviderEditorState::fetchFresh(ModelListPlan plan)
{
    QPointer guard(this);
    QStringList models;
    {
        ModelApiClient client(plan.config, plan.requestKey);
        models = co_await client.fetchModels();
    }
    // Thrown before anything is stored, so an empty answer replaces neither m_lastFetched nor the
    // cache.
    if (models.isEmpty())
        throw ApiException(T(u"i18n.the_service_returned_no_usable"_s), ApiErrorKind::other, false);
    // Only this member needs the editor alive; the cache write below works from the plan and still
    // runs if the editor has closed.
    if (guard)
        m_lastFetched = FetchedModelList{plan.config.baseUrl, plan.typedKey, plan.config.protocol,
                                         models};
    if (plan.cacheAllowed) {
        try {
            ChatStore::instance().saveModelCache(plan.config, models);
        } catch (const std::exception &error) {
            // The cache is a convenience, so a failed write is logged and the fetched list is
            // still returned.
            qWarning("Model list not cached: %s", error.what());
        }
    }
    co_return models;
}

QCoro::Task<std::optional<qint64>> ProviderEditorState::save()
{
    if (m_busy)
        co_return std::nullopt;
    const ProviderImport value = currentValue();
    // A blank key is accepted only for an edit whose address is still on the saved origin.
    if (value.apiKey.isEmpty()) {
        if (!m_edited)
            throw FormatError(T(u"i18n.enter_an_api_key"_s));
        if (!savedKeyMayGoTo(value.config))
            throw FormatError(T(u"i18n.enter_key_for_new_host"_s));
    }
    QPointer guard(this);
    setBusy(true);
    qint64 id = 0;
    // Named, not a conditional inside the co_await expression: GCC 12
    // destroys such temporaries twice.
    std::optional<QString> key;
    // Stays unset for a blank key, so the store gets no key rather than an empty one.
    if (!value.apiKey.isEmpty())
        key = value.apiKey;
    try {
        id = co_await ChatStore::instance().saveProvider(value.config, key);
    } catch (...) {
        if (guard)
            setBusy(false);
        throw;
    }
    // The provider is already saved, so its id is still returned; only the hand-over from
    // m_lastFetched is skipped.
    if (!guard)
        co_return id;
    // The list must come from the same address, protocol and typed key. Fetching with one key and
    // then typing another leaves the cache unwritten here.
    if (m_lastFetched && m_lastFetched->baseUrl == value.config.baseUrl
        && m_lastFetched->protocol == value.config.protocol && m_lastFetched->typedKey == value.apiKey) {
        ProviderConfig saved = value.config;
        // In add mode value.config.id is 0, so the copy takes the id the store returned.
        saved.id = id;
        try {
            ChatStore::instance().saveModelCache(saved, m_lastFetched->models);
        } catch (const std::exception &error) {
            qWarning("Model list not cached: %s", error.what());
        }
    }
    co_return id;
}

} // namespace talvane
