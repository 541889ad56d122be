/*
 * Holds the model chooser's selection and model list, and turns a choice into the chosen signal
 * once the storefront policy agrees. Selecting a provider clears the old list and starts a cache
 * read; fetchModels replaces the list from the server. m_requests numbers both kinds of request so
 * that a late cache read can tell it is outdated, and m_fetching blocks a second fetch or a
 * provider change meanwhile. After each wait the coroutines check through a QPointer that the
 * object still exists before touching it.
 */
#include "chat/chat_model_selector_state.h"

#include "core/storefront_policy.h"
#include "i18n/i18n.h"

#include <QPointer>
#include <QSet>

namespace talvane {

ChatModelSelectorState::ChatModelSelectorState(QList<ProviderConfig> providers, QList<ChatTopic> topics,
                                               std::optional<qint64> providerId,
                                               std::optional<QString> model, LoadModels loadModels,
                                               CachedModels cachedModels, QObject *parent)
    : QObject(parent), m_providers(std::move(providers)), m_topics(std::move(topics)),
      m_loadModels(std::move(loadModels)), m_cachedModels(std::move(cachedModels))
{
    Q_ASSERT(!m_providers.isEmpty());
    std::optional<qsizetype> found;
    for (qsizetype i = 0; providerId && i < m_providers.size(); ++i) {
        if (m_providers.at(i).id == *providerId) {
            found = i;
            break;
        }
    }
    m_selected = found.value_or(0);
    // The given model is used only if its provider was found. With providers 1 and 2 and a wanted
    // id of 9, index 0 is selected with provider 1's own model.
    m_manualModel = found && model ? *model : selectedProvider().model;
    // shownProviders and catalogModels ask the policy afresh at each call, so forwarding its
    // signal is enough to make a listener read the new result.
    connect(&StorefrontPolicy::instance(), &StorefrontPolicy::changed, this,
            &ChatModelSelectorState::changed);
    // The task is not awaited: a QCoro coroutine starts at once and runs on after its task object
    // is dropped.
    loadCache();
}

QList<ProviderConfig> ChatModelSelectorState::shownProviders() const
{
    const StorefrontPolicy &policy = StorefrontPolicy::instance();
    QList<ProviderConfig> shown;
    for (const ProviderConfig &provider : m_providers) {
        // m_selected indexes m_providers, not this filtered list, so positions in the result must
        // not be used as selection indexes; go by provider id.
        if (!policy.blocks(provider.baseUrl, provider.model, provider.presetId.value_or(QString())))
            shown.append(provider);
    }
    return shown;
}

QStringList ChatModelSelectorState::recentModels() const
{
    const qint64 providerId = selectedProvider().id;
    QStringList recent;
    QSet<QString> seen;
    for (const ChatTopic &topic : m_topics) {
        // The first occurrence decides the order: topics with models a, b, a, c give a, b, c.
        if (topic.providerId != providerId || topic.model.isEmpty() || seen.contains(topic.model))
            continue;
        seen.insert(topic.model);
        recent.append(topic.model);
        if (recent.size() == maxRecentModels)
            break;
    }
    return recent;
}

void ChatModelSelectorState::setManualModel(const QString &text)
{
    // No signal is sent, because the text came from the user; manualModelReplaced is for
    // replacements made by the state itself.
    m_manualModel = text;
}

void ChatModelSelectorState::setSearchText(const QString &text)
{
    m_searchText = text;
}

QStringList ChatModelSelectorState::catalogModels() const
{
    const StorefrontPolicy &policy = StorefrontPolicy::instance();
    QStringList allowed;
    for (const QString &model : m_loaded) {
        // m_loaded stays unfiltered, so ids blocked now can reappear after a policy change without
        // another fetch.
        if (!policy.blocks(QString(), model))
            allowed.append(model);
    }
    return allowed;
}

QString ChatModelSelectorState::serverRowTitleKey() const
{
    if (m_fetching)
        return QStringLiteral("i18n.fetching_models");
    return m_listShown ? QStringLiteral("i18n.refresh_model_list")
                       : QStringLiteral("i18n.fetch_models_from_server");
}

QString ChatModelSelectorState::serverRowSubtitle() const
{
    if (!m_listTime)
        return QString();
    return F(m_fromCache ? QStringLiteral("i18n.cached_at") : QStringLiteral("i18n.updated_at"),
             {formatListTime(*m_listTime)});
}

QString ChatModelSelectorState::formatListTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QCoro::Task<> ChatModelSelectorState::choose(QString model)
{
    QPointer<ChatModelSelectorState> self(this);
    // A copy, because the selection may change during the policy check; chosen must carry the
    // provider the check was made for.
    const ProviderConfig provider = selectedProvider();
    try {
        const QString baseUrl = provider.baseUrl;
        const QString presetId = provider.presetId.value_or(QString());
        co_await StorefrontPolicy::instance().requireAllowed(baseUrl, model, presetId);
    } catch (const StorefrontRestrictedException &) {
        if (self) {
            m_error = T(QString::fromLatin1(StorefrontRestrictedException::key));
            Q_EMIT changed();
        }
        co_return;
    } catch (const std::exception &error) {
        if (self) {
            m_error = QString::fromUtf8(error.what());
            Q_EMIT changed();
        }
        co_return;
    }
    if (!self)
        co_return;
    Q_EMIT chosen(ChatModelSelection{provider.id, model});
}

QCoro::Task<> ChatModelSelectorState::useManual()
{
    const QString model = m_manualModel.trimmed();
    if (model.isEmpty()) {
        m_error = T(QStringLiteral("i18n.enter_model_id_prompt"));
        Q_EMIT changed();
        co_return;
    }
    co_await choose(model);
}

void ChatModelSelectorState::selectProvider(qint64 providerId)
{
    if (m_fetching || selectedProvider().id == providerId)
        return;
    for (qsizetype i = 0; i < m_providers.size(); ++i) {
        if (m_providers.at(i).id != providerId)
            continue;
        // The whole list state is emptied before loadCache runs, since that may end without
        // changing anything and would otherwise leave the former provider's models on show. An
        // unknown id never gets here and changes nothing.
        m_selected = i;
        m_manualModel = selectedProvider().model;
        m_searchText.clear();
        m_loaded.clear();
        m_listShown = false;
        m_listTime.reset();
        m_fromCache = false;
        m_error.reset();
        Q_EMIT manualModelReplaced(m_manualModel);
        Q_EMIT searchTextReplaced(m_searchText);
        Q_EMIT changed();
        loadCache();
        return;
    }
}

QCoro::Task<> ChatModelSelectorState::loadCache()
{
    QPointer<ChatModelSelectorState> self(this);
    // If the read for one provider has number 1 and the next selection starts number 2, the first
    // result finds 1 != 2 and is dropped.
    const int request = ++m_requests;
    const ProviderConfig provider = selectedProvider();
    std::optional<CachedModelList> cached;
    try {
        if (m_cachedModels)
            cached = co_await m_cachedModels(provider);
    } catch (const std::exception &error) {
        qWarning("Cached model list not read: %s", error.what());
    }
    if (!self || request != m_requests || selectedProvider().id != provider.id || m_fetching || !cached
        || !cached->matches(provider))
        co_return;
    m_loaded = cached->models;
    m_listShown = true;
    m_listTime = cached->fetchedAt;
    m_fromCache = true;
    Q_EMIT changed();
}

QCoro::Task<> ChatModelSelectorState::fetchModels()
{
    if (m_fetching)
        co_return;
    QPointer<ChatModelSelectorState> self(this);
    // Outdates a cache read still under way, which could otherwise finish after this fetch and put
    // the older list over the new one.
    ++m_requests;
    const ProviderConfig provider = selectedProvider();
    // Set before the first wait, so a second call returns at the top and selectProvider refuses to
    // switch.
    m_fetching = true;
    m_error.reset();
    Q_EMIT changed();
    QStringList fetched;
    std::optional<QString> failure;
    try {
        fetched = co_await m_loadModels(provider);
        // An empty answer counts as a failure, so a list already shown is not replaced by nothing.
        if (fetched.isEmpty())
            failure = T(QStringLiteral("i18n.no_usable_models_manual"));
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (selectedProvider().id == provider.id) {
        if (failure) {
            // The earlier list stays in place after a failure; the wording depends on whether
            // there is one to fall back on.
            m_error = F(m_listShown ? QStringLiteral("i18n.model_list_refresh_failed_cached")
                                    : QStringLiteral("i18n.model_list_fetch_failed_manual"),
                        {*failure});
        } else {
            m_loaded = fetched;
            m_listShown = true;
            m_listTime = QDateTime::currentDateTime();
            m_fromCache = false;
        }
    }
    // Cleared on success and failure alike, and only after the result is stored, so one changed
    // signal covers both.
    m_fetching = false;
    Q_EMIT changed();
}

} // namespace talvane
