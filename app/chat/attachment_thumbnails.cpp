/*
 * A paint gets the cached thumbnail or null; the first miss starts a coroutine that decodes the
 * file, caches the outcome and signals, so that the next paint finds it. Failures are cached as
 * null images in the same way.
 */
#include "chat/attachment_thumbnails.h"

#include "chat/attachment_image.h"
#include "core/attachment_store.h"

#include <QPointer>

namespace talvane {

AttachmentThumbnails::AttachmentThumbnails(AttachmentStore &files, int width, QObject *parent)
    : QObject(parent), m_files(files), m_width(width), m_images(budgetKiB)
{
}

QImage AttachmentThumbnails::thumbnail(const ChatAttachment &attachment)
{
    if (const QImage *image = m_images.object(attachment.fileName))
        return *image;
    if (!m_loading.contains(attachment.fileName)) {
        QString path;
        try {
            path = m_files.file(attachment);
        } catch (const std::exception &) {
            // An invalid stored name: nothing to decode, ever.
            keep(attachment.fileName, QImage());
            return {};
        }
        // Marked before `load` starts, so that further paints during the decoding do not start a
        // second one.
        m_loading.insert(attachment.fileName);
        load(attachment.fileName, path);
    }
    return {};
}

QCoro::Task<> AttachmentThumbnails::load(QString fileName, QString path)
{
    QPointer<AttachmentThumbnails> self(this);
    QCoro::Task<QImage> decoding = loadAttachmentImage(path, m_width);
    const QImage image = co_await std::move(decoding);
    if (!self)
        co_return;
    m_loading.remove(fileName);
    keep(fileName, image);
    Q_EMIT ready(fileName);
}

void AttachmentThumbnails::keep(const QString &fileName, const QImage &image)
{
    // A missing thumbnail costs one unit, so that it is not asked for again at every paint.
    const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    // The cache takes ownership of the new image. A 320 x 240 one at four bytes per pixel costs
    // 300 units.
    m_images.insert(fileName, new QImage(image), cost);
}

} // namespace talvane
