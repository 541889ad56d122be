/*
 * Reads the picture's size first and refuses one above the pixel limit, then decodes it scaled on
 * a thread-pool thread while the calling coroutine waits.
 */
#include "chat/attachment_image.h"

#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace talvane {

namespace {

/// Larger pictures are not decoded for a preview: four bytes per pixel.
constexpr qint64 maxPixels = 200'000'000;

QImage decode(const QString &path, int width)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxPixels)
        return {};
    // With a `width` of 320, a 4000 x 3000 picture is read as 320 x 240; the lower bound of 1
    // keeps a very flat one from getting height 0.
    if (size.width() > width)
        reader.setScaledSize(
            QSize(width, std::max(1, int(qint64(size.height()) * width / size.width()))));
    return reader.read();
}

} // namespace

QCoro::Task<QImage> loadAttachmentImage(QString path, int width)
{
    QFuture<QImage> decoding = QtConcurrent::run(decode, path, width);
    co_return co_await decoding;
}

} // namespace talvane
