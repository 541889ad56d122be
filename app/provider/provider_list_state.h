#pragma once

#include "core/provider_config.h"
#include "core/provider_preset.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// One section of presets on the provider list.
struct PresetSection
{
    QString headerKey;
    /// Empty for none.
    QString footerKey;
    /// The available presets of the section, in preset list order.
    QList<ProviderPreset> presets;
};

/// The state of the provider list: the saved providers (newest first, as the
/// last completed load found them) and whether anything was added, edited,
/// imported or deleted while the page was open, which is the page's result.
/// GUI thread only.
class ProviderListState final : public QObject
{
    Q_OBJECT

public:
    explicit ProviderListState(QObject *parent = nullptr);

    [[nodiscard]] const QList<ProviderConfig> &providers() const { return m_providers; }
    [[nodiscard]] bool changed() const { return m_changed; }
    /// Records a change made elsewhere (an editor or scanner that saved).
    void markChanged();

    /// Reads the providers and replaces the list. Store failures are logged
    /// and leave the list as it was.
    void load();
    /// Deletes the provider with its key and everything bound to it, then
    /// marks the change and reloads. A failure propagates and changes nothing here.
    [[nodiscard]] QCoro::Task<> deleteProvider(ProviderConfig config);

    /// The three preset sections (China, international, aggregators) with the
    /// presets the storefront policy allows; a section may be empty.
    [[nodiscard]] static QList<PresetSection> presetSections();
    /// The subtitle of a saved provider: its model, " · ", its protocol's label.
    [[nodiscard]] static QString providerSubtitle(const ProviderConfig &config);
    /// The preset id whose icon a saved provider shows, if any.
    [[nodiscard]] static std::optional<QString> badgePresetId(const ProviderConfig &config);

Q_SIGNALS:
    void providersChanged();

private:
    QList<ProviderConfig> m_providers;
    bool m_changed = false;
};

} // namespace talvane
