/*
 * Loads the QR scanner library on first use and offers its camera and decoder as plain functions.
 * openQrCamera() and decodeQrCodes() both go through scannerModule(), and without the library they
 * fall back to a camera that reports unavailable and to an empty list. decodeQrImageFile() reads
 * an image and passes it on to the decoder.
 */
#include "provider/qr_camera.h"

#include "core/app_module.h"
#include "core/errors.h"
#include "i18n/i18n.h"

#include <QImageReader>
#include <QLibrary>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// A camera that never starts: what is offered without the module.
class MissingCamera final : public QrCamera
{
public:
    void start() override {}
    void stop() override {}
    [[nodiscard]] bool isActive() const override { return false; }
    [[nodiscard]] bool isInitialised() const override { return true; }
    [[nodiscard]] Failure failure() const override { return Failure::unavailable; }
};

/// The module's two entry points, resolved once per process.
struct ScannerModule
{
    using Open = QrCamera *(*)();
    using Decode = QFuture<QStringList> (*)(const QImage &);

    Open open = nullptr;
    Decode decode = nullptr;
};

const ScannerModule &scannerModule()
{
    // Initialised once, and a failed load is kept too, so it is not tried again in this process.
    static const ScannerModule module = [] {
        // Destroying a QLibrary does not unload the library, so the resolved pointers outlive this
        // local.
        QLibrary library(appModulePath(u"libAppQrScanner.so"_s));
        if (library.fileName().isEmpty() || !library.load()) {
            qWarning("QR scanner module not loaded: %s", qPrintable(library.errorString()));
            return ScannerModule{};
        }
        ScannerModule loaded{
            reinterpret_cast<ScannerModule::Open>(library.resolve("talvane_open_qr_camera")),
            reinterpret_cast<ScannerModule::Decode>(library.resolve("talvane_decode_qr"))};
        // One missing entry point discards both, so the camera and the decoder are available
        // together or not at all.
        if (!loaded.open || !loaded.decode) {
            qWarning("QR scanner module %s lacks its entry points", qPrintable(library.fileName()));
            return ScannerModule{};
        }
        return loaded;
    }();
    return module;
}

} // namespace

std::unique_ptr<QrCamera> openQrCamera()
{
    const ScannerModule &module = scannerModule();
    if (!module.open)
        return std::make_unique<MissingCamera>();
    return std::unique_ptr<QrCamera>(module.open());
}

QCoro::Task<QStringList> decodeQrCodes(QImage image)
{
    const ScannerModule &module = scannerModule();
    if (!module.decode || image.isNull())
        co_return QStringList();
    co_return co_await module.decode(image);
}

QCoro::Task<QStringList> decodeQrImageFile(QString path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo saved sideways is decoded upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        throw FormatError(T(u"i18n.qr_image_unreadable"_s));
    co_return co_await decodeQrCodes(image);
}

} // namespace talvane
