/*
 * Serves one lazily created instance whose `load` coroutine finishes without ever suspending.
 */
#include "core/umeng_diagnostics.h"

namespace talvane {

UmengDiagnostics &UmengDiagnostics::instance()
{
    static UmengDiagnostics diagnostics;
    return diagnostics;
}

QCoro::Task<> UmengDiagnostics::load()
{
    co_return;
}

} // namespace talvane
