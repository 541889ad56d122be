#pragma once

#include <QList>
#include <QString>

namespace talvane {

/// One licence notice shown on the licence page besides those of the libraries.
struct LicenseEntry
{
    QString package;
    /// A resource path such as ":/assets/licenses/luban.txt".
    QString assetPath;

    /// Reads the notice; empty when the asset cannot be read.
    [[nodiscard]] QString text() const;
};

/// The extra licence notices of the application, in the order they were
/// added. Their texts are read from the assets only when asked for.
/// Process-wide, GUI thread only.
class LicenseRegistry final
{
public:
    LicenseRegistry() = delete;

    static void add(const LicenseEntry &entry);
    [[nodiscard]] static QList<LicenseEntry> entries();
};

} // namespace talvane
