#pragma once

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

namespace talvane {

/// Decodes the image file at `path` scaled to `width` pixels wide (never
/// enlarged), keeping its aspect ratio and EXIF orientation. Runs in a worker
/// on copies and completes on the caller's thread. A null image when the file
/// is missing or cannot be decoded; never throws.
[[nodiscard]] QCoro::Task<QImage> loadAttachmentImage(QString path, int width);

} // namespace talvane
