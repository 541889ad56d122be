/*
 * Builds a fontconfig configuration step by step and makes it current, falling back to the
 * library's own initialisation. Each step runs only if the one before it succeeded, so a partly
 * loaded configuration is never made current.
 */
#include "font_configuration.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace talvane {

namespace {

// Only the first entry is looked at; one folder is enough.
bool namesCacheFolder(FcConfig *config)
{
    const std::unique_ptr<FcStrList, decltype(&FcStrListDone)> folders(FcConfigGetCacheDirs(config),
                                                                       &FcStrListDone);
    return folders && FcStrListNext(folders.get()) != nullptr;
}

} // namespace

void loadFontConfiguration()
{
    const std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcConfigCreate(),
                                                                       &FcConfigDestroy);
    // A null name reads FONTCONFIG_FILE or the system's fonts.conf, as FcInit() does.
    const bool loaded = config && FcConfigParseAndLoad(config.get(), nullptr, FcTrue)
                        && namesCacheFolder(config.get()) && FcConfigBuildFonts(config.get())
                        && FcConfigSetCurrent(config.get());
    if (!loaded)
        FcInit();
}

} // namespace talvane
