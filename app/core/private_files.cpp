/*
 * Creates folders and files that the owner alone can use, and takes group and other rights away
 * where the path already exists.
 */
#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace talvane {

namespace {

constexpr QFile::Permissions othersRights = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

} // namespace

void tightenPrivate(const QString &path)
{
    if (!QFileInfo::exists(path))
        return;
    const QFile::Permissions rights = QFile::permissions(path);
    // Clearing just these bits keeps the owner's rights as they are: 0644 becomes 0600, and 0500
    // is left untouched.
    if (rights & othersRights)
        QFile::setPermissions(path, rights & ~othersRights);
}

bool makePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        // A failed mkdir is not final: another process may have made the folder since the check,
        // so the test below decides.
        if (QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return true;
    }
    if (!QFileInfo(path).isDir())
        return false;
    tightenPrivate(path);
    return true;
}

void makePrivateFile(const QString &path)
{
    QFile file(path);
    // NewOnly makes the open fail on an existing file, which therefore keeps its content and is
    // merely tightened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        tightenPrivate(path);
}

} // namespace talvane
