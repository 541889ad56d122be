#pragma once

#include <QKeySequence>
#include <QString>

namespace talvane::hostChannels {

// The channels between the desktop launcher and the application library, and
// what travels on them. Both sides read these names from here.

/// Menu commands, sent by the launcher without arguments; the answer is ignored.
inline const QString desktopMenu = QStringLiteral("quenmoor/desktop_menu");
inline const QString newConversationMethod = QStringLiteral("newConversation");
inline const QString settingsMethod = QStringLiteral("settings");

/// The key combinations that the launcher's menu owns. The application must
/// not bind them a second time, or a press would reach both (or, for Qt's
/// ambiguous-shortcut rule, neither); it receives them as menu commands.
inline const QKeySequence newConversationShortcut{Qt::CTRL | Qt::Key_N};
inline const QKeySequence settingsShortcut{Qt::CTRL | Qt::Key_Comma};

/// Rich-text copy, served by the launcher: "setHtml" with the text members
/// "plain" and "html"; null on success, else the errors below.
inline const QString clipboard = QStringLiteral("quenmoor/clipboard");
inline const QString setHtmlMethod = QStringLiteral("setHtml");
inline const QString invalidArgumentsCode = QStringLiteral("invalid_arguments");
inline const QString invalidArgumentsMessage = QStringLiteral("Missing clipboard content");
inline const QString clipboardFailedCode = QStringLiteral("clipboard_failed");
inline const QString clipboardFailedMessage = QStringLiteral("Could not copy content");

} // namespace talvane::hostChannels
