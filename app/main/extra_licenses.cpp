/*
 * Registers the bundled licence texts by display name and resource path, once per process.
 */
#include "main/extra_licenses.h"

#include "core/license_registry.h"

namespace talvane {

void registerExtraLicenses()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before the entries are added, so a repeated call returns early and creates no
    // duplicates.
    registered = true;
    LicenseRegistry::add({QStringLiteral("Luban"), QStringLiteral(":/assets/licenses/luban.txt")});
    LicenseRegistry::add(
        {QStringLiteral("Noto Sans SC"), QStringLiteral(":/assets/fonts/OFL-NotoSansSC.txt")});
    LicenseRegistry::add({QStringLiteral("WenQuanYi Micro Hei"),
                          QStringLiteral(":/assets/fonts/LICENSE-WenQuanYi-MicroHei.txt")});
}

} // namespace talvane
