// The chat's place among the projects: the topic list's filter, moving the
// open chat into or out of a project, and the editor of its project.

#include "chat/chat_home_state.h"

#include "core/chat_store.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace talvane {

void ChatHomeState::setProjectChooser(ProjectChooser chooser)
{
    m_projectChooser = std::move(chooser);
}

void ChatHomeState::setProjectOpener(ProjectOpener opener)
{
    m_projectOpener = std::move(opener);
}

// An open topic answers for itself, even when its projectId is empty; the draft's project counts
// only while no topic is open.
std::optional<qint64> ChatHomeState::currentProjectId() const
{
    return m_topic ? m_topic->projectId : m_draftProjectId;
}

bool ChatHomeState::canAssignProject() const
{
    return mounted() && !m_initialLoad && !m_sending && !m_replying && !m_importing;
}

void ChatHomeState::setProjectFilter(const ProjectSelection &selection)
{
    // An unchanged filter emits nothing, so listeners of projectFilterChanged hear only real
    // changes.
    if (m_projectFilter == selection)
        return;
    m_projectFilter = selection;
    Q_EMIT projectFilterChanged(selection);
}

// With hideAll false the choice is applied here: filter, draft and topic list. With hideAll true
// the choice is only handed back, and assignCurrentProject applies it.
QCoro::Task<std::optional<ProjectSelection>> ChatHomeState::chooseProjects(bool hideAll)
{
    if (!mounted() || !m_projectChooser)
        co_return std::nullopt;
    QPointer<ChatHomeState> self(this);
    Q_EMIT topicDrawerRequested(false);
    // The local copy lives in the coroutine frame, so the callable outlasts the wait even if
    // setProjectChooser replaces the member or this object is destroyed.
    const ProjectChooser chooser = m_projectChooser;
    QCoro::Task<std::optional<ProjectSelection>> page = chooser(hideAll);
    const std::optional<ProjectSelection> selection = co_await std::move(page);
    // self must be tested first, because mounted() may only be called on a live object.
    if (!self || !mounted())
        co_return std::nullopt;
    if (!hideAll && selection) {
        // A send, reply or import may have begun while the page was open, so the flags are read
        // after the wait.
        if (m_importing || m_sending || m_replying) {
            notify(u"i18n.stop_the_current_response_before"_s);
            co_return std::nullopt;
        }
        const std::optional<qint64> target = selection->projectId;
        const std::optional<ProviderConfig> current = usableProvider(currentProviderChoice());
        const std::optional<QString> currentModel = currentModelChoice();
        // With the topic in project 3, choosing 7 opens a draft in 7, while choosing 3 again
        // changes no more than the filter.
        if (m_topic && selection->namesPlace() && m_topic->projectId != target) {
            // The open topic stays where it is; its unsent text goes along
            // into the new chat of the chosen place.
            std::optional<ProviderConfig> provider = current;
            if (!provider && !m_providers.isEmpty())
                provider = m_providers.first();
            QString model = provider ? provider->model : QString();
            // The current model id is kept only together with the current provider. When the first
            // provider stands in for it, that provider's own model is used, since the id may mean
            // nothing there.
            if (current && currentModel && !currentModel->isEmpty())
                model = *currentModel;
            QCoro::Task<bool> moving = draftToProject(provider, model, target);
            if (!co_await std::move(moving) || !self || !mounted())
                co_return std::nullopt;
        } else if (!m_topic && m_draftProjectId != target) {
            const QString model = currentModel.value_or(QString());
            QCoro::Task<bool> moving = draftToProject(current, model, target);
            if (!co_await std::move(moving) || !self || !mounted())
                co_return std::nullopt;
        }
        // Reached only after any needed draft move succeeded; a failed move leaves the old filter
        // in place.
        setProjectFilter(*selection);
    }
    // The list is reloaded even when the chooser was left without a choice, and in both modes.
    co_await load();
    if (!self || !mounted())
        co_return std::nullopt;
    if (!hideAll)
        Q_EMIT topicDrawerRequested(true);
    co_return selection;
}

QCoro::Task<> ChatHomeState::assignCurrentProject()
{
    if (!canAssignProject())
        co_return;
    QPointer<ChatHomeState> self(this);
    // If m_generation differs once the chooser has closed, the choice is dropped, as it was made
    // for an earlier state.
    const int generation = m_generation;
    const std::optional<ProjectSelection> selection = co_await chooseProjects(true);
    if (!self || !selection || generation != m_generation || !canAssignProject())
        co_return;
    try {
        if (m_topic) {
            // A stored topic is moved in the store, whereas an unsaved draft has no row to move
            // and goes through draftToProject. If the move throws, the filter stays as it was.
            m_projectStore.moveTopic(m_topic->id, selection->projectId);
        } else {
            const std::optional<ProviderConfig> provider = usableProvider(currentProviderChoice());
            const QString model = currentModelChoice().value_or(QString());
            const std::optional<qint64> target = selection->projectId;
            QCoro::Task<bool> moving = draftToProject(provider, model, target);
            if (!co_await std::move(moving) || !self || !mounted())
                co_return;
        }
        setProjectFilter(*selection);
        co_await load();
    } catch (const std::exception &error) {
        qWarning("Chat not moved to the project: %s", error.what());
        if (self)
            notify(u"i18n.project_operation_failed"_s);
    }
}

QCoro::Task<> ChatHomeState::manageCurrentProject()
{
    if (!mounted() || !m_projectOpener)
        co_return;
    std::optional<ChatProject> project;
    try {
        project = m_projectStore.project(currentProjectId());
    } catch (const std::exception &error) {
        qWarning("Project not read: %s", error.what());
        notify(u"i18n.project_operation_failed"_s);
        co_return;
    }
    if (!project)
        co_return;
    QPointer<ChatHomeState> self(this);
    // Copied for the same reason as the chooser in chooseProjects: it must survive the wait.
    const ProjectOpener opener = m_projectOpener;
    QCoro::Task<> page = opener(*project);
    co_await std::move(page);
    if (!self || !mounted())
        co_return;
    // The page may have changed the project, so the chat is read again however the page was left.
    co_await load();
}

} // namespace talvane
