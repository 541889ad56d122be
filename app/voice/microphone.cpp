#include "voice/microphone.h"

#include "i18n/i18n.h"
#include "voice/voice_exception.h"

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The module's two entry points, resolved once per process.
struct AudioModule
{
    using Open = Microphone *(*)();
    using HasInput = bool (*)();

    Open open = nullptr;
    HasInput hasInput = nullptr;
};

/// The module is looked for only beside the library holding this code, never
/// along the loader's search path.
QString audioModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&openMicrophone), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u"/libAppVoiceAudio.so"_s;
}

const AudioModule &audioModule()
{
    static const AudioModule module = [] {
        QLibrary library(audioModulePath());
        if (library.fileName().isEmpty() || !library.load()) {
            qWarning("Audio module not loaded: %s", qPrintable(library.errorString()));
            return AudioModule{};
        }
        AudioModule loaded{
            reinterpret_cast<AudioModule::Open>(library.resolve("talvane_open_microphone")),
            reinterpret_cast<AudioModule::HasInput>(library.resolve("talvane_has_microphone"))};
        if (!loaded.open || !loaded.hasInput) {
            qWarning("Audio module %s lacks its entry points", qPrintable(library.fileName()));
            return AudioModule{};
        }
        return loaded;
    }();
    return module;
}

} // namespace

std::unique_ptr<Microphone> openMicrophone()
{
    const AudioModule &module = audioModule();
    if (!module.open)
        throw VoiceException(T(u"i18n.could_not_record_check_microphone"_s));
    return std::unique_ptr<Microphone>(module.open());
}

bool hasMicrophone()
{
    const AudioModule &module = audioModule();
    return module.hasInput && module.hasInput();
}

} // namespace talvane
