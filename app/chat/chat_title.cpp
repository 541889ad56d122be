/*
 * Builds the navigation bar's title from the chat state, with an open topic taking precedence over
 * the choices made for a new chat.
 */
#include "chat/chat_title.h"

#include "chat/chat_home_state.h"
#include "core/provider_presets.h"
#include "i18n/i18n.h"

namespace talvane {

ChatTitle ChatTitle::of(const ChatHomeState &state)
{
    ChatTitle title;
    const auto &topic = state.topic();
    // An open topic without a provider gives none here; the selected provider does not fill in for
    // it.
    const std::optional<qint64> providerId = topic ? topic->providerId : state.selectedProviderId();
    const std::optional<QString> model = topic ? std::optional(topic->model) : state.selectedModel();
    title.projectId = topic ? topic->projectId : state.draftProjectId();
    for (const ProviderConfig &provider : state.providers()) {
        if (providerId && provider.id == *providerId)
            title.provider = provider;
    }
    if (title.provider) {
        if (const auto preset = presetForProvider(*title.provider))
            title.presetId = preset->presetId;
    }
    title.chatShown = topic.has_value() || (state.selectedProviderId() && state.selectedModel());
    // A provider named "A" with model "m" gives "A · m"; if no loaded provider has the id, the
    // deleted-service text takes the place of "A".
    title.text = title.chatShown ? (title.provider ? title.provider->name
                                                   : T(QStringLiteral("i18n.service_deleted")))
                                       + QStringLiteral(" · ") + model.value_or(QString())
                                 : T(QStringLiteral("Talvane"));
    if (title.projectId) {
        title.projectName = T(QStringLiteral("i18n.project_space"));
        for (const ChatProject &project : state.projects()) {
            if (project.id == *title.projectId)
                title.projectName = project.name;
        }
    }
    return title;
}

} // namespace talvane
