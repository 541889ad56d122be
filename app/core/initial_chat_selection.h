#pragma once

#include "core/chat_selection.h"
#include "core/chat_topic.h"
#include "core/provider_config.h"

#include <QList>

#include <optional>

namespace talvane {

/// The provider and model a chat opens with: the saved selection, unchanged,
/// when its provider exists; else the first topic (in the order given) whose
/// provider exists and whose model is not blank; else the first provider with
/// its default model; none without providers.
[[nodiscard]] std::optional<ChatSelection> initialChatSelection(
    const QList<ProviderConfig> &providers, const QList<ChatTopic> &topics,
    const std::optional<ChatSelection> &saved);

} // namespace talvane
