/*
 * Turns one row of the messages table into a ChatMessage and derives the text that can stand as a
 * title. Columns are looked up by name: those every message needs go through the plain readers,
 * nullable ones through the optional readers, and the three list columns are passed on as optional
 * text to the decode function of their own type.
 */
#include "core/chat_message.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace talvane {

ChatMessage ChatMessage::fromMap(const DatabaseRow &row)
{
    ChatMessage message;
    message.id = rowInteger(row, u"id"_s);
    (void)rowInteger(row, u"topic_id"_s);
    message.role = rowText(row, u"role"_s);
    message.content = rowText(row, u"content"_s);
    (void)rowInteger(row, u"created_at"_s);
    (void)rowOptionalInteger(row, u"provider_id"_s);
    message.providerName = rowOptionalText(row, u"provider_name"_s);
    message.providerPresetId = rowOptionalText(row, u"provider_preset_id"_s);
    message.modelId = rowOptionalText(row, u"model_id"_s);
    message.firstTokenMs = rowOptionalInteger(row, u"first_token_ms"_s);
    message.totalMs = rowOptionalInteger(row, u"total_ms"_s);
    message.inputTokens = rowOptionalInteger(row, u"input_tokens"_s);
    message.outputTokens = rowOptionalInteger(row, u"output_tokens"_s);
    message.searchSources = SearchSource::decode(rowOptionalText(row, u"search_sources"_s));
    message.attachments = ChatAttachment::decode(rowOptionalText(row, u"attachments"_s));
    message.knowledgeSources = KnowledgeSource::decode(rowOptionalText(row, u"knowledge_sources"_s));
    return message;
}

QString ChatMessage::titleContent() const
{
    // Only a truly empty text falls back to the names; a content of one space is returned as it
    // is.
    if (!content.isEmpty())
        return content;
    QStringList names;
    names.reserve(attachments.size());
    for (const ChatAttachment &attachment : attachments)
        names.append(attachment.name);
    // Attachments a.png and b.pdf give "a.png, b.pdf"; without attachments the result is empty.
    return names.join(u", "_s);
}

} // namespace talvane
