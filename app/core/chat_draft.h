#pragma once

#include "core/chat_attachment.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// The unsent composer state of one topic or one new chat.
struct ChatDraft
{
    /// Composer text, not trimmed.
    QString text;
    QList<ChatAttachment> attachments;

    /// {"text": …, "attachments": […]}; always text, also for the empty draft.
    [[nodiscard]] QString encode() const;
    /// NULL gives the empty draft; otherwise the text must be a JSON object with
    /// a text "text" and an attachment array "attachments". Throws FormatError
    /// when either is missing or malformed.
    [[nodiscard]] static ChatDraft decode(const std::optional<QString> &text);

    /// No text at all and no attachments (whitespace-only text is not empty).
    [[nodiscard]] bool isEmpty() const;
};

} // namespace talvane
