/*
 * Wires two menu commands into a menu bar and reports each choice through one callback. The first
 * menu supplies the place for the settings item, which is reused when its shortcut already exists
 * there and created otherwise. The File menu is built afresh on each call, so a second call would
 * add another. Both connections hang on the context object and end with it.
 */
#include "chat_menus.h"

#include "core/host_channels.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace talvane {

namespace {

const QString settingsTitle = QStringLiteral("Settings\u2026");

QAction *findSettingsItem(QMenu *applicationMenu)
{
    const QList<QAction *> items = applicationMenu->actions();
    for (QAction *item : items) {
        if (item->shortcut() == hostChannels::settingsShortcut)
            return item;
    }
    return nullptr;
}

} // namespace

void installChatMenus(QMenuBar &menuBar, QObject *context,
                      std::function<void(const QString &method)> send)
{
    const QList<QAction *> menus = menuBar.actions();
    QMenu *applicationMenu = menus.isEmpty() ? nullptr : menus.first()->menu();
    if (applicationMenu) {
        QAction *settings = findSettingsItem(applicationMenu);
        if (!settings) {
            settings = new QAction(applicationMenu);
            settings->setShortcut(hostChannels::settingsShortcut);
            const QList<QAction *> items = applicationMenu->actions();
            // With About, a separator and Quit in the menu, the size is 3, so the item goes before
            // Quit; a null position appends.
            applicationMenu->insertAction(items.size() > 2 ? items.at(2) : nullptr, settings);
        }
        settings->setText(settingsTitle);
        settings->setMenuRole(QAction::PreferencesRole);
        // A reused item may already have receivers; dropping them all keeps one click from
        // triggering an older action as well.
        QObject::disconnect(settings, &QAction::triggered, nullptr, nullptr);
        QObject::connect(settings, &QAction::triggered, context,
                         [send] { send(hostChannels::settingsMethod); });
    }

    auto *file = new QMenu(QStringLiteral("File"), &menuBar);
    QAction *newConversation = file->addAction(QStringLiteral("New Conversation"));
    newConversation->setShortcut(hostChannels::newConversationShortcut);
    QObject::connect(newConversation, &QAction::triggered, context,
                     [send] { send(hostChannels::newConversationMethod); });
    const QList<QAction *> current = menuBar.actions();
    menuBar.insertMenu(current.size() > 1 ? current.at(1) : nullptr, file);
}

} // namespace talvane
