// The chat's choice of model and provider: the model chooser, the model lists
// it fetches, and the provider editor.

#include "chat/chat_home_state.h"

#include "api/api_exception.h"
#include "api/model_api_client.h"
#include "chat/chat_model_selector_state.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"

#include <QScopeGuard>

#include <algorithm>

namespace talvane {

namespace {

// Wraps the store's direct read in a task, the form the selector's callback needs. It depends on
// the store alone, so it does not need the chat state to be alive.
QCoro::Task<std::optional<CachedModelList>> readModelCache(ChatStore *store, ProviderConfig provider)
{
    co_return store->cachedModels(provider);
}

} // namespace

void ChatHomeState::setModelChooser(ModelChooser chooser)
{
    m_modelChooser = std::move(chooser);
}

void ChatHomeState::setProviderEditorOpener(ProviderEditorOpener opener)
{
    m_providerEditor = std::move(opener);
}

std::optional<qint64> ChatHomeState::currentProviderChoice() const
{
    // While a topic is open its own row decides, and the selection kept for a new chat is not
    // consulted.
    return m_topic ? m_topic->providerId : m_selectedProviderId;
}

std::optional<QString> ChatHomeState::currentModelChoice() const
{
    return m_topic ? std::optional(m_topic->model) : m_selectedModel;
}

QCoro::Task<> ChatHomeState::changeModel()
{
    if (!mounted())
        co_return;
    // Worked out before the chooser opens, because the reload further down can replace both the
    // messages and the error. It holds when an error is showing, the last message is the user's
    // and some message in the topic carries attachments, not necessarily the last one.
    const bool retryAfterChange =
        m_errorText && !m_messages.isEmpty() && m_messages.last().role == QStringLiteral("user")
        && std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [](const ChatMessage &message) { return !message.attachments.isEmpty(); });
    // Tested before the busy flags, so without providers the settings are asked for even during a
    // reply.
    if (m_providers.isEmpty()) {
        Q_EMIT modelSettingsRequested();
        co_return;
    }
    if (m_replying || m_sending || m_importing) {
        notify(QStringLiteral("i18n.stop_the_current_response_before"));
        co_return;
    }
    if (!m_modelChooser)
        co_return;
    QPointer<ChatHomeState> self(this);
    // Remembers which chat the choice is for, with none standing for a new chat. If topic 4 was
    // open and topic 5 or a new chat is on screen when the chooser closes, the choice is dropped.
    const std::optional<qint64> topicId = m_topic ? std::optional(m_topic->id) : std::nullopt;
    ChatStore *store = &m_store;
    // The callbacks hold a guarded pointer to the state and a plain one to the store, which
    // outlives it, so the selector can still call them after the state has gone.
    auto selector = std::make_unique<ChatModelSelectorState>(
        m_providers, m_topics, currentProviderChoice(), currentModelChoice(),
        [self, store](ProviderConfig provider) {
            return fetchModelList(self, store, std::move(provider));
        },
        [store](ProviderConfig provider) { return readModelCache(store, std::move(provider)); });
    // A local copy keeps the callable and its captures alive until the page completes, even if the
    // member is replaced or the state is destroyed meanwhile.
    const ModelChooser chooser = m_modelChooser;
    QCoro::Task<std::optional<ChatModelSelection>> chooserPage = chooser(std::move(selector));
    const std::optional<ChatModelSelection> choice = co_await std::move(chooserPage);
    if (!choice || !self || !mounted())
        co_return;
    if ((m_topic ? std::optional(m_topic->id) : std::nullopt) != topicId)
        co_return;
    try {
        if (!m_topic) {
            m_selectedProviderId = choice->providerId;
            m_selectedModel = choice->model;
            m_errorText.reset();
            m_errorAction = ChatErrorAction::none;
            Q_EMIT changed();
        } else {
            // The row is written before the reload so that the reload reads the new choice. If the
            // write throws, the reload and the saving of the last selection are both skipped.
            m_store.updateTopic(*topicId,
                                TopicChanges{.model = choice->model, .providerId = choice->providerId});
            co_await load();
            if (!self)
                co_return;
            if (mounted()) {
                // Decided after the reload so that this has the last word on the error card: an
                // unanswered question in a chat with attachments keeps a card offering a retry,
                // and otherwise the card is cleared.
                if (retryAfterChange) {
                    setError(T(QStringLiteral("i18n.attachment_model_changed_retry")),
                             ChatErrorAction::retry);
                } else {
                    m_errorText.reset();
                    m_errorAction = ChatErrorAction::none;
                    Q_EMIT changed();
                }
            }
        }
        // Also reached when the state was disposed, but not destroyed, during the reload. A
        // failure here only gives a notice; the choice already applied to the chat stays.
        store->saveLastChatSelection(ChatSelection{choice->providerId, choice->model});
    } catch (const std::exception &error) {
        qWarning("Model choice not stored: %s", error.what());
        if (self)
            notify(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<QStringList> ChatHomeState::loadModels(ProviderConfig provider)
{
    // Hands over to a static coroutine, so that the pending request reaches the state only through
    // a guarded pointer.
    return fetchModelList(this, &m_store, std::move(provider));
}

QCoro::Task<QStringList> ChatHomeState::fetchModelList(QPointer<ChatHomeState> self, ChatStore *store,
                                                       ProviderConfig provider)
{
    // The key is read anew for each request; a missing and an empty key are treated alike, and
    // both end the task with an exception before a client is created.
    const std::optional<QString> key = co_await store->apiKey(provider.id);
    if (!key || key->isEmpty())
        throw ApiException(T(QStringLiteral("i18n.enter_api_key_in_settings")), ApiErrorKind::other);
    auto client = std::make_shared<ModelApiClient>(provider, *key);
    // Held by the chat so that disposing it cancels the request.
    if (self && !self->m_disposed)
        self->m_modelListClients.insert(client);
    // Runs on success and when the fetch throws. Erasing is harmless if the client was never
    // registered or the set has been emptied.
    const auto release = qScopeGuard([self, client] {
        if (self)
            self->m_modelListClients.erase(client);
    });
    const QStringList models = co_await client->fetchModels();
    // An empty answer is returned to the caller but leaves the stored list as it was.
    if (!models.isEmpty()) {
        try {
            store->saveModelCache(provider, models);
        } catch (const std::exception &error) {
            qWarning("Model list not cached: %s", error.what());
        }
    }
    co_return models;
}

QCoro::Task<> ChatHomeState::editCurrentProvider()
{
    if (!mounted())
        co_return;
    const std::optional<ProviderConfig> provider = usableProvider(currentProviderChoice());
    if (!provider) {
        Q_EMIT providersRequested();
        co_return;
    }
    if (!m_providerEditor)
        co_return;
    QPointer<ChatHomeState> self(this);
    const ProviderEditorOpener opener = m_providerEditor;
    // Stays false when the editor throws, so a failure is handled like closing without saving: the
    // chat reloads but the error card is not cleared here.
    bool saved = false;
    try {
        const ProviderConfig edited = *provider;
        saved = co_await opener(edited);
    } catch (const std::exception &error) {
        qWarning("Provider editor failed: %s", error.what());
    }
    if (!self)
        co_return;
    co_await load();
    if (!self)
        co_return;
    // Clearing comes after the reload, so an error that the reload itself put up is removed as
    // well.
    if (saved && mounted()) {
        m_errorText.reset();
        m_errorAction = ChatErrorAction::none;
        Q_EMIT changed();
    }
}

} // namespace talvane
