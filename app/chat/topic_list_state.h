#pragma once

#include "chat/project_selection.h"
#include "core/chat_project.h"
#include "core/chat_topic.h"
#include "core/history_match.h"
#include "core/project_store.h"
#include "core/provider_config.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvane {

class ChatStore;
class HistorySearch;

/// One entry of a topic's action menu: the value that decides what runs, its
/// label key and whether it is destructive.
struct TopicAction
{
    QString value;
    QString labelKey;
    bool destructive = false;

    friend bool operator==(const TopicAction &, const TopicAction &) = default;
};

/// The state of the topic list: the topics of the project filter in store
/// order, the whole-history search over them, and the per-topic operations
/// pin, move, rename and delete. It keeps no stored state of its own: every
/// change goes through the store, and `topicsChanged` tells the chat to
/// reload.
///
/// Search: every change of the text restarts a 250 ms timer, so typing runs
/// one search, for the last text. The search runs on a worker thread over its
/// own connection (HistorySearch); a search generation drops every result of
/// an older text, filter or load.
///
/// Failures: a failing load keeps what is shown and reports nothing; a failing
/// search, pin or move sets `errorText` (kept until the list is created again);
/// a failing rename or delete, which may have been partly done, emits
/// `notice("i18n.project_operation_failed")` and reloads, so the list and
/// the chat never show a half-deleted topic as whole.
///
/// GUI thread only. The store must outlive the state.
class TopicListState final : public QObject
{
    Q_OBJECT

public:
    static constexpr int debounceMs = 250;

    explicit TopicListState(ChatStore &store, QObject *parent = nullptr);
    ~TopicListState() override;

    /// The hash the chat computes over what the list shows of its topics (id,
    /// title, project, pin time, update time, provider and model of each, in
    /// order), of its providers and of its projects (id and name of each), to
    /// hand to `setRevision`: renaming or deleting a provider or a project
    /// changes the subtitles.
    [[nodiscard]] static quint64 topicRevision(const QList<ChatTopic> &topics,
                                               const QList<ProviderConfig> &providers,
                                               const QList<ChatProject> &projects);

    // ---- Inputs from the chat

    /// A different revision or selection reloads the list.
    void setRevision(quint64 revision);
    void setSelection(const ProjectSelection &selection);
    [[nodiscard]] const ProjectSelection &selection() const { return m_selection; }
    void setCurrentTopicId(std::optional<qint64> id);
    [[nodiscard]] std::optional<qint64> currentTopicId() const { return m_currentTopicId; }
    /// The topic whose reply is running: it cannot be moved or deleted.
    void setBusyTopicId(std::optional<qint64> id);
    [[nodiscard]] std::optional<qint64> busyTopicId() const { return m_busyTopicId; }

    // ---- What the list shows

    [[nodiscard]] const QList<ChatTopic> &topics() const { return m_topics; }
    [[nodiscard]] const QList<ChatProject> &projects() const { return m_projects; }
    [[nodiscard]] const QList<ProviderConfig> &providers() const { return m_providers; }
    /// The topics of the filter, in store order.
    [[nodiscard]] const QList<ChatTopic> &visibleTopics() const { return m_visible; }
    [[nodiscard]] bool isWatchTopic(qint64 id) const { return m_watchIds.contains(id); }
    [[nodiscard]] bool isSearchedTopic(qint64 id) const { return m_searchedIds.contains(id); }
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    /// Whether the trimmed search text is non-empty: hits replace the topics.
    [[nodiscard]] bool showsSearch() const { return !m_searchText.trimmed().isEmpty(); }
    [[nodiscard]] bool searching() const { return m_searching; }
    [[nodiscard]] const QList<HistoryMatch> &hits() const { return m_hits; }
    [[nodiscard]] const std::optional<QString> &errorText() const { return m_errorText; }
    [[nodiscard]] bool loaded() const { return m_loaded; }

    /// "i18n.pinned_chat · " when pinned, the project's name and " · " when
    /// in a project, the provider's name (or the text of
    /// "i18n.service_deleted"), " · " and the model.
    [[nodiscard]] QString subtitle(const ChatTopic &topic) const;
    /// The filter's name: the project's (empty when not loaded), or the text
    /// of "i18n.ungrouped_chats" or "i18n.all_chats".
    [[nodiscard]] QString filterName() const;
    /// The menu of a topic: pin or unpin, move (not for the busy topic),
    /// rename, delete.
    [[nodiscard]] QList<TopicAction> actions(const ChatTopic &topic) const;
    /// False for the busy topic and for the topic of the running agent task.
    [[nodiscard]] bool canDelete(qint64 topicId) const;

    // ---- Operations

    /// The user changed the search text.
    void setSearchText(const QString &text);
    /// Reads topics, projects, providers, watch and searched topic ids, then
    /// reruns the search for the current text.
    void load();
    /// Runs the search for the current text now (the debounced entry point);
    /// completes when its result is applied or dropped.
    QCoro::Task<> searchHistory();
    void pin(const ChatTopic &topic);
    /// Moves the topic to `target`'s project (none: out of every project)
    /// and reloads, also after a failure (shown on the error line). Refused
    /// with the notice "i18n.stop_the_current_response_before" (false,
    /// nothing moved) for the busy topic.
    bool move(const ChatTopic &topic, const ProjectSelection &target);
    /// Stores the trimmed title (which also makes the topic the most recently
    /// changed); an empty or all-space title changes nothing.
    void rename(const ChatTopic &topic, const QString &title);
    /// Deletes the topic with everything it owns; refused (false, nothing
    /// deleted) when `canDelete` answers false.
    bool remove(const ChatTopic &topic);

Q_SIGNALS:
    /// Anything shown changed.
    void changed();
    /// A topic was changed through the store: the chat is to reload.
    void topicsChanged();
    /// A short notice (a text key).
    void notice(const QString &text);

private:
    void recomputeVisible();
    void reloadAfterChange();
    void fail(const char *what, const std::exception &error);
    [[nodiscard]] HistorySearch &historySearch();

    ChatStore &m_store;
    ProjectStore m_projectStore;
    std::unique_ptr<HistorySearch> m_search;
    std::optional<quint64> m_revision;
    ProjectSelection m_selection;
    std::optional<qint64> m_currentTopicId;
    std::optional<qint64> m_busyTopicId;

    QList<ChatTopic> m_topics;
    QList<ChatTopic> m_visible;
    QList<ChatProject> m_projects;
    QList<ProviderConfig> m_providers;
    QSet<qint64> m_watchIds;
    QSet<qint64> m_searchedIds;
    bool m_loaded = false;

    QString m_searchText;
    QTimer m_debounce;
    quint64 m_searchGeneration = 0;
    QList<HistoryMatch> m_hits;
    bool m_searching = false;
    std::optional<QString> m_errorText;
};

} // namespace talvane
