#include "await_task.h"
#include "core/host_channels.h"
#include "core/method_channel.h"
#include "main_window.h"
#include "test_main.h"

#include <QClipboard>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// The default offscreen screen (800 by 600) is smaller than the window; give
// the tests a desktop-sized one before the application starts.
const bool desktopSizedScreen = qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TALVANE_SOURCE_DIR
                                                           "/tests/support/offscreen_1440x900.json");

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;

    // Records every menu command that reaches the application side.
    struct MenuRecorder
    {
        MethodChannel channel;
        QList<MethodCall> calls;

        explicit MenuRecorder(BinaryMessenger &messenger) : channel(hostChannels::desktopMenu, messenger)
        {
            channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodReply> {
                calls.append(call);
                co_return MethodReply::success();
            });
        }
    };

    static QAction *findAction(QMenuBar *bar, const QString &text)
    {
        for (QAction *menu : bar->actions()) {
            for (QAction *action : menu->menu()->actions()) {
                if (action->text() == text)
                    return action;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        QFile::remove(m_dir.filePath(u"launcher.ini"_s));
        m_settings = std::make_unique<QSettings>(m_dir.filePath(u"launcher.ini"_s),
                                                 QSettings::IniFormat);
    }

    // First start: titled, 1100 by 760 of content, centred on the screen.
    void firstStart()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1440, 900));
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), u"Talvane"_s);
        QCOMPARE(window.host()->size(), QSize(1100, 760));
        const QRect available = window.screen()->availableGeometry();
        QVERIFY(qAbs(window.geometry().center().x() - available.center().x()) <= 1);
        QVERIFY(qAbs(window.geometry().center().y() - available.center().y()) <= 1);
    }

    // A view built before the window becomes its host, 1100 by 760 like an empty one.
    void givenHost()
    {
        BinaryMessenger messenger;
        auto *host = new QWidget;
        MainWindow window(*m_settings, messenger, host);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.host(), host);
        QCOMPARE(host->window(), &window);
        QCOMPARE(host->size(), QSize(1100, 760));
    }

    // The window cannot be made smaller than 600 by 500.
    void minimumSize()
    {
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(200, 100);
        QCOMPARE(window.size(), QSize(600, 500));
    }

    // A frame saved on close is restored at the next start; a damaged one is ignored.
    void frameRestored()
    {
        BinaryMessenger messenger;
        const QRect frame(QPoint(40, 60), QSize(800, 600));
        {
            MainWindow window(*m_settings, messenger);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(frame);
            window.close();
        }
        QVERIFY(m_settings->contains(u"TalvaneMainWindow/geometry"_s));
        {
            MainWindow window(*m_settings, messenger);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.geometry(), frame);
        }
        m_settings->setValue(u"TalvaneMainWindow/geometry"_s, "not a frame"_ba);
        MainWindow window(*m_settings, messenger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.host()->size(), QSize(1100, 760));
    }

    // A move is saved once it settles, without waiting for the window to close.
    void frameSavedAfterMove()
    {
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(QRect(10, 20, 700, 550));
        QTRY_VERIFY(m_settings->contains(u"TalvaneMainWindow/geometry"_s));
        MainWindow second(*m_settings, messenger);
        QCOMPARE(second.geometry(), QRect(10, 20, 700, 550));
    }

    // Each menu item sends its method with null arguments; the answer is ignored.
    void menuCommands_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("method");
        QTest::newRow("new conversation") << u"New Conversation"_s << u"newConversation"_s;
        QTest::newRow("settings") << u"Settings\u2026"_s << u"settings"_s;
    }
    void menuCommands()
    {
        QFETCH(QString, item);
        QFETCH(QString, method);
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        MenuRecorder recorder(messenger);
        QAction *action = findAction(window.menuBar(), item);
        QVERIFY(action);
        action->trigger();
        QTRY_COMPARE(recorder.calls.size(), 1);
        QCOMPARE(recorder.calls.first().method, method);
        QVERIFY(recorder.calls.first().arguments.isNull());
    }

    // Ctrl+N and Ctrl+, each send exactly one command.
    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("method");
        QTest::newRow("ctrl+n") << int(Qt::Key_N) << u"newConversation"_s;
        QTest::newRow("ctrl+comma") << int(Qt::Key_Comma) << u"settings"_s;
    }
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(QString, method);
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        MenuRecorder recorder(messenger);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
        QTRY_COMPARE(recorder.calls.size(), 1);
        QCOMPARE(recorder.calls.first().method, method);
        QTest::qWait(50);
        QCOMPARE(recorder.calls.size(), 1);
    }

    // With nobody listening on the menu channel, a command fails quietly.
    void menuWithoutListener()
    {
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        findAction(window.menuBar(), u"New Conversation"_s)->trigger();
        QTest::qWait(10);
        QVERIFY(!messenger.hasHandler(hostChannels::desktopMenu));
    }

    // The window serves the clipboard channel for its lifetime.
    void servesClipboard()
    {
        BinaryMessenger messenger;
        MethodChannel client(hostChannels::clipboard, messenger);
        const QVariantMap arguments{{u"plain"_s, u"a"_s}, {u"html"_s, u"<b>a</b>"_s}};
        {
            MainWindow window(*m_settings, messenger);
            QCOMPARE(test::await(client.invokeMethod(u"setHtml"_s, arguments)), MethodReply::success());
            QCOMPARE(QGuiApplication::clipboard()->mimeData()->html(), u"<b>a</b>"_s);
        }
        QCOMPARE(test::await(client.invokeMethod(u"setHtml"_s, arguments)).kind(),
                 MethodReply::Kind::missingHandler);
    }

    // Closing the window ends the program's event loop with status 0. Runs last: it quits the loop.
    void closingEndsTheProgram()
    {
        BinaryMessenger messenger;
        MainWindow window(*m_settings, messenger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTimer::singleShot(0, &window, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window.isVisible());
    }
};

TALVANE_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
