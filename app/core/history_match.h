#pragma once

#include "core/chat_topic.h"

#include <QString>

#include <optional>

namespace talvane {

/// One hit of the history search.
struct HistoryMatch
{
    ChatTopic topic;
    /// The matching message; empty when only the title matched.
    std::optional<qint64> messageId;
    /// One line of text around the hit.
    QString excerpt;
};

} // namespace talvane
