#pragma once

#include "core/chat_attachment.h"
#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// A failure of an attachment operation meant for the user. Carries the
/// interface-text key; the message is its text in the current language.
/// Keys of the attachment store: "i18n.attachment_count_limit",
/// "i18n.attachment_too_large", "i18n.attachment_total_limit",
/// "i18n.attachment_empty", "i18n.attachment_unsupported_type",
/// "i18n.attachment_image_failed", "i18n.attachment_text_encoding" and
/// "i18n.attachment_unavailable"; other code raises it with keys of its own.
class AttachmentException final : public Error
{
public:
    explicit AttachmentException(const QString &key);
    [[nodiscard]] const QString &key() const noexcept { return m_key; }

private:
    QString m_key;
};

/// The private folder of attached files, "chat_attachments" in the application
/// data folder, with the agent's result files in its subfolder
/// "agent_artifacts". Files are stored under a fresh lower-case UUID and an
/// extension of their type; records (`ChatAttachment`) refer to them by that
/// stored name, and every operation that turns a record into a path first checks
/// the name against `isValidStoredName`, so no stored or imported name can reach
/// outside the folder.
///
/// Process-wide single instance (`instance`); GUI thread only, no locks. Image
/// re-encoding runs in a worker (see compressChatImage). Failures meant for the
/// user are AttachmentExceptions.
class AttachmentStore final
{
public:
    static constexpr const char *folderName = "chat_attachments";
    static constexpr const char *agentFolderName = "agent_artifacts";
    static constexpr int maxAttachments = 9;
    /// Largest stored attachment, and the read limit of files that are no image.
    static constexpr qint64 maxFileBytes = 31'457'280;
    /// Read limit of images, which usually shrink when re-encoded.
    static constexpr qint64 maxImageReadBytes = 67'108'864;
    static constexpr qint64 maxTotalBytes = 94'371'840;

    /// The store over the application data folder, created on first use; the
    /// folder is resolved then and kept.
    [[nodiscard]] static AttachmentStore &instance();

    /// A store over `directory` (the attachment folder itself). For tests.
    explicit AttachmentStore(QString directory);

    /// The attachment folder; not created here.
    [[nodiscard]] const QString &directory() const noexcept { return m_directory; }

    /// Imports the file at `path`; `name` is the name shown to the user
    /// (callers pass the file's name). Reads the file in chunks and refuses it
    /// as soon as it passes its read limit; detects its type; shrinks images
    /// (compressChatImage); refuses with `imageOnly` anything that is no image;
    /// writes the bytes under a new stored name (atomically: a failed write
    /// leaves no file; the file 0600 in the folder 0700, an existing folder
    /// only tightened) and returns the record. Throws AttachmentException; a
    /// failure before the write leaves the folder as it was.
    [[nodiscard]] QCoro::Task<ChatAttachment> importFile(QString path, QString name,
                                                         bool imageOnly = false);

    /// Checks a selection, in this order: more than 9 attachments
    /// ("i18n.attachment_count_limit"), one over 30 MiB
    /// ("i18n.attachment_too_large"), all together over 90 MiB
    /// ("i18n.attachment_total_limit"). The limits themselves pass.
    static void validateSelection(const QList<ChatAttachment> &attachments);

    /// The stored bytes, verified against the record: same size, the same
    /// detected type (except for text and generic files), valid UTF-8 for text.
    /// Throws "i18n.attachment_unavailable" (invalid name, missing, unreadable
    /// or changed file) or "i18n.attachment_text_encoding".
    [[nodiscard]] QByteArray read(const ChatAttachment &attachment) const;

    /// The path of the stored file, which need not exist. Throws
    /// "i18n.attachment_unavailable" for an invalid stored name.
    [[nodiscard]] QString file(const ChatAttachment &attachment) const;

    /// Deletes the stored files of `attachments` in order (missing files are no
    /// failure). An invalid stored name stops with "i18n.attachment_unavailable";
    /// the files of later attachments stay.
    void deleteFiles(const QList<ChatAttachment> &attachments) const;

    /// Deletes every plain file directly in the folder (subfolders such as
    /// "agent_artifacts" are skipped) whose name is not in `keep` and whose last
    /// change is strictly earlier than `before`. Throws
    /// "i18n.attachment_unavailable" when a file cannot be deleted, stopping there.
    void removeOrphans(const QSet<QString> &keep, const QDateTime &before) const;

    /// Deletes the whole folder, agent results included. Throws
    /// "i18n.attachment_unavailable" when it cannot be removed.
    void clear() const;

    /// The agent's result folder inside the attachment folder; not created here.
    [[nodiscard]] QString agentDirectory() const;

    /// Deletes the result folder of one agent task. Ids that are not 36
    /// characters of lower-case hexadecimal digits and hyphens do nothing.
    void deleteAgentTask(const QString &taskId) const;

    /// A stored name: 36 characters of lower-case hexadecimal digits and
    /// hyphens, ".", and one of the extensions jpg, png, gif, webp, pdf, txt, bin.
    [[nodiscard]] static bool isValidStoredName(const QString &fileName);

    /// The type named by the leading bytes: JPEG (FF D8 FF), PNG (its 8-byte
    /// signature), GIF ("GIF87a", "GIF89a"), WebP ("RIFF", any 4 bytes, "WEBP")
    /// or PDF ("%PDF-"); nothing for anything else, or for too few bytes.
    [[nodiscard]] static std::optional<QString> detectMimeType(QByteArrayView bytes);

    /// The text of `bytes` when they are strict UTF-8 without control
    /// characters other than tab, line feed and carriage return.
    [[nodiscard]] static std::optional<QString> utf8Text(QByteArrayView bytes);

    /// The stored extension of a type: jpg, png, gif, webp, pdf, txt, else bin.
    [[nodiscard]] static QString extensionFor(const QString &mimeType);

private:
    QString m_directory;
};

} // namespace talvane
