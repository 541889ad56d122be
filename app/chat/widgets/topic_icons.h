#pragma once

#include <QIcon>

namespace talvane {

/// The line icons of the topic list and the project pages.
enum class TopicIcon {
    chat,
    chats,
    watch,
    globe,
    more,
    search,
    gear,
    compose,
    folder,
    pin,
    pencil,
    trash,
    close,
    chevronDown,
    plus,
    document,
    copy,
    back,
    grid,
    tray,
};

/// The icon drawn in black on transparent; the kit recolours it by its alpha.
[[nodiscard]] QIcon topicIcon(TopicIcon icon);

} // namespace talvane
