#pragma once

#include "core/chat_attachment.h"
#include "core/database_row.h"
#include "core/knowledge_source.h"
#include "core/search_source.h"

#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// One stored message of a topic (or one built only to be sent, with id 0).
struct ChatMessage
{
    /// Row id; also the order of messages in a topic. 0 for a message built
    /// only to be sent (title and memory requests).
    qint64 id = 0;
    /// "user" or "assistant".
    QString role;
    /// Message text; may be empty when attachments carry the message.
    QString content;
    /// Provider display name when written.
    std::optional<QString> providerName;
    /// Preset id recognised for that provider.
    std::optional<QString> providerPresetId;
    std::optional<QString> modelId;
    /// Milliseconds to the first reply text.
    std::optional<qint64> firstTokenMs;
    /// Milliseconds for the whole reply.
    std::optional<qint64> totalMs;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    QList<SearchSource> searchSources;
    QList<ChatAttachment> attachments;
    QList<KnowledgeSource> knowledgeSources;

    /// Reads a messages row. "topic_id" and "created_at" must be integers and
    /// "provider_id" an integer or NULL, though the record keeps none of them.
    /// "search_sources" is read leniently (SearchSource::decode); malformed
    /// "attachments" or "knowledge_sources" throw FormatError, as does a
    /// missing or mistyped column.
    [[nodiscard]] static ChatMessage fromMap(const DatabaseRow &row);

    /// The content when it is not empty, else the attachments' display names
    /// joined by ", ".
    [[nodiscard]] QString titleContent() const;
};

} // namespace talvane
