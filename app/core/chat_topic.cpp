/*
 * Turns one topics row into a ChatTopic, column by column; ChatStore::topics calls it for each
 * row, so its SELECT must name every column read here.
 */
#include "core/chat_topic.h"

using namespace Qt::StringLiterals;

namespace talvane {

ChatTopic ChatTopic::fromMap(const DatabaseRow &row)
{
    ChatTopic topic;
    topic.id = rowInteger(row, u"id"_s);
    topic.title = rowText(row, u"title"_s);
    topic.providerId = rowOptionalInteger(row, u"provider_id"_s);
    topic.model = rowText(row, u"model"_s);
    topic.updatedAt = rowInteger(row, u"updated_at"_s);
    topic.projectId = rowOptionalInteger(row, u"project_id"_s);
    topic.pinnedAt = rowOptionalInteger(row, u"pinned_at"_s).value_or(0);
    return topic;
}

} // namespace talvane
