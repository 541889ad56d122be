#pragma once

#include "agent/agent_chat_request.h"
#include "core/provider_config.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace talvane {

/// The pages of other areas that the agent's screens open: the application
/// registers them once at start (the agent cannot name those screens). Each
/// opener stacks its page in the navigator that holds `context` and completes
/// when the page has closed. Without a registered opener nothing opens and
/// the opener's empty result comes back at once. GUI thread only.
struct AgentPages
{
    /// The agent's context-window page.
    std::function<QCoro::Task<>(QWidget *context)> contextWindow;
    /// The editor of `provider`, or the provider list when there is none;
    /// true when the editor saved.
    std::function<QCoro::Task<bool>(QWidget *context, std::optional<ProviderConfig> provider)> provider;
    /// The agent settings page; the request it closes with, if any.
    std::function<QCoro::Task<std::optional<AgentChatRequest>>(QWidget *context)> settings;

    static void install(AgentPages pages);
    [[nodiscard]] static const AgentPages &installed();

    static QCoro::Task<> openContextWindow(QWidget *context);
    static QCoro::Task<bool> openProvider(QWidget *context, std::optional<ProviderConfig> provider);
    static QCoro::Task<std::optional<AgentChatRequest>> openSettings(QWidget *context);
};

} // namespace talvane
