/*
 * Finds the library containing this very function through dladdr and joins the file name to that
 * library's absolute directory.
 */
#include "core/app_module.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace talvane {

QString appModulePath(const QString &fileName)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&appModulePath), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u'/' + fileName;
}

} // namespace talvane
