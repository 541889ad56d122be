/*
 * Keeps one process-wide set of page openers and forwards each request to the matching one. An
 * opener is awaited until its page closes, and its result goes back to the caller.
 */
#include "agent/widgets/agent_pages.h"

namespace talvane {

namespace {

AgentPages &pages()
{
    static AgentPages registered;
    return registered;
}

} // namespace

void AgentPages::install(AgentPages openers)
{
    pages() = std::move(openers);
}

const AgentPages &AgentPages::installed()
{
    return pages();
}

QCoro::Task<> AgentPages::openContextWindow(QWidget *context)
{
    // The copy lives in this coroutine's frame, so a later install cannot destroy the callable
    // while its page is still open.
    const auto open = pages().contextWindow;
    if (!open)
        co_return;
    QCoro::Task<> page = open(context);
    co_await std::move(page);
}

QCoro::Task<bool> AgentPages::openProvider(QWidget *context, std::optional<ProviderConfig> provider)
{
    const auto open = pages().provider;
    if (!open)
        co_return false;
    QCoro::Task<bool> page = open(context, std::move(provider));
    co_return co_await std::move(page);
}

QCoro::Task<std::optional<AgentChatRequest>> AgentPages::openSettings(QWidget *context)
{
    const auto open = pages().settings;
    if (!open)
        co_return std::nullopt;
    QCoro::Task<std::optional<AgentChatRequest>> page = open(context);
    co_return co_await std::move(page);
}

} // namespace talvane
