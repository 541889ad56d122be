#pragma once

#include <QIcon>

namespace talvane {

/// The line icons of the chat frame, drawn in black on transparent so that
/// the kit's buttons can tint them by their alpha.
enum class ChatIcon {
    more,
    menu,
    chevronDown,
    compose,
    switchModel,
    folder,
    bubble,
    gear,
    globe,
    speaker,
    sparkles,
    twoBubbles,
    arrowDown,
    check,
    back,
};

[[nodiscard]] QIcon chatIcon(ChatIcon icon);

} // namespace talvane
