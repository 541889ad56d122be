#pragma once

#include "core/chat_attachment.h"

#include <QMetaType>
#include <QString>

namespace talvane {

/// One attachment as the stored-files library lists it, with the message and
/// topic it belongs to.
struct StoredChatFile
{
    ChatAttachment attachment;
    qint64 topicId = 0;
    QString topicTitle;
    qint64 messageId = 0;
    /// Creation time of the message, milliseconds since the epoch.
    qint64 createdAt = 0;
};

} // namespace talvane

Q_DECLARE_METATYPE(talvane::StoredChatFile)
