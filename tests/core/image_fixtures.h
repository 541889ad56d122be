#pragma once

// Image files made on the fly for the attachment and image tests: photos,
// graphics, animated PNG and WebP containers, EXIF orientation and hostile headers.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <array>

namespace talvane::test {

inline QByteArray encodeImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

/// A gradient with noise: compresses like a photo.
inline QImage photo(int width, int height, quint32 seed = 7)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(rng.bounded(48));
            line[x] = qRgb((x * 255 / width + noise) % 256, (y * 255 / height + noise) % 256,
                           ((x + y) % 256 + noise) % 256);
        }
    }
    return image;
}

/// Flat stripes: compresses far better as PNG than as JPEG.
inline QImage graphic(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = ((x / 40 + y / 40) % 2) ? qRgb(20, 90, 200) : qRgb(250, 250, 250);
    }
    return image;
}

inline quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ uchar(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

inline QByteArray be16(quint16 v)
{
    QByteArray out(2, '\0');
    out[0] = char(v >> 8);
    out[1] = char(v);
    return out;
}

inline QByteArray le(quint32 v, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char(v >> (8 * i));
    return out;
}

inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

struct PngChunk
{
    QByteArray type;
    QByteArray data;
};

inline QList<PngChunk> pngChunks(const QByteArray &png)
{
    QList<PngChunk> chunks;
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16)
                               | (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
        chunks.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

/// A two-frame APNG built around an ordinary PNG (the second frame repeats the first).
inline QByteArray animatedPng(const QImage &image)
{
    const QByteArray still = encodeImage(image, "png");
    QByteArray out = still.left(8);
    QByteArray idat;
    const auto frameControl = [&](quint32 sequence) {
        return pngChunk("fcTL", be32(sequence) + be32(quint32(image.width()))
                                    + be32(quint32(image.height())) + be32(0) + be32(0) + be16(1)
                                    + be16(10) + QByteArray(2, '\0'));
    };
    for (const PngChunk &chunk : pngChunks(still)) {
        if (chunk.type == "IDAT" && idat.isEmpty()) {
            out += pngChunk("acTL", be32(2) + be32(0));
            out += frameControl(0);
        }
        if (chunk.type == "IDAT")
            idat += chunk.data;
        if (chunk.type == "IEND") {
            out += frameControl(1);
            out += pngChunk("fdAT", be32(2) + idat);
        }
        out += pngChunk(chunk.type, chunk.data);
    }
    return out;
}

/// A PNG whose header declares another size; the pixel data stays that of `image`.
inline QByteArray pngDeclaring(const QImage &image, quint32 width, quint32 height)
{
    const QByteArray still = encodeImage(image, "png");
    QByteArray out = still.left(8);
    for (PngChunk chunk : pngChunks(still)) {
        if (chunk.type == "IHDR")
            chunk.data = be32(width) + be32(height) + chunk.data.mid(8);
        out += pngChunk(chunk.type, chunk.data);
    }
    return out;
}

inline QByteArray riffChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out = type + le(quint32(data.size()), 4) + data;
    if (data.size() % 2)
        out += '\0';
    return out;
}

/// An animated WebP of the given frames (lossless, as Qt writes at quality 100).
inline QByteArray animatedWebp(const QList<QImage> &frames)
{
    const int width = frames.first().width();
    const int height = frames.first().height();
    QByteArray body = "WEBP";
    body += riffChunk("VP8X", QByteArray(1, char(0x02 | 0x10)) + QByteArray(3, '\0')
                                  + le(quint32(width - 1), 3) + le(quint32(height - 1), 3));
    body += riffChunk("ANIM", le(0, 4) + le(0, 2));
    for (const QImage &frame : frames) {
        const QByteArray still = encodeImage(frame.convertToFormat(QImage::Format_ARGB32), "webp", 100);
        const qsizetype at = still.indexOf("VP8L");
        const QByteArray bitstream = still.mid(at);
        body += riffChunk("ANMF", le(0, 3) + le(0, 3) + le(quint32(width - 1), 3)
                                      + le(quint32(height - 1), 3) + le(100, 3) + QByteArray(1, '\0')
                                      + bitstream);
    }
    return "RIFF" + le(quint32(body.size()), 4) + body;
}

/// A JPEG with an EXIF orientation tag (6 = the stored picture is to be turned clockwise).
inline QByteArray jpegWithOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff = QByteArray("II*\0", 4) + le(8, 4) + le(1, 2);
    tiff += le(0x0112, 2) + le(3, 2) + le(1, 4) + le(orientation, 2) + le(0, 2);
    tiff += le(0, 4);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.left(2) + "\xFF\xE1" + be16(quint16(payload.size() + 2)) + payload + jpeg.mid(2);
}

/// What a motion photo carries after its image: an MP4 box whose data holds the
/// bytes of JPEG markers (a scan start FF DA among them) but no end marker.
inline QByteArray videoTrailer()
{
    QByteArray data = QByteArray("ftypmp42\0\0\0\0isommp42", 20);
    for (int i = 0; i < 4096; ++i)
        data += char((i * 37) % 200);
    data += QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00\xFF\xD8\xFF\xC0", 18);
    data += QByteArray(1024, '\x10');
    return be32(quint32(data.size() + 4)) + data;
}

/// A JPEG written in progressive mode: several scans, tables between them.
inline QByteArray progressiveJpeg(const QImage &image, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return out;
}

} // namespace talvane::test
