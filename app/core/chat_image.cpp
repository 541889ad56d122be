#include "core/chat_image.h"

#include "i18n/i18n.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr double kMaxTargetPixels = 10'240'000.0;
constexpr int kJpegQuality = 85;
/// Enough for `kMaxChatImagePixels` at four bytes per pixel plus the scaled copy.
constexpr int kDecoderAllocationLimitMb = 1024;

QByteArray readerFormat(const QString &mimeType)
{
    if (mimeType == u"image/jpeg")
        return "jpeg"_ba;
    if (mimeType == u"image/png")
        return "png"_ba;
    if (mimeType == u"image/webp")
        return "webp"_ba;
    if (mimeType == u"image/gif")
        return "gif"_ba;
    return {};
}

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16)
           | (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
}

/// A JPEG is complete when an end marker follows its last scan. The segments
/// are walked from the start as a decoder reads them: a scan's entropy-coded
/// data runs to the first 0xFF that is neither stuffing (FF 00), a fill byte
/// nor a restart marker (FF D0-D7). Whatever follows the end marker (the video
/// of a motion photo, a camera's trailer) is not looked at. libjpeg decodes a
/// truncated file without an error (it pads the missing rows with grey), so
/// this check is what refuses such files.
bool jpegIsComplete(const QByteArray &bytes)
{
    const auto at = [&](qsizetype i) { return uchar(bytes[i]); };
    const auto isRestart = [](uchar marker) { return marker >= 0xD0 && marker <= 0xD7; };
    bool scanned = false;
    qsizetype i = 2; // after the start marker
    while (i + 1 < bytes.size()) {
        // Like libjpeg, skip stray bytes and fill bytes before a marker.
        if (at(i) != 0xFF || at(i + 1) == 0xFF) {
            ++i;
            continue;
        }
        const uchar marker = at(i + 1);
        if (marker == 0xD9)
            return scanned;
        if (marker == 0x00 || marker == 0x01 || isRestart(marker)) {
            i += 2;
            continue;
        }
        if (i + 3 >= bytes.size())
            return false;
        const qsizetype length = (qsizetype(at(i + 2)) << 8) | at(i + 3);
        if (length < 2)
            return false;
        i += 2 + length;
        if (marker != 0xDA)
            continue;
        scanned = true;
        while (i + 1 < bytes.size()
               && !(at(i) == 0xFF && at(i + 1) != 0x00 && at(i + 1) != 0xFF && !isRestart(at(i + 1))))
            ++i;
    }
    return false;
}

bool isOpaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

std::optional<QByteArray> encode(const QImage &image, const char *format, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image) || out.isEmpty())
        return std::nullopt;
    return out;
}

/// The whole compression on one thread. Empty when the input cannot be decoded
/// or the result cannot be encoded. Never looks up texts: it runs in a worker.
std::optional<ChatImage> compressNow(const QByteArray &bytes, const QString &mimeType)
{
    static const bool allocationLimitRaised = [] {
        QImageReader::setAllocationLimit(kDecoderAllocationLimitMb);
        return true;
    }();
    Q_UNUSED(allocationLimitRaised);

    const ChatImage unchanged{bytes, mimeType};
    const QByteArray format = readerFormat(mimeType);
    if (format.isEmpty())
        return std::nullopt;
    if (format == "jpeg" && !jpegIsComplete(bytes))
        return std::nullopt;

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);

    const QSize size = reader.size();
    if (size.width() <= 0 || size.height() <= 0
        || qint64(size.width()) * size.height() > kMaxChatImagePixels)
        return std::nullopt;
    if (reader.imageCount() > 1 || (format == "png" && isAnimatedPng(bytes)))
        return unchanged;

    reader.setScaledSize(chatImageTargetSize(size.width(), size.height()));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;

    std::optional<ChatImage> encoded = encodeChatImage(image, mimeType);
    if (!encoded)
        return std::nullopt;
    if (encoded->bytes.size() >= bytes.size())
        return unchanged;
    return encoded;
}

} // namespace

ChatImageException::ChatImageException() : Error(T(QString::fromLatin1(key))) {}

QSize chatImageTargetSize(int width, int height)
{
    const int evenWidth = width + (width % 2);
    const int evenHeight = height + (height % 2);
    const int longSide = std::max(evenWidth, evenHeight);
    const int shortSide = std::min(evenWidth, evenHeight);
    const double ratio = longSide > 0 ? double(shortSide) / double(longSide) : 1.0;

    int factor = 1;
    if (ratio > 0.5625) {
        if (longSide < 1664)
            factor = 1;
        else if (longSide < 4990)
            factor = 2;
        else if (longSide < 10240)
            factor = 4;
        else
            factor = longSide / 1280;
    } else if (ratio > 0.5) {
        factor = longSide / 1280;
    } else {
        factor = int(std::ceil(double(shortSide) / 1280.0));
    }
    factor = std::max(factor, 1);

    const double pixels = double(width) * double(height);
    const double capScale = pixels > 0 ? std::sqrt(kMaxTargetPixels / pixels) : 1.0;
    const double scale = std::min({1.0 / factor, capScale, 1.0});
    return {std::max(1, int(std::floor(width * scale))), std::max(1, int(std::floor(height * scale)))};
}

std::optional<ChatImage> encodeChatImage(const QImage &image, const QString &inputMimeType)
{
    if (image.isNull())
        return std::nullopt;
    if (!isOpaque(image)) {
        auto png = encode(image, "png", -1);
        return png ? std::optional(ChatImage{*png, u"image/png"_s}) : std::nullopt;
    }
    // Opaque pictures lose their alpha channel: smaller files, same pixels.
    const QImage opaque = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    auto jpeg = encode(opaque, "jpeg", kJpegQuality);
    if (!jpeg)
        return std::nullopt;
    if (inputMimeType == u"image/png") {
        auto png = encode(opaque, "png", -1);
        if (!png)
            return std::nullopt;
        if (double(png->size()) <= 1.25 * double(jpeg->size()))
            return ChatImage{*png, u"image/png"_s};
    }
    return ChatImage{*jpeg, u"image/jpeg"_s};
}

bool isAnimatedPng(const QByteArray &bytes)
{
    static const QByteArray signature = "\x89PNG\r\n\x1A\n"_ba;
    if (!bytes.startsWith(signature))
        return false;
    qsizetype at = signature.size();
    while (at + 8 <= bytes.size()) {
        const quint32 length = bigEndian32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (type == "IDAT")
            return false;
        if (type == "acTL")
            return length >= 8 && at + 12 <= bytes.size() && bigEndian32(bytes, at + 8) > 1;
        // length, type, data, CRC
        const qint64 next = qint64(at) + 12 + qint64(length);
        if (next > bytes.size())
            return false;
        at = qsizetype(next);
    }
    return false;
}

QCoro::Task<ChatImage> compressChatImage(QByteArray bytes, QString mimeType)
{
    if (bytes.size() <= kChatImageKeepBytes || mimeType == u"image/gif")
        co_return ChatImage{bytes, mimeType};
    const std::optional<ChatImage> result = co_await QtConcurrent::run(compressNow, bytes, mimeType);
    if (!result)
        throw ChatImageException();
    co_return *result;
}

} // namespace talvane
