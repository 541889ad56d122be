#pragma once

#include "chat/chat_error_action.h"

#include <QList>
#include <QString>

namespace talvane {

/// One button of the chat's error card: its text key and what it asks for.
struct ChatErrorButton
{
    enum class Target { configure, searchSettings, retry, adjustContext, newChat, switchModel };

    QString key;
    Target target;

    friend bool operator==(const ChatErrorButton &, const ChatErrorButton &) = default;

    /// The buttons offered for `action`, in order. The retry button of
    /// `model`, `request` and `context` needs the chat's last message to be
    /// the user's (there is then a question left to answer).
    [[nodiscard]] static QList<ChatErrorButton> forAction(ChatErrorAction action, bool lastIsUser);
};

} // namespace talvane
