/*
 * Keeps extra licence notices in one process-wide list that holds only asset paths.
 */
#include "core/license_registry.h"

#include <QFile>

namespace talvane {

namespace {

QList<LicenseEntry> &registered()
{
    // Built on first use, so add also works during static initialisation.
    static QList<LicenseEntry> entries;
    return entries;
}

} // namespace

QString LicenseEntry::text() const
{
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void LicenseRegistry::add(const LicenseEntry &entry)
{
    registered().append(entry);
}

QList<LicenseEntry> LicenseRegistry::entries()
{
    return registered();
}

} // namespace talvane
