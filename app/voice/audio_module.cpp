#include "voice/audio_module.h"

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QString audioModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&audioModuleEntry), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u"/libAppVoiceAudio.so"_s;
}

/// The loaded module, kept loaded for the rest of the process; null when it
/// could not be loaded (tried once).
QLibrary *audioModule()
{
    static QLibrary *const module = [] {
        auto *library = new QLibrary(audioModulePath());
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
