// Compressing a 24-megapixel photo for storage, against a plain full-size decode
// of the same file; and the peak memory of each.
//
// Peak memory is measured in fresh child processes (this program started again
// with "--peak compress|decode FILE"): each reads the file into memory, notes its
// VmHWM, does the work once and reports how far VmHWM rose. The figure is the
// memory the work itself added on top of the process and the file's bytes.
#include "core/chat_image.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(rng.bounded(32));
            line[x] = qRgb((x * 255 / width + noise) % 256, (y * 255 / height + noise) % 256,
                           ((x / 8 + y / 8) % 256 + noise) % 256);
        }
    }
    return image;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

QImage decodeFullSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        qFatal("decode failed: %s", qPrintable(reader.errorString()));
    return image;
}

ChatImage compressFile(const QString &path)
{
    return QCoro::waitFor(compressChatImage(readAll(path), u"image/jpeg"_s));
}

int peakChild(const QString &mode, const QString &path)
{
    const QByteArray bytes = readAll(path);
    const double before = bench::peakResidentMb();
    qsizetype sink = 0;
    if (mode == u"compress")
        sink = QCoro::waitFor(compressChatImage(bytes, u"image/jpeg"_s)).bytes.size();
    else
        sink = decodeFullSize(path).sizeInBytes();
    std::printf("%.3f %lld\n", bench::peakResidentMb() - before, static_cast<long long>(sink));
    return 0;
}

double peakOf(const QString &mode, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {u"--peak"_s, mode, path});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        qFatal("peak child %s failed", qPrintable(mode));
    return child.readAllStandardOutput().split(' ').value(0).toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == u"--peak")
        return peakChild(args.at(2), args.at(3));

    QTemporaryDir dir;
    const QString path = dir.filePath(u"photo.jpg"_s);
    {
        QImageWriter writer(path, "jpeg");
        writer.setQuality(90);
        if (!writer.write(photo(6000, 4000)))
            qFatal("cannot write the photo");
    }

    const ChatImage stored = compressFile(path);
    std::printf("# input %lld bytes 6000x4000, stored %lld bytes %s\n",
                static_cast<long long>(QFileInfo(path).size()),
                static_cast<long long>(stored.bytes.size()), qPrintable(stored.mimeType));

    volatile qsizetype sink = 0;
    const double decodeMs = bench::medianMs(5, [&] { sink = sink + decodeFullSize(path).width(); });
    const double compressMs = bench::medianMs(5, [&] { sink = sink + compressFile(path).bytes.size(); });
    bench::report("image_compress", compressMs, "ms", decodeMs);

    const double compressPeak = peakOf(u"compress"_s, path);
    const double decodePeak = peakOf(u"decode"_s, path);
    bench::report("image_compress_peak_mb", compressPeak, "MiB", decodePeak);
    return 0;
}
