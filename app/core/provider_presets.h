#pragma once

#include "core/provider_config.h"
#include "core/provider_preset.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// The section of the provider list that shows a preset.
enum class ProviderPresetGroup { international, china, aggregator };

/// The nineteen built-in providers, in list order (the order of every list that
/// shows them). Base addresses are compared for exact equality with stored
/// provider addresses, so they never end in "/".
[[nodiscard]] const QList<ProviderPreset> &providerPresets();

/// The presets, in list order, that the storefront policy does not block for
/// their base address, preset id and default model (all nineteen on the desktop).
[[nodiscard]] QList<ProviderPreset> availableProviderPresets();

/// The preset with exactly this id (case-sensitive).
[[nodiscard]] std::optional<ProviderPreset> providerPresetById(const QString &presetId);

/// The list section of a preset; `international` for an id that names none.
[[nodiscard]] ProviderPresetGroup providerPresetGroup(const QString &presetId);

/// The preset a saved provider is, for its icon and the preset id stored with
/// each message: the first preset that has the provider's preset id, or, only
/// when the provider has no preset id, the first whose base address equals the
/// provider's exactly and whose name is the provider's name in any language
/// (the name itself, or its text in the Simplified Chinese, Traditional Chinese
/// or English table). A preset id that names no preset gives nothing.
[[nodiscard]] std::optional<ProviderPreset> presetForProvider(const ProviderConfig &provider);

} // namespace talvane
