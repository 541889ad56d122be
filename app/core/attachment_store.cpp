/*
 * Copies picked files into a private directory and checks them again when they are read back.
 * importFile reads within a size limit, tells the type from the content instead of the file name,
 * re-encodes images and writes the result under a random name; the returned ChatAttachment ties
 * that name to the shown one and must be kept to find the file. Reading and deleting go through
 * file(), which accepts only names of the generated form. Failures are thrown as
 * AttachmentException with an interface-text key.
 */
#include "core/attachment_store.h"

#include "core/chat_image.h"
#include "core/context_window.h"
#include "core/private_files.h"
#include "i18n/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;
// Enough for detectMimeType, whose longest check, the one for WebP, needs 12 bytes.
constexpr qsizetype kHeadBytes = 16;
// Flat estimates for images and for files that are not plain text; only text is measured by its
// content.
constexpr int kImageTokens = 2048;
constexpr int kDocumentTokens = 4096;
constexpr int kTextOverheadTokens = 32;

[[noreturn]] void fail(const char *key)
{
    throw AttachmentException(QString::fromLatin1(key));
}

bool isImage(const QString &mimeType)
{
    return mimeType.startsWith(u"image/"_s);
}

/// Opens a regular file (or another readable non-directory) for reading.
void openForReading(QFile &file)
{
    if (QFileInfo(file.fileName()).isDir() || !file.open(QIODevice::ReadOnly))
        fail("i18n.attachment_unavailable");
}

/// Reads on from the file's position into `bytes` in chunks, never holding more
/// than `limit` + 1 bytes: a file above the limit is refused without reading
/// the rest. A file of exactly `limit` bytes is read.
void readUpTo(QFile &file, QByteArray &bytes, qint64 limit)
{
    // The reported size only allows an early refusal and one allocation. The loop below enforces
    // the limit itself, as a file can grow while it is read, or report a size of 0 and still
    // deliver data.
    const qint64 expected = file.size();
    if (expected > limit)
        fail("i18n.attachment_too_large");
    if (expected > bytes.size())
        bytes.reserve(qsizetype(expected));
    while (true) {
        // The extra byte tells a full file from an oversized one. With a limit of 10 and 10 bytes
        // held, 1 more is requested: getting 0 means the end and success, getting 1 makes 11 and
        // is refused.
        const qint64 want = std::min<qint64>(kChunkBytes, limit - bytes.size() + 1);
        const qsizetype old = bytes.size();
        bytes.resize(old + qsizetype(want));
        const qint64 got = file.read(bytes.data() + old, want);
        if (got < 0)
            fail("i18n.attachment_unavailable");
        // Cuts off the part of the chunk that the read did not fill; otherwise stale bytes would
        // count as content and towards the limit.
        bytes.resize(old + qsizetype(got));
        if (bytes.size() > limit)
            fail("i18n.attachment_too_large");
        if (got == 0)
            return;
    }
}

bool isStrictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is converted to a QString, so this unused variable is
    // needed before hasError can answer. Stateless makes a sequence cut off at the end an error
    // too.
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

/// The shown name: a re-encoded image gets the extension of its new format;
/// only the last path segment is kept and control characters are removed.
QString displayName(QString name, bool newImageFormat, const QString &extension)
{
    // A dot counts as the start of an extension only behind the last separator. For "a.b/photo"
    // and "jpg" the separator is at 3 and the dot at 1, so nothing is cut and the result is
    // "photo.jpg". Without a separator the index is -1 and the whole name is kept.
    const qsizetype segment = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (newImageFormat) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > segment)
            name.truncate(dot);
        name += u'.' + extension;
    }
    name = name.mid(segment + 1);
    name.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    return name;
}

} // namespace

// The text is translated at the moment of throwing; the key stays available for telling failures
// apart.
AttachmentException::AttachmentException(const QString &key) : Error(T(key)), m_key(key) {}

AttachmentStore &AttachmentStore::instance()
{
    static AttachmentStore store(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/'
                                 + QString::fromLatin1(folderName));
    return store;
}

AttachmentStore::AttachmentStore(QString directory) : m_directory(std::move(directory)) {}

// The parameters are taken by value because the coroutine can suspend during image compression,
// when references to the caller's strings might no longer be valid.
QCoro::Task<ChatAttachment> AttachmentStore::importFile(QString path, QString name, bool imageOnly)
{
    QFile source(path);
    openForReading(source);
    QByteArray bytes = source.read(kHeadBytes);
    if (source.error() != QFileDevice::NoError)
        fail("i18n.attachment_unavailable");
    const std::optional<QString> headType = detectMimeType(bytes);
    // The first bytes choose the limit before the rest is read, since an image may still change
    // size when it is re-encoded. readUpTo appends to these bytes and counts them.
    readUpTo(source, bytes, headType && isImage(*headType) ? maxImageReadBytes : maxFileBytes);
    source.close();
    if (bytes.isEmpty())
        fail("i18n.attachment_empty");

    // Asked again on the whole content, because the first read may have returned fewer bytes than
    // a signature needs.
    std::optional<QString> type = detectMimeType(bytes);
    int estimate = type && isImage(*type) ? kImageTokens : kDocumentTokens;
    if (imageOnly && !(type && isImage(*type)))
        fail("i18n.attachment_unsupported_type");
    if (!type) {
        // Text has no signature, so it is recognised by decoding it. A text estimated at 100
        // tokens is recorded as 132; anything undecodable keeps the document estimate.
        if (const std::optional<QString> text = utf8Text(bytes)) {
            type = u"text/plain"_s;
            estimate = ContextWindow::estimateTokens(*text) + kTextOverheadTokens;
        } else {
            type = u"application/octet-stream"_s;
        }
    }

    QString finalType = *type;
    if (isImage(finalType)) {
        try {
            // The bytes are moved away here and must not be used until the next line assigns the
            // result.
            ChatImage image = co_await compressChatImage(std::move(bytes), finalType);
            bytes = std::move(image.bytes);
            finalType = std::move(image.mimeType);
        } catch (const std::exception &) {
            fail("i18n.attachment_image_failed");
        }
    }
    // Images were read under their own limit, so the result is measured again: read() refuses a
    // stored file above maxFileBytes.
    if (bytes.size() > maxFileBytes)
        fail("i18n.attachment_too_large");

    const QString extension = extensionFor(finalType);
    // The shown extension changes only when the format did: "photo.png" turned into JPEG becomes
    // "photo.jpg", while a PNG that stays PNG keeps its name as it was.
    const QString shownName = displayName(name, finalType != headType && isImage(finalType), extension);
    const QString storedName = QUuid::createUuid().toString(QUuid::WithoutBraces) + u'.' + extension;

    // QSaveFile writes beside the target and renames on commit: a failed or
    // interrupted write never leaves a partial attachment under a stored name.
    if (!makePrivateFolder(m_directory))
        fail("i18n.attachment_unavailable");
    QSaveFile target(m_directory + u'/' + storedName);
    // The order matters: permissions are narrowed before the first byte is written, so the content
    // never lies in a file with wider access.
    if (!target.open(QIODevice::WriteOnly)
        || !target.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || target.write(bytes) != bytes.size() || !target.commit()) {
        target.cancelWriting();
        fail("i18n.attachment_unavailable");
    }

    ChatAttachment attachment;
    attachment.name = shownName.isEmpty() ? storedName : shownName;
    attachment.fileName = storedName;
    attachment.mimeType = finalType;
    // The size after re-encoding, not that of the source; read() compares the stored file with
    // exactly this number.
    attachment.size = bytes.size();
    attachment.estimatedTokens = estimate;
    co_return attachment;
}

// Works on the recorded sizes without opening a file. Values equal to a limit pass.
void AttachmentStore::validateSelection(const QList<ChatAttachment> &attachments)
{
    if (attachments.size() > maxAttachments)
        fail("i18n.attachment_count_limit");
    qint64 total = 0;
    for (const ChatAttachment &attachment : attachments) {
        if (attachment.size > maxFileBytes)
            fail("i18n.attachment_too_large");
        total += attachment.size;
    }
    if (total > maxTotalBytes)
        fail("i18n.attachment_total_limit");
}

QByteArray AttachmentStore::read(const ChatAttachment &attachment) const
{
    QFile stored(file(attachment));
    openForReading(stored);
    QByteArray bytes;
    readUpTo(stored, bytes, maxFileBytes);
    // A different length means the stored file was cut or replaced since import, so it counts as
    // unavailable.
    if (bytes.size() != attachment.size)
        fail("i18n.attachment_unavailable");
    const bool text = attachment.mimeType == u"text/plain";
    // Plain text and generic files are left out because they have no signature to compare with the
    // recorded type.
    if (!text && !attachment.isGenericFile() && detectMimeType(bytes) != attachment.mimeType)
        fail("i18n.attachment_unavailable");
    if (text && !isStrictUtf8(bytes))
        fail("i18n.attachment_text_encoding");
    return bytes;
}

QString AttachmentStore::file(const ChatAttachment &attachment) const
{
    // The accepted form contains no separator and a single dot before the extension, so the joined
    // path cannot leave m_directory. deleteFiles depends on this before removing anything.
    if (!isValidStoredName(attachment.fileName))
        fail("i18n.attachment_unavailable");
    return m_directory + u'/' + attachment.fileName;
}

void AttachmentStore::deleteFiles(const QList<ChatAttachment> &attachments) const
{
    // A file that is already gone counts as deleted, so a call that failed halfway can be repeated
    // with the same list.
    for (const ChatAttachment &attachment : attachments) {
        QFile stored(file(attachment));
        if (stored.exists() && !stored.remove())
            fail("i18n.attachment_unavailable");
    }
}

void AttachmentStore::removeOrphans(const QSet<QString> &keep, const QDateTime &before) const
{
    const QDir folder(m_directory);
    if (!folder.exists())
        return;
    // Lists files of this folder only, not of its subfolders, so the agent folder is left
    // untouched.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // The time spares files imported recently whose names are not in the keep set yet; one
        // modified exactly at the given time stays.
        if (keep.contains(entry.fileName()) || !(entry.lastModified() < before))
            continue;
        if (!QFile::remove(entry.filePath()))
            fail("i18n.attachment_unavailable");
    }
}

// Takes the agent folder along, as it lies inside. The next import creates the directory again.
void AttachmentStore::clear() const
{
    QDir folder(m_directory);
    if (folder.exists() && !folder.removeRecursively())
        fail("i18n.attachment_unavailable");
}

QString AttachmentStore::agentDirectory() const
{
    return m_directory + u'/' + QString::fromLatin1(agentFolderName);
}

void AttachmentStore::deleteAgentTask(const QString &taskId) const
{
    // Guards the recursive removal: an id with a separator or dots, or an empty one that would
    // name the whole agent folder, does not match and is ignored without an error.
    static const QRegularExpression taskPattern(QRegularExpression::anchoredPattern(u"[a-f0-9-]{36}"_s));
    if (!taskPattern.match(taskId).hasMatch())
        return;
    QDir task(agentDirectory() + u'/' + taskId);
    if (task.exists() && !task.removeRecursively())
        fail("i18n.attachment_unavailable");
}

bool AttachmentStore::isValidStoredName(const QString &fileName)
{
    // The extensions must be those extensionFor returns. One added only there would let importFile
    // store a file that file() then refuses.
    static const QRegularExpression namePattern(
        QRegularExpression::anchoredPattern(u"[a-f0-9-]{36}\\.(jpg|png|gif|webp|pdf|txt|bin)"_s));
    return namePattern.match(fileName).hasMatch();
}

std::optional<QString> AttachmentStore::detectMimeType(QByteArrayView bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return u"image/jpeg"_s;
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1A\n", 8)))
        return u"image/png"_s;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return u"image/gif"_s;
    // The size is tested first because sliced requires 12 bytes to be present: the four at offset
    // 8 tell WebP from other RIFF files.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP")
        return u"image/webp"_s;
    if (bytes.startsWith("%PDF-"))
        return u"application/pdf"_s;
    return std::nullopt;
}

std::optional<QString> AttachmentStore::utf8Text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Binary data can be valid UTF-8 by chance. A single zero byte decodes without error but is
    // rejected here, so importFile stores such a file as application/octet-stream.
    const bool control = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
    });
    if (control)
        return std::nullopt;
    return text;
}

QString AttachmentStore::extensionFor(const QString &mimeType)
{
    if (mimeType == u"image/jpeg")
        return u"jpg"_s;
    if (mimeType == u"image/png")
        return u"png"_s;
    if (mimeType == u"image/gif")
        return u"gif"_s;
    if (mimeType == u"image/webp")
        return u"webp"_s;
    if (mimeType == u"application/pdf")
        return u"pdf"_s;
    if (mimeType == u"text/plain")
        return u"txt"_s;
    return u"bin"_s;
}

} // namespace talvane
