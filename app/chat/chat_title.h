#pragma once

#include "core/provider_config.h"

#include <QString>

#include <optional>

namespace talvane {

class ChatHomeState;

/// What the chat's navigation bar shows, derived from the chat state: the
/// chat's provider and model (the open topic's, else those chosen for the new
/// chat), its project, and whether a chat is shown at all (a topic is open, or
/// a provider and a model are chosen) rather than the welcome view.
struct ChatTitle
{
    bool chatShown = false;
    /// "provider · model" ("i18n.service_deleted" text for a provider that is
    /// gone), or the product name when no chat is shown.
    QString text;
    /// The chat's provider while it exists.
    std::optional<ProviderConfig> provider;
    /// The built-in preset the provider is recognised as, if any.
    std::optional<QString> presetId;
    std::optional<qint64> projectId;
    /// The project's name ("i18n.project_space" text when it is not loaded).
    QString projectName;

    [[nodiscard]] static ChatTitle of(const ChatHomeState &state);
};

} // namespace talvane
