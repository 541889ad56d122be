#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace talvane {

/// Shows the file at `path` in the desktop file manager: asks the freedesktop
/// file manager service (org.freedesktop.FileManager1.ShowItems, with the
/// file's URI) over the session bus and, when no such service answers, opens
/// the file's folder instead. The path is handed over only as data; no
/// program is started and no shell is involved.
/// Throws AttachmentException "i18n.attachment_unavailable" when the file does
/// not exist (nothing is asked then), and "i18n.library_path_failed" when
/// neither way worked.
QCoro::Task<> revealFileInManager(QString path);

} // namespace talvane
