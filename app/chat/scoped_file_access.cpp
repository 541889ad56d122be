/*
 * The fallback access is one object without state, built on the first call and shared by all
 * callers, so start and stop need no pairing.
 */
#include "chat/scoped_file_access.h"

namespace talvane {

namespace {

class NoScopedFileAccess final : public ScopedFileAccess
{
public:
    bool start(const QByteArray &) override { return true; }
    void stop(const QByteArray &) noexcept override {}
};

} // namespace

ScopedFileAccess &ScopedFileAccess::none()
{
    static NoScopedFileAccess access;
    return access;
}

} // namespace talvane
