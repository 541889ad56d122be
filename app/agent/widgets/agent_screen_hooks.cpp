/*
 * Keeps one process-wide set of hooks and falls back to plain text when no Markdown view is
 * installed.
 */
#include "agent/widgets/agent_screen_hooks.h"

#include "agent/widgets/agent_text.h"

namespace talvane {

namespace {

AgentScreenHooks &hooks()
{
    static AgentScreenHooks installed;
    return installed;
}

} // namespace

void setAgentScreenHooks(AgentScreenHooks installed)
{
    // Replaces the whole set, so a member left empty in the new one is switched off.
    hooks() = std::move(installed);
}

const AgentScreenHooks &agentScreenHooks()
{
    return hooks();
}

QWidget *agentMarkdownView(const QString &markdown, AgentScreenHooks::LinkHandler onLink)
{
    if (hooks().markdownView)
        return hooks().markdownView(markdown, std::move(onLink));
    return new AgentText(markdown, {16});
}

} // namespace talvane
