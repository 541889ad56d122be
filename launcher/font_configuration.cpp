#include "font_configuration.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace talvane {

namespace {

struct ConfigRelease
{
    void operator()(FcConfig *config) const { FcConfigDestroy(config); }
};

struct StrListRelease
{
    void operator()(FcStrList *list) const { FcStrListDone(list); }
};

bool namesCacheFolder(FcConfig *config)
{
    const std::unique_ptr<FcStrList, StrListRelease> folders(FcConfigGetCacheDirs(config));
    return folders && FcStrListNext(folders.get()) != nullptr;
}

} // namespace

void loadFontConfiguration()
{
    const std::unique_ptr<FcConfig, ConfigRelease> config(FcConfigCreate());
    // A null name reads FONTCONFIG_FILE or the system's fonts.conf, as FcInit() does.
    const bool loaded = config && FcConfigParseAndLoad(config.get(), nullptr, FcTrue)
                        && namesCacheFolder(config.get()) && FcConfigBuildFonts(config.get())
                        && FcConfigSetCurrent(config.get());
    if (!loaded)
        FcInit();
}

} // namespace talvane
