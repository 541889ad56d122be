#include "api/http_network.h"

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The module is looked for only beside the library holding this code, never
/// along the loader's search path.
QString networkModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&networkModulePath), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u"/libAppNetwork.so"_s;
}

} // namespace

HttpNetwork &HttpNetwork::instance()
{
    using Entry = HttpNetwork *(*)();
    static QString failure;
    static HttpNetwork *const loaded = []() -> HttpNetwork * {
        QLibrary library(networkModulePath());
        if (library.fileName().isEmpty() || !library.load())
            failure = u"The network module could not be loaded: %1"_s.arg(library.errorString());
        else if (const auto entry = reinterpret_cast<Entry>(library.resolve("talvane_http_network")))
            return entry();
        else
            failure = u"The network module %1 lacks its entry point"_s.arg(library.fileName());
        qWarning("%s", qPrintable(failure));
        return nullptr;
    }();
    if (!loaded)
        throw HttpException(HttpFailure::ConnectionFailed, failure, false);
    return *loaded;
}

} // namespace talvane
