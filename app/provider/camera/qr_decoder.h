#pragma once

#include <QImage>
#include <QStringList>

namespace talvane {

/// The texts of the QR codes in `image` (UTF-8 decoded), in the decoder's
/// order; codes that do not decode are left out. Any thread.
[[nodiscard]] QStringList decodeQrImage(const QImage &image);

} // namespace talvane
