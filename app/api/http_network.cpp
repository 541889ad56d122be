/*
 * Loads the network module on first use, calls its exported entry function and keeps the resulting
 * pointer, or the failure text, in function statics.
 */
#include "api/http_network.h"

#include "core/app_module.h"

#include <QLibrary>

using namespace Qt::StringLiterals;

namespace talvane {

HttpNetwork &HttpNetwork::instance()
{
    using Entry = HttpNetwork *(*)();
    static QString failure;
    static HttpNetwork *const loaded = []() -> HttpNetwork * {
        // QLibrary does not unload in its destructor, so the module stays mapped after this local
        // object is gone.
        QLibrary library(appModulePath(u"libAppNetwork.so"_s));
        if (library.fileName().isEmpty() || !library.load())
            failure = u"The network module could not be loaded: %1"_s.arg(library.errorString());
        else if (const auto entry = reinterpret_cast<Entry>(library.resolve("talvane_http_network")))
            return entry();
        else
            failure = u"The network module %1 lacks its entry point"_s.arg(library.fileName());
        qWarning("%s", qPrintable(failure));
        return nullptr;
    }();
    // A failed load is not retried.
    if (!loaded)
        throw HttpException(HttpFailure::ConnectionFailed, failure, false);
    return *loaded;
}

} // namespace talvane
