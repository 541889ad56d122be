/*
 * Derives a preset's icon path from its id: "glm" gives "assets/provider_icons/glm.svg".
 */
#include "core/provider_preset.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString ProviderPreset::iconAsset() const
{
    return u"assets/provider_icons/"_s + presetId + u".svg"_s;
}

} // namespace talvane
