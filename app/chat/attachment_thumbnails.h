#pragma once

#include "core/chat_attachment.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

namespace talvane {

class AttachmentStore;

/// Thumbnails of stored image attachments for views that paint them: each is
/// decoded once, in a worker, scaled to `width`, and kept by the attachment's
/// stored name, the largest set of them within a memory budget. `ready` tells
/// the view to paint again when one arrives or turns out to be unavailable.
///
/// GUI thread only; `files` must outlive it.
class AttachmentThumbnails final : public QObject
{
    Q_OBJECT

public:
    /// Memory kept for decoded thumbnails, in KiB.
    static constexpr qsizetype budgetKiB = 32 * 1024;

    AttachmentThumbnails(AttachmentStore &files, int width, QObject *parent = nullptr);

    /// The thumbnail of `attachment`, its decoding started on first ask; null
    /// while it is decoded, or when the file is missing or no image.
    [[nodiscard]] QImage thumbnail(const ChatAttachment &attachment);
    /// Whether the thumbnail of `attachment` is being decoded.
    [[nodiscard]] bool loading(const ChatAttachment &attachment) const
    {
        return m_loading.contains(attachment.fileName);
    }

Q_SIGNALS:
    /// The thumbnail of the stored file `fileName` came (or will not come).
    void ready(const QString &fileName);

private:
    QCoro::Task<> load(QString fileName, QString path);
    void keep(const QString &fileName, const QImage &image);

    AttachmentStore &m_files;
    int m_width;
    QCache<QString, QImage> m_images;
    QSet<QString> m_loading;
};

} // namespace talvane
