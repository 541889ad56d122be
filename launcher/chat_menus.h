#pragma once

#include <QString>

#include <functional>

class QMenuBar;
class QObject;

namespace talvane {

/// Adds the two menu commands of the chat window to `menuBar`, whose first
/// menu is taken as the application menu:
/// - "Settings…" (Ctrl+,): the application menu's first item bound to Ctrl+,
///   is retitled and rewired where it stands; without one, a new item goes to
///   index 2 (or the end of a shorter menu);
/// - a "File" menu at index 1 with "New Conversation" (Ctrl+N). No existing
///   File menu is looked for.
/// Choosing a command calls `send` with the method name to send on the desktop
/// menu channel ("settings" or "newConversation"), for as long as `context`
/// lives. A menu bar without menus gets only the File menu.
void installChatMenus(QMenuBar &menuBar, QObject *context,
                      std::function<void(const QString &method)> send);

} // namespace talvane
