/*
 * Starts the whole application in a host widget through appMain() and checks what then appears,
 * how focus is shown and which style is in force. Each test first puts a chat store in place,
 * since the start works with it, and some replace or load the message tables too. The tests then
 * let the event loop run until the start-up screen reports its home as ready. appMain() makes the
 * messenger the process-wide host, so it is cleared again before the messenger goes away, by hand
 * or by StartedApp.
 */
#include "chat/chat_home_state.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/chat_model_title.h"
#include "chat/widgets/chat_page.h"
#include "core/app_preferences.h"
#include "core/attachment_store.h"
#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "main/app_main.h"
#include "main/model_chat_app.h"
#include "ui/provider_badge.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QSet>
#include <QStyleFactory>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// A provider named "Loopback" with the model "m", saved in `store` (never called).
ProviderConfig loopbackProvider(ChatStore &store)
{
    ProviderConfig provider;
    provider.name = u"Loopback"_s;
    provider.baseUrl = u"http://127.0.0.1:9/v1"_s;
    provider.model = u"m"_s;
    // Waits for the save to finish, so that the returned provider carries the id under which
    // selections and topics refer to it.
    provider.id = test::await(store.saveProvider(provider, u"sk-test"_s));
    return provider;
}

/// The application started in a host window of 1200 by 700 that is shown.
struct StartedApp
{
    // Declared before the host widget and therefore destroyed after it, so the messenger is still
    // there while the widgets are torn down.
    BinaryMessenger messenger;
    QWidget host;

    StartedApp()
    {
        host.resize(1200, 700);
        appMain(host, messenger);
        host.show();
    }
    // Runs before the members are destroyed, so the process-wide host never points at a dead
    // messenger.
    ~StartedApp() { BinaryMessenger::setHost(nullptr); }

    [[nodiscard]] ModelChatApp *root() const { return host.findChild<ModelChatApp *>(); }
    /// The chat home, once the start-up screen has built it.
    [[nodiscard]] ChatHome *home() const
    {
        // Call this only once homeReady() holds: until the home is built, the start-up screen's
        // home() is null.
        return root()->startupScreen()->home()->findChild<ChatHome *>();
    }
};

} // namespace

class AppMainTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Neither an unreadable database nor broken message tables leave the window blank.
    void startsDespiteFailures()
    {
        QTemporaryDir dir;
        // A file where the database folder should be: opening the database fails.
        QFile blocker(dir.filePath(u"not-a-folder"_s));
        // Opening for writing creates the file; it can stay empty, as only its being no folder
        // matters.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ChatStore::resetInstanceForTesting(blocker.fileName(),
                                           std::make_unique<test::MemorySecretStore>());
        QFile broken(dir.filePath(u"zh.json"_s));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{not json");
        broken.close();
        I18n::resetForTesting(dir.path());
        // Must be set before the start that causes the warning. It also demands the warning: if no
        // such message comes, the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"zh.json"_s));

        BinaryMessenger messenger;
        QWidget host;
        host.resize(800, 600);
        appMain(host, messenger);
        host.show();
        QCOMPARE(&BinaryMessenger::host(), &messenger);
        auto *root = host.findChild<ModelChatApp *>();
        QVERIFY(root);
        // The home is built from the event loop after appMain() has returned, hence the retrying
        // check.
        QTRY_VERIFY(root->startupScreen()->home());
        QVERIFY(root->startupScreen()->home()->findChild<ChatHome *>());
        QTRY_VERIFY(root->startupScreen()->state().homeReady());
        // The messenger is a local variable, so the host pointer has to be cleared before this
        // function ends.
        BinaryMessenger::setHost(nullptr);
    }

    // A broken message table is reported once at start, and the stored skin and
    // appearance still load after it.
    void brokenTableReportedOnce()
    {
        QTemporaryDir dir;
        ChatStore &store = ChatStore::resetInstanceForTesting(
            dir.path(), std::make_unique<test::MemorySecretStore>());
        // Saved before appMain() runs, so the values compared at the end have to come from the
        // store.
        store.saveSetting(u"app_skin"_s, u"teal"_s);
        store.saveSetting(u"app_appearance"_s, u"dark"_s);
        QFile broken(dir.filePath(u"zh.json"_s));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{not json");
        broken.close();
        I18n::resetForTesting(dir.path());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"zh.json"_s));
        // ignoreMessage() uses up one matching warning and is consulted first; a second one about
        // the table or the interface language fails the test here.
        QTest::failOnWarning(QRegularExpression(u"zh.json|Interface language"_s));

        BinaryMessenger messenger;
        QWidget host;
        host.resize(800, 600);
        appMain(host, messenger);
        host.show();
        auto *root = host.findChild<ModelChatApp *>();
        QVERIFY(root);
        QTRY_VERIFY(root->startupScreen()->state().homeReady());
        QCOMPARE(AppPreferences::instance().skin(), AppSkin::teal);
        QCOMPARE(AppPreferences::instance().appearance(), AppAppearance::dark);
        BinaryMessenger::setHost(nullptr);
    }

    // The chat's first title already carries the chosen provider's badge.
    void firstTitleShowsProviderBadge()
    {
        QTemporaryDir dir;
        ChatStore &store = ChatStore::resetInstanceForTesting(
            dir.path(), std::make_unique<test::MemorySecretStore>());
        const ProviderConfig provider = loopbackProvider(store);
        // The selection has to be stored before the start for the first title to be built from it.
        store.saveLastChatSelection({provider.id, u"m"_s});
        I18n::load(AppLanguage::en);

        StartedApp app;
        QVERIFY(app.root());
        QTRY_VERIFY(app.root()->startupScreen()->state().homeReady());
        QVERIFY(app.home());
        ChatModelTitle *title = app.home()->page()->modelTitle();
        // The title may be filled in after the home is ready, so its text is awaited before the
        // badge is looked for.
        QTRY_VERIFY(title->title().contains(u"Loopback"_s));
        QVERIFY(title->findChild<ProviderBadge *>());
    }

    // Every stop that Tab reaches in the chat shows that it holds the focus, and
    // only while the keyboard moves it (text fields show their caret instead).
    void everyTabStopIsMarked()
    {
        QTemporaryDir dir;
        ChatStore &store = ChatStore::resetInstanceForTesting(
            dir.path(), std::make_unique<test::MemorySecretStore>());
        const ProviderConfig provider = loopbackProvider(store);
        const qint64 topic = store.createTopicWithMessage(provider, u"m"_s, u"question"_s);
        store.addMessage(topic, u"assistant"_s, u"answer"_s, u"m"_s, provider);
        I18n::load(AppLanguage::en);

        StartedApp app;
        QWidget &host = app.host;
        // QApplication::focusWidget() is null while none of the application's windows is active,
        // and the tour below depends on it.
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTRY_VERIFY(app.root()->startupScreen()->state().homeReady());
        ChatHome *home = app.home();
        test::await(home->state().selectTopic(topic));
        QTRY_COMPARE(home->state().messages().size(), 2);
        // The tour compares pictures of widgets, so it starts only once the start-up artwork is
        // gone.
        QTRY_VERIFY(!app.root()->startupScreen()->artwork());

        // Presses Tab until a stop comes up a second time, at most 40 times. A QVERIFY inside the
        // lambda leaves only the lambda, so the caller has to ask whether the test has failed.
        const auto tabAround = [&host] {
            QSet<QWidget *> visited;
            for (int step = 0; step < 40; ++step) {
                // With nothing focused yet the key goes to the window, which moves the focus to a
                // first stop.
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &host,
                                Qt::Key_Tab);
                QWidget *stop = QApplication::focusWidget();
                QVERIFY(stop);
                if (visited.contains(stop))
                    break;
                visited.insert(stop);
                if (qobject_cast<QLineEdit *>(stop) || qobject_cast<QPlainTextEdit *>(stop))
                    continue;
                // Qt sets this attribute on the window when Tab moves the focus; a focus mark
                // meant for the keyboard depends on it.
                QVERIFY(host.testAttribute(Qt::WA_KeyboardFocusChange));
                // The same widget is drawn with the attribute on and off while it keeps the focus,
                // so a difference in the pictures comes from the mark. The attribute is then put
                // back for the following stops.
                const QImage marked = stop->grab().toImage();
                host.setAttribute(Qt::WA_KeyboardFocusChange, false);
                const QImage plain = stop->grab().toImage();
                host.setAttribute(Qt::WA_KeyboardFocusChange, true);
                QVERIFY2(marked != plain, qPrintable(QString::fromLatin1(stop->metaObject()->className())
                                                     + u' ' + stop->objectName()));
            }
            // Guards against a tour that passes because it met hardly any stops.
            QVERIFY(visited.size() > 5);
        };
        tabAround();
        // Without this, a failure in the first tour would be followed by more failures from the
        // second.
        if (QTest::currentTestFailed())
            return;

        // A new chat with an attachment in its composer: the strip's tiles and buttons too.
        test::await(home->state().newTopic());
        QFile file(dir.filePath(u"notes.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("notes");
        file.close();
        const ChatAttachment attachment = test::await(
            AttachmentStore::instance().importFile(file.fileName(), u"notes.txt"_s));
        // The attachment must be in the composer before the second tour, which starts with an
        // empty set of visited stops.
        QVERIFY(test::await(home->state().appendAttachments({attachment})));
        tabAround();
    }

    // A host style built on Fusion survives the start; any other gives way to Fusion.
    void hostStyle_data()
    {
        // `base` is the name given to the style factory, `proxied` wraps that style in a
        // QProxyStyle, and `kept` tells whether the same style object must still be in use after
        // the start.
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("proxied");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Fusion") << u"Fusion"_s << false << true;
        QTest::newRow("proxy over Fusion") << u"Fusion"_s << true << true;
        QTest::newRow("Windows") << u"Windows"_s << false << false;
        QTest::newRow("proxy over Windows") << u"Windows"_s << true << false;
    }
    void hostStyle()
    {
        QFETCH(QString, base);
        QFETCH(bool, proxied);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<test::MemorySecretStore>());
        QStyle *style = QStyleFactory::create(base);
        QVERIFY(style);
        if (proxied)
            style = new QProxyStyle(style);
        // The application takes ownership here, and a proxy already owns the style it wraps, so
        // the test deletes neither.
        QApplication::setStyle(style);

        BinaryMessenger messenger;
        QWidget host;
        appMain(host, messenger);
        // Compares addresses only: a replaced style is deleted by the application, so `style` must
        // not be dereferenced from here on.
        QCOMPARE(QApplication::style() == style, kept);
        if (!kept)
            QCOMPARE(QApplication::style()->name(), u"fusion"_s);
        auto *root = host.findChild<ModelChatApp *>();
        QVERIFY(root);
        QTRY_VERIFY(root->startupScreen()->state().homeReady());
        BinaryMessenger::setHost(nullptr);
    }
};

TALVANE_TEST_MAIN(AppMainTest)
#include "app_main_test.moc"
