#pragma once

#include <QIcon>

namespace talvane {

/// The line icons of the provider and prompt pages.
enum class ProviderIcon {
    back,
    more,
    qrCode,
    eye,
    eyeOff,
    link,
    quote,
    list,
    plusCircle,
    trash,
    refresh,
    image
};

/// The icon drawn in black on transparent; the kit recolours it by its alpha.
[[nodiscard]] QIcon providerIcon(ProviderIcon icon);

} // namespace talvane
