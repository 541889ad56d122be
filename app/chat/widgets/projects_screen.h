#pragma once

#include "chat/project_selection.h"
#include "chat/widgets/project_page.h"
#include "core/chat_project.h"

#include <QList>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

class ChatStore;

/// The project chooser: an all-chats row (unless `hideAll`), an ungrouped
/// row (when `showUngrouped`), the projects newest first with their manage
/// buttons, and a new-project row. Choosing a row closes the page with its
/// ProjectSelection; the back button closes it without one. Creating or
/// managing a project opens the editor and reloads the list afterwards; a new
/// project is not chosen by itself.
class ProjectsScreen final : public ProjectPage
{
    Q_OBJECT

public:
    ProjectsScreen(ChatStore &store, bool hideAll, bool showUngrouped, QWidget *parent = nullptr);

    /// Pushes the chooser in the navigator that holds `context` and completes
    /// with the choice, or none when it was left (or there is no navigator).
    static QCoro::Task<std::optional<ProjectSelection>> choose(QWidget *context, ChatStore &store,
                                                               bool hideAll, bool showUngrouped);

    [[nodiscard]] const QList<ChatProject> &projects() const { return m_projects; }
    /// Reads the projects; a failing read keeps the list as it was.
    void load();

private:
    void rebuild();
    QCoro::Task<> edit(std::optional<ChatProject> project);

    ChatStore &m_store;
    bool m_hideAll;
    bool m_showUngrouped;
    QList<ChatProject> m_projects;
};

} // namespace talvane
