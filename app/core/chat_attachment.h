#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// One file attached to a message or a draft. The file itself lives in the
/// attachment folder under `fileName`.
struct ChatAttachment
{
    /// Display name shown to the user and sent to models.
    QString name;
    /// Stored file name inside the attachment folder.
    QString fileName;
    /// "image/jpeg", "image/png", "image/gif", "image/webp", "application/pdf",
    /// "text/plain" or "application/octet-stream".
    QString mimeType;
    /// Byte size of the stored file.
    qint64 size = 0;
    /// Token estimate used for context fitting.
    int estimatedTokens = 0;

    /// {"name", "fileName", "mimeType", "size", "estimatedTokens"} in this order.
    [[nodiscard]] Json toJson() const;
    /// Requires all five members with their types; throws FormatError otherwise.
    [[nodiscard]] static ChatAttachment fromJson(const Json &object);

    /// The message column "attachments": the JSON array of the list, or empty
    /// (SQL NULL) for an empty list.
    [[nodiscard]] static std::optional<QString> encode(const QList<ChatAttachment> &attachments);
    /// Reads the message column: NULL gives an empty list; otherwise the text
    /// must be a JSON array of attachment objects. Throws FormatError on any
    /// malformed entry; no entry is skipped.
    [[nodiscard]] static QList<ChatAttachment> decode(const std::optional<QString> &text);

    /// The JSON array of the list (also for an empty list).
    [[nodiscard]] static Json listToJson(const QList<ChatAttachment> &attachments);
    /// Reads a JSON array of attachment objects; throws FormatError as `decode`.
    [[nodiscard]] static QList<ChatAttachment> listFromJson(const Json &array);

    /// The type is "application/pdf".
    [[nodiscard]] bool isPdf() const;
    /// The type is neither an image ("image/…"), nor PDF, nor "text/plain".
    [[nodiscard]] bool isGenericFile() const;
};

} // namespace talvane
