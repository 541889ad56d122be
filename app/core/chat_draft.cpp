/*
 * Stores composer text and attachments as one JSON object and restores them, leaving the
 * attachment entries to ChatAttachment's list functions.
 */
#include "core/chat_draft.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString ChatDraft::encode() const
{
    Json object = Json::object();
    object["text"] = jsonString(text);
    object["attachments"] = ChatAttachment::listToJson(attachments);
    return jsonDump(object);
}

ChatDraft ChatDraft::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    const Json object = jsonParse(*text);
    jsonRequireObject(object, "draft");
    const auto attachments = object.find("attachments");
    // Tested before the iterator is dereferenced below; an empty draft still carries "attachments"
    // as an empty array, so absence means malformed text.
    if (attachments == object.end())
        throw FormatError(u"JSON member \"attachments\" is missing"_s);
    ChatDraft draft;
    draft.text = jsonText(object, "text");
    draft.attachments = ChatAttachment::listFromJson(*attachments);
    return draft;
}

bool ChatDraft::isEmpty() const
{
    return text.isEmpty() && attachments.isEmpty();
}

} // namespace talvane
