#pragma once

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace talvane {

/// A camera that looks for QR codes: it shows its frames and reports the texts
/// of the QR codes it finds, decoding off the GUI thread, at most one frame at
/// a time. GUI thread only.
///
/// The camera code, with Qt Multimedia and the QR decoder behind it, lives in
/// a module of its own ("libAppQrScanner.so" beside the App library), loaded
/// the first time a camera or a decoder is asked for, so that none of it is
/// loaded at start.
class QrCamera : public QObject
{
    Q_OBJECT

public:
    enum class Failure { none, permissionDenied, unavailable };

    using QObject::QObject;

    /// Starts the camera; frames and detections follow. Failures are reported
    /// through `failure`, never thrown.
    virtual void start() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
    /// The camera has been set up (whether or not that worked).
    [[nodiscard]] virtual bool isInitialised() const = 0;
    [[nodiscard]] virtual Failure failure() const = 0;

Q_SIGNALS:
    /// A frame to show, already turned upright.
    void frame(const QImage &image);
    /// The texts of the QR codes found in one frame, in the decoder's order.
    void detected(const QStringList &texts);
    void failureChanged(talvane::QrCamera::Failure failure);
};

/// Loads the scanner module if needed and opens the system's default camera.
/// Without the module or a camera the camera reports `unavailable`.
[[nodiscard]] std::unique_ptr<QrCamera> openQrCamera();

/// The texts of the QR codes in `image`, decoded in a worker thread; empty when
/// there is none (also when the scanner module cannot be loaded).
[[nodiscard]] QCoro::Task<QStringList> decodeQrCodes(QImage image);

/// Reads the image file at `path` and decodes its QR codes. Throws FormatError
/// "i18n.qr_image_unreadable" when the file is no readable image.
[[nodiscard]] QCoro::Task<QStringList> decodeQrImageFile(QString path);

} // namespace talvane
