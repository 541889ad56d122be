#pragma once

#include "core/api_protocol.h"

#include <QString>

namespace talvane {

/// One built-in model provider offered when a provider is added.
struct ProviderPreset
{
    QString presetId;
    /// A display name, or an interface-text key beginning "i18n.".
    QString name;
    QString baseUrl;
    /// Default model id.
    QString model;
    ApiProtocol protocol = ApiProtocol::openAi;

    /// "assets/provider_icons/" + presetId + ".svg". The asset bundle is
    /// compiled in as Qt resources, so the icon is loaded from ":/" + iconAsset().
    [[nodiscard]] QString iconAsset() const;
};

} // namespace talvane
