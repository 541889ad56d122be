/*
 * Converts attachment records to and from JSON, singly or as lists, and sorts them by MIME type.
 * `encode` and `decode` add the database form on top of the list functions, with an absent text
 * standing for an empty list. Errors from the JSON helpers pass through to the caller.
 */
#include "core/chat_attachment.h"

using namespace Qt::StringLiterals;

namespace talvane {

Json ChatAttachment::toJson() const
{
    Json object = Json::object();
    object["name"] = jsonString(name);
    object["fileName"] = jsonString(fileName);
    object["mimeType"] = jsonString(mimeType);
    object["size"] = size;
    object["estimatedTokens"] = estimatedTokens;
    return object;
}

ChatAttachment ChatAttachment::fromJson(const Json &object)
{
    jsonRequireObject(object, "attachment");
    ChatAttachment attachment;
    attachment.name = jsonText(object, "name");
    attachment.fileName = jsonText(object, "fileName");
    attachment.mimeType = jsonText(object, "mimeType");
    attachment.size = jsonInteger(object, "size");
    attachment.estimatedTokens = jsonInt(object, "estimatedTokens");
    return attachment;
}

Json ChatAttachment::listToJson(const QList<ChatAttachment> &attachments)
{
    Json array = Json::array();
    for (const ChatAttachment &attachment : attachments)
        array.push_back(attachment.toJson());
    return array;
}

QList<ChatAttachment> ChatAttachment::listFromJson(const Json &array)
{
    jsonRequireArray(array, "attachment list");
    QList<ChatAttachment> attachments;
    attachments.reserve(qsizetype(array.size()));
    // An exception from one entry leaves the function, so no partial list is returned.
    for (const Json &entry : array)
        attachments.append(fromJson(entry));
    return attachments;
}

std::optional<QString> ChatAttachment::encode(const QList<ChatAttachment> &attachments)
{
    // An empty list becomes no text rather than "[]"; `decode` reads either one as an empty list.
    if (attachments.isEmpty())
        return std::nullopt;
    return jsonDump(listToJson(attachments));
}

QList<ChatAttachment> ChatAttachment::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    return listFromJson(jsonParse(*text));
}

bool ChatAttachment::isPdf() const
{
    return mimeType == u"application/pdf"_s;
}

bool ChatAttachment::isGenericFile() const
{
    // Decided by exclusion and with case-sensitive comparisons: "application/octet-stream" is
    // generic, "image/png" is not, and an unlisted type such as "text/html" is.
    return !mimeType.startsWith(u"image/"_s) && !isPdf() && mimeType != u"text/plain"_s;
}

} // namespace talvane
