#pragma once

#include "core/cached_model_list.h"
#include "core/chat_attachment.h"
#include "core/chat_message.h"
#include "core/chat_selection.h"
#include "core/chat_topic.h"
#include "core/database.h"
#include "core/knowledge_source.h"
#include "core/model_prompt.h"
#include "core/provider_config.h"
#include "core/search_provider_config.h"
#include "core/search_source.h"
#include "core/secret_store.h"
#include "core/stored_chat_file.h"
#include "core/voice_provider_config.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvane {

struct WatchTurn;

/// What a new topic's first message may carry besides its text.
struct NewTopicOptions
{
    QList<ChatAttachment> attachments = {};
    /// The draft the message replaces; deleted together with the insert.
    std::optional<QString> draftKey = {};
    /// The project the topic belongs to; none for a chat outside projects.
    std::optional<qint64> projectId = {};
};

/// What an appended message may carry besides its text. Empty lists are stored
/// as NULL.
struct NewMessageDetails
{
    QList<ChatAttachment> attachments = {};
    /// The draft the message replaces; deleted together with the insert.
    std::optional<QString> draftKey = {};
    std::optional<qint64> firstTokenMs = {};
    std::optional<qint64> totalMs = {};
    std::optional<qint64> inputTokens = {};
    std::optional<qint64> outputTokens = {};
    QList<SearchSource> searchSources = {};
    QList<KnowledgeSource> knowledgeSources = {};
};

/// The topic fields `ChatStore::updateTopic` changes; absent ones stay.
struct TopicChanges
{
    std::optional<QString> model = {};
    std::optional<qint64> providerId = {};
    std::optional<QString> title = {};
};

/// The memory choices of a chat that is not stored yet.
struct NewChatMemory
{
    /// The project chosen for the new chat.
    std::optional<qint64> projectId = {};
    /// The chat's own memory switch, when the user set one.
    std::optional<bool> topicOverride = {};
};

/// The one store of the process: the chat database ("model_chat.db", see
/// ChatSchema), the settings kept in it, the secure key storage and the change
/// signal that some writes announce.
///
/// GUI thread only; there are no locks. The database connection is opened by the
/// first `db()` call and shared by every user (project, draft and agent stores
/// take it from here); it stays open for the life of the store. Writes that must
/// land together run in one `Transaction` on `db()`. The file is kept in
/// write-ahead-log mode, with its "-wal" and "-shm" companions beside it while
/// it is open, so that readers on other connections and the writer do not
/// wait for each other.
///
/// The store's operations live in several source files by subject
/// (chat_store.cpp: opening and keys; chat_store_settings.cpp: settings;
/// chat_store_topics.cpp: topics and messages; chat_store_providers.cpp:
/// providers, search and speech services, chat selection;
/// chat_store_prompts.cpp: system prompts and memory state;
/// chat_store_watch.cpp: watch state), all members of this class so that they
/// share the connection and `announceChange`.
///
/// Failures: database operations throw DatabaseError (DatabaseVersionError for a
/// file of a newer schema); key operations throw KeychainAccessException.
class ChatStore final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *databaseFileName = "model_chat.db";

    /// The store of the process, created on first use: its database lives in the
    /// application-data folder (QStandardPaths::AppDataLocation, so the
    /// application's name must be set before the first `db()`), its keys in the
    /// system keyring. Nothing is opened yet.
    [[nodiscard]] static ChatStore &instance();

    /// Replaces the store of the process with one over `folder` and `secrets`,
    /// and returns it. For tests; references to the previous store dangle.
    static ChatStore &resetInstanceForTesting(const QString &folder,
                                              std::unique_ptr<SecretStore> secrets);

    /// A store over "model_chat.db" in `folder` (empty: the application-data
    /// folder, resolved at the first `db()`) and the given key storage.
    ChatStore(QString folder, std::unique_ptr<SecretStore> secrets, QObject *parent = nullptr);
    ~ChatStore() override;

    /// The open database at the current schema version, opened (and created or
    /// upgraded) on the first call. A failed open is not kept: the next call
    /// tries again. Throws DatabaseVersionError or DatabaseError.
    [[nodiscard]] Database &db();

    /// The path of the database file (resolving the default folder).
    [[nodiscard]] QString databasePath() const;

    /// The key storage (entry names: SecretStore::providerEntry and friends).
    [[nodiscard]] SecretStore &secrets() noexcept { return *m_secrets; }

    // ---- Settings: one text value per key; an absent key is not an empty value.

    /// The value stored under `key`, or nullopt when the key is absent.
    [[nodiscard]] std::optional<QString> setting(const QString &key);
    /// Stores `value` under `key` (insert or replace). Announces `changed()` for
    /// the keys of `isAnnouncedSetting`, whether or not the value changed.
    void saveSetting(const QString &key, const QString &value);
    /// Removes `key`. Never announces.
    void deleteSetting(const QString &key);

    /// A boolean setting: only "1" is on (absent and anything else are off).
    [[nodiscard]] bool flagSetting(const QString &key);
    /// Stores a boolean as "1" or "0" through `saveSetting`.
    void saveFlagSetting(const QString &key, bool on);

    /// `setting` and `saveSetting` inside a running transaction, for multi-step
    /// writes. They never announce.
    [[nodiscard]] static std::optional<QString> settingValue(Transaction &transaction,
                                                             const QString &key);
    static void putSetting(Transaction &transaction, const QString &key, const QString &value);

    /// The six keys whose `saveSetting` announces: search_enabled,
    /// search_provider_id, voice_asr_id, voice_tts_id, watch_tts_enabled and
    /// system_tts_voice_id.
    [[nodiscard]] static bool isAnnouncedSetting(QStringView key);

    // ---- Topics and messages (chat_store_topics.cpp)

    /// Every topic: pinned first (newest pin first), then most recently changed,
    /// then newest.
    [[nodiscard]] QList<ChatTopic> topics();
    /// The messages of a topic in the order they were written. Throws FormatError
    /// when a message's attachments or knowledge sources cannot be read.
    [[nodiscard]] QList<ChatMessage> messages(qint64 topicId);
    /// Creates a topic with its first user message, titled from the text (or
    /// from the attachments' names when the text is empty), and deletes the
    /// draft it replaces, all in one transaction. Returns the topic id.
    qint64 createTopicWithMessage(const ProviderConfig &config, const QString &model,
                                  const QString &content, const NewTopicOptions &options = {});
    /// Appends a message, sets the topic's update time and deletes the draft it
    /// replaces, in one transaction. Returns the message id. The topic's
    /// provider and model stay (see updateTopic).
    qint64 addMessage(qint64 topicId, const QString &role, const QString &content, const QString &model,
                      const ProviderConfig &config, const NewMessageDetails &details = {});
    /// Changes the given fields and always sets the update time to now.
    void updateTopic(qint64 topicId, const TopicChanges &changes);
    /// Sets `newTitle` only while the stored title still equals `oldTitle`;
    /// true when the topic was changed. The update time stays.
    bool updateTopicTitleIfUnchanged(qint64 topicId, const QString &oldTitle, const QString &newTitle);
    /// Deletes a topic with everything it owns: its messages, its draft, its
    /// agent tasks with their notes and result folders, its memory cursor and
    /// override, its web-search marker and its attachment files. Nothing of
    /// another topic is touched. References that cannot be read do not stop it.
    ///
    /// Steps: one transaction removes every row (a failure there changes
    /// nothing, files included, and the call can be repeated); then the agent
    /// result folders and last the attachment files are deleted. When a file
    /// step fails the rows are gone and the remaining steps are not run; the
    /// attachment files are then unreferenced, so removeOrphanAttachments
    /// reclaims them; the failure is still thrown. Throws DatabaseError or
    /// AttachmentException.
    void deleteTopic(qint64 topicId);
    /// Ids of the topics in which web search was used (stored sources or a
    /// watch marker).
    [[nodiscard]] QSet<qint64> searchedTopicIds();
    /// Ids of the topics created or continued from the watch.
    [[nodiscard]] QSet<qint64> watchTopicIds();
    /// Every message attachment with its message and topic, newest message
    /// first, each message's attachments in stored order. Throws FormatError
    /// when a message's attachments cannot be read.
    [[nodiscard]] QList<StoredChatFile> libraryFiles();
    /// Deletes the attachment files that no message or draft refers to and that
    /// were last changed before `before`. When a message's or a draft's
    /// attachments cannot be read nothing is removed and FormatError is thrown.
    void removeOrphanAttachments(const QDateTime &before);
    /// Erases all user data: every row of every table in one transaction, then
    /// every key of this application, then the attachment folder with the agent
    /// results. Keys go by name first, one delete for each entry the rows named
    /// (providers, search and speech services), through whichever keyring holds
    /// them; then SecretStore::removeAll takes what is left. Every named delete
    /// is tried; any failure (KeychainAccessException) ends the call before the
    /// attachment folder. A failing step ends the call with the earlier steps
    /// done; calling it again finishes the rest.
    [[nodiscard]] QCoro::Task<> clearAllData();

    // ---- Model providers (chat_store_providers.cpp)

    /// Every provider, newest first. Throws FormatError when a row cannot be
    /// read (an unknown protocol).
    [[nodiscard]] QList<ProviderConfig> providers();
    /// The provider with this id, or nullopt.
    [[nodiscard]] std::optional<ProviderConfig> provider(qint64 providerId);
    /// Inserts (id 0) or updates the provider and stores a non-empty key,
    /// untrimmed, under its entry; an absent or empty key keeps the stored one.
    /// An update drops the model cache when a key is given or when the cache no
    /// longer matches the address and protocol. Announces. Returns the id.
    ///
    /// A key with a control character is refused (FormatError) before anything
    /// is written. When the key cannot be stored, a provider inserted by this
    /// call is removed again before the KeychainAccessException reaches the
    /// caller; an updated row keeps its changes. Updating a missing provider
    /// throws StateError.
    [[nodiscard]] QCoro::Task<qint64> saveProvider(ProviderConfig config, std::optional<QString> apiKey);
    /// Deletes a provider with its key, the search and speech services bound to
    /// it, its model cache and the last chat selection naming it. Topics keep
    /// their rows (without provider), its model prompts go with it. Web search is
    /// switched off when the selected service was bound to it. Announces at the
    /// end, besides the announcements of the writes it makes.
    ///
    /// The key goes first, so no key outlives its provider; each later step may
    /// fail and leaves the earlier ones done; calling it again finishes the rest.
    [[nodiscard]] QCoro::Task<> deleteProvider(qint64 providerId);
    /// The provider's stored key, or nullopt.
    [[nodiscard]] QCoro::Task<std::optional<QString>> apiKey(qint64 providerId);

    /// "model_cache_" + provider id.
    [[nodiscard]] static QString modelCacheKey(qint64 providerId);
    /// The saved provider's model list when it was fetched with its current
    /// address and protocol; nullopt otherwise (and for an unsaved provider).
    [[nodiscard]] std::optional<CachedModelList> cachedModels(const ProviderConfig &config);
    /// Stores the non-blank model ids, without duplicates, sorted by code units,
    /// with the provider's address, protocol and now. Nothing is stored (the old
    /// cache stays) when no id is left or the provider is unsaved.
    void saveModelCache(const ProviderConfig &config, const QStringList &models);
    void deleteModelCache(qint64 providerId);

    // ---- Web search services (chat_store_providers.cpp)

    /// The stored services in their order, then the implicit DeepSeek service of
    /// each DeepSeek provider that no stored service is bound to. Throws
    /// FormatError when the stored list cannot be read.
    [[nodiscard]] QList<SearchProviderConfig> searchProviders();
    /// The chosen service: the one named by "search_provider_id"; with that
    /// setting absent the first service bound to a provider; "" chooses none.
    [[nodiscard]] std::optional<SearchProviderConfig> selectedSearchProvider();
    /// Validates and stores a service, replacing the one with its id, and
    /// selects it when no service is selected. A bound service uses its
    /// provider's key (its own entry is deleted); an unbound one needs a key,
    /// or replaces the same kind at the same endpoint whose key is kept.
    /// Validation failures are FormatErrors with messages for the user and
    /// happen before anything is written. Announces.
    [[nodiscard]] QCoro::Task<> saveSearchProvider(SearchProviderConfig service, QString apiKey);
    /// Deletes the service's key, then the service; deselects it and switches
    /// web search off when it was selected. Announces.
    [[nodiscard]] QCoro::Task<> deleteSearchProvider(QString serviceId);
    /// The key a search service sends: its own entry, or for a bound service
    /// its provider's key, only while that provider is a DeepSeek provider and
    /// the service is DeepSeek's search at its endpoint; otherwise nullopt.
    [[nodiscard]] QCoro::Task<std::optional<QString>> searchApiKey(SearchProviderConfig service);

    // ---- Speech services (chat_store_providers.cpp)

    /// The stored services; an absent or unreadable list reads as empty.
    [[nodiscard]] QList<VoiceProviderConfig> voiceProviders();
    /// Stores a service, replacing the one with its id, with a trimmed non-blank
    /// key under its entry (a bound service without key loses its entry). Does
    /// not announce. An unreadable stored list is never replaced: the call then
    /// throws FormatError before anything changes.
    [[nodiscard]] QCoro::Task<> saveVoiceProvider(VoiceProviderConfig service,
                                                  std::optional<QString> apiKey);
    /// Deletes the service's key, then the service, and clears "voice_asr_id"
    /// and "voice_tts_id" to "" where they named it. Throws FormatError, changing
    /// nothing, when the stored list cannot be read.
    [[nodiscard]] QCoro::Task<> deleteVoiceProvider(QString serviceId);
    /// The key a speech service sends: its own entry, or for a bound service its
    /// provider's key, only while `canReuseVoiceKey` holds for the provider as
    /// it is now; otherwise nullopt.
    [[nodiscard]] QCoro::Task<std::optional<QString>> voiceApiKey(VoiceProviderConfig service);

    // ---- Chat selection (chat_store_providers.cpp)

    /// The provider and model remembered for the next chat.
    [[nodiscard]] std::optional<ChatSelection> lastChatSelection();
    /// Remembers the selection for the next chat and for the watch, together.
    void saveLastChatSelection(const ChatSelection &selection);

    // ---- System prompts (chat_store_prompts.cpp)

    /// The stored global prompt, "" when unset.
    [[nodiscard]] QString globalPrompt();
    /// Stores the prompt trimmed.
    void saveGlobalPrompt(const QString &prompt);
    /// Every model prompt by provider id, then model.
    [[nodiscard]] QList<ModelPrompt> modelPrompts();
    /// Stores the trimmed prompt for the provider and trimmed model; a blank
    /// prompt deletes it. A blank model throws FormatError before any write.
    void saveModelPrompt(qint64 providerId, const QString &model, const QString &prompt);
    void deleteModelPrompt(qint64 providerId, const QString &model);
    /// The prompt stored for exactly this provider and model, "" when none.
    [[nodiscard]] QString modelPrompt(qint64 providerId, const QString &model);
    /// Global and model prompt, without memory (the watch's prompt).
    [[nodiscard]] QString systemPrompt(qint64 providerId, const QString &model);
    /// The full prompt of a chat: global prompt, the memory profile for a chat
    /// outside projects that uses memory, the model prompt, and inside a project
    /// its instructions and memory. For a stored topic its own project and
    /// memory switch count and `newChat` is ignored; for a new chat (no topic
    /// id) `newChat` gives them.
    [[nodiscard]] QString chatSystemPrompt(qint64 providerId, const QString &model,
                                           std::optional<qint64> topicId,
                                           const NewChatMemory &newChat = {});

    // ---- Memory state (chat_store_prompts.cpp)

    [[nodiscard]] bool memoryEnabled();
    void setMemoryEnabled(bool on);
    /// Whether chats outside projects use memory unless they say otherwise.
    [[nodiscard]] bool memoryInGlobalPrompt();
    void setMemoryInGlobalPrompt(bool on);
    /// "memory_topic_" + topic id.
    [[nodiscard]] static QString memoryTopicSetting(qint64 topicId);
    /// The topic's own memory switch, when it has one.
    [[nodiscard]] std::optional<bool> memoryTopicOverride(qint64 topicId);
    void setMemoryTopicOverride(qint64 topicId, bool on);
    /// Whether the chat uses memory: never inside a project or while memory is
    /// disabled; else its override, else the default for chats. A topic that
    /// is not stored counts as outside projects.
    [[nodiscard]] bool chatUsesMemory(qint64 topicId);
    /// The stored profile, clipped; "" when unset.
    [[nodiscard]] QString memoryProfile();
    /// Stores the clipped profile and moves the revision on, together.
    void saveMemoryProfile(const QString &profile);
    /// The profile's revision: changes with every `saveMemoryProfile`.
    [[nodiscard]] qint64 memoryRevision();
    /// "memory_cursor_" + topic id.
    [[nodiscard]] static QString memoryCursorSetting(qint64 topicId);
    /// The id of the topic's last message merged into the profile; 0 when none.
    [[nodiscard]] qint64 memoryCursor(qint64 topicId);
    /// Moves the topic's cursor to `messageId`, only while the revision is still
    /// `revision`, memory applies to the topic and the topic exists outside
    /// projects. True when it wrote.
    bool advanceMemoryCursor(qint64 topicId, qint64 messageId, qint64 revision);
    /// As advanceMemoryCursor, also storing the merged profile (clipped, the
    /// revision unchanged); a blank merged profile writes nothing.
    bool saveMergedMemory(qint64 topicId, const QString &profile, qint64 messageId, qint64 revision);

    // ---- Watch state (chat_store_watch.cpp)

    /// Stores the watch's provider and model and makes the next watch chat
    /// start a new topic ("watch_topic_id" = ""), together.
    void saveWatchChatSelection(const ChatSelection &selection);
    /// Validates and stores one synchronised watch exchange, once: a turn
    /// already stored is skipped; a turn that is not the next of its
    /// conversation throws StateError ("i18n.watch_sync_waiting") and writes
    /// nothing; an invalid one throws FormatError. One transaction.
    void saveWatchTurn(const QVariantMap &turn);
    /// Stores turns that arrived together one at a time, each in its own
    /// transaction, by sequence number, so a batch delivered out of order lands
    /// whole. All are validated before any is stored. Every turn is tried; the
    /// first failure is thrown afterwards. Stored turns stay stored, so
    /// delivering the batch again finishes it.
    void saveWatchTurns(const QList<QVariantMap> &turns);

Q_SIGNALS:
    /// A setting or service list that the watch configuration depends on was
    /// written. Queued: delivered from the event loop after the announcing write
    /// has completed (and the caller has returned), once per announcing write, to
    /// the listeners connected at delivery time; it carries no value.
    void changed();

private:
    /// Queues one `changed()`. Called by the announcing writes only: saveSetting
    /// of the announced keys, and the saves and deletes of providers and search
    /// services.
    void announceChange();

    /// One row of the messages table as written; NULL where absent.
    struct MessageRow
    {
        qint64 topicId = 0;
        QString role;
        QString content;
        qint64 createdAt = 0;
        std::optional<qint64> providerId = std::nullopt;
        std::optional<QString> providerName = std::nullopt;
        std::optional<QString> providerPresetId = std::nullopt;
        std::optional<QString> modelId = std::nullopt;
        std::optional<qint64> firstTokenMs = std::nullopt;
        std::optional<qint64> totalMs = std::nullopt;
        std::optional<qint64> inputTokens = std::nullopt;
        std::optional<qint64> outputTokens = std::nullopt;
        std::optional<QString> searchSources = std::nullopt;
        std::optional<QString> attachments = std::nullopt;
        std::optional<QString> knowledgeSources = std::nullopt;
    };
    /// Inserts one message inside the caller's transaction; returns its id.
    static qint64 insertMessage(Database &database, const MessageRow &row);

    /// The conditional cursor (and profile) write of advanceMemoryCursor and
    /// saveMergedMemory, in one transaction.
    bool writeMemoryCursor(qint64 topicId, qint64 messageId, qint64 revision,
                           const std::optional<QString> &profile);

    /// The names of the key entries the rows refer to: "provider_" for every
    /// provider row, "search_" and "voice_" for every stored service. A service
    /// list that cannot be read names nothing.
    [[nodiscard]] QStringList secretEntryNames();

    /// Stores one validated watch turn in one transaction (see saveWatchTurn).
    void storeWatchTurn(const WatchTurn &turn);

    QString m_folder;
    std::unique_ptr<SecretStore> m_secrets;
    std::optional<Database> m_database;
};

/// The watch's provider and model: "watch_chat_selection" when it reads, else
/// "last_chat_selection", else the older pair "watch_provider_id" (an integer)
/// and "watch_model_id" (not blank, returned untrimmed), else none.
[[nodiscard]] std::optional<ChatSelection> loadWatchChatSelection(ChatStore &store);

} // namespace talvane
