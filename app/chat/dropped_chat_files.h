#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QMimeData;

namespace talvane {

class ScopedFileAccess;

/// One item dropped on the chat: a local file, or anything else (a folder, a
/// remote address), with the bookmark that opens it where the platform needs
/// one (empty elsewhere).
struct DroppedChatItem
{
    /// The local path, or the address of an item that is no local file.
    QString path;
    bool isFile = false;
    QByteArray bookmark;

    friend bool operator==(const DroppedChatItem &, const DroppedChatItem &) = default;
};

/// The importer of dropped files: given every item of one drop.
using DroppedChatImporter = std::function<QCoro::Task<>(QList<DroppedChatItem>)>;

/// The items of a drop: every address of `mime` in order. Only local paths of
/// regular files are files; folders, devices, pipes and addresses that are not
/// local are not. A local path that does not exist counts as a file, so that
/// importing it reports it as unavailable.
[[nodiscard]] QList<DroppedChatItem> droppedChatItems(const QMimeData &mime);

/// Hands dropped files to `importer`. Refuses the whole drop with the
/// AttachmentException "i18n.attachment_drop_files_only" when any item is no
/// file, before anything is opened; an empty drop completes at once. Starts
/// `access` for every item with a bookmark, in order (a refusal fails with
/// "i18n.attachment_unavailable"), awaits the importer with all items, and then
/// stops every started access, the last started first, whether the import
/// succeeded or not; a failure is passed on after that.
[[nodiscard]] QCoro::Task<> importDroppedChatFiles(QList<DroppedChatItem> items,
                                                   DroppedChatImporter importer,
                                                   ScopedFileAccess &access);

} // namespace talvane
