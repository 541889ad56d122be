#include "core/chat_image.h"

#include "await_task.h"
#include "image_fixtures.h"
#include "test_main.h"

#include <QImageReader>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

ChatImage compress(const QByteArray &bytes, const QString &mimeType)
{
    return await(compressChatImage(bytes, mimeType));
}

QImage decode(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

} // namespace

class ChatImageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sample factor follows the long side and the aspect ratio; the pixel cap applies after it.
    void targetSize_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("4000x3000 factor 2") << QSize(4000, 3000) << QSize(2000, 1500);
        QTest::newRow("1920x1080 ratio 0.5625") << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("1663 rounds up to 1664") << QSize(1663, 1663) << QSize(831, 831);
        QTest::newRow("4989 rounds up to 4990") << QSize(4989, 4000) << QSize(1247, 1000);
        QTest::newRow("12000 square factor 9") << QSize(12000, 12000) << QSize(1333, 1333);
        QTest::newRow("1200x9000 pixel cap") << QSize(1200, 9000) << QSize(1168, 8763);
        QTest::newRow("portrait 3000x4000") << QSize(3000, 4000) << QSize(1500, 2000);
        QTest::newRow("tiny") << QSize(1, 1) << QSize(1, 1);
        QTest::newRow("wide 2:1") << QSize(6000, 3000) << QSize(2000, 1000);
        QTest::newRow("banner") << QSize(100000, 10) << QSize(100000, 10);
    }
    void targetSize()
    {
        QFETCH(QSize, input);
        QFETCH(QSize, expected);
        QCOMPARE(chatImageTargetSize(input.width(), input.height()), expected);
    }

    // Inputs of at most 100 KiB and GIFs are returned as they are, without being decoded.
    void smallAndGifUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("jpeg of exactly 102400 bytes")
            << QByteArray("\xFF\xD8\xFF").append(QByteArray(102400 - 3, 'x')) << u"image/jpeg"_s;
        QTest::newRow("gif of 300 KiB")
            << QByteArray("GIF89a").append(QByteArray(300 * 1024, '\x01')) << u"image/gif"_s;
    }
    void smallAndGifUnchanged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        const ChatImage result = compress(bytes, mimeType);
        QCOMPARE(result.bytes, bytes);
        QCOMPARE(result.mimeType, mimeType);
    }

    // Animated WebP and PNG files keep every frame: they are stored unchanged.
    void animatedUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        const QList<QImage> frames{photo(300, 240, 1), photo(300, 240, 2)};
        QTest::newRow("webp") << animatedWebp(frames) << u"image/webp"_s;
        QTest::newRow("apng") << animatedPng(photo(400, 300)) << u"image/png"_s;
    }
    void animatedUnchanged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QVERIFY(bytes.size() > kChatImageKeepBytes);
        const ChatImage result = compress(bytes, mimeType);
        QCOMPARE(result.bytes, bytes);
        QCOMPARE(result.mimeType, mimeType);
    }

    // The APNG test looks for acTL before the image data and needs more than one frame.
    void apngDetection()
    {
        const QByteArray apng = animatedPng(photo(40, 30));
        QVERIFY(isAnimatedPng(apng));
        QVERIFY(!isAnimatedPng(encodeImage(photo(40, 30), "png")));
        QVERIFY(!isAnimatedPng(apng.left(40)));
        QVERIFY(!isAnimatedPng("not a png"_ba));
    }

    // Re-encoding picks the format by transparency and, for PNG inputs, by size.
    void reencode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<QSize>("expectedSize");

        QTest::newRow("opaque photo png becomes jpeg")
            << encodeImage(photo(1000, 800), "png") << u"image/png"_s << u"image/jpeg"_s
            << QSize(1000, 800);
        // Stored without compression so that the input is large; the graphic compresses well as PNG.
        QTest::newRow("opaque graphic png stays png")
            << encodeImage(graphic(1200, 900), "png", 100) << u"image/png"_s << u"image/png"_s
            << QSize(1200, 900);
        QTest::newRow("large jpeg is scaled") << encodeImage(photo(4000, 3000), "jpeg", 95)
                                              << u"image/jpeg"_s << u"image/jpeg"_s << QSize(2000, 1500);
        // Data after the end marker (a motion photo's video, a second image) is carried along.
        QTest::newRow("jpeg with a video after its end")
            << encodeImage(photo(4000, 3000), "jpeg", 95) + videoTrailer() << u"image/jpeg"_s
            << u"image/jpeg"_s << QSize(2000, 1500);
        QTest::newRow("progressive jpeg with a video after its end")
            << progressiveJpeg(photo(4000, 3000), 95) + videoTrailer() << u"image/jpeg"_s
            << u"image/jpeg"_s << QSize(2000, 1500);
        QTest::newRow("jpeg with a second image after its end")
            << encodeImage(photo(4000, 3000), "jpeg", 95) + encodeImage(photo(400, 300), "jpeg")
            << u"image/jpeg"_s << u"image/jpeg"_s << QSize(2000, 1500);

        QImage translucent = photo(1800, 1400).convertToFormat(QImage::Format_ARGB32);
        translucent.setPixel(5, 5, qRgba(0, 0, 0, 0));
        QTest::newRow("webp with a transparent pixel becomes png")
            << encodeImage(translucent, "webp", 100) << u"image/webp"_s << u"image/png"_s
            << QSize(900, 700);
    }
    void reencode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QFETCH(QString, expectedType);
        QFETCH(QSize, expectedSize);
        QVERIFY(bytes.size() > kChatImageKeepBytes);
        const ChatImage result = compress(bytes, mimeType);
        QCOMPARE(result.mimeType, expectedType);
        QVERIFY(result.bytes.size() < bytes.size());
        QCOMPARE(decode(result.bytes).size(), expectedSize);
    }

    // A re-encoding that is not smaller keeps the input bytes and type.
    void notSmallerKeepsInput()
    {
        const QByteArray bytes = encodeImage(photo(1000, 800), "jpeg", 40);
        QVERIFY(bytes.size() > kChatImageKeepBytes);
        const ChatImage result = compress(bytes, u"image/jpeg"_s);
        QCOMPARE(result.bytes, bytes);
        QCOMPARE(result.mimeType, u"image/jpeg"_s);
    }

    // A photo turned by its EXIF orientation is stored upright (the tag does not survive re-encoding).
    void exifOrientationApplied()
    {
        QImage stored = photo(2000, 1200);
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 200; ++x) {
                stored.setPixel(x, y, qRgb(0, 0, 255));
                stored.setPixel(x, stored.height() - 1 - y, qRgb(255, 0, 0));
            }
        }
        const QByteArray bytes = jpegWithOrientation(encodeImage(stored, "jpeg", 95), 6);
        const ChatImage result = compress(bytes, u"image/jpeg"_s);
        const QImage upright = decode(result.bytes);
        QCOMPARE(upright.size(), QSize(600, 1000));
        // Turned clockwise: the stored top-left corner is now at the top right,
        // the stored bottom-left corner at the top left.
        QVERIFY(qBlue(upright.pixel(upright.width() - 20, 20)) > 200);
        QVERIFY(qRed(upright.pixel(20, 20)) > 200);
    }

    // Corrupt, truncated and hostile files fail instead of being stored half-decoded.
    void badInputFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        const QByteArray jpeg = encodeImage(photo(1200, 900), "jpeg", 90);
        const QByteArray png = encodeImage(photo(600, 500), "png");
        QTest::newRow("garbage of 102401 bytes")
            << QByteArray("\xFF\xD8\xFF").append(QByteArray(102401 - 3, 'x')) << u"image/jpeg"_s;
        QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() / 2) << u"image/jpeg"_s;
        QTest::newRow("truncated progressive jpeg")
            << progressiveJpeg(photo(1200, 900), 90).chopped(20000) << u"image/jpeg"_s;
        QTest::newRow("truncated jpeg followed by a video")
            << jpeg.left(jpeg.size() / 2) + videoTrailer() << u"image/jpeg"_s;
        QTest::newRow("truncated png") << png.left(png.size() * 2 / 3) << u"image/png"_s;
        QTest::newRow("png declaring zero width")
            << pngDeclaring(photo(600, 500), 0, 500) << u"image/png"_s;
        QTest::newRow("png declaring 100000x100000")
            << pngDeclaring(photo(600, 500), 100000, 100000) << u"image/png"_s;
        // 225 million pixels: over the cap though each side is ordinary.
        QTest::newRow("png declaring 15000x15000")
            << pngDeclaring(photo(600, 500), 15000, 15000) << u"image/png"_s;
        QTest::newRow("unknown type") << png << u"image/bmp"_s;
    }
    void badInputFails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QVERIFY(bytes.size() > kChatImageKeepBytes);
        QVERIFY_THROWS_EXCEPTION(ChatImageException, compress(bytes, mimeType));
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatImageTest)
#include "chat_image_test.moc"
