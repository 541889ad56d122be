/*
 * Holds the state of the chat screen and runs what changes it: loading, drafts, switching chats,
 * sending, streamed or agent replies, and titles. Sending stores the user's message first and then
 * passes the stored history on to the reply, which gathers its text in a shared run object and
 * stores it at the end. Flags for switching, importing, sending and replying keep these paths from
 * overlapping. Coroutines may resume after the object is gone, so they test a QPointer after an
 * await before touching members. A draft is saved only while the composer is known to belong to
 * the current draft key.
 */
#include "chat/chat_home_state.h"

#include "agent/agent_policy.h"
#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/agent_updates.h"
#include "api/api_exception.h"
#include "api/model_api_client.h"
#include "chat/chat_attachment_actions.h"
#include "chat/chat_read_aloud.h"
#include "chat/chat_scroll_controller.h"
#include "chat/chat_speech_service.h"
#include "chat/memory_coordinator.h"
#include "core/app_preferences.h"
#include "core/attachment_store.h"
#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "core/host_channels.h"
#include "core/initial_chat_selection.h"
#include "core/method_channel.h"
#include "core/project_knowledge.h"
#include "core/provider_presets.h"
#include "core/storefront_policy.h"
#include "core/topic_title.h"
#include "i18n/i18n.h"
#include "search/search_exception.h"
#include "search/web_search_reply.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <tuple>

namespace talvane {

// Gathers what one reply produces. It is held by shared_ptr so that the callbacks of the stream
// can go on filling it when the screen state is gone. It keeps its own topic id because another
// chat can be opened during the reply; shows compares the two.
struct ChatHomeState::ReplyRun
{
    qint64 topicId = 0;
    QString text;
    QElapsedTimer stopwatch;
    // Measured from the start of stopwatch, so it includes the knowledge lookup and the web search
    // that run before the first piece of text.
    std::optional<qint64> firstTokenMs;
    std::optional<ReplyUsage> usage;
    QList<SearchSource> searchSources;
    QList<KnowledgeSource> knowledgeSources;
    // Makes a cancelled reply end without an error card, and keeps a streamed one from counting as
    // completed, so it gets no title and is not read aloud. It has to be set before the client is
    // cancelled.
    bool stoppedByUser = false;
    /// Who answers, as the stored reply names them.
    ProviderConfig provider;
    QString model;
    /// Set once the text is stored (at the end of the run, or when the
    /// application quits during it).
    bool stored = false;
};

namespace {

const QString userRole = QStringLiteral("user");
const QString assistantRole = QStringLiteral("assistant");

/// The error card of a failed reply: its text and the actions it offers.
std::pair<QString, ChatErrorAction> replyFailure(std::exception_ptr failure, bool receivedText)
{
    // Handlers are tried in order, so the specific types stand before std::exception, which would
    // otherwise take whatever derives from it.
    try {
        std::rethrow_exception(failure);
    } catch (const SearchException &e) {
        return {QString::fromUtf8(e.what()), ChatErrorAction::search};
    } catch (const ApiException &e) {
        ChatErrorAction action = ChatErrorAction::request;
        switch (e.kind()) {
        case ApiErrorKind::network:
            // When text has already arrived, it is stored as an assistant message, so the question
            // is no longer the last message and retryReply would find nothing to answer. The
            // action request offers its retry only after a user message, whereas retry offers it
            // in any case.
            action = receivedText ? ChatErrorAction::request : ChatErrorAction::retry;
            break;
        case ApiErrorKind::auth:
            action = ChatErrorAction::configure;
            break;
        case ApiErrorKind::model:
            action = ChatErrorAction::model;
            break;
        case ApiErrorKind::context:
            action = ChatErrorAction::context;
            break;
        case ApiErrorKind::other:
            break;
        }
        return {QString::fromUtf8(e.what()), action};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what()), ChatErrorAction::request};
    }
}

/// The budget of a reply's project knowledge: a fifth of the chat's context
/// window within fixed bounds.
int knowledgeBudget(int windowTokens)
{
    // A window of 50,000 tokens gives 10,000 before the bounds apply. The clamp needs the minimum
    // to be no greater than the maximum.
    return std::clamp(windowTokens / 5, ChatHomeState::minimumKnowledgeBudget,
                      ChatHomeState::maximumKnowledgeBudget);
}

/// The last two user messages, newest first: what the knowledge is searched for.
QString knowledgeQuery(const QList<ChatMessage> &history)
{
    QStringList parts;
    // Assistant messages are passed over and do not count towards the two: question A, answer,
    // question B gives B, a line break, then A.
    for (auto it = history.crbegin(); it != history.crend() && parts.size() < 2; ++it) {
        if (it->role == userRole)
            parts.append(it->content);
    }
    return parts.join(u'\n');
}

// False for an empty history and for a message of blanks or attachments alone. The reply then
// skips the web search, as there are no words to search for.
bool lastMessageHasText(const QList<ChatMessage> &history)
{
    return !history.isEmpty() && !history.last().content.trimmed().isEmpty();
}

} // namespace

ChatHomeState::ChatHomeState(ChatStore &store, std::function<void()> onLoaded, QObject *parent)
    : QObject(parent), m_store(store), m_onLoaded(std::move(onLoaded)), m_projectStore(store),
      m_draftStore(store), m_scroll(new ChatScrollController(this)),
      m_memory(new MemoryCoordinator(store, this)),
      m_attachmentActions(new ChatAttachmentActions(*this, AttachmentStore::instance(), this)),
      m_readAloud(new ChatReadAloud(store, VoiceAudioFolder(), this))
{
    connect(m_readAloud, &ChatReadAloud::changed, this, &ChatHomeState::changed);
    connect(m_readAloud, &ChatReadAloud::notice, this, &ChatHomeState::notify);
    // Each edit starts the timer again, so the draft is saved draftDelayMs after the last edit and
    // not once per keystroke.
    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(draftDelayMs);
    connect(&m_draftTimer, &QTimer::timeout, this, [this] { saveDraft(); });
    m_replyTicker.setInterval(replyTickMs);
}

ChatHomeState::~ChatHomeState()
{
    // Returns at once when dispose has already been called, so the owner may dispose of the state
    // earlier.
    dispose();
}

void ChatHomeState::start()
{
    m_agentSubscription = connect(
        &AgentUpdates::instance(), &AgentUpdates::taskChanged, this,
        [this](const std::shared_ptr<AgentTask> &task) {
            if (!task || !mounted() || !m_topic || task->topicId != m_topic->id || !task->userMessageId)
                return;
            // The changes of this state's own runner arrive through the connection made in
            // requestAgentReply.
            if (m_agentRunner && m_agentRunner->task() && m_agentRunner->task()->id == task->id)
                return;
            m_agentTasks.insert(*task->userMessageId, *task);
            Q_EMIT changed();
            // During a run only the task entry is replaced. Reading the whole chat again waits
            // until no runner is active.
            if (!AgentRunner::active())
                load();
        });
    serveMenu();
    m_readAloud->removeStaleFiles(QDateTime::currentDateTime());
    load();
}

void ChatHomeState::serveMenu()
{
    m_menuChannel = std::make_unique<MethodChannel>(hostChannels::desktopMenu, BinaryMessenger::host());
    QPointer<ChatHomeState> self(this);
    // The handler is no coroutine itself: a coroutine lambda's captures would
    // die with the handler while the call is suspended.
    m_menuChannel->setMethodCallHandler(
        [self](MethodCall call) { return menuCommand(self, std::move(call)); });
}

QCoro::Task<MethodReply> ChatHomeState::menuCommand(QPointer<ChatHomeState> self, MethodCall call)
{
    // A command that comes while an overlay is open or after disposal is dropped but still
    // answered with success. Without an overlay test set, no overlay is assumed.
    if (!self || !self->mounted() || (self->m_overlayOpen && self->m_overlayOpen()))
        co_return MethodReply::success();
    if (call.method == hostChannels::newConversationMethod)
        co_await self->newTopic();
    else if (call.method == hostChannels::settingsMethod)
        Q_EMIT self->settingsRequested();
    co_return MethodReply::success();
}

void ChatHomeState::setOverlayTest(std::function<bool()> overlayOpen)
{
    m_overlayOpen = std::move(overlayOpen);
}

void ChatHomeState::dispose()
{
    if (m_disposed)
        return;
    disconnect(m_agentSubscription);
    // The save reads the key and the composer before anything else happens.
    m_draftTimer.stop();
    // The task is not awaited, yet the write is over when this call returns: QCoro tasks start
    // running at once, and the draft store's save does its work without suspending.
    saveDraft();
    m_disposed = true;
    m_menuChannel.reset();
    if (m_replyClient)
        m_replyClient->cancel();
    pauseAgentRun();
    m_replyTicker.stop();
    for (const auto &client : m_titleClients)
        client->cancel();
    for (const auto &client : m_modelListClients)
        client->cancel();
    m_scroll->dispose();
    m_memory->dispose();
    m_readAloud->dispose();
}

void ChatHomeState::applicationStateChanged(Qt::ApplicationState state)
{
    // Saves at once, without waiting for the draft timer. detach passes through here for its last
    // save.
    if (state != Qt::ApplicationActive && mounted())
        saveDraft();
}

void ChatHomeState::detach()
{
    pauseAgentRun();
    // The event loop does not run again: the reply's own end would not come.
    if (m_reply) {
        // Set before the cancel below, so that a failure raised by it shows no error card if the
        // reply's ending still runs.
        m_reply->stoppedByUser = true;
        try {
            // This marks the run as stored, which keeps requestReply from adding the same text a
            // second time should it resume after all.
            storeReplyText(m_store, *m_reply);
        } catch (const std::exception &error) {
            qWarning("The unfinished reply was not stored: %s", error.what());
        }
        if (m_replyClient)
            m_replyClient->cancel();
    }
    applicationStateChanged(Qt::ApplicationSuspended);
}

// Returns the id of the new assistant message, or nothing when there is no text or the run is
// already stored. It works on its arguments alone, because requestReply calls it at a point where
// this object may be gone.
std::optional<qint64> ChatHomeState::storeReplyText(ChatStore &store, ReplyRun &run)
{
    if (run.stored || run.text.isEmpty())
        return std::nullopt;
    const qint64 id = store.addMessage(
        run.topicId, assistantRole, run.text, run.model, run.provider,
        NewMessageDetails{.firstTokenMs = run.firstTokenMs,
                          .totalMs = run.stopwatch.elapsed(),
                          .inputTokens = run.usage ? run.usage->inputTokens : std::nullopt,
                          .outputTokens = run.usage ? run.usage->outputTokens : std::nullopt,
                          .searchSources = run.searchSources,
                          .knowledgeSources = run.knowledgeSources});
    // Set after addMessage has returned: if that throws, the text still counts as not stored and
    // can be tried again.
    run.stored = true;
    return id;
}

void ChatHomeState::pauseAgentRun()
{
    // Falls back to the runner that is active anywhere, so a run that this state did not start is
    // paused as well.
    if (m_agentRunner)
        m_agentRunner->pause();
    else if (AgentRunner *active = AgentRunner::active())
        active->pause();
}

// Stops reading aloud when the message being read is missing from m_messages, so it has to be
// called after that list has been replaced.
void ChatHomeState::keepReadingOnScreen()
{
    const auto reading = m_readAloud->messageId();
    if (reading && std::none_of(m_messages.cbegin(), m_messages.cend(), [&](const ChatMessage &m) {
            return m.id == *reading;
        }))
        m_readAloud->stop();
}

void ChatHomeState::notify(const QString &text)
{
    if (mounted())
        Q_EMIT notice(text);
}

void ChatHomeState::setError(const QString &text, ChatErrorAction action)
{
    m_errorText = text;
    m_errorAction = action;
    Q_EMIT changed();
}

// Searches m_providers, from which readProviders has left out the blocked ones. A blocked provider
// and a deleted one therefore both give an empty result; callers that word an error tell them
// apart through m_blockedProviderIds.
std::optional<ProviderConfig> ChatHomeState::usableProvider(std::optional<qint64> id) const
{
    if (!id)
        return std::nullopt;
    for (const ProviderConfig &provider : m_providers) {
        if (provider.id == *id)
            return provider;
    }
    return std::nullopt;
}

// A streamed reply goes on when the user opens another chat. This test keeps its text, sources and
// errors off the chat now on screen.
bool ChatHomeState::shows(const std::shared_ptr<ReplyRun> &run) const
{
    return mounted() && m_topic && m_topic->id == run->topicId;
}

const QString &ChatHomeState::streamingText() const
{
    // The method returns a reference, so the empty case needs a string that outlives the call.
    static const QString none;
    return m_reply && shows(m_reply) ? m_reply->text : none;
}

QString ChatHomeState::unsavedReplyText() const
{
    // The pair holds a topic id and the text that could not be stored, so the text appears in its
    // own chat and no other. The next reply in that chat drops it.
    return m_unsavedReply && m_topic && m_topic->id == m_unsavedReply->first ? m_unsavedReply->second
                                                                             : QString();
}

// ---- Loading

std::pair<QList<ProviderConfig>, QSet<qint64>> ChatHomeState::readProviders() const
{
    QList<ProviderConfig> usable;
    QSet<qint64> blocked;
    const StorefrontPolicy &policy = StorefrontPolicy::instance();
    for (const ProviderConfig &provider : m_store.providers()) {
        if (policy.blocks(provider.baseUrl, provider.model, provider.presetId.value_or(QString())))
            blocked.insert(provider.id);
        else
            usable.append(provider);
    }
    return {usable, blocked};
}

QCoro::Task<> ChatHomeState::load()
{
    return loadImpl();
}

// Reads the lists into locals first and assigns them to the members afterwards, so a read that
// throws leaves the lists on screen as they were. It serves the start, the return from another
// page and changes to agent tasks.
QCoro::Task<> ChatHomeState::loadImpl()
{
    QPointer<ChatHomeState> self(this);
    // Copied because m_initialLoad is cleared further down, while the scroll and the loaded
    // callback still need to know.
    const bool first = m_initialLoad;
    try {
        // If the open topic turns out to be deleted, the key changes from that topic's to a
        // new-chat key, and the composer has to be filled from the other draft.
        const QString keyBefore = draftKey();
        if (co_await m_draftStore.refreshEpoch()) {
            if (!self)
                co_return;
            // The drafts were cleared behind the screen: reload the composer
            // rather than write its old text back.
            m_draftTimer.stop();
            m_draftReady = false;
        }
        if (!self)
            co_return;
        if (first) {
            // The sweep reads every message, so it waits until the start has
            // settled; files added after this moment stay.
            const QDateTime startedAt = QDateTime::currentDateTime();
            // Passing this as the context drops the call when the state is destroyed before the
            // delay is over.
            QTimer::singleShot(orphanSweepDelayMs, this, [this, startedAt] {
                if (!mounted())
                    return;
                try {
                    m_store.removeOrphanAttachments(startedAt);
                } catch (const std::exception &error) {
                    qWarning("Orphaned attachments not removed: %s", error.what());
                }
            });
        }
        auto [usable, blocked] = readProviders();
        const bool webSearch = m_store.flagSetting(QStringLiteral("search_enabled"));
        ChatStore *store = &m_store;
        const auto speechService = co_await chatSpeechService(store);
        if (!self)
            co_return;
        const bool speechAvailable = speechService.has_value();
        const QList<ChatTopic> topics = m_store.topics();
        const QList<ChatProject> projects = m_projectStore.projects();
        const auto last = first ? m_store.lastChatSelection() : std::nullopt;
        std::optional<ChatTopic> topic;
        // Looked up again by id, since the row may have changed or gone. When it is gone, topic
        // stays empty and the screen turns into a new chat.
        if (m_topic) {
            const auto found = std::find_if(topics.cbegin(), topics.cend(),
                                            [&](const ChatTopic &t) { return t.id == m_topic->id; });
            if (found != topics.cend())
                topic = *found;
        }
        QList<ChatMessage> messages;
        QHash<qint64, AgentTask> tasks;
        if (topic) {
            messages = m_store.messages(topic->id);
            tasks = AgentStore(m_store).forTopic(topic->id);
        }
        if (!mounted())
            co_return;

        const auto projectExists = [&](std::optional<qint64> id) {
            return std::any_of(projects.cbegin(), projects.cend(),
                               [&](const ChatProject &p) { return p.id == id; });
        };
        m_providers = usable;
        m_blockedProviderIds = blocked;
        m_webSearch = webSearch;
        m_speechAvailable = speechAvailable;
        m_readAloud->setAvailable(speechAvailable);
        m_agentTasks = tasks;
        m_topics = topics;
        m_projects = projects;
        if (m_projectFilter.projectId && !projectExists(m_projectFilter.projectId))
            setProjectFilter(ProjectSelection::allChats());
        // The generation tells a waiting sendMessage that the chat has changed under it. A reload
        // that finds the same topic must leave it alone, or it would cancel a send in progress:
        // topic 5 to topic 5 keeps the number, topic 5 to no topic raises it.
        if ((topic ? std::optional(topic->id) : std::nullopt)
            != (m_topic ? std::optional(m_topic->id) : std::nullopt))
            ++m_generation;
        if (m_draftProjectId && !projectExists(m_draftProjectId))
            m_draftProjectId.reset();
        m_topic = topic;
        // Chooses a provider and model for a new chat on the first load or when the chosen
        // provider is no longer usable. In other cases the user's choice survives the reload.
        if (!m_topic && (first || (m_selectedProviderId && !usableProvider(m_selectedProviderId)))) {
            const auto selection = initialChatSelection(m_providers, m_topics, last);
            m_selectedProviderId = selection ? std::optional(selection->providerId) : std::nullopt;
            m_selectedModel = selection ? std::optional(selection->model) : std::nullopt;
        }
        m_messages = messages;
        m_initialLoad = false;
        Q_EMIT changed();
        keepReadingOnScreen();

        // Restoring replaces what is in the composer, so it is left out while the composer still
        // belongs to the same key; typing not yet saved would be lost.
        if (!m_draftReady || draftKey() != keyBefore)
            co_await restoreDraft();
        if (!self)
            co_return;
        co_await refreshFeatureHints();
        if (!self)
            co_return;
        m_scroll->scrollToLatest(first);
    } catch (const std::exception &error) {
        if (self && mounted()) {
            m_initialLoad = false;
            setError(F(QStringLiteral("i18n.local_data_open_failed"), {QString::fromUtf8(error.what())}),
                     ChatErrorAction::none);
        }
    }
    // Stands after the catch so that the owner is told even when the first load failed. The flag
    // keeps it to one call if a second load began while m_initialLoad was still set.
    if (first && self && mounted() && !m_onLoadedCalled) {
        m_onLoadedCalled = true;
        if (m_onLoaded)
            m_onLoaded();
    }
}

// Replaces the open topic by its fresh row but leaves messages and composer alone, so it can run
// while a reply is streaming.
void ChatHomeState::refreshTopics()
{
    const QList<ChatTopic> topics = m_store.topics();
    const QList<ChatProject> projects = m_projectStore.projects();
    if (!mounted())
        return;
    m_topics = topics;
    m_projects = projects;
    if (m_topic) {
        const auto found = std::find_if(topics.cbegin(), topics.cend(),
                                        [&](const ChatTopic &t) { return t.id == m_topic->id; });
        m_topic = found != topics.cend() ? std::optional(*found) : std::nullopt;
    }
    Q_EMIT changed();
}

QCoro::Task<> ChatHomeState::refreshFeatureHints()
{
    const int generation = m_generation;
    const bool uses = chatUsesMemory();
    if (mounted() && generation == m_generation && uses != m_usesMemory) {
        m_usesMemory = uses;
        Q_EMIT changed();
    }
    co_return;
}

// Decides in a fixed order: a project chat does not use memory, then the master switch can turn it
// off, then the chat's own choice counts, and the global default comes last. With the global
// default off and an override of true the result is true.
bool ChatHomeState::chatUsesMemory()
{
    if ((m_topic && m_topic->projectId) || (!m_topic && m_draftProjectId))
        return false;
    if (!m_store.memoryEnabled())
        return false;
    const std::optional<bool> chosen = m_topic ? m_store.memoryTopicOverride(m_topic->id)
                                               : m_draftMemoryOverride;
    return chosen ? *chosen : m_store.memoryInGlobalPrompt();
}

// ---- Drafts

QString ChatHomeState::draftKey() const
{
    // New chats have one draft per project, while an open topic uses its own key whatever project
    // it is in.
    return m_topic ? chatDraftKey({.projectId = std::nullopt, .topicId = m_topic->id})
                   : chatDraftKey({.projectId = m_draftProjectId, .topicId = std::nullopt});
}

ChatDraft ChatHomeState::composition() const
{
    return ChatDraft{m_composer, m_attachments};
}

// For text set by the code: the view is told through the signal and no save is scheduled.
// setComposerText is the other direction, for text coming from the view, and schedules a save
// without a signal.
void ChatHomeState::setComposer(const QString &text)
{
    if (m_composer == text)
        return;
    // Assigned before the signal, so a view that answers by calling setComposerText finds the text
    // equal and does not start the draft timer.
    m_composer = text;
    Q_EMIT composerReplaced(text);
}

void ChatHomeState::setComposerText(const QString &text)
{
    if (m_composer == text)
        return;
    m_composer = text;
    draftChanged();
}

void ChatHomeState::draftChanged()
{
    // While the draft is not ready or the chat is being switched, composer and draft key may
    // belong to different chats, and a save could put one chat's text under the other's key.
    if (m_draftReady && !m_switchingTopic)
        m_draftTimer.start();
}

QCoro::Task<bool> ChatHomeState::flushDraft()
{
    return saveDraft();
}

// Gives false only when the write threw. A draft that is not ready counts as true, as there is
// nothing to save. Methods that switch chats stop on false, so the text stays in the composer.
QCoro::Task<bool> ChatHomeState::saveDraft()
{
    m_draftTimer.stop();
    if (!m_draftReady)
        co_return true;
    QPointer<ChatHomeState> self(this);
    bool saved = true;
    try {
        const QString key = draftKey();
        const ChatDraft draft = composition();
        co_await m_draftStore.save(key, draft);
    } catch (const std::exception &error) {
        qWarning("Draft not saved: %s", error.what());
        saved = false;
    }
    if (!self)
        co_return saved;
    if (saved) {
        m_draftSaveFailed = false;
    } else {
        // One notice for a row of failures: fail, fail, success, fail shows two notices, for the
        // first and the last.
        if (!m_draftSaveFailed)
            notify(QStringLiteral("i18n.draft_save_failed"));
        m_draftSaveFailed = true;
    }
    co_return saved;
}

QCoro::Task<> ChatHomeState::restoreDraft()
{
    QPointer<ChatHomeState> self(this);
    m_draftTimer.stop();
    // Stays false until the read has succeeded. The composer is emptied meanwhile, and saving that
    // empty draft would remove the stored row. If the read throws, the flag remains false and the
    // caller gets the exception.
    m_draftReady = false;
    const QString key = draftKey();
    setComposer(QString());
    m_attachments.clear();
    const ChatDraft draft = co_await m_draftStore.read(key);
    // The chat changed during the read, so this draft no longer belongs in the composer.
    if (!self || !mounted() || draftKey() != key)
        co_return;
    setComposer(draft.text);
    m_attachments = draft.attachments;
    m_draftReady = true;
    Q_EMIT changed();
}

// ---- Attachments and voice mode

void ChatHomeState::setImporting(bool importing)
{
    if (m_importing == importing)
        return;
    m_importing = importing;
    Q_EMIT changed();
}

bool ChatHomeState::attachmentsIdle() const
{
    return mounted() && m_draftReady && !m_switchingTopic && !m_importing && !m_replying && !m_sending;
}

QCoro::Task<bool> ChatHomeState::appendAttachments(QList<ChatAttachment> added)
{
    m_attachments.append(added);
    m_voiceMode = false;
    Q_EMIT changed();
    // On false the attachments remain in the composer; only saving them has failed.
    co_return co_await saveDraft();
}

QCoro::Task<bool> ChatHomeState::removeAttachment(ChatAttachment attachment)
{
    // Attachments are matched by file name. The result is false when the file is no longer in the
    // draft, and the file itself is not deleted here.
    const auto found = std::find_if(m_attachments.cbegin(), m_attachments.cend(),
                                    [&](const auto &a) { return a.fileName == attachment.fileName; });
    if (!m_draftReady || found == m_attachments.cend())
        co_return false;
    m_attachments.erase(found);
    Q_EMIT changed();
    co_return co_await saveDraft();
}

void ChatHomeState::toggleVoiceMode()
{
    m_voiceMode = !m_voiceMode;
    Q_EMIT changed();
}

// ---- Switching chats

void ChatHomeState::beginDraft(const std::optional<ProviderConfig> &provider, const QString &model,
                               std::optional<qint64> projectId)
{
    m_scroll->scrollToLatest(true);
    // Has to run before the topic, messages and agent tasks are cleared below, as it works on the
    // chat being left.
    scheduleMemoryUpdate(m_topic, m_messages);
    ++m_generation;
    // From here the draft key names another draft while the composer still holds the old text, so
    // callers save the draft before this method and restore right after it.
    m_topic.reset();
    m_draftProjectId = projectId;
    m_selectedProviderId = provider ? std::optional(provider->id) : std::nullopt;
    // Without a model the provider's default model is the one used.
    const QString chosen = model.isEmpty() && provider ? provider->model : model;
    m_selectedModel = chosen.isEmpty() ? std::nullopt : std::optional(chosen);
    m_messages.clear();
    m_agentTasks.clear();
    m_liveSearchSources.clear();
    m_searching = false;
    m_errorText.reset();
    m_errorAction = ChatErrorAction::none;
    m_draftMemoryOverride.reset();
    m_usesMemory = false;
    Q_EMIT changed();
    Q_EMIT streamingTextChanged();
    keepReadingOnScreen();
    refreshFeatureHints();
}

QCoro::Task<> ChatHomeState::newTopic(std::optional<qint64> projectId, bool explicitProject)
{
    // m_sending stays set during the reply as well, so m_sending without m_replying marks the time
    // in which a message is being prepared. That blocks a new chat; a reply already under way does
    // not.
    if (!mounted() || m_switchingTopic || m_importing || (m_sending && !m_replying))
        co_return;
    QPointer<ChatHomeState> self(this);
    const auto done = beginTopicSwitch();
    try {
        // The flag tells "no project" from "not given": without it the project of the current
        // filter is used, whatever projectId says.
        const std::optional<qint64> project = explicitProject ? projectId : m_projectFilter.projectId;
        pauseAgentRun();
        Q_EMIT chatPageRequested();
        if (m_providers.isEmpty()) {
            // A provider saved on the page just closed is listed only once that
            // page's reload has run: read the store again before opening the list.
            std::tie(m_providers, m_blockedProviderIds) = readProviders();
        }
        if (m_providers.isEmpty()) {
            // Without an opener the screen is asked for the provider page and the new chat is
            // given up. With one, the method waits for it and goes on if the list has been filled
            // by then.
            if (!m_openProviders) {
                Q_EMIT providersRequested();
                co_return;
            }
            co_await m_openProviders();
            if (!self || !mounted() || m_providers.isEmpty())
                co_return;
        }
        // Carries over the provider and model of the chat being left. If that provider is no
        // longer usable, the first one is taken with its default model, because the old model name
        // belongs to a different service.
        const auto match = usableProvider(m_topic ? m_topic->providerId : m_selectedProviderId);
        const ProviderConfig provider = match.value_or(m_providers.first());
        QString model = provider.model;
        if (match && m_topic && !m_topic->model.isEmpty())
            model = m_topic->model;
        else if (match && !m_topic && m_selectedModel)
            model = *m_selectedModel;
        // The old draft has to be stored while draftKey still names it. If that fails, the switch
        // is called off.
        if (!co_await saveDraft() || !self || !mounted())
            co_return;
        beginDraft(provider, model, project);
        co_await restoreDraft();
        if (!self)
            co_return;
        m_store.saveLastChatSelection(ChatSelection{provider.id, model});
        Q_EMIT newChatStarted();
    } catch (const std::exception &error) {
        qWarning("New chat not started: %s", error.what());
        if (self && self->mounted())
            setError(T(QStringLiteral("i18n.draft_load_failed")), ChatErrorAction::none);
    }
}

QCoro::Task<> ChatHomeState::selectTopic(qint64 topicId, std::optional<qint64> messageId)
{
    if (!mounted() || m_switchingTopic)
        co_return;
    // A jump to a message is refused with a notice during a reply. Plainly opening a topic is
    // allowed then, and is ignored without a notice while a message is being prepared or files are
    // imported.
    if (messageId && (m_replying || m_sending || m_importing)) {
        notify(QStringLiteral("i18n.stop_the_current_response_before"));
        co_return;
    }
    if (m_importing || (m_sending && !m_replying))
        co_return;
    const auto findTopic = [&] {
        return std::find_if(m_topics.cbegin(), m_topics.cend(),
                            [&](const ChatTopic &t) { return t.id == topicId; });
    };
    auto found = findTopic();
    // The message may be in a topic that is not in the list yet, so the list is read again before
    // the jump is given up.
    if (found == m_topics.cend() && messageId) {
        try {
            m_topics = m_store.topics();
        } catch (const std::exception &error) {
            qWarning("Topics not read: %s", error.what());
        }
        found = findTopic();
    }
    if (found == m_topics.cend()) {
        if (messageId)
            notify(QStringLiteral("i18n.library_missing"));
        co_return;
    }
    const ChatTopic topic = *found;
    AgentRunner *active = AgentRunner::active();
    // Going back to the chat whose agent is at work must not pause it. With a run in topic 3,
    // selecting 3 lets it go on and selecting 5 pauses it. Without an active task the topic of the
    // current reply is compared.
    const std::optional<qint64> runTopic = active && active->task() ? active->task()->topicId
                                                                    : m_replyingTopicId;
    if (runTopic != topicId)
        pauseAgentRun();
    QPointer<ChatHomeState> self(this);
    const auto done = beginTopicSwitch();
    try {
        if (!co_await saveDraft() || !self || !mounted())
            co_return;
        // Everything is read before a member changes, so a failed read or a message that no longer
        // exists leaves the current chat open.
        const QList<ChatMessage> messages = m_store.messages(topicId);
        const QHash<qint64, AgentTask> tasks = AgentStore(m_store).forTopic(topicId);
        if (messageId && std::none_of(messages.cbegin(), messages.cend(), [&](const ChatMessage &m) {
                return m.id == *messageId;
            })) {
            notify(QStringLiteral("i18n.library_missing"));
            co_return;
        }
        // m_messages and m_agentTasks still belong to the chat being left. Opening the same topic
        // again schedules nothing.
        if (m_topic && m_topic->id != topicId)
            scheduleMemoryUpdate(m_topic, m_messages);
        ++m_generation;
        m_topic = topic;
        // These choices apply to a chat without a topic; an open topic brings its own project,
        // provider and model.
        m_draftProjectId.reset();
        m_selectedProviderId.reset();
        m_selectedModel.reset();
        m_draftMemoryOverride.reset();
        m_messages = messages;
        m_agentTasks = tasks;
        m_errorText.reset();
        m_errorAction = ChatErrorAction::none;
        m_revealMessageId = messageId;
        Q_EMIT changed();
        Q_EMIT streamingTextChanged();
        keepReadingOnScreen();
        co_await restoreDraft();
        if (!self)
            co_return;
        co_await refreshFeatureHints();
        if (!self)
            co_return;
        if (topic.providerId)
            m_store.saveLastChatSelection(ChatSelection{*topic.providerId, topic.model});
        if (messageId) {
            m_scroll->stopFollowing();
            Q_EMIT revealRequested(*messageId);
        } else {
            m_scroll->scrollToLatest(true);
        }
    } catch (const std::exception &error) {
        qWarning("Topic not opened: %s", error.what());
        if (self && self->mounted())
            setError(T(QStringLiteral("i18n.draft_load_failed")), ChatErrorAction::none);
    }
}

bool ChatHomeState::canClearData() const
{
    // Each part stands for something that could still write after the clearing. An active draft
    // timer counts too, since it saves when it fires.
    return !AgentRunner::active() && !m_importing && !m_switchingTopic
           && m_draftStore.pendingWrites() == 0 && !m_draftTimer.isActive() && !m_replying && !m_sending
           && m_titleClients.empty() && m_memory->pending() == 0;
}

bool ChatHomeState::canChangeSearch() const
{
    return !m_replying && !m_sending;
}

// Passes a chat on to the memory, except for project chats and while a message is being sent or
// answered. Questions and answers of agent tasks are left out. The tasks come from m_agentTasks,
// so the call has to happen while that still belongs to the given topic.
void ChatHomeState::scheduleMemoryUpdate(const std::optional<ChatTopic> &topic,
                                         const QList<ChatMessage> &messages)
{
    if (!topic || topic->projectId || m_replying || m_sending)
        return;
    QSet<qint64> agentMessages;
    for (const AgentTask &task : std::as_const(m_agentTasks)) {
        if (task.userMessageId)
            agentMessages.insert(*task.userMessageId);
        if (task.answerMessageId)
            agentMessages.insert(*task.answerMessageId);
    }
    QList<ChatMessage> kept;
    kept.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        if (!agentMessages.contains(message.id))
            kept.append(message);
    }
    m_memory->schedule(*topic, kept);
}

void ChatHomeState::setProvidersOpener(std::function<QCoro::Task<>()> open)
{
    m_openProviders = std::move(open);
}

void ChatHomeState::setReplaceDraftConfirm(std::function<QCoro::Task<bool>()> confirm)
{
    m_confirmReplace = std::move(confirm);
}

QCoro::Task<bool> ChatHomeState::draftToProject(std::optional<ProviderConfig> provider, QString model,
                                                std::optional<qint64> projectId)
{
    return draftToProjectImpl(std::move(provider), std::move(model), projectId);
}

// Sets the switching flag and returns the guard that clears it. The caller has to keep the guard
// in a named variable to its end; a discarded guard would clear the flag at once. It holds a
// QPointer because the coroutine that owns it may finish after this state is gone.
QScopeGuard<std::function<void()>> ChatHomeState::beginTopicSwitch()
{
    m_switchingTopic = true;
    Q_EMIT changed();
    QPointer<ChatHomeState> self(this);
    return qScopeGuard(std::function<void()>([self] {
        if (self && self->mounted()) {
            self->m_switchingTopic = false;
            Q_EMIT self->changed();
        }
    }));
}

QCoro::Task<bool> ChatHomeState::draftToProjectImpl(std::optional<ProviderConfig> provider,
                                                    QString model, std::optional<qint64> projectId)
{
    if (!mounted() || m_switchingTopic)
        co_return false;
    QPointer<ChatHomeState> self(this);
    const auto done = beginTopicSwitch();
    try {
        if (!co_await saveDraft() || !self || !mounted())
            co_return false;
        // Both key and composition are taken before beginDraft, which changes what draftKey
        // returns.
        const QString from = draftKey();
        const QString to = chatDraftKey({.projectId = projectId, .topicId = std::nullopt});
        const ChatDraft moved = composition();
        const ChatDraft target = co_await m_draftStore.read(to);
        if (!self || !mounted())
            co_return false;
        // With an empty composer or the same key nothing is written, and restoreDraft then simply
        // opens the draft that the target already has.
        const bool moving = !moved.isEmpty() && from != to;
        if (moving && !target.isEmpty()) {
            // Without a confirm function set, an existing draft is not replaced.
            const bool replace = m_confirmReplace ? co_await m_confirmReplace() : false;
            if (!self || !mounted() || !replace)
                co_return false;
        }
        if (moving) {
            co_await m_draftStore.save(to, moved, from);
            if (!self)
                co_return false;
            // Files of the replaced draft are deleted unless the moved draft uses them too: with
            // a.png and b.png in the old draft and b.png in the moved one, only a.png goes. A
            // failure here is just logged, because the move itself is already done.
            QSet<QString> kept;
            for (const ChatAttachment &attachment : moved.attachments)
                kept.insert(attachment.fileName);
            QList<ChatAttachment> orphaned;
            for (const ChatAttachment &attachment : target.attachments) {
                if (!kept.contains(attachment.fileName))
                    orphaned.append(attachment);
            }
            try {
                AttachmentStore::instance().deleteFiles(orphaned);
            } catch (const std::exception &error) {
                qWarning("Replaced draft files not deleted: %s", error.what());
            }
        }
        if (!mounted())
            co_return false;
        beginDraft(provider, model, projectId);
        co_await restoreDraft();
        co_return true;
    } catch (const std::exception &error) {
        qWarning("Draft not moved: %s", error.what());
        if (self && self->mounted())
            setError(T(QStringLiteral("i18n.draft_load_failed")), ChatErrorAction::none);
    }
    co_return false;
}

QCoro::Task<> ChatHomeState::toggleChatMemory()
{
    if ((m_topic && m_topic->projectId) || (!m_topic && m_draftProjectId)) {
        notify(QStringLiteral("i18n.project_memory_detail"));
        co_return;
    }
    QPointer<ChatHomeState> self(this);
    try {
        if (!m_store.memoryEnabled()) {
            notify(QStringLiteral("i18n.memory_master_off"));
            co_return;
        }
        // Flips the value in effect, not a stored one: with no override and a global default of
        // on, the first press stores false.
        const bool value = !chatUsesMemory();
        if (m_topic) {
            m_store.setMemoryTopicOverride(m_topic->id, value);
            co_await refreshFeatureHints();
        } else if (mounted()) {
            // A new chat has no topic to store this under, so the choice waits here until
            // sendMessage has created one.
            m_draftMemoryOverride = value;
            m_usesMemory = value;
            Q_EMIT changed();
        }
    } catch (const std::exception &error) {
        qWarning("Memory switch not changed: %s", error.what());
    }
}

QCoro::Task<> ChatHomeState::pageClosed(QVariant result)
{
    if (!mounted())
        co_return;
    // The type of the result says what the closed page wants: a stored file opens its chat at the
    // message, an agent request opens the task's chat, and anything else reloads, as the page may
    // have changed the data.
    if (result.userType() == qMetaTypeId<StoredChatFile>()) {
        const StoredChatFile file = result.value<StoredChatFile>();
        Q_EMIT chatPageRequested();
        co_await selectTopic(file.topicId, file.messageId);
    } else if (result.userType() == qMetaTypeId<AgentChatRequest>()) {
        co_await openAgentChat(result.value<AgentChatRequest>());
    } else {
        co_await load();
    }
}

QCoro::Task<> ChatHomeState::openAgentChat(AgentChatRequest request)
{
    if (!mounted() || AgentRunner::active())
        co_return;
    const std::optional<qint64> topicId = request.task.topicId;
    const std::optional<qint64> messageId = request.task.userMessageId;
    if (!topicId || !messageId)
        co_return;
    QPointer<ChatHomeState> self(this);
    try {
        m_topics = m_store.topics();
    } catch (const std::exception &error) {
        qWarning("Topics not read: %s", error.what());
        co_return;
    }
    if (std::none_of(m_topics.cbegin(), m_topics.cend(),
                     [&](const ChatTopic &t) { return t.id == *topicId; })) {
        notify(QStringLiteral("i18n.agent_chat_changed"));
        co_return;
    }
    if (!m_topic || m_topic->id != *topicId) {
        co_await selectTopic(*topicId, messageId);
        if (!self)
            co_return;
    }
    // Tested again because selectTopic can return without having switched, for example when the
    // draft could not be saved.
    if (mounted() && m_topic && m_topic->id == *topicId && request.changeModel)
        Q_EMIT modelChooserRequested();
}

void ChatHomeState::endReveal(qint64 messageId)
{
    // An end reported for an earlier message must not clear a newer reveal.
    if (!mounted() || m_revealMessageId != messageId)
        return;
    m_revealMessageId.reset();
    Q_EMIT changed();
}

// ---- Sending

QCoro::Task<> ChatHomeState::send()
{
    const QString text = m_composer.trimmed();
    if (!mounted() || !m_draftReady || m_switchingTopic)
        co_return;
    if (text.isEmpty() && m_attachments.isEmpty())
        co_return;
    if (m_importing || m_sending || m_replying)
        co_return;
    if (AgentRunner::active()) {
        notify(QStringLiteral("i18n.agent_busy"));
        co_return;
    }
    QPointer<ChatHomeState> self(this);
    // Set before the first await, so a second press during the preparation finds it and returns.
    m_sending = true;
    Q_EMIT changed();
    std::optional<QString> failure;
    try {
        co_await sendMessage(text);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !mounted())
        co_return;
    if (failure)
        setError(F(QStringLiteral("i18n.send_failed"), {*failure}), ChatErrorAction::none);
    m_sending = false;
    Q_EMIT changed();
}

// Chooses provider and key, stores the message, then asks for the reply. The returns before the
// storing leave the composer as it is. Exceptions go up to send, which shows them.
QCoro::Task<> ChatHomeState::sendMessage(QString text)
{
    QPointer<ChatHomeState> self(this);
    if (m_providers.isEmpty()) {
        // The provider list opens; the composer keeps the text.
        Q_EMIT providersRequested();
        co_return;
    }
    const std::optional<qint64> topicId = m_topic ? std::optional(m_topic->id) : std::nullopt;
    // Lambdas, because these choices are read twice: now, and again after the key has been
    // fetched.
    const auto currentProject = [this] { return m_topic ? m_topic->projectId : m_draftProjectId; };
    const std::optional<qint64> projectId = currentProject();
    const int generation = m_generation;
    const auto currentProviderChoice = [this] {
        return m_topic ? m_topic->providerId : m_selectedProviderId;
    };
    const auto currentModelChoice = [this]() -> std::optional<QString> {
        if (m_topic && !m_topic->model.isEmpty())
            return m_topic->model;
        return m_topic ? std::nullopt : m_selectedModel;
    };
    // An open topic speaks only to its own provider, as a retry does: one whose
    // provider was deleted asks for a model rather than sending its history to
    // another service.
    const std::optional<qint64> providerId =
        m_topic ? m_topic->providerId
                : std::optional(m_selectedProviderId.value_or(m_providers.first().id));
    const std::optional<ProviderConfig> provider = usableProvider(providerId);
    if (!provider) {
        const bool blocked = providerId && m_blockedProviderIds.contains(*providerId);
        setError(T(blocked ? QStringLiteral("i18n.openai_storefront_unavailable")
                           : QStringLiteral("i18n.the_service_for_this_chat")),
                 ChatErrorAction::model);
        co_return;
    }
    const QString model = currentModelChoice().value_or(provider->model);
    const std::optional<QString> apiKey = co_await m_store.apiKey(provider->id);
    if (!self || !mounted())
        co_return;
    if (!apiKey || apiKey->isEmpty()) {
        setError(T(QStringLiteral("i18n.this_service_has_no_api")), ChatErrorAction::configure);
        co_return;
    }
    // The memory override is passed along for a new chat only, since that of an existing topic is
    // stored under its id.
    const QString systemPrompt = m_store.chatSystemPrompt(
        provider->id, model, topicId,
        NewChatMemory{.projectId = projectId,
                      .topicOverride = topicId ? std::nullopt : m_draftMemoryOverride});
    // The chat may have changed while the key was read.
    const std::optional<qint64> openTopicId = m_topic ? std::optional(m_topic->id) : std::nullopt;
    const auto providerChoice = currentProviderChoice();
    const auto modelChoice = currentModelChoice();
    // An empty choice counts as unchanged, because the default was filled in above. If another
    // model was picked during the wait, the method returns with nothing stored and the text still
    // in the composer.
    if (generation != m_generation || currentProject() != projectId || openTopicId != topicId
        || (providerChoice && *providerChoice != provider->id) || (modelChoice && *modelChoice != model))
        co_return;

    // A plain request to go on resumes the task of the last message without adding a new user
    // message. If the checks below fail, the text is sent like any other.
    if (m_topic && m_attachments.isEmpty() && AppPreferences::instance().agentEnabled()
        && AgentPolicy::isContinue(text)) {
        const ChatTopic topic = *m_topic;
        const QList<ChatMessage> messages = m_store.messages(topic.id);
        const QHash<qint64, AgentTask> tasks = AgentStore(m_store).forTopic(topic.id);
        // QHash::value gives a default task when the message has none, which is why the id is
        // tested for being empty below.
        const std::optional<AgentTask> task = messages.isEmpty()
                                                  ? std::nullopt
                                                  : std::optional(tasks.value(messages.last().id));
        // The task must fit the provider, protocol, model and endpoint in use now.
        // requestAgentReply makes the same comparison, and would start a new task if one of them
        // differed.
        if (task && !task->id.isEmpty() && task->canResume() && task->providerId == provider->id
            && task->protocol == provider->protocol && task->model == model
            && task->endpoint == provider->baseUrl) {
            if (!co_await saveDraft() || !self)
                co_return;
            m_draftReady = false;
            const auto ready = qScopeGuard([self] {
                if (self)
                    self->m_draftReady = true;
            });
            const QString key = draftKey();
            const ChatDraft empty;
            // Saving an empty draft removes the row. The composer is cleared after that, so a
            // failed write leaves the text where it was.
            co_await m_draftStore.save(key, empty);
            if (!self)
                co_return;
            setComposer(QString());
            // Set here and not left to the guard, which runs only after the whole reply; text
            // typed while the answer comes in would not be saved until then.
            m_draftReady = true;
            co_await requestReply(topic, *provider, *apiKey, systemPrompt, messages);
            co_return;
        }
    }

    if (!co_await saveDraft() || !self)
        co_return;
    // Taken before m_topic is assigned: after that, draftKey would name the new topic and not the
    // draft this message came from.
    const QString key = draftKey();
    m_draftReady = false;
    ChatTopic topic;
    {
        // The block ends before requestReply, so the draft is ready again while the answer
        // streams. It also becomes ready when storing the message throws.
        const auto ready = qScopeGuard([self] {
            if (self)
                self->m_draftReady = true;
        });
        const QList<ChatAttachment> attachments = m_attachments;
        AttachmentStore::validateSelection(attachments);
        if (!topicId) {
            const qint64 newId = m_store.createTopicWithMessage(
                *provider, model, text,
                NewTopicOptions{.attachments = attachments, .draftKey = key, .projectId = projectId});
            // Cleared after the store call has returned, here and in the branch below: if it
            // throws, text and attachments are still in the composer.
            m_attachments.clear();
            setComposer(QString());
            const QList<ChatTopic> topics = m_store.topics();
            const auto found = std::find_if(topics.cbegin(), topics.cend(),
                                            [&](const ChatTopic &t) { return t.id == newId; });
            if (found == topics.cend())
                throw StateError(QStringLiteral("The new topic is missing"));
            topic = *found;
            // Moves the choice made before the topic existed to the topic itself; the member is
            // reset below.
            if (m_draftMemoryOverride)
                m_store.setMemoryTopicOverride(newId, *m_draftMemoryOverride);
            m_topics = topics;
            m_topic = topic;
            m_selectedProviderId.reset();
            m_selectedModel.reset();
            m_draftMemoryOverride.reset();
            Q_EMIT changed();
        } else {
            topic = *m_topic;
            const bool firstMessage = m_messages.isEmpty();
            m_store.addMessage(topic.id, userRole, text, model, *provider,
                               NewMessageDetails{.attachments = attachments, .draftKey = key});
            m_attachments.clear();
            setComposer(QString());
            // A topic can be open without messages, and its title is then taken from the first one
            // sent. The local message exists only to build that title.
            if (firstMessage) {
                ChatMessage sent;
                sent.content = text;
                sent.attachments = attachments;
                m_store.updateTopic(topic.id,
                                    TopicChanges{.title = initialTopicTitle(sent.titleContent())});
            }
        }
        m_store.saveLastChatSelection(ChatSelection{provider->id, model});
    }
    // Read back so that the messages carry their stored ids; an agent task is found by the id of
    // the last one.
    const QList<ChatMessage> history = m_store.messages(topic.id);
    co_await requestReply(topic, *provider, *apiKey, systemPrompt, history);
}

// ---- The reply

QCoro::Task<> ChatHomeState::requestReply(ChatTopic topic, ProviderConfig provider, QString apiKey,
                                          QString systemPrompt, QList<ChatMessage> history)
{
    if (!mounted())
        co_return;
    QPointer<ChatHomeState> self(this);
    // A reference to the store itself, since the text is still stored after this state may be
    // gone. The store therefore has to outlive a running reply.
    ChatStore &store = m_store;
    const bool agentMode = AppPreferences::instance().agentEnabled();
    const bool lastHasText = lastMessageHasText(history);

    auto run = std::make_shared<ReplyRun>();
    run->topicId = topic.id;
    run->provider = provider;
    run->model = topic.model;
    m_messages = history;
    m_replying = true;
    m_replyingTopicId = topic.id;
    // Gives stopReply and detach access to the run while it is going.
    m_reply = run;
    if (m_unsavedReply && m_unsavedReply->first == topic.id)
        m_unsavedReply.reset();
    m_liveSearchSources.clear();
    m_liveKnowledgeSources.clear();
    m_searching = !agentMode && m_webSearch && lastHasText;
    m_contextTrimmed = false;
    m_replyElapsed = 0;
    m_errorText.reset();
    m_errorAction = ChatErrorAction::none;
    Q_EMIT changed();
    Q_EMIT streamingTextChanged();
    m_scroll->scrollToLatest(true);

    auto client = std::make_shared<ModelApiClient>(provider, apiKey);
    m_replyClient = client;
    run->stopwatch.start();
    // One timer serves all replies. Without this, the handler of an earlier run would stay
    // connected, keep that run alive and, for the same topic, report its old stopwatch as well.
    m_replyTicker.disconnect();
    connect(&m_replyTicker, &QTimer::timeout, this, [this, run] {
        if (mounted() && m_replyingTopicId == run->topicId) {
            m_replyElapsed = run->stopwatch.elapsed();
            Q_EMIT replyElapsedChanged(m_replyElapsed);
        }
    });
    m_replyTicker.start();
    const bool webSearch = m_webSearch && lastHasText;
    bool completed = false;
    std::optional<qint64> answerMessageId;
    std::exception_ptr failure;

    try {
        refreshTopics();
        if (agentMode) {
            co_await requestAgentReply(run, topic, provider, systemPrompt, history);
            if (!self)
                co_return;
            // The entry can be missing when another chat has been opened meanwhile, because
            // m_agentTasks then belongs to that chat. The reply counts as not completed in that
            // case.
            if (m_agentTasks.contains(history.last().id)) {
                const AgentTask &task = m_agentTasks[history.last().id];
                completed = task.status == QStringLiteral("completed");
                answerMessageId = task.answerMessageId;
            }
        } else {
            const int window = AppPreferences::instance().contextWindowTokens();
            // Without a project the sources stay empty.
            if (const auto project = m_projectStore.project(topic.projectId)) {
                run->knowledgeSources = m_projectStore.retrieveKnowledge(
                    project->id, knowledgeQuery(history), knowledgeBudget(window));
                if (shows(run)) {
                    m_liveKnowledgeSources = run->knowledgeSources;
                    Q_EMIT changed();
                }
            }
            std::optional<WebSearchRequest> search;
            if (webSearch) {
                const auto service = store.selectedSearchProvider();
                std::optional<QString> key;
                if (service)
                    key = co_await store.searchApiKey(*service);
                // Thrown inside the try, so it ends in the error card with the search settings,
                // and the model is not asked.
                if (!service || !key || key->isEmpty())
                    throw SearchException(T(QStringLiteral("i18n.configure_a_search_service")));
                search = WebSearchRequest{*key, *service};
            }
            StreamReplyOptions options;
            options.contextWindowTokens = window;
            options.referenceContext = knowledgeContext(run->knowledgeSources);
            // The callbacks capture the QPointer and the run, because they may be called when this
            // state is gone. The comparison avoids a signal when nothing has changed.
            options.onContextTrimmed = [self, run](int dropped) {
                if (self && self->shows(run) && self->m_contextTrimmed != (dropped > 0)) {
                    self->m_contextTrimmed = dropped > 0;
                    Q_EMIT self->changed();
                }
            };
            const std::function<void(const QList<SearchSource> &)> onSearchResults =
                [self, run](const QList<SearchSource> &sources) {
                    // Kept in the run whether or not the chat is on screen, as they are stored
                    // with the reply.
                    run->searchSources = sources;
                    if (self && self->shows(run)) {
                        self->m_liveSearchSources = sources;
                        self->m_searching = false;
                        Q_EMIT self->changed();
                    }
                };
            options.onUsage = [run](const ReplyUsage &report) {
                // Usage may be reported in several parts, so each report is merged into what is
                // already there.
                run->usage = run->usage.value_or(ReplyUsage{}).merge(report);
            };
            // Named, not a temporary of the awaited call: GCC 12 destroys such
            // temporaries twice.
            const ReplyPieceHandler onPiece = [self, run](const QString &piece) {
                // The text grows even while another chat is on screen; only the signal and the
                // scrolling depend on that. Whoever returns to the chat gets the full text through
                // streamingText.
                run->text += piece;
                if (!run->firstTokenMs)
                    run->firstTokenMs = run->stopwatch.elapsed();
                if (self && self->shows(run)) {
                    Q_EMIT self->streamingTextChanged();
                    self->m_scroll->scrollToLatest();
                }
                return true;
            };
            if (search)
                co_await streamReplyWithWebSearch(client, *search, history, topic.model, systemPrompt,
                                                  options, onSearchResults, onPiece);
            else
                co_await client->streamReply(history, topic.model, systemPrompt, options, onPiece);
            // Reaching this line is not enough, because a reply stopped by the user is not a
            // complete answer.
            completed = !run->stoppedByUser;
        }
    } catch (...) {
        // Kept and not handled here, so that the ending below is the same for success and failure.
        failure = std::current_exception();
    }
    if (failure && !run->stoppedByUser && self && shows(run)) {
        const auto [text, action] = replyFailure(failure, !run->text.isEmpty());
        setError(text, action);
    }

    // Whatever happened, the reply ends here: its client goes, what arrived is
    // stored, and the screen leaves its replying state even when storing fails.
    client->cancel();
    if (self) {
        m_replyTicker.stop();
        // Leaves the member alone if it already holds the client of another reply.
        if (m_replyClient == client)
            m_replyClient.reset();
    }
    // Comes before the check of self, so the text is stored even when the screen was closed during
    // the reply. An agent run is left out, since its task names its own answer message.
    std::optional<QString> storeFailure;
    if (!agentMode) {
        try {
            if (const std::optional<qint64> id = storeReplyText(store, *run))
                answerMessageId = id;
        } catch (const std::exception &error) {
            storeFailure = QString::fromUtf8(error.what());
        }
    }
    // A history of one user message means that this was the chat's first exchange, the only one
    // that leads to a generated title.
    const bool titleWanted = completed && !run->text.isEmpty() && history.size() == 1
                             && history.first().role == userRole;
    if (!self || !mounted())
        co_return;
    m_replying = false;
    m_replyingTopicId.reset();
    m_reply.reset();
    m_liveSearchSources.clear();
    m_searching = false;
    m_replyElapsed = 0;
    if (storeFailure) {
        // The run is about to go, so the text that could not be stored is kept for
        // unsavedReplyText.
        m_unsavedReply = std::pair(topic.id, run->text);
        if (shows(run))
            setError(F(QStringLiteral("i18n.send_failed"), {*storeFailure}), ChatErrorAction::none);
    }
    Q_EMIT changed();
    Q_EMIT streamingTextChanged();
    Q_EMIT replyElapsedChanged(0);
    if (shows(run)) {
        // The streaming text ended with m_reply above, and the stored messages now take its place.
        const QList<ChatMessage> messages = store.messages(topic.id);
        const QHash<qint64, AgentTask> tasks = AgentStore(store).forTopic(topic.id);
        if (shows(run)) {
            m_messages = messages;
            m_agentTasks = tasks;
            Q_EMIT changed();
            keepReadingOnScreen();
            m_scroll->scrollToLatest();
        }
    }
    refreshTopics();
    // Not awaited: the reply is over, and the title may come later.
    if (titleWanted)
        generateTitle(topic, provider, apiKey, history.first().titleContent(), run->text);
    // The answer id is missing when storing failed, so nothing is read then. A reading already
    // going on is not interrupted.
    if (completed && !run->text.isEmpty() && answerMessageId
        && m_readAloud->state() == SpeechPlaybackState::idle
        && AppPreferences::instance().autoReadReplies())
        m_readAloud->press(run->text, *answerMessageId);
}

QCoro::Task<> ChatHomeState::requestAgentReply(std::shared_ptr<ReplyRun> run, ChatTopic topic,
                                               ProviderConfig provider, QString systemPrompt,
                                               QList<ChatMessage> history)
{
    QPointer<ChatHomeState> self(this);
    AgentStore agentStore(m_store);
    // The history must not be empty. The reference points into this coroutine's own copy, so it
    // stays valid across the await.
    const ChatMessage &last = history.last();
    const QHash<qint64, AgentTask> tasks = agentStore.forTopic(topic.id);
    std::shared_ptr<AgentTask> task;
    if (tasks.contains(last.id)) {
        const AgentTask &stored = tasks[last.id];
        // A task goes on only under the settings it was started with; after a change a new one is
        // created for the same message.
        if (stored.providerId == provider.id && stored.protocol == provider.protocol
            && stored.model == topic.model && stored.endpoint == provider.baseUrl)
            task = std::make_shared<AgentTask>(stored);
    }
    if (!task) {
        const auto preset = presetForProvider(provider);
        task = std::make_shared<AgentTask>(AgentTask::create(
            AgentTask::Start{.endpoint = provider.baseUrl,
                             .goal = last.titleContent(),
                             .model = topic.model,
                             .projectId = topic.projectId,
                             .protocol = provider.protocol,
                             .providerId = provider.id,
                             .providerName = provider.name,
                             .providerPresetId = preset ? std::optional(preset->presetId) : std::nullopt,
                             .systemPrompt = systemPrompt,
                             .topicId = topic.id,
                             .userMessageId = last.id}));
    }
    auto *runner = new AgentRunner(agentStore, this);
    m_agentRunner = runner;
    const qint64 messageId = last.id;
    connect(runner, &AgentRunner::changed, this, [this, run, task, messageId] {
        if (!shows(run))
            return;
        m_agentTasks.insert(messageId, *task);
        // The task holds the whole answer so far, so it replaces the text, unlike the pieces of a
        // streamed reply, which are appended.
        run->text = task->answer;
        if (!run->text.isEmpty() && !run->firstTokenMs)
            run->firstTokenMs = run->stopwatch.elapsed();
        Q_EMIT changed();
        Q_EMIT streamingTextChanged();
        m_scroll->scrollToLatest();
    });
    // The runner is a child of this state and may be gone when the run ends.
    const auto cleanup = qScopeGuard([runner = QPointer<AgentRunner>(runner)] {
        if (!runner)
            return;
        // Disconnected first, so that a signal sent during dispose no longer reaches the lambda
        // above.
        runner->disconnect();
        runner->dispose();
        runner->deleteLater();
    });
    QCoro::Task<> running = runner->run(task);
    co_await std::move(running);
    // Takes over the final state even if no signal followed it. requestReply reads the status and
    // the answer id from this entry.
    if (self && shows(run))
        m_agentTasks.insert(messageId, *task);
}

QCoro::Task<> ChatHomeState::retryReply()
{
    // A retry answers the last stored message again without adding one, and does nothing if that
    // message is not the user's.
    if (!mounted() || !m_topic || m_sending || m_replying)
        co_return;
    QPointer<ChatHomeState> self(this);
    const ChatTopic topic = *m_topic;
    m_sending = true;
    Q_EMIT changed();
    std::optional<QString> failure;
    try {
        const QList<ChatMessage> messages = m_store.messages(topic.id);
        if (!messages.isEmpty() && messages.last().role == userRole) {
            const std::optional<ProviderConfig> provider = usableProvider(topic.providerId);
            if (!provider) {
                const bool blocked = topic.providerId
                                     && m_blockedProviderIds.contains(*topic.providerId);
                setError(T(blocked ? QStringLiteral("i18n.openai_storefront_unavailable")
                                   : QStringLiteral("i18n.the_service_was_deleted_choose")),
                         ChatErrorAction::model);
            } else {
                const std::optional<QString> apiKey = co_await m_store.apiKey(provider->id);
                if (!self || !mounted())
                    co_return;
                if (!apiKey || apiKey->isEmpty()) {
                    setError(T(QStringLiteral("i18n.this_service_has_no_api")),
                             ChatErrorAction::configure);
                } else {
                    const QString systemPrompt = m_store.chatSystemPrompt(provider->id, topic.model,
                                                                          topic.id);
                    // A reload may have replaced or removed the open topic while the key was read;
                    // the retry is then dropped.
                    if (m_topic && m_topic->id == topic.id)
                        co_await requestReply(topic, *provider, *apiKey, systemPrompt, messages);
                }
            }
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !mounted())
        co_return;
    if (failure)
        setError(F(QStringLiteral("i18n.retry_failed"), {*failure}), ChatErrorAction::none);
    m_sending = false;
    Q_EMIT changed();
}

void ChatHomeState::stopReply()
{
    // This method only asks for the end; requestReply clears the replying state once its await
    // returns. The flag comes first because the cancel may end the stream at once.
    if (m_reply)
        m_reply->stoppedByUser = true;
    if (m_replyClient)
        m_replyClient->cancel();
    pauseAgentRun();
}

QCoro::Task<> ChatHomeState::generateTitle(ChatTopic topic, ProviderConfig provider, QString apiKey,
                                           QString question, QString answer)
{
    QPointer<ChatHomeState> self(this);
    ChatStore &store = m_store;
    auto client = std::make_shared<ModelApiClient>(provider, apiKey);
    // Registered so that dispose can cancel the request and canClearData sees that it is still
    // running.
    m_titleClients.insert(client);
    QTimer limit;
    limit.setSingleShot(true);
    // The timer lives in the coroutine's frame. When it fires, the cancelled request ends the
    // await below, so a slow service cannot hold an entry in m_titleClients for long.
    QObject::connect(&limit, &QTimer::timeout, [client] { client->cancel(); });
    limit.start(titleLimitMs);
    std::optional<QString> title;
    try {
        title = co_await client->generateTopicTitle(topic.model, question, answer);
    } catch (const std::exception &) {
        // A title is a convenience: without one the topic keeps its first words.
    }
    limit.stop();
    if (self)
        m_titleClients.erase(client);
    if (!title || (self && !mounted()))
        co_return;
    bool changedRow = false;
    try {
        // Passes the first title along with the new one, so the store can tell whether the topic
        // has been renamed in the meantime. The lists are read again only when a row was changed.
        changedRow = store.updateTopicTitleIfUnchanged(topic.id, initialTopicTitle(question), *title);
    } catch (const std::exception &) {
    }
    if (changedRow && self && mounted())
        refreshTopics();
}

} // namespace talvane
