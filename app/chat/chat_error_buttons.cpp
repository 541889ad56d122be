/*
 * Turns the kind of a chat failure into the buttons under its error card, where the order of the
 * appends is the order of the result.
 */
#include "chat/chat_error_buttons.h"

namespace talvane {

QList<ChatErrorButton> ChatErrorButton::forAction(ChatErrorAction action, bool lastIsUser)
{
    using A = ChatErrorAction;
    using Target = ChatErrorButton::Target;
    QList<ChatErrorButton> buttons;
    if (action == A::configure)
        buttons.append({QStringLiteral("i18n.check_key"), Target::configure});
    if (action == A::request || action == A::retry)
        buttons.append({QStringLiteral("i18n.check_service_settings"), Target::configure});
    if (action == A::search)
        buttons.append({QStringLiteral("i18n.check_search_settings"), Target::searchSettings});
    // For example, request after a user message gives configure, retry and switchModel, and
    // without one it gives configure and switchModel. The actions retry and search offer the retry
    // either way; none matches no test and returns an empty list.
    const bool retryAlways = action == A::retry || action == A::search;
    const bool retryAfterUser = action == A::context || action == A::model || action == A::request;
    if (retryAlways || (retryAfterUser && lastIsUser))
        buttons.append({QStringLiteral("i18n.retry_response"), Target::retry});
    if (action == A::context) {
        buttons.append({QStringLiteral("i18n.adjust_context"), Target::adjustContext});
        buttons.append({QStringLiteral("i18n.new_chat"), Target::newChat});
    }
    if (action == A::model || action == A::request)
        buttons.append({QStringLiteral("i18n.switch_model"), Target::switchModel});
    return buttons;
}

} // namespace talvane
