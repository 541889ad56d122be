/*
 * Reads the saved providers from the store for a list page and keeps a flag telling whether
 * anything changed. A deletion waits for the store, then sets the flag and reloads, and
 * providersChanged follows only a successful read. The static helpers use no state: they group the
 * presets and derive a provider's subtitle and icon.
 */
#include "provider/provider_list_state.h"

#include "core/chat_store.h"
#include "core/provider_presets.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace talvane {

ProviderListState::ProviderListState(QObject *parent) : QObject(parent) {}

void ProviderListState::markChanged()
{
    m_changed = true;
}

void ProviderListState::load()
{
    try {
        m_providers = ChatStore::instance().providers();
    } catch (const std::exception &error) {
        qWarning("Providers not loaded: %s", error.what());
        return;
    }
    Q_EMIT providersChanged();
}

QCoro::Task<> ProviderListState::deleteProvider(ProviderConfig config)
{
    QPointer guard(this);
    co_await ChatStore::instance().deleteProvider(config.id);
    // The deletion is complete by now; a closed page just has no members left to update.
    if (!guard)
        co_return;
    m_changed = true;
    load();
}

QList<PresetSection> ProviderListState::presetSections()
{
    // The order is fixed: the switch below fills these sections by index, 0 to 2.
    QList<PresetSection> sections{
        {u"i18n.china_providers"_s, u"i18n.api_urls_and_example_models"_s, {}},
        {u"i18n.international_providers"_s, QString(), {}},
        {u"i18n.aggregators_inference"_s, QString(), {}},
    };
    for (const ProviderPreset &preset : availableProviderPresets()) {
        switch (providerPresetGroup(preset.presetId)) {
        case ProviderPresetGroup::china:
            sections[0].presets.append(preset);
            break;
        case ProviderPresetGroup::international:
            sections[1].presets.append(preset);
            break;
        case ProviderPresetGroup::aggregator:
            sections[2].presets.append(preset);
            break;
        }
    }
    return sections;
}

QString ProviderListState::providerSubtitle(const ProviderConfig &config)
{
    return config.model + u" · "_s + apiProtocolLabel(config.protocol);
}

std::optional<QString> ProviderListState::badgePresetId(const ProviderConfig &config)
{
    if (const std::optional<ProviderPreset> preset = presetForProvider(config))
        return preset->presetId;
    return std::nullopt;
}

} // namespace talvane
