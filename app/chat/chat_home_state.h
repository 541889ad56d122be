#pragma once

#include "agent/agent_chat_request.h"
#include "agent/agent_task.h"
#include "api/reply_usage.h"
#include "chat/chat_draft_store.h"
#include "chat/chat_error_action.h"
#include "chat/chat_model_selection.h"
#include "chat/project_selection.h"
#include "core/chat_attachment.h"
#include "core/chat_message.h"
#include "core/chat_project.h"
#include "core/chat_topic.h"
#include "core/knowledge_source.h"
#include "core/method_call.h"
#include "core/method_reply.h"
#include "core/project_store.h"
#include "core/provider_config.h"
#include "core/search_source.h"
#include "core/stored_chat_file.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace talvane {

class AgentRunner;
class ChatAttachmentActions;
class ChatModelSelectorState;
class ChatReadAloud;
class ChatScrollController;
class ChatStore;
class MemoryCoordinator;
class MethodChannel;
class ModelApiClient;

/// The state of the chat screen, the hub of the chat: what it shows
/// (providers, topics, projects, the open topic with its messages and agent
/// tasks), the composer and its draft, the reply in progress with its error
/// card, and the busy flags that guard every action. The chat screen's
/// widgets render it and forward the user's intent to it; tests drive it
/// without a screen.
///
/// Owns one draft store and one scroll controller for its lifetime. At most
/// one reply runs at a time; it keeps running when another topic is opened,
/// is stored under its own topic, and only while that topic is on screen does
/// the state show its text, sources and error card. Work that awaits checks
/// afterwards that the state still exists and is not disposed, and compares
/// `generation` where a changed chat makes its result stale.
///
/// GUI thread only. The ChatStore must outlive the state. Actions never
/// throw: failures become the error card or a notice.
class ChatHomeState final : public QObject
{
    Q_OBJECT

public:
    /// The draft save delay, the elapsed-time tick of a reply, the time
    /// limit of a title, and the bounds of a reply's knowledge budget.
    static constexpr int draftDelayMs = 350;
    static constexpr int replyTickMs = 50;
    static constexpr int titleLimitMs = 20000;
    static constexpr int minimumKnowledgeBudget = 512;
    static constexpr int maximumKnowledgeBudget = 2400;
    /// How long after the first load the unreferenced attachment files are
    /// removed (those older than that load).
    static constexpr int orphanSweepDelayMs = 2000;

    /// `onLoaded` is called once, after the first data load, whether it
    /// succeeded or failed.
    ChatHomeState(ChatStore &store, std::function<void()> onLoaded, QObject *parent = nullptr);
    ~ChatHomeState() override;

    /// Subscribes to agent updates, serves the launcher's menu commands and
    /// starts the first load. Call once.
    void start();
    /// Saves the draft, stops serving, cancels every client, pauses a running
    /// agent run. Afterwards the state applies no more results. Idempotent;
    /// the destructor calls it.
    void dispose();
    /// The application left the foreground (saves the draft) or came back.
    void applicationStateChanged(Qt::ApplicationState state);
    /// The application is being detached from its window (it quits): pauses a
    /// running agent run, ends a streaming reply as Stop does, storing at once
    /// what has arrived, and saves the draft.
    void detach();
    /// Whether a dialog or pop-up menu is open over the window; menu commands
    /// do nothing while it answers true. Set by the screen.
    void setOverlayTest(std::function<bool()> overlayOpen);

    /// Loads providers, topics, projects, the open topic's messages and agent
    /// tasks, and the draft. Never fails: failures become the error card.
    QCoro::Task<> load();
    /// Reloads topics and projects only.
    void refreshTopics();

    // ---- The composer

    [[nodiscard]] const QString &composerText() const { return m_composer; }
    /// The user changed the composer's text: saved 350 ms after the last change.
    void setComposerText(const QString &text);
    [[nodiscard]] const QList<ChatAttachment> &attachments() const { return m_attachments; }
    /// The settings key of the open chat's draft.
    [[nodiscard]] QString draftKey() const;
    [[nodiscard]] bool draftReady() const { return m_draftReady; }
    [[nodiscard]] ChatDraftStore &draftStore() { return m_draftStore; }
    /// Saves the composer's draft now (before a page opens over the chat);
    /// false when it could not be saved.
    QCoro::Task<bool> flushDraft();

    // ---- Attachments and voice mode

    /// Picking, dropping, importing and removing the composer's attachments.
    [[nodiscard]] ChatAttachmentActions &attachmentActions() const { return *m_attachmentActions; }
    /// Files are being chosen or imported.
    [[nodiscard]] bool importing() const { return m_importing; }
    void setImporting(bool importing);
    /// Attachments may change now: the draft is loaded and no topic switch,
    /// import, send or reply is running.
    [[nodiscard]] bool attachmentsIdle() const;
    /// Adds imported attachments to the composer, leaves voice mode and saves
    /// the draft at once; the draft save's answer.
    QCoro::Task<bool> appendAttachments(QList<ChatAttachment> added);
    /// Takes one attachment (matched by its stored name) out of the composer
    /// and saves the draft at once; false when it was not there or the save
    /// failed.
    QCoro::Task<bool> removeAttachment(ChatAttachment attachment);
    /// The composer shows the hold-to-talk pad instead of the text field.
    [[nodiscard]] bool voiceMode() const { return m_voiceMode; }
    void toggleVoiceMode();

    // ---- Actions

    /// Sends the composer's content (Return, the send button).
    QCoro::Task<> send();
    /// Asks again for an answer to the open topic's last message when it is
    /// the user's.
    QCoro::Task<> retryReply();
    /// Stops the running reply; what arrived so far is stored.
    void stopReply();
    /// Opens a stored topic, saving the composer's draft first. With a
    /// `messageId` the topic opens at that message, which is then revealed and
    /// highlighted (refused with a notice while a reply, a send or an import
    /// runs; a missing topic or message gives "i18n.library_missing").
    QCoro::Task<> selectTopic(qint64 topicId, std::optional<qint64> messageId = {});
    /// Starts a new chat, in `projectId` when `explicitProject`, else in the
    /// project of the topic-list filter.
    QCoro::Task<> newTopic(std::optional<qint64> projectId = {}, bool explicitProject = false);
    /// Moves the composer's content into the new chat of `projectId` (none:
    /// outside projects) and shows that chat with `provider` and `model`. When
    /// the target already holds a draft, `confirmReplace` (see
    /// setReplaceDraftConfirm) decides. True when the new chat is shown.
    QCoro::Task<bool> draftToProject(std::optional<ProviderConfig> provider, QString model,
                                     std::optional<qint64> projectId);
    /// Opens the provider list and completes when it has closed and the
    /// providers were reloaded; a new chat without providers waits for it and
    /// goes on when one was added. Without it the state only emits
    /// `providersRequested`.
    void setProvidersOpener(std::function<QCoro::Task<>()> open);
    /// Asks the user whether a new chat's stored draft may be replaced.
    void setReplaceDraftConfirm(std::function<QCoro::Task<bool>()> confirm);
    /// Whether the open chat uses the memory profile.
    [[nodiscard]] bool chatUsesMemory();
    /// Flips the open chat's memory switch (a notice in a project chat or
    /// while memory is off).
    QCoro::Task<> toggleChatMemory();
    /// Acts on the result of a closed settings page: a stored file opens its
    /// topic at its message, an agent request continues its task's chat,
    /// anything else reloads.
    QCoro::Task<> pageClosed(QVariant result);
    /// Shows the topic of an agent task at its user message, then asks for
    /// the model chooser when the request says so.
    QCoro::Task<> openAgentChat(AgentChatRequest request);
    /// The message being revealed and highlighted, if any.
    [[nodiscard]] std::optional<qint64> revealMessageId() const { return m_revealMessageId; }
    /// The highlight of a revealed message ends.
    void endReveal(qint64 messageId);
    /// Queues a memory merge of `topic`, a topic being left (see
    /// MemoryCoordinator): not for project topics, nor while a message is
    /// sent or answered; agent task messages are left out.
    void scheduleMemoryUpdate(const std::optional<ChatTopic> &topic, const QList<ChatMessage> &messages);
    [[nodiscard]] MemoryCoordinator &memoryCoordinator() const { return *m_memory; }
    /// Whether clearing all data may start now.
    [[nodiscard]] bool canClearData() const;
    /// Whether the web-search switch may change now.
    [[nodiscard]] bool canChangeSearch() const;

    // ---- What the screen shows

    [[nodiscard]] const QList<ProviderConfig> &providers() const { return m_providers; }
    [[nodiscard]] const QList<ChatTopic> &topics() const { return m_topics; }
    [[nodiscard]] const QList<ChatProject> &projects() const { return m_projects; }
    [[nodiscard]] const std::optional<ChatTopic> &topic() const { return m_topic; }
    [[nodiscard]] const QList<ChatMessage> &messages() const { return m_messages; }
    [[nodiscard]] const QHash<qint64, AgentTask> &agentTasks() const { return m_agentTasks; }
    [[nodiscard]] std::optional<qint64> selectedProviderId() const { return m_selectedProviderId; }
    [[nodiscard]] const std::optional<QString> &selectedModel() const { return m_selectedModel; }
    [[nodiscard]] std::optional<qint64> draftProjectId() const { return m_draftProjectId; }
    [[nodiscard]] int generation() const { return m_generation; }
    /// The text of the reply in progress while its topic is on screen, else "".
    /// Grows in place: read it when `streamingTextChanged` comes.
    [[nodiscard]] const QString &streamingText() const;
    /// A finished reply whose storing failed, kept visible (and copyable) on
    /// its topic until the next reply there starts; "" when none.
    [[nodiscard]] QString unsavedReplyText() const;
    [[nodiscard]] qint64 replyElapsedMs() const { return m_replyElapsed; }
    [[nodiscard]] const std::optional<QString> &errorText() const { return m_errorText; }
    [[nodiscard]] ChatErrorAction errorAction() const { return m_errorAction; }
    [[nodiscard]] bool initialLoad() const { return m_initialLoad; }
    [[nodiscard]] bool sending() const { return m_sending; }
    [[nodiscard]] bool replying() const { return m_replying; }
    [[nodiscard]] std::optional<qint64> replyingTopicId() const { return m_replyingTopicId; }
    [[nodiscard]] bool switchingTopic() const { return m_switchingTopic; }
    [[nodiscard]] bool webSearch() const { return m_webSearch; }
    [[nodiscard]] bool searching() const { return m_searching; }
    [[nodiscard]] bool contextTrimmed() const { return m_contextTrimmed; }
    [[nodiscard]] bool speechAvailable() const { return m_speechAvailable; }
    /// Reading replies aloud. It stops when the message being read leaves the
    /// screen and with `dispose`; its notices come as this state's `notice`.
    [[nodiscard]] ChatReadAloud &readAloud() const { return *m_readAloud; }
    [[nodiscard]] bool usesMemory() const { return m_usesMemory; }
    [[nodiscard]] const QList<SearchSource> &liveSearchSources() const { return m_liveSearchSources; }
    [[nodiscard]] const QList<KnowledgeSource> &liveKnowledgeSources() const
    {
        return m_liveKnowledgeSources;
    }
    [[nodiscard]] ChatScrollController &scrollController() const { return *m_scroll; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    /// The store the state works on.
    [[nodiscard]] ChatStore &store() const { return m_store; }

    // ---- Choosing the model and the provider (chat_home_state_models.cpp)

    /// Shows the model chooser over `selector`, which it takes over, and
    /// completes with the user's choice, or none when the user went back.
    using ModelChooser = std::function<QCoro::Task<std::optional<ChatModelSelection>>(
        std::unique_ptr<ChatModelSelectorState> selector)>;
    /// Opens the provider editor on a saved provider and completes with true
    /// when the user saved it.
    using ProviderEditorOpener = std::function<QCoro::Task<bool>(ProviderConfig provider)>;

    /// Set by the screen; without one the chat cannot open these pages.
    void setModelChooser(ModelChooser chooser);
    void setProviderEditorOpener(ProviderEditorOpener opener);
    /// The open topic's provider, else the one chosen for the new chat.
    [[nodiscard]] std::optional<qint64> currentProviderChoice() const;
    /// The open topic's model, else the one chosen for the new chat.
    [[nodiscard]] std::optional<QString> currentModelChoice() const;
    /// Opens the model chooser for the open chat and applies the choice: to
    /// the topic row, or to the new chat, and as the last chat selection.
    /// Refused with a notice while a reply, a send or an import runs; without
    /// providers the model settings are asked for instead. A choice that
    /// comes back after another topic was opened is dropped.
    QCoro::Task<> changeModel();
    /// The provider's model list from its server, stored as its cache when
    /// not empty (a failure to store it is ignored). Throws ApiException
    /// ("i18n.enter_api_key_in_settings") without a key, and the model
    /// client's failures.
    [[nodiscard]] QCoro::Task<QStringList> loadModels(ProviderConfig provider);
    /// Opens the provider editor on the current provider (the provider list
    /// when there is none), reloads, and clears the error card after a save.
    QCoro::Task<> editCurrentProvider();

    // ---- Choosing the project (chat_home_state_projects.cpp)

    /// Shows the project chooser with its ungrouped row (and its all-chats
    /// row unless `hideAll`) and completes with the user's choice, or none
    /// when the user went back.
    using ProjectChooser = std::function<QCoro::Task<std::optional<ProjectSelection>>(bool hideAll)>;
    /// Opens the editor of a project and completes when it has closed.
    using ProjectOpener = std::function<QCoro::Task<>(ChatProject project)>;

    /// Set by the screen; without them the chat cannot open these pages.
    void setProjectChooser(ProjectChooser chooser);
    void setProjectOpener(ProjectOpener opener);
    /// The topic list's project filter; a new chat started without an
    /// explicit project goes into its project.
    [[nodiscard]] const ProjectSelection &projectFilter() const { return m_projectFilter; }
    /// The open topic's project, else the new chat's.
    [[nodiscard]] std::optional<qint64> currentProjectId() const;
    /// The open chat may move between projects now: the first load is done
    /// and no send, reply or import runs.
    [[nodiscard]] bool canAssignProject() const;
    /// Closes the topic drawer and shows the project chooser. With `hideAll`
    /// it only asks for a target and answers it. Without, the choice becomes
    /// the topic list's filter: choosing another place while a topic of a
    /// different project is open, or while the new chat belongs elsewhere,
    /// first moves the composer's content into the new chat of that place
    /// (see draftToProject). Refused with a notice while a send, reply or
    /// import runs; answers none when refused, when the move did not happen
    /// or when nothing was chosen. Reloads afterwards and, for the filter,
    /// asks for the topic drawer again.
    QCoro::Task<std::optional<ProjectSelection>> chooseProjects(bool hideAll);
    /// Adds the open chat to, or moves it out of or between, projects: a
    /// topic is moved in the store, a new chat moves with its composer's
    /// content into the new chat of the chosen place; the filter then shows
    /// that place. Does nothing unless `canAssignProject` holds before and
    /// after the choice and the chat on screen stayed the same; a failure
    /// gives the notice "i18n.project_operation_failed".
    QCoro::Task<> assignCurrentProject();
    /// Opens the editor of the open chat's project and reloads when it has
    /// closed; nothing opens when the project no longer exists.
    QCoro::Task<> manageCurrentProject();

    // ---- Agent cards (chat_home_state_agent.cpp)

    /// Opens the page of an agent task and completes with the value it closes
    /// with: an AgentChatRequest, or none.
    using AgentTaskOpener = std::function<QCoro::Task<QVariant>(AgentTask task)>;

    /// Set by the screen; without one the task page does not open.
    void setAgentTaskOpener(AgentTaskOpener opener);
    /// The cards under each stored message of the open topic, oldest task
    /// first: a task's card stands under its user message until its answer is
    /// stored, and under the answer message from then on.
    [[nodiscard]] QHash<qint64, QList<AgentTask>> agentCards() const;
    /// This very task is being run now.
    [[nodiscard]] bool agentRunning(const AgentTask &task) const;
    /// An agent run of the open topic is going (wherever it was started).
    [[nodiscard]] bool agentRunningHere() const;
    /// The card may offer to resume the task: no reply and no agent run is
    /// going and the topic ends with the task's user message.
    [[nodiscard]] bool canResumeAgent(const AgentTask &task) const;
    /// The chat's current provider or model is no longer the task's, or the
    /// stored provider of that id changed its protocol or base address (false
    /// when no stored provider has that id).
    [[nodiscard]] bool agentModelChanged(const AgentTask &task) const;
    /// The reply timer (`replyElapsedChanged`) belongs to the task's topic.
    [[nodiscard]] bool agentElapsedShown(const AgentTask &task) const;
    /// Asks again for the reply to the topic's last user message, which in
    /// agent mode continues the task; only while nothing is sent or answered,
    /// agent mode is on and the task belongs to the open topic.
    QCoro::Task<> resumeAgent(AgentTask task);
    /// Opens the task's page; a returned AgentChatRequest continues the
    /// task's chat, anything else reloads.
    QCoro::Task<> openAgentDetails(AgentTask task);

Q_SIGNALS:
    /// Anything but the streaming text and the elapsed time changed.
    void changed();
    /// The state replaced the composer's text (a restored draft, a send).
    void composerReplaced(const QString &text);
    /// The streaming text grew or was cleared.
    void streamingTextChanged();
    void replyElapsedChanged(qint64 ms);
    /// A short notice; `text` is a text key or an already looked-up text.
    void notice(const QString &text);
    /// A send found no provider: the provider list is to open.
    void providersRequested();
    /// The settings menu command: the settings are to open.
    void settingsRequested();
    /// The content beside the topic list is to show the chat page again.
    void chatPageRequested();
    /// A new chat is open and empty: the composer is to take the focus.
    void newChatStarted();
    /// The model chooser is to open.
    void modelChooserRequested();
    /// The open chat is to be added to, or moved to, a project.
    void projectAssignRequested();
    /// The open chat's project is to be managed.
    void projectRequested();
    /// The message with this id is to be scrolled into view.
    void revealRequested(qint64 messageId);
    /// The model chooser was asked for without providers: the model settings
    /// are to open.
    void modelSettingsRequested();
    /// The topic list's project filter changed.
    void projectFilterChanged(const ProjectSelection &selection);
    /// The topic drawer is to close, or to open again where the topic list
    /// is not a permanent sidebar.
    void topicDrawerRequested(bool open);

private:
    /// The reply in progress: shared between the pipeline and the state, so
    /// the state can show it while the pipeline may outlive the state.
    struct ReplyRun;

    [[nodiscard]] bool mounted() const { return !m_disposed; }
    [[nodiscard]] bool shows(const std::shared_ptr<ReplyRun> &run) const;
    [[nodiscard]] std::optional<ProviderConfig> usableProvider(std::optional<qint64> id) const;
    void setError(const QString &text, ChatErrorAction action);
    void setComposer(const QString &text);
    [[nodiscard]] ChatDraft composition() const;
    void notify(const QString &text);
    void pauseAgentRun();
    /// Stops reading aloud when the message being read is no longer shown.
    void keepReadingOnScreen();
    void setProjectFilter(const ProjectSelection &selection);

    QCoro::Task<> loadImpl();
    /// The stored providers the storefront policy allows, and the ids of those it blocks.
    [[nodiscard]] std::pair<QList<ProviderConfig>, QSet<qint64>> readProviders() const;
    QCoro::Task<> restoreDraft();
    QCoro::Task<bool> saveDraft();
    void draftChanged();
    QCoro::Task<> refreshFeatureHints();
    void beginDraft(const std::optional<ProviderConfig> &provider, const QString &model,
                    std::optional<qint64> projectId);
    /// Shows a topic switch in progress until the returned guard goes; the
    /// guard tolerates the state being gone or disposed by then.
    [[nodiscard]] QScopeGuard<std::function<void()>> beginTopicSwitch();
    QCoro::Task<bool> draftToProjectImpl(std::optional<ProviderConfig> provider, QString model,
                                         std::optional<qint64> projectId);

    QCoro::Task<> sendMessage(QString text);
    QCoro::Task<> requestReply(ChatTopic topic, ProviderConfig provider, QString apiKey,
                               QString systemPrompt, QList<ChatMessage> history);
    QCoro::Task<> requestAgentReply(std::shared_ptr<ReplyRun> run, ChatTopic topic,
                                    ProviderConfig provider, QString systemPrompt,
                                    QList<ChatMessage> history);
    static QCoro::Task<QStringList> fetchModelList(QPointer<ChatHomeState> self, ChatStore *store,
                                                   ProviderConfig provider);
    /// Stores the text `run` received as its topic's assistant message, once:
    /// the id of the new message, none when there was nothing to store or it is
    /// stored already. Throws what the store throws.
    static std::optional<qint64> storeReplyText(ChatStore &store, ReplyRun &run);
    QCoro::Task<> generateTitle(ChatTopic topic, ProviderConfig provider, QString apiKey,
                                QString question, QString answer);
    void serveMenu();
    static QCoro::Task<MethodReply> menuCommand(QPointer<ChatHomeState> self, MethodCall call);

    ChatStore &m_store;
    std::function<void()> m_onLoaded;
    std::function<bool()> m_overlayOpen;
    ProjectStore m_projectStore;
    ChatDraftStore m_draftStore;
    ChatScrollController *m_scroll;
    MemoryCoordinator *m_memory;
    std::function<QCoro::Task<bool>()> m_confirmReplace;
    std::function<QCoro::Task<>()> m_openProviders;
    std::optional<qint64> m_revealMessageId;
    std::unique_ptr<MethodChannel> m_menuChannel;
    QMetaObject::Connection m_agentSubscription;

    QString m_composer;
    QList<ChatAttachment> m_attachments;
    QTimer m_draftTimer;
    bool m_draftReady = false;
    bool m_switchingTopic = false;
    bool m_draftSaveFailed = false;
    bool m_importing = false;
    bool m_voiceMode = false;
    ChatAttachmentActions *m_attachmentActions;
    bool m_speechAvailable = false;
    ChatReadAloud *m_readAloud;

    QList<ProviderConfig> m_providers;
    QSet<qint64> m_blockedProviderIds;
    QList<ChatTopic> m_topics;
    QList<ChatMessage> m_messages;
    std::optional<ChatTopic> m_topic;
    std::optional<qint64> m_draftProjectId;
    /// The topic list's project filter.
    ProjectSelection m_projectFilter;
    int m_generation = 0;
    QList<ChatProject> m_projects;
    QList<KnowledgeSource> m_liveKnowledgeSources;
    std::optional<qint64> m_selectedProviderId;
    std::optional<QString> m_selectedModel;
    std::optional<bool> m_draftMemoryOverride;
    std::shared_ptr<ModelApiClient> m_replyClient;
    QPointer<AgentRunner> m_agentRunner;
    QHash<qint64, AgentTask> m_agentTasks;
    bool m_usesMemory = false;
    std::set<std::shared_ptr<ModelApiClient>> m_titleClients;
    std::set<std::shared_ptr<ModelApiClient>> m_modelListClients;
    ModelChooser m_modelChooser;
    ProviderEditorOpener m_providerEditor;
    ProjectChooser m_projectChooser;
    ProjectOpener m_projectOpener;
    AgentTaskOpener m_agentTaskOpener;
    std::shared_ptr<ReplyRun> m_reply;
    /// The finished reply whose storing failed, by topic.
    std::optional<std::pair<qint64, QString>> m_unsavedReply;
    bool m_contextTrimmed = false;
    qint64 m_replyElapsed = 0;
    QTimer m_replyTicker;
    std::optional<QString> m_errorText;
    ChatErrorAction m_errorAction = ChatErrorAction::none;
    bool m_initialLoad = true;
    bool m_onLoadedCalled = false;
    bool m_sending = false;
    bool m_replying = false;
    bool m_webSearch = false;
    bool m_searching = false;
    QList<SearchSource> m_liveSearchSources;
    std::optional<qint64> m_replyingTopicId;
    bool m_disposed = false;
};

} // namespace talvane
