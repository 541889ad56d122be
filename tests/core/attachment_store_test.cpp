/*
 * Exercises AttachmentStore on a real temporary folder: typing files by content, importing,
 * reading back, deleting and cleaning up. Each test gets a new root with an `input` folder for
 * source files and a separate path for the store, so a listing of the store shows only what the
 * store wrote. Imports run as tasks and are awaited. Failures are compared by the key of the
 * AttachmentException, which `keyOf` extracts, and an empty key means that the call succeeded.
 * Helper records without a file behind them are enough where only names or sizes are judged.
 */
#include "core/attachment_store.h"

#include "core/context_window.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "image_fixtures.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Kept as a 64-bit value so that products such as `40 * MiB` have the type used for file sizes.
constexpr qint64 MiB = 1024 * 1024;

// Builds a record without creating a file, for tests of name and size rules. The stored name is
// taken as given, valid or not.
ChatAttachment record(const QString &fileName, qint64 size = 1, const QString &mimeType = u"image/png"_s)
{
    ChatAttachment attachment;
    attachment.name = u"shown"_s;
    attachment.fileName = fileName;
    attachment.mimeType = mimeType;
    attachment.size = size;
    return attachment;
}

// Gives -1 when the path cannot be examined, which matches no expected mode. The mask removes the
// file type and keeps the permission bits: a regular file with mode 0100600 gives 0600.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Only AttachmentException is turned into a key. Any other exception passes through and fails the
// test, so an unexpected error cannot be mistaken for a refusal.
QString keyOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const AttachmentException &error) {
        return error.key();
    }
    return {};
}

} // namespace

class AttachmentStoreTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    // Declared after m_root, so it is destroyed first, while its folder still exists.
    std::unique_ptr<AttachmentStore> m_store;

    QString inputPath(const QString &name) const { return m_root->filePath(u"input/"_s + name); }

    QString writeInput(const QString &name, const QByteArray &bytes) const
    {
        const QString path = inputPath(name);
        QFile file(path);
        // QVERIFY returns without a value and cannot be used in a function that returns a string,
        // so a failed setup stops the process here. The file is closed, and thereby flushed, when
        // the function returns.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write input %s", qPrintable(path));
        return path;
    }

    /// A file of `size` bytes beginning with `head`, written without holding it in memory.
    QString writeLargeInput(const QString &name, const QByteArray &head, qint64 size) const
    {
        const QString path = writeInput(name, head);
        QFile file(path);
        // ReadWrite keeps the head that was just written, which WriteOnly would have cut off.
        // Growing the file fills the rest with zero bytes: a 9-byte PDF head becomes a file of
        // 41943040 bytes for 40 MiB.
        if (!file.open(QIODevice::ReadWrite) || !file.resize(size))
            qFatal("cannot size input %s", qPrintable(path));
        return path;
    }

    QStringList storedNames() const
    {
        // Hidden and system entries are included, so a leftover temporary file would be seen as
        // well. A folder that does not exist gives an empty list, which suits refused imports that
        // never created it.
        return QDir(m_store->directory()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    ChatAttachment import(const QString &path, const QString &name, bool imageOnly = false)
    {
        return await(m_store->importFile(path, name, imageOnly));
    }

    // Awaits the import inside `keyOf`, so an error raised in the task ends up as a key. The
    // display name has no influence on the refusals tested with it.
    QString importKey(const QString &path, bool imageOnly = false)
    {
        return keyOf([&] { (void)import(path, u"x"_s, imageOnly); });
    }

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(m_root->path()).mkpath(u"input"_s));
        // Only the path is handed over; the folder does not exist yet. The rows of privateRights
        // that create it beforehand rely on that.
        m_store = std::make_unique<AttachmentStore>(m_root->filePath(u"chat_attachments"_s));
    }

    // Leading bytes decide the type; a sequence shorter than a signature never matches it.
    void detection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // Three bytes are the whole JPEG signature; the next row has two and must give no type.
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF") << u"image/jpeg"_s;
        QTest::newRow("jpeg, 2 bytes") << QByteArray("\xFF\xD8") << QString();
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\nrest", 12) << u"image/png"_s;
        // The PNG signature has eight bytes. The explicit length of 7 ends just before the last
        // one, so a comparison of only the available bytes would wrongly match.
        QTest::newRow("png, 7 bytes") << QByteArray("\x89PNG\r\n\x1A", 7) << QString();
        QTest::newRow("gif87a") << QByteArray("GIF87a") << u"image/gif"_s;
        QTest::newRow("gif89a") << QByteArray("GIF89a..") << u"image/gif"_s;
        // The four shared letters are not enough: the version must follow as 87a or 89a.
        QTest::newRow("gif8 only") << QByteArray("GIF8xx") << QString();
        // WebP needs RIFF at bytes 0 to 3 and WEBP at bytes 8 to 11, while the four bytes between
        // may be anything. With 11 bytes the second mark is incomplete, and WAVE in its place is
        // another format.
        QTest::newRow("webp, 12 bytes") << QByteArray("RIFF\x01\x02\x03\x04WEBP", 12) << u"image/webp"_s;
        QTest::newRow("webp, 11 bytes") << QByteArray("RIFF\x01\x02\x03\x04WEB", 11) << QString();
        QTest::newRow("riff wave") << QByteArray("RIFF\x01\x02\x03\x04WAVE", 12) << QString();
        QTest::newRow("pdf") << QByteArray("%PDF-1.7") << u"application/pdf"_s;
        // The marker counts only at the very start, not further into the data.
        QTest::newRow("pdf marker later") << QByteArray("x\n%PDF-1.7") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void detection()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentStore::detectMimeType(bytes).value_or(QString()), expected);
    }

    // Imports store the bytes under a UUID name with the extension, type and estimate of their kind.
    void importKinds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("estimate");
        // Tabs, carriage returns and line feeds must not disqualify text. The escaped bytes are
        // two valid UTF-8 characters of three bytes each.
        const QByteArray text = "name\tvalue\r\nalpha\t1\r\n\xE4\xBD\xA0\xE5\xA5\xBD\r\n";
        // A text is estimated from its content plus a fixed 32. The first part comes from the same
        // ContextWindow function, so this row pins the addition and not the counting itself.
        QTest::newRow("utf-8 text with tabs and CRLF")
            << text << u"text/plain"_s << u"txt"_s
            << ContextWindow::estimateTokens(QString::fromUtf8(text)) + 32;
        // The NUL is appended as its own byte array because a string literal would end there. One
        // such byte is enough to make the file generic, with the flat estimate of 4096.
        QTest::newRow("text with a NUL")
            << text + QByteArray(1, '\0') + "x" << u"application/octet-stream"_s << u"bin"_s << 4096;
        // 0xE9 opens a three-byte sequence in UTF-8, but a space follows, so the bytes are not
        // valid text and are stored as generic.
        QTest::newRow("invalid utf-8")
            << QByteArray("caf\xE9 au lait") << u"application/octet-stream"_s << u"bin"_s << 4096;
        // The second line holds bytes that are not valid UTF-8. The PDF type must therefore come
        // from the signature, before any text check could call the file generic.
        QTest::newRow("pdf") << QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj")
                             << u"application/pdf"_s << u"pdf"_s << 4096;
        QTest::newRow("small png kept")
            << encodeImage(graphic(64, 48), "png") << u"image/png"_s << u"png"_s << 2048;
        // The header alone is stored unchanged with the flat image estimate of 2048. One byte
        // less, in the next row, and the content falls through to plain text.
        QTest::newRow("12-byte webp")
            << QByteArray("RIFF\x01\x02\x03\x04WEBP", 12) << u"image/webp"_s << u"webp"_s << 2048;
        QTest::newRow("11 bytes of it are text")
            << QByteArray("RIFFabcdWEB") << u"text/plain"_s << u"txt"_s
            << ContextWindow::estimateTokens(u"RIFFabcdWEB") + 32;
    }
    void importKinds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QFETCH(QString, extension);
        QFETCH(int, estimate);
        // The given name ends in `.dat` for every row, so type and stored extension can only come
        // from the bytes.
        const ChatAttachment attachment = import(writeInput(u"in"_s, bytes), u"report.dat"_s);
        QCOMPARE(attachment.mimeType, mimeType);
        QCOMPARE(attachment.estimatedTokens, estimate);
        QCOMPARE(attachment.size, bytes.size());
        QCOMPARE(attachment.name, u"report.dat"_s);
        QVERIFY(AttachmentStore::isValidStoredName(attachment.fileName));
        QVERIFY(attachment.fileName.endsWith(u'.' + extension));
        // Exactly one file may remain, which also rules out a leftover from an intermediate step.
        QCOMPARE(storedNames(), QStringList{attachment.fileName});
        QCOMPARE(m_store->read(attachment), bytes);
    }

    // Refused imports give their key and leave the attachment folder without any file.
    void importRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("imageOnly");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty file") << u"empty"_s << false << u"i18n.attachment_empty"_s;
        QTest::newRow("missing file") << u"missing"_s << false << u"i18n.attachment_unavailable"_s;
        QTest::newRow("a folder") << u"folder"_s << false << u"i18n.attachment_unavailable"_s;
        QTest::newRow("40 MiB pdf") << u"pdf40"_s << false << u"i18n.attachment_too_large"_s;
        QTest::newRow("30 MiB + 1 text") << u"text30"_s << false << u"i18n.attachment_too_large"_s;
        // Images have a higher read limit than other files, because re-encoding may bring them
        // under the storage limit, as largeImageShrinks shows.
        QTest::newRow("64 MiB + 1 png") << u"png64"_s << false << u"i18n.attachment_too_large"_s;
        // At 40 MiB this is above the limit for other files but below the one for images, so it is
        // read. Only the signature is valid and zeros follow, so decoding fails and the key names
        // the image, not the size.
        QTest::newRow("40 MiB corrupt png is read, then fails")
            << u"png40"_s << false << u"i18n.attachment_image_failed"_s;
        QTest::newRow("truncated jpeg") << u"truncated"_s << false << u"i18n.attachment_image_failed"_s;
        QTest::newRow("image only: pdf") << u"pdf"_s << true << u"i18n.attachment_unsupported_type"_s;
        QTest::newRow("image only: text") << u"text"_s << true << u"i18n.attachment_unsupported_type"_s;
    }
    void importRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, imageOnly);
        QFETCH(QString, key);
        QString path;
        if (kind == u"empty")
            path = writeInput(kind, {});
        else if (kind == u"missing")
            path = inputPath(u"nothing-here"_s);
        else if (kind == u"folder")
            path = m_root->path();
        else if (kind == u"pdf40")
            path = writeLargeInput(kind, "%PDF-1.4\n", 40 * MiB);
        else if (kind == u"text30")
            path = writeLargeInput(kind, QByteArray(100, 'a'), AttachmentStore::maxFileBytes + 1);
        else if (kind == u"png64")
            path = writeLargeInput(kind, "\x89PNG\r\n\x1A\n", AttachmentStore::maxImageReadBytes + 1);
        else if (kind == u"png40")
            path = writeLargeInput(kind, "\x89PNG\r\n\x1A\n", 40 * MiB);
        else if (kind == u"truncated") {
            // Cutting off the last third leaves the signature in place, so the file is still taken
            // for a JPEG and fails only when its picture is decoded.
            const QByteArray jpeg = encodeImage(photo(1200, 900), "jpeg", 90);
            path = writeInput(kind, jpeg.left(jpeg.size() * 2 / 3));
        } else if (kind == u"pdf")
            path = writeInput(kind, "%PDF-1.4\n");
        else
            path = writeInput(kind, "plain words");
        QCOMPARE(importKey(path, imageOnly), key);
        QCOMPARE(storedNames(), QStringList());
    }

    // Exactly the read limit of a file that is no image is still read.
    void exactLimitIsRead()
    {
        // Together with the `maxFileBytes + 1` row of importRefused this fixes the limit as
        // inclusive.
        const QString path = writeLargeInput(u"exact"_s, "%PDF-1.4\n", AttachmentStore::maxFileBytes);
        const ChatAttachment attachment = import(path, u"big.pdf"_s);
        QCOMPARE(attachment.size, AttachmentStore::maxFileBytes);
        QCOMPARE(attachment.mimeType, u"application/pdf"_s);
    }

    // A 40 MiB image that re-encodes to under 30 MiB is stored.
    void largeImageShrinks()
    {
        // These are 14440000 pixels; at three bytes each that makes 43320000 bytes, above the
        // 41943040 of 40 MiB, provided the encoder hardly compresses, as quality 100 asks for PNG.
        const QByteArray png = encodeImage(graphic(3800, 3800), "png", 100);
        // The test means something only if the input lies between both bounds. A smaller file
        // would not need to shrink, and a larger one would be refused unread.
        QVERIFY(png.size() > 40 * MiB && png.size() < AttachmentStore::maxImageReadBytes);
        const ChatAttachment attachment = import(writeInput(u"big.png"_s, png), u"big.png"_s);
        // A graphic stays PNG when it is re-encoded, unlike the photo in the next test, which
        // becomes a JPEG.
        QCOMPARE(attachment.mimeType, u"image/png"_s);
        QVERIFY(attachment.size < AttachmentStore::maxFileBytes);
        QCOMPARE(attachment.estimatedTokens, 2048);
    }

    // A re-encoded image is listed under its new extension and stored with its new type.
    void reencodedImageRenamed()
    {
        const QByteArray png = encodeImage(photo(1000, 800), "png");
        const ChatAttachment attachment = import(writeInput(u"shot.png"_s, png), u"shot.png"_s);
        // The shown name follows the new format, so `shot.png` turns into `shot.jpg` and the name
        // agrees with the stored type.
        QCOMPARE(attachment.name, u"shot.jpg"_s);
        QCOMPARE(attachment.mimeType, u"image/jpeg"_s);
        QVERIFY(attachment.fileName.endsWith(u".jpg"_s));
        QVERIFY(attachment.size < png.size());
        // The record must carry the size of the stored bytes, not of the source, because reading
        // compares the two and would otherwise refuse the file.
        QCOMPARE(QFileInfo(m_store->file(attachment)).size(), attachment.size);
    }

    // Display names keep only their last path segment and lose control characters.
    void displayName_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line feed") << u"my\nnotes.txt"_s << u"mynotes.txt"_s;
        QTest::newRow("path") << u"/home/u/docs/notes.txt"_s << u"notes.txt"_s;
        // A backslash separates segments too, even on a system where it is an ordinary character
        // in file names.
        QTest::newRow("backslash path") << u"C:\\docs\\notes.txt"_s << u"notes.txt"_s;
        // Only the escape and the tab are removed. The printable rest of the sequence, `[31m`,
        // stays in the name.
        QTest::newRow("escape and tab") << u"a\x1b[31m\tb.txt"_s << u"a[31mb.txt"_s;
        // Nothing follows the last slash, so the stored file name is shown instead, which is what
        // displayName compares with for this row.
        QTest::newRow("nothing left") << u"dir/"_s << QString();
    }
    void displayName()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        const ChatAttachment attachment = import(writeInput(u"in"_s, "hello"), given);
        QCOMPARE(attachment.name, shown.isEmpty() ? attachment.fileName : shown);
    }

    // Count first, then each size, then the total; the limits themselves pass.
    void selection_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("key");
        QTest::newRow("nine tiny") << QList<qint64>(9, 1) << QString();
        QTest::newRow("ten tiny") << QList<qint64>(10, 1) << u"i18n.attachment_count_limit"_s;
        // The parentheses make the first `<<` append to the list rather than to the test row. The
        // selection breaks both the count and the size rule, so the key shows which one is checked
        // first.
        QTest::newRow("ten, one too large")
            << (QList<qint64>(9, 1) << 40 * MiB) << u"i18n.attachment_count_limit"_s;
        QTest::newRow("three of 30 MiB") << QList<qint64>(3, 30 * MiB) << QString();
        QTest::newRow("one over 30 MiB")
            << QList<qint64>{1, 30 * MiB + 1} << u"i18n.attachment_too_large"_s;
        // Nine entries pass the count and 30 MiB passes the size, so only the sum of 270 MiB,
        // against a limit of 90, can refuse them.
        QTest::newRow("nine of 30 MiB")
            << QList<qint64>(9, 30 * MiB) << u"i18n.attachment_total_limit"_s;
        // 30 + 30 + 20 + 10 is exactly 90 MiB and passes; one more byte in the next row does not.
        QTest::newRow("exactly 90 MiB")
            << QList<qint64>{30 * MiB, 30 * MiB, 20 * MiB, 10 * MiB} << QString();
        QTest::newRow("90 MiB + 1") << QList<qint64>{30 * MiB, 30 * MiB, 30 * MiB, 1}
                                    << u"i18n.attachment_total_limit"_s;
    }
    void selection()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, key);
        // The entries all share one stored name and no such file exists: the selection is judged
        // by number and sizes alone.
        QList<ChatAttachment> attachments;
        for (const qint64 size : sizes)
            attachments.append(record(u"00000000-0000-4000-8000-000000000000.png"_s, size));
        QCOMPARE(keyOf([&] { AttachmentStore::validateSelection(attachments); }), key);
    }

    // Records whose stored name could leave the folder fail before any file is touched.
    void invalidNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("parent") << u"../sentinel.png"_s;
        QTest::newRow("separator") << u"a/b.png"_s;
        // Stored names use lower-case hex only, so an otherwise well-formed upper-case name is
        // refused.
        QTest::newRow("upper-case hex") << u"0000000A-0000-4000-8000-000000000000.png"_s;
        QTest::newRow("unknown extension") << u"00000000-0000-4000-8000-000000000000.exe"_s;
        QTest::newRow("absolute") << u"/etc/passwd"_s;
        QTest::newRow("empty") << QString();
        // In many regular expression dialects `$` also matches before a final line feed, so a
        // pattern has to be anchored at the true end to refuse this name.
        QTest::newRow("trailing line feed") << u"00000000-0000-4000-8000-000000000000.png\n"_s;
    }
    void invalidNames()
    {
        QFETCH(QString, fileName);
        // The file lies directly in the root, next to the store folder, which is where
        // `../sentinel.png` would lead. If deleteFiles followed that name, the sentinel would be
        // gone at the end.
        const QString sentinel = m_root->filePath(u"sentinel.png"_s);
        writeInput(u"x"_s, "x");
        QVERIFY(QFile::copy(inputPath(u"x"_s), sentinel));
        const ChatAttachment attachment = record(fileName);
        QCOMPARE(keyOf([&] { (void)m_store->file(attachment); }), u"i18n.attachment_unavailable"_s);
        QCOMPARE(keyOf([&] { (void)m_store->read(attachment); }), u"i18n.attachment_unavailable"_s);
        QCOMPARE(keyOf([&] { m_store->deleteFiles({attachment}); }), u"i18n.attachment_unavailable"_s);
        QVERIFY(QFile::exists(sentinel));
    }

    // Reading checks the stored file against its record.
    void readVerifies_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("key");
        QTest::newRow("unchanged") << QString() << QString();
        QTest::newRow("replaced by another type of the same size")
            << u"type"_s << u"i18n.attachment_unavailable"_s;
        QTest::newRow("size changed") << u"size"_s << u"i18n.attachment_unavailable"_s;
        QTest::newRow("deleted") << u"delete"_s << u"i18n.attachment_unavailable"_s;
    }
    void readVerifies()
    {
        QFETCH(QString, change);
        QFETCH(QString, key);
        const QByteArray png = encodeImage(graphic(64, 48), "png");
        const ChatAttachment attachment = import(writeInput(u"in.png"_s, png), u"in.png"_s);
        const QString path = m_store->file(attachment);
        if (change == u"type") {
            QByteArray jpegHead = png;
            // Overwrites three bytes with three others, so the size still agrees with the record
            // and only the check of the type can notice the exchange.
            jpegHead.replace(0, 3, "\xFF\xD8\xFF");
            writeInput(u"other"_s, jpegHead);
            // QFile::copy does not overwrite an existing file, so the stored one is removed first.
            QVERIFY(QFile::remove(path) && QFile::copy(inputPath(u"other"_s), path));
        } else if (change == u"size") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("x");
        } else if (change == u"delete") {
            QVERIFY(QFile::remove(path));
        }
        // The inner comparison leaves only the lambda when it fails, but the failure is still
        // recorded. For the unchanged row no exception comes and the key is empty.
        QCOMPARE(keyOf([&] { QCOMPARE(m_store->read(attachment), png); }), key);
    }

    // A stored text file that is no longer UTF-8 fails with the encoding key; generic files are not
    // checked.
    void readTextAndGeneric()
    {
        const ChatAttachment text = import(writeInput(u"a.txt"_s, "abc"), u"a.txt"_s);
        QFile file(m_store->file(text));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split because `c` is a hex digit and would otherwise be read as part of
        // the escape. The result has three bytes like `abc`, so the size check passes and the
        // encoding check is reached.
        file.write("a\xFF"
                   "c");
        // Closing writes the buffered bytes out; a read before that could still find the truncated
        // file.
        file.close();
        QCOMPARE(keyOf([&] { (void)m_store->read(text); }), u"i18n.attachment_text_encoding"_s);

        const ChatAttachment generic = import(writeInput(u"b.bin"_s, QByteArray("\x00\x01\x02", 3)),
                                              u"b.bin"_s);
        QCOMPARE(m_store->read(generic), QByteArray("\x00\x01\x02", 3));
    }

    // Deleting goes in order and stops at an invalid name; later files stay.
    void deleteFilesInOrder()
    {
        const ChatAttachment first = import(writeInput(u"1"_s, "one"), u"1"_s);
        const ChatAttachment last = import(writeInput(u"2"_s, "two"), u"2"_s);
        // The name is valid but no such file was ever stored. Deleting has to pass over it without
        // an error and go on to the next record.
        const ChatAttachment gone = record(u"11111111-1111-4111-8111-111111111111.txt"_s);
        // Names are checked one at a time as they are reached, not all beforehand: `first` is
        // already deleted when `../x.txt` raises the error, and `last` is never reached.
        QCOMPARE(keyOf([&] {
                     m_store->deleteFiles({first, gone, record(u"../x.txt"_s), last});
                 }),
                 u"i18n.attachment_unavailable"_s);
        QVERIFY(!QFile::exists(m_store->file(first)));
        QVERIFY(QFile::exists(m_store->file(last)));
        m_store->deleteFiles({last});
        QCOMPARE(storedNames(), QStringList());
    }

    // Orphans are old, unreferenced plain files; folders and newer or kept files stay.
    void removeOrphans()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // The cutoff used below is 60 seconds before now, so a file dated an hour back is old and
        // one just imported is not. Of the three imports, `kept` is old but referenced, `orphan`
        // is old and unreferenced, and `fresh` is unreferenced but new.
        const QDateTime old = now.addSecs(-3600);
        const ChatAttachment kept = import(writeInput(u"k"_s, "kept"), u"k"_s);
        const ChatAttachment orphan = import(writeInput(u"o"_s, "orphan"), u"o"_s);
        const ChatAttachment fresh = import(writeInput(u"f"_s, "fresh"), u"f"_s);
        const QString taskFile = m_store->agentDirectory()
                                 + u"/22222222-2222-4222-8222-222222222222/result.md"_s;
        QVERIFY(QDir().mkpath(QFileInfo(taskFile).path()));
        QFile task(taskFile);
        QVERIFY(task.open(QIODevice::WriteOnly));
        task.close();
        for (const ChatAttachment &attachment : {kept, orphan}) {
            QFile file(m_store->file(attachment));
            // The modification time can be set only through an open file, and ReadWrite opens it
            // without cutting its content.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        m_store->removeOrphans({kept.fileName}, now.addSecs(-60));
        QVERIFY(QFile::exists(m_store->file(kept)));
        QVERIFY(!QFile::exists(m_store->file(orphan)));
        QVERIFY(QFile::exists(m_store->file(fresh)));
        QVERIFY(QFile::exists(taskFile));
    }

    // Agent result folders are deleted only for well-formed task ids.
    void deleteAgentTask_data()
    {
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("task id") << u"33333333-3333-4333-8333-333333333333"_s << true;
        QTest::newRow("upper case") << u"AAAAAAAA-3333-4333-8333-333333333333"_s << false;
        QTest::newRow("parent") << u"../33333333-3333-4333-8333-3333333333"_s << false;
        // This id is 36 characters long, just like a proper one, so a check of the length alone
        // would let the slash through.
        QTest::newRow("separator") << u"33333333-3333-4333-8333-33333333/333"_s << false;
        // An empty id would lead to the agent folder itself, whose survival is checked at the end
        // of deleteAgentTask.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("trailing line feed") << u"33333333-3333-4333-8333-333333333333\n"_s << false;
    }
    void deleteAgentTask()
    {
        QFETCH(QString, taskId);
        QFETCH(bool, deleted);
        const QString taskFolder = m_store->agentDirectory()
                                   + u"/33333333-3333-4333-8333-333333333333"_s;
        // Both folders are created for every row, so a refused id is tested against something that
        // could actually be deleted.
        QVERIFY(QDir().mkpath(taskFolder));
        const QString upper = m_store->agentDirectory() + u"/AAAAAAAA-3333-4333-8333-333333333333"_s;
        QVERIFY(QDir().mkpath(upper));
        // A malformed id is ignored without an exception, unlike an invalid file name passed to
        // deleteFiles.
        m_store->deleteAgentTask(taskId);
        QCOMPARE(!QDir(taskFolder).exists(), deleted);
        QVERIFY(QDir(upper).exists());
        QVERIFY(QDir(m_store->agentDirectory()).exists());
    }

    // Clearing removes the folder with agent results; the next import creates it again.
    void clearAndReimport()
    {
        (void)import(writeInput(u"a"_s, "a"), u"a"_s);
        // The agent folder lies inside the store folder, so clearing has to remove nested folders
        // and not just files.
        QVERIFY(QDir().mkpath(m_store->agentDirectory() + u"/44444444-4444-4444-8444-444444444444"_s));
        m_store->clear();
        QVERIFY(!QDir(m_store->directory()).exists());
        const ChatAttachment again = import(writeInput(u"b"_s, "b"), u"b"_s);
        QCOMPARE(m_store->read(again), QByteArray("b"));
    }

    // Whatever the umask, a new folder is 0700 and each file 0600; an existing
    // folder loses the group's and others' rights and keeps the owner's.
    void privateRights_data()
    {
        QTest::addColumn<int>("existingFolder");
        QTest::addColumn<int>("expectedFolder");
        // -1 means that no folder is made beforehand, so the import has to create it.
        QTest::newRow("new folder") << -1 << 0700;
        QTest::newRow("open folder tightened") << 0755 << 0700;
        QTest::newRow("private folder kept") << 0700 << 0700;
        QTest::newRow("open to all tightened") << 0777 << 0700;
    }
    void privateRights()
    {
        QFETCH(int, existingFolder);
        QFETCH(int, expectedFolder);
        const QString input = writeInput(u"a.txt"_s, "text");
        if (existingFolder >= 0) {
            QVERIFY(QDir().mkdir(m_store->directory()));
            // The mode given to a new folder is reduced by the umask, so the exact rights are set
            // afterwards with chmod.
            QVERIFY(::chmod(QFile::encodeName(m_store->directory()).constData(), mode_t(existingFolder))
                    == 0);
        }
        // Under this umask, ordinary creation would give 0755 for a folder and 0644 for a file, so
        // the expected 0700 and 0600 must come from the store itself. The umask belongs to the
        // whole process and is therefore put back right after the import.
        const mode_t previous = ::umask(022);
        const ChatAttachment stored = import(input, u"a.txt"_s);
        ::umask(previous);
        QCOMPARE(modeOf(m_store->directory()), expectedFolder);
        QCOMPARE(modeOf(m_store->file(stored)), 0600);
    }

    // The process-wide store lives in the application data folder.
    void instanceFolder()
    {
        // Only the end of the path is compared, because the part before it depends on the user and
        // the platform.
        QVERIFY(AttachmentStore::instance().directory().endsWith(u"/chat_attachments"_s));
        QCOMPARE(AttachmentStore::instance().agentDirectory(),
                 AttachmentStore::instance().directory() + u"/agent_artifacts"_s);
    }
};

// As the class uses Q_OBJECT inside a source file, the moc output is included after it.
TALVANE_TEST_GUILESS_MAIN(AttachmentStoreTest)
#include "attachment_store_test.moc"
