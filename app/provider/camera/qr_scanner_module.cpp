// The entry points through which the App library reaches this module once it
// has loaded it (see provider/qr_camera.h).
#include "provider/camera/qr_decoder.h"
#include "provider/camera/qr_video_camera.h"

#include <QtConcurrent/QtConcurrentRun>

extern "C" {

Q_DECL_EXPORT talvane::QrCamera *talvane_open_qr_camera()
{
    return new talvane::QrVideoCamera;
}

Q_DECL_EXPORT QFuture<QStringList> talvane_decode_qr(const QImage &image)
{
    QImage copy = image;
    copy.detach();
    return QtConcurrent::run(&talvane::decodeQrImage, copy);
}
}
