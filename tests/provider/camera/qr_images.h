#pragma once

#include <QImage>
#include <QPainter>
#include <QString>

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace talvane::test {

/// A QR code of `text` (UTF-8), black on white with a quiet zone, `extent` wide.
inline QImage qrImage(const QString &text, int extent = 400)
{
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                        .setEncoding(ZXing::CharacterSet::UTF8)
                                        .setMargin(4)
                                        .encode(text.toStdString(), extent, extent);
    const auto pixels = ZXing::ToMatrix<uint8_t>(matrix);
    QImage image(pixels.width(), pixels.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            image.scanLine(y)[x] = pixels.get(x, y);
    return image;
}

/// Two codes side by side on a white image, `left` first.
inline QImage twoQrImages(const QString &left, const QString &right)
{
    QImage image(820, 420, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 10, qrImage(left));
    painter.drawImage(420, 10, qrImage(right));
    return image;
}

} // namespace talvane::test
