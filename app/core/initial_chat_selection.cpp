/*
 * Picks a chat's opening provider and model by falling through three sources, each checked against
 * the provider list, so that a result always names a listed provider.
 */
#include "core/initial_chat_selection.h"

#include <algorithm>

namespace talvane {

std::optional<ChatSelection> initialChatSelection(const QList<ProviderConfig> &providers,
                                                  const QList<ChatTopic> &topics,
                                                  const std::optional<ChatSelection> &saved)
{
    if (providers.isEmpty())
        return std::nullopt;
    const auto exists = [&](qint64 id) {
        return std::any_of(providers.cbegin(), providers.cend(),
                           [id](const ProviderConfig &provider) { return provider.id == id; });
    };
    // Only the provider is checked: a saved model is returned as it stands, even when blank.
    if (saved && exists(saved->providerId))
        return saved;
    for (const ChatTopic &topic : topics) {
        if (topic.providerId && exists(*topic.providerId) && !topic.model.trimmed().isEmpty())
            return ChatSelection{.providerId = *topic.providerId, .model = topic.model};
    }
    // first() needs a non-empty list, which the check at the top ensures.
    return ChatSelection{.providerId = providers.first().id, .model = providers.first().model};
}

} // namespace talvane
