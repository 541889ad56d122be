#include "voice/audio_module.h"

#include "core/app_module.h"

#include <QLibrary>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The loaded module, kept loaded for the rest of the process; null when it
/// could not be loaded (tried once).
QLibrary *audioModule()
{
    static QLibrary *const module = [] {
        auto *library = new QLibrary(appModulePath(u"libAppVoiceAudio.so"_s));
        if (library->fileName().isEmpty() || !library->load()) {
            qWarning("Audio module not loaded: %s", qPrintable(library->errorString()));
            delete library;
            return static_cast<QLibrary *>(nullptr);
        }
        return library;
    }();
    return module;
}

} // namespace

QFunctionPointer audioModuleEntry(const char *name)
{
    QLibrary *module = audioModule();
    if (!module)
        return nullptr;
    const QFunctionPointer entry = module->resolve(name);
    if (!entry)
        qWarning("Audio module %s lacks its entry point %s", qPrintable(module->fileName()), name);
    return entry;
}

} // namespace talvane
