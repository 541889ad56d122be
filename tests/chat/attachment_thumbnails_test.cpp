#include "chat/attachment_thumbnails.h"

#include "core/attachment_store.h"

#include "test_main.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

ChatAttachment image(const QString &fileName)
{
    return ChatAttachment{u"picture.png"_s, fileName, u"image/png"_s, 100, 0};
}

} // namespace

class AttachmentThumbnailsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A stored image is decoded once, scaled to the width, and kept: the second ask answers from
    // the cache without decoding again. A missing file and an invalid stored name answer null and
    // are not decoded again either.
    void decodesOnceAndKeeps()
    {
        QTemporaryDir dir;
        AttachmentStore files(dir.path());
        const ChatAttachment stored = image(u"3f2a9c1e-0000-4000-8000-00000000000a.png"_s);
        QImage picture(800, 400, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(files.file(stored)));
        const ChatAttachment missing = image(u"3f2a9c1e-0000-4000-8000-00000000000b.png"_s);

        AttachmentThumbnails thumbnails(files, 256);
        QSignalSpy ready(&thumbnails, &AttachmentThumbnails::ready);
        QVERIFY(thumbnails.thumbnail(stored).isNull());
        QVERIFY(thumbnails.loading(stored));
        QVERIFY(thumbnails.thumbnail(missing).isNull());
        QVERIFY(thumbnails.thumbnail(image(u"../escape.png"_s)).isNull());
        QVERIFY(!thumbnails.loading(image(u"../escape.png"_s)));
        QTRY_COMPARE(ready.size(), 2);

        const QImage thumbnail = thumbnails.thumbnail(stored);
        QCOMPARE(thumbnail.size(), QSize(256, 128));
        QVERIFY(thumbnails.thumbnail(missing).isNull());
        QVERIFY(!thumbnails.loading(stored) && !thumbnails.loading(missing));
    }
};

TALVANE_TEST_GUI_MAIN(AttachmentThumbnailsTest)
#include "attachment_thumbnails_test.moc"
