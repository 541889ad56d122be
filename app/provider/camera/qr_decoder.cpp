/*
 * Turns an image into 8-bit grey, has ZXing search it for QR codes and collects the text of each
 * valid result; a null image gives an empty list.
 */
#include "provider/camera/qr_decoder.h"

// Results hand out their text as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace talvane {

QStringList decodeQrImage(const QImage &image)
{
    if (image.isNull())
        return {};
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so the grey image must outlive the read. The row length
    // is passed because rows may be padded: 101 pixels can take 104 bytes.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QStringList texts;
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid())
            texts.append(QString::fromStdString(result.text()));
    }
    return texts;
}

} // namespace talvane
