#pragma once

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace talvane {

/// What the agent pages take from the chat's screens, which sit above the
/// agent in the layering: the application installs them once at start, before
/// any agent page opens. A missing member leaves its feature plain: Markdown
/// is shown as selectable text, no project can be chosen. The pages that
/// other agent views open as well are AgentPages. GUI thread only.
struct AgentScreenHooks
{
    using LinkHandler = std::function<void(const QString &href)>;

    /// A view of a reply's Markdown, images shown, that hands a clicked link's
    /// address to `onLink` and opens nothing itself.
    std::function<QWidget *(const QString &markdown, LinkHandler onLink)> markdownView;
    /// Opens the project chooser (projects only: no all-chats and no
    /// ungrouped entries) above `context`; the chosen project's id, or none.
    std::function<QCoro::Task<std::optional<qint64>>(QWidget *context)> chooseProject;
};

void setAgentScreenHooks(AgentScreenHooks hooks);
[[nodiscard]] const AgentScreenHooks &agentScreenHooks();

/// The Markdown view of the hooks, or selectable plain text without one.
[[nodiscard]] QWidget *agentMarkdownView(const QString &markdown, AgentScreenHooks::LinkHandler onLink);

} // namespace talvane
