/*
 * Turns a drop's addresses into items and runs an importer over them while access to their
 * bookmarks is held. The items made here carry no bookmarks; importDroppedChatFiles opens those it
 * is given and closes them on success and failure alike.
 */
#include "chat/dropped_chat_files.h"

#include "chat/scoped_file_access.h"
#include "core/attachment_store.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <exception>

namespace talvane {

QList<DroppedChatItem> droppedChatItems(const QMimeData &mime)
{
    QList<DroppedChatItem> items;
    for (const QUrl &url : mime.urls()) {
        if (!url.isLocalFile()) {
            items.append({url.toString(), false, {}});
            continue;
        }
        // Folders, devices, pipes and sockets are no files; a path that is gone
        // is one, so that its import reports it unavailable.
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // exists() follows links, so a link whose target is gone reaches the second branch and is
        // no file, while a plain missing path counts as one.
        items.append({path, info.exists() ? info.isFile() : !info.isSymLink(), {}});
    }
    return items;
}

QCoro::Task<> importDroppedChatFiles(QList<DroppedChatItem> items, DroppedChatImporter importer,
                                     ScopedFileAccess &access)
{
    for (const DroppedChatItem &item : items) {
        if (!item.isFile)
            throw AttachmentException(QStringLiteral("i18n.attachment_drop_files_only"));
    }
    if (items.isEmpty())
        co_return;
    QList<QByteArray> started;
    std::exception_ptr failure;
    try {
        for (const DroppedChatItem &item : items) {
            if (item.bookmark.isEmpty())
                continue;
            if (!access.start(item.bookmark))
                throw AttachmentException(QStringLiteral("i18n.attachment_unavailable"));
            // Recorded only once start has succeeded, so a refusal at the third bookmark stops
            // just the first two.
            started.append(item.bookmark);
        }
        QCoro::Task<> importing = importer(items);
        co_await std::move(importing);
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto it = started.crbegin(); it != started.crend(); ++it)
        access.stop(*it);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace talvane
