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

/// Which chat a draft belongs to. A topic id wins over a project id.
struct ChatDraftOwner
{
    std::optional<qint64> projectId;
    std::optional<qint64> topicId;
};

/// The settings key of a draft: "chat_draft:topic:<topicId>" when a topic id is
/// given, else "chat_draft:new:<projectId>", with "0" for no project.
/// Call as `chatDraftKey({.projectId = p, .topicId = t})`.
[[nodiscard]] QString chatDraftKey(const ChatDraftOwner &owner = {});

} // namespace talvane
