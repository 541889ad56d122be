/*
 * Runs installChatMenus() on menu bars built in the test and checks the menus that result. Each
 * test fills a QMenuBar, installs the chat menus with a callback that in most tests appends method
 * names to a list, then compares item texts, positions and shortcuts. Triggering an action must
 * put its method name in that list. The second argument is the receiver whose lifetime bounds the
 * callback: usually the bar itself, but a separate object where its deletion is tested.
 */
#include "chat_menus.h"
#include "core/host_channels.h"
#include "test_main.h"

#include <QMenu>
#include <QMenuBar>

using namespace talvane;
using namespace Qt::StringLiterals;

class ChatMenusTest : public QObject
{
    Q_OBJECT

private:
    // Flattens a menu to one list, with "-" for a separator, so a single comparison covers the
    // texts, the order and the place of separators.
    static QStringList texts(const QMenu *menu)
    {
        QStringList result;
        for (const QAction *action : menu->actions())
            result.append(action->isSeparator() ? u"-"_s : action->text());
        return result;
    }

private Q_SLOTS:
    // "Settings…" lands at index 2 of the application menu, or where a Ctrl+, item already was.
    void settingsItem_data()
    {
        QTest::addColumn<QStringList>("items"); // "!" marks the item bound to Ctrl+,
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("about, separator, quit")
            << QStringList{u"About"_s, u"-"_s, u"Quit"_s}
            << QStringList{u"About"_s, u"-"_s, u"Settings\u2026"_s, u"Quit"_s};
        QTest::newRow("existing comma item stays")
            << QStringList{u"About"_s, u"Preferences!"_s, u"-"_s, u"Quit"_s}
            << QStringList{u"About"_s, u"Settings\u2026"_s, u"-"_s, u"Quit"_s};
        QTest::newRow("short menu takes it at the end")
            << QStringList{u"About"_s} << QStringList{u"About"_s, u"Settings\u2026"_s};
        QTest::newRow("empty menu") << QStringList{} << QStringList{u"Settings\u2026"_s};
    }
    void settingsItem()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, expected);
        QMenuBar bar;
        QMenu *app = bar.addMenu(u"Talvane"_s);
        for (const QString &item : items) {
            // Rebuilds the menu from the row: "-" gives a separator, and "Preferences!" gives an
            // item "Preferences" that already holds the settings shortcut.
            if (item == u"-")
                app->addSeparator();
            else if (item.endsWith(u'!'))
                app->addAction(item.chopped(1))->setShortcut(hostChannels::settingsShortcut);
            else
                app->addAction(item);
        }
        QStringList sent;
        installChatMenus(bar, &bar, [&sent](const QString &method) { sent.append(method); });
        QCOMPARE(texts(app), expected);
        // The index comes from the expected list. That is within range because the comparison
        // above ends the test when the two lists differ.
        QAction *settings = app->actions().at(expected.indexOf(u"Settings\u2026"_s));
        QCOMPARE(settings->text().toUtf8(), "\x53\x65\x74\x74\x69\x6E\x67\x73\xE2\x80\xA6"_ba);
        QCOMPARE(settings->shortcut(), QKeySequence(u"Ctrl+,"_s));
        settings->trigger();
        QCOMPARE(sent, QStringList{u"settings"_s});
    }

    // The File menu goes to index 1 with "New Conversation" (Ctrl+N), even beside another File menu.
    void fileMenu()
    {
        QMenuBar bar;
        bar.addMenu(u"Talvane"_s);
        bar.addMenu(u"File"_s);
        bar.addMenu(u"Help"_s);
        QStringList sent;
        installChatMenus(bar, &bar, [&sent](const QString &method) { sent.append(method); });
        const QList<QAction *> menus = bar.actions();
        // The three menus from above plus the new one make four. Both "File" menus share a title,
        // so the check of the items below tells them apart: the older one is empty.
        QCOMPARE(menus.size(), 4);
        QCOMPARE(menus.at(1)->text(), u"File"_s);
        QCOMPARE(texts(menus.at(1)->menu()), QStringList{u"New Conversation"_s});
        QAction *newConversation = menus.at(1)->menu()->actions().first();
        QCOMPARE(newConversation->shortcut(), QKeySequence(u"Ctrl+N"_s));
        newConversation->trigger();
        QCOMPARE(sent, QStringList{u"newConversation"_s});
    }

    // A menu bar without menus still gets the File menu; no settings item is made up.
    void noApplicationMenu()
    {
        QMenuBar bar;
        installChatMenus(bar, &bar, [](const QString &) {});
        QCOMPARE(bar.actions().size(), 1);
        QCOMPARE(bar.actions().first()->text(), u"File"_s);
    }

    // Once the receiver is gone, a command sends nothing.
    void contextGone()
    {
        QMenuBar bar;
        bar.addMenu(u"Talvane"_s);
        QStringList sent;
        auto *context = new QObject;
        installChatMenus(bar, context, [&sent](const QString &method) { sent.append(method); });
        // Deleted after the install but before the triggers, so the actions still exist while
        // their receiver does not. The "Talvane" menu is there so that the settings item is tried
        // along with "New Conversation".
        delete context;
        for (QAction *menu : bar.actions())
            for (QAction *action : menu->menu()->actions())
                action->trigger();
        QVERIFY(sent.isEmpty());
    }
};

TALVANE_TEST_MAIN(ChatMenusTest)
#include "chat_menus_test.moc"
