#pragma once

#include <QByteArray>

namespace talvane {

/// Access to dropped files that the platform grants only for a while, started
/// with a dropped item's bookmark and stopped again (the security-scoped
/// bookmarks of macOS). Hosts without such a scheme deliver no bookmarks and
/// use `none()`, which grants everything and holds nothing.
///
/// GUI thread only.
class ScopedFileAccess
{
public:
    virtual ~ScopedFileAccess() = default;

    /// Starts access with `bookmark`; false when the platform refuses it.
    [[nodiscard]] virtual bool start(const QByteArray &bookmark) = 0;
    /// Stops access started with `bookmark`. Never throws; failures are ignored.
    virtual void stop(const QByteArray &bookmark) noexcept = 0;

    /// The access of hosts without bookmarks: every start succeeds, stop does nothing.
    [[nodiscard]] static ScopedFileAccess &none();
};

} // namespace talvane
