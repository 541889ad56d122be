/*
 * Keeps what the list shows in step with the store. A new revision or filter and each completed
 * operation lead to a load, which reads all lists anew, filters the topics, emits the change and
 * starts the search again. The search is a coroutine that resumes after its await, when text or
 * filter may have moved on. So each new text, filter, revision or search start raises a shared
 * counter, and a result is applied only if the counter still has the value it had at the start.
 */
#include "chat/topic_list_state.h"

#include "agent/agent_runner.h"
#include "agent/agent_task.h"
#include "chat/history_search.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// This is the key, not the text: the error line translates it when it is set, while a notice
// passes the key on.
const QString operationFailed = u"i18n.project_operation_failed"_s;

} // namespace

TopicListState::TopicListState(ChatStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_projectStore(store)
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] { searchHistory(); });
}

TopicListState::~TopicListState() = default;

quint64 TopicListState::topicRevision(const QList<ChatTopic> &topics,
                                      const QList<ProviderConfig> &providers,
                                      const QList<ChatProject> &projects)
{
    size_t seed = 0;
    // Hashing has_value next to the value keeps a topic without a project apart from one whose
    // project id is 0, as both give 0 for value_or(0). Each hash seeds the next, so the order of
    // the topics counts too.
    for (const ChatTopic &topic : topics)
        seed = qHashMulti(seed, topic.id, topic.title, topic.projectId.has_value(),
                          topic.projectId.value_or(0), topic.pinnedAt, topic.updatedAt,
                          topic.providerId.has_value(), topic.providerId.value_or(0), topic.model);
    for (const ProviderConfig &provider : providers)
        seed = qHashMulti(seed, provider.id, provider.name);
    for (const ChatProject &project : projects)
        seed = qHashMulti(seed, project.id, project.name);
    return quint64(seed);
}

void TopicListState::setRevision(quint64 revision)
{
    // The stored revision is empty at first, so the first call loads the list whatever its value,
    // 0 included.
    if (m_revision == revision)
        return;
    m_revision = revision;
    ++m_searchGeneration;
    load();
}

void TopicListState::setSelection(const ProjectSelection &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    ++m_searchGeneration;
    // Filters the topics already in memory and shows them at once; the load below then brings them
    // up to date.
    recomputeVisible();
    Q_EMIT changed();
    load();
}

void TopicListState::setCurrentTopicId(std::optional<qint64> id)
{
    if (m_currentTopicId == id)
        return;
    m_currentTopicId = id;
    Q_EMIT changed();
}

void TopicListState::setBusyTopicId(std::optional<qint64> id)
{
    if (m_busyTopicId == id)
        return;
    m_busyTopicId = id;
    Q_EMIT changed();
}

QString TopicListState::subtitle(const ChatTopic &topic) const
{
    QString text;
    if (topic.pinnedAt > 0)
        text += T(u"i18n.pinned_chat"_s) + u" · "_s;
    if (topic.projectId) {
        const auto project = std::find_if(
            m_projects.cbegin(), m_projects.cend(),
            [&](const ChatProject &p) { return p.id == *topic.projectId; });
        if (project != m_projects.cend())
            text += project->name;
        text += u" · "_s;
    }
    // A topic that has no provider and one whose provider is no longer in the list both get the
    // deleted-service text.
    const auto provider = std::find_if(
        m_providers.cbegin(), m_providers.cend(),
        [&](const ProviderConfig &p) { return topic.providerId && p.id == *topic.providerId; });
    text += provider != m_providers.cend() ? provider->name : T(u"i18n.service_deleted"_s);
    text += u" · "_s;
    text += topic.model;
    return text;
}

QString TopicListState::filterName() const
{
    if (m_selection.projectId) {
        const auto project = std::find_if(
            m_projects.cbegin(), m_projects.cend(),
            [&](const ChatProject &p) { return p.id == *m_selection.projectId; });
        return project != m_projects.cend() ? project->name : QString();
    }
    return T(m_selection.ungroupedOnly ? u"i18n.ungrouped_chats"_s : u"i18n.all_chats"_s);
}

QList<TopicAction> TopicListState::actions(const ChatTopic &topic) const
{
    QList<TopicAction> entries;
    entries.append({u"pin"_s, topic.pinnedAt <= 0 ? u"i18n.pin_chat"_s : u"i18n.unpin_chat"_s});
    // An empty busy id equals no topic id, so the entry is left out only while a reply runs in
    // this very topic.
    if (m_busyTopicId != topic.id)
        entries.append({u"move"_s, u"i18n.move_to_project"_s});
    entries.append({u"rename"_s, u"i18n.rename"_s});
    entries.append({u"delete"_s, u"i18n.delete_chat"_s, true});
    return entries;
}

bool TopicListState::canDelete(qint64 topicId) const
{
    if (m_busyTopicId == topicId)
        return false;
    const AgentRunner *runner = AgentRunner::active();
    // The shared pointer keeps the task alive while its topic id is read.
    const std::shared_ptr<AgentTask> task = runner ? runner->task() : nullptr;
    return !(task && task->topicId == topicId);
}

void TopicListState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    ++m_searchGeneration;
    // Set before the timer fires, so the wait already counts as searching and the hits of the
    // previous text are not shown under the new one. With an emptied text it becomes false at
    // once, and the timer's run then clears the hits.
    m_searching = showsSearch();
    m_debounce.start();
    Q_EMIT changed();
}

void TopicListState::load()
{
    try {
        // All five reads go into locals first. If one throws, no member has been touched and the
        // lists shown still belong together.
        QList<ChatTopic> topics = m_store.topics();
        QList<ChatProject> projects = m_projectStore.projects();
        QList<ProviderConfig> providers = m_store.providers();
        QSet<qint64> watchIds = m_store.watchTopicIds();
        QSet<qint64> searchedIds = m_store.searchedTopicIds();
        m_topics = std::move(topics);
        m_projects = std::move(projects);
        m_providers = std::move(providers);
        m_watchIds = std::move(watchIds);
        m_searchedIds = std::move(searchedIds);
    } catch (const std::exception &error) {
        qWarning("Topic list not loaded: %s", error.what());
        return;
    }
    m_loaded = true;
    recomputeVisible();
    Q_EMIT changed();
    // The task starts running when called and goes on without its returned handle, so load does
    // not wait for the hits.
    searchHistory();
}

QCoro::Task<> TopicListState::searchHistory()
{
    // This run covers the current text, so a pending timer would only repeat it.
    m_debounce.stop();
    const quint64 generation = ++m_searchGeneration;
    const QString query = m_searchText.trimmed();
    if (query.isEmpty()) {
        m_hits.clear();
        m_searching = false;
        Q_EMIT changed();
        co_return;
    }
    m_searching = true;
    Q_EMIT changed();
    // The state can be destroyed while the search is awaited. The guarded pointer is a local of
    // the coroutine, so it can still be tested then, and it must be tested before any member is
    // read.
    QPointer self(this);
    const std::optional<qint64> projectId = m_selection.projectId;
    const bool ungroupedOnly = m_selection.ungroupedOnly;
    try {
        HistorySearch &search = historySearch();
        HistorySearch::Result result = co_await search.search(query, projectId, ungroupedOnly);
        // A search started as generation 4 is dropped once a keystroke has made it 5. It leaves
        // the searching flag alone, which by then speaks for the newer text.
        if (!self || generation != m_searchGeneration || result.interrupted)
            co_return;
        m_hits = std::move(result.matches);
        m_searching = false;
        Q_EMIT changed();
    } catch (const std::exception &error) {
        if (!self || generation != m_searchGeneration)
            co_return;
        qWarning("History search failed: %s", error.what());
        m_searching = false;
        m_errorText = T(operationFailed);
        Q_EMIT changed();
    }
}

void TopicListState::pin(const ChatTopic &topic)
{
    try {
        // The direction comes from the topic passed in: a pin time of 0 or less pins it, a larger
        // one unpins it.
        m_projectStore.pinTopic(topic.id, topic.pinnedAt <= 0);
    } catch (const std::exception &error) {
        fail("Topic not pinned", error);
        return;
    }
    reloadAfterChange();
}

bool TopicListState::move(const ChatTopic &topic, const ProjectSelection &target)
{
    // The reply may have started while the chooser was open.
    if (m_busyTopicId == topic.id) {
        Q_EMIT notice(u"i18n.stop_the_current_response_before"_s);
        return false;
    }
    try {
        m_projectStore.moveTopic(topic.id, target.projectId);
    } catch (const std::exception &error) {
        fail("Topic not moved", error);
    }
    // Reached after a failure as well, so true says that the move was tried, not that it
    // succeeded.
    reloadAfterChange();
    return true;
}

void TopicListState::rename(const ChatTopic &topic, const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    try {
        m_store.updateTopic(topic.id, TopicChanges{.title = trimmed});
    } catch (const std::exception &error) {
        qWarning("Topic not renamed: %s", error.what());
        Q_EMIT notice(operationFailed);
    }
    reloadAfterChange();
}

bool TopicListState::remove(const ChatTopic &topic)
{
    if (!canDelete(topic.id))
        return false;
    try {
        m_store.deleteTopic(topic.id);
    } catch (const std::exception &error) {
        qWarning("Topic not (fully) deleted: %s", error.what());
        Q_EMIT notice(operationFailed);
    }
    // The store may have removed part of the topic before it threw, so the list is read again in
    // either case, and true is returned for both.
    reloadAfterChange();
    return true;
}

void TopicListState::recomputeVisible()
{
    if (!m_selection.namesPlace()) {
        // This shares the buffer of the full list. The clear below detaches from it and leaves the
        // full list as it is.
        m_visible = m_topics;
        return;
    }
    m_visible.clear();
    for (const ChatTopic &topic : std::as_const(m_topics)) {
        // With project 3 selected, a topic of project 3 stays, while one of project 5 or without a
        // project goes. Without a selected project only topics outside projects stay.
        if (m_selection.projectId ? topic.projectId == m_selection.projectId : !topic.projectId)
            m_visible.append(topic);
    }
}

// The load replaces the lists, so a topic reference taken from them must not be used after this
// call. It comes first so that receivers of the signal find the new lists.
void TopicListState::reloadAfterChange()
{
    load();
    Q_EMIT topicsChanged();
}

void TopicListState::fail(const char *what, const std::exception &error)
{
    qWarning("%s: %s", what, error.what());
    m_errorText = T(operationFailed);
    Q_EMIT changed();
}

HistorySearch &TopicListState::historySearch()
{
    // Created by the first search with a text and then reused, so a list that is never searched
    // does not create one.
    if (!m_search)
        m_search = std::make_unique<HistorySearch>(m_store.databasePath());
    return *m_search;
}

} // namespace talvane
